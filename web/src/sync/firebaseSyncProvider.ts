// Device sync: pairs this computer with one other device through a room in the cloud database.
//
//   rooms/{roomId}                   the room: members, slots per role, invite code, primary
//   rooms/{roomId}/presence/{uid}    each member's presence
//   rooms/{roomId}/drink/{dateKey}   shared drink days
//   invites/{code}                   pairing code -> room id (always in project slot 0)
//
// One provider per page, loaded on demand. Its observable state is `SyncState`; every operation
// throws an Error whose message is one of the codes below or of roomMembership.ts, or the database
// client's own error. It holds the order of the steps; what it holds while paired (its state, the
// stored room, the room's snapshots) is providerCore.ts, and the work is done by its
// collaborators: the room's records in the cloud (roomMembership.ts), the listeners and retries
// (roomListener.ts), the presence and the primary device (primaryDevice.ts), and the drink days
// and shared settings (dayExchange.ts).
import { onAuthStateChanged } from 'firebase/auth';
import { type DocumentData, deleteDoc, doc, getDoc, serverTimestamp, updateDoc } from 'firebase/firestore';
import { ensureCloudUid, getCloudApp, getCloudAuth, setAccountChangeGuard } from '../cloud/account/cloudAccount';
import { call } from '../platform/commands';
import { deviceTimeZone } from './crossDeviceToday';
import { ProviderCore, signature } from './providerCore';
import { isProjectConfigured, isValidRoomCode, newRoomCode } from './roomCodes';
import { CREATE_ATTEMPTS, errorCode, fail, type MergePreview, removeFromSlots } from './roomMembership';
import { readSharedConfig } from './sharedConfig';
import { hasPendingJoin, loadConfigStamp, loadPendingCleanups, loadRoom, parseRoom, setPendingJoin, type DeviceRole, type RoomRecord } from './syncStore';

export { PRESENCE_ONLINE_MS, type SyncDevice } from './presence';
export { ROOM_REFRESH_MS } from './roomListener';
export { errorCode, type MergePreview, removeFromSlots, RETRY_MAX_MS, RETRY_START_MS } from './roomMembership';
export { INITIAL_SYNC_STATE, type ProviderClock, type SyncState, type SyncStatus } from './providerCore';

// How long an unlink waits for its writes before it leaves them to a stored clean-up.
export const LEAVE_LIMIT_MS = 15_000;

export class FirebaseSyncProvider extends ProviderCore {
  private restoring = false;
  private creating: Promise<RoomRecord> | null = null;
  private windowEventsBound = false;
  private authUnsubscribe: (() => void) | null = null;

  // ---- initialize / restore

  async initialize(): Promise<void> {
    if (!isProjectConfigured(0)) throw fail('FIREBASE_NOT_CONFIGURED');
    if (this.auth && this.uid) return;
    this.emit({ status: 'connecting', error: null });
    try {
      if (!getCloudApp()) throw fail('FIREBASE_NOT_CONFIGURED');
      const auth = getCloudAuth();
      if (!auth) throw fail('FIREBASE_NOT_CONFIGURED');
      await ensureCloudUid();
      if (!auth.currentUser) throw fail('FIREBASE_NOT_READY');
      this.auth = auth;
      this.uid = auth.currentUser.uid;
      this.emit({ deviceId: this.uid, status: this.state.room ? this.state.status : 'disabled' });
      void this.finishCleanups();
      this.authUnsubscribe?.();
      this.authUnsubscribe = onAuthStateChanged(auth, (user) => {
        this.uid = user?.uid ?? '';
        if (!user) this.emit({ status: 'offline' });
      });
      this.bindWindowEvents();
    } catch (error) {
      this.emit({ status: 'error', error: error instanceof Error ? error.message : String(error) });
      throw error;
    }
  }

  async restore(role: DeviceRole): Promise<void> {
    this.role = role;
    if (this.restoring || (this.state.room && this.listener.isListening())) return;
    this.restoring = true;
    try {
      const stored = await loadRoom();
      if (!stored) {
        // Only a clean-up left for later: the user is needed for it.
        await this.initialize().catch(() => undefined);
        return;
      }
      try {
        await this.initialize();
      } catch {
        return;
      }
      try {
        this.persistedSignature = signature(stored);
        this.emit({ room: stored, status: 'offline' });
        const snap = await getDoc(doc(this.getDb(stored.roomId), 'rooms', stored.roomId));
        const data = snap.exists() ? snap.data() : null;
        const room = parseRoom(data);
        if (!room?.members.includes(this.uid)) {
          await this.forgetRoom();
          return;
        }
        await this.standDownCrossDevice();
        this.emit({ room, status: room.members.length >= 2 ? 'synced' : 'waiting', isPrimary: room.primaryUid === this.uid, error: null });
        await this.rememberRoom(room);
        this.publishDevices();
        if (await hasPendingJoin(room.roomId)) {
          const preview = await this.readMergePreview(room, data?.config ?? {});
          this.emit({ pendingMerge: preview, status: 'connecting' });
          return;
        }
        this.configStamp = await loadConfigStamp(room.roomId);
        this.listener.startListening(room.roomId);
        await this.writePresence();
        await this.primary.applySuppression();
        this.primary.startHeartbeat();
        void this.exchange.uploadLocalDays();
      } catch (error) {
        if (errorCode(error) === 'permission-denied') await this.handleRemovedByPeer();
        // Anything else leaves the stored room shown offline; a later restore tries again.
      }
    } finally {
      this.restoring = false;
    }
  }

  // ---- create

  async createRoom(): Promise<RoomRecord> {
    this.ready();
    if (this.state.room) return this.state.room;
    if (!this.creating) {
      this.creating = this.createRoomOnce().finally(() => {
        this.creating = null;
      });
    }
    return this.creating;
  }

  private async createRoomOnce(): Promise<RoomRecord> {
    this.ready();
    const uid = this.uid;
    const config = await readSharedConfig();
    let room: RoomRecord | null = null;
    for (let attempt = 0; attempt < CREATE_ATTEMPTS && !room; attempt++) {
      const roomId = newRoomCode();
      const candidate: RoomRecord = {
        roomId,
        inviteCode: newRoomCode(),
        members: [uid],
        primaryUid: uid,
        primaryEpoch: 1,
        timezone: deviceTimeZone(),
        marketingOptIn: false,
        slots: { desktop: this.role === 'desktop' ? uid : '', mobile: this.role === 'mobile' ? uid : '' },
      };
      try {
        const created = await this.membership.createRoomWithInvite(candidate, {
          ...candidate,
          config,
          configUpdatedAt: serverTimestamp(),
          configWriter: uid,
          version: 1,
          createdAt: serverTimestamp(),
          joinCode: '',
        });
        if (created) room = candidate;
      } catch (error) {
        if (errorCode(error) === 'permission-denied') throw fail('RULES_OUTDATED');
        throw error;
      }
    }
    if (!room) throw fail('CODE_COLLISION');
    this.emit({ status: 'waiting', room, isPrimary: true, error: null });
    await this.rememberRoom(room);
    this.publishDevices();
    this.listener.startListening(room.roomId);
    this.exchange.roomCreatedHere();
    await this.writePresence();
    await this.primary.applySuppression();
    this.primary.startHeartbeat();
    void this.exchange.uploadLocalDays();
    return room;
  }

  // ---- join

  async beginJoin(code: string): Promise<MergePreview> {
    this.ready();
    if (!isValidRoomCode(code)) throw fail('INVALID_CODE');
    const uid = this.uid;
    const { roomId, room, data } = await this.membership.join(code, this.role);

    this.emit({ status: 'connecting', room, isPrimary: room.primaryUid === uid, error: null });
    void this.writePresence();
    await this.rememberRoom(room);
    await setPendingJoin(roomId);
    const preview = await this.readMergePreview(room, data?.config ?? {});
    this.emit({ pendingMerge: preview });
    return preview;
  }

  async readMergePreview(room: RoomRecord, remoteConfig: unknown): Promise<MergePreview> {
    return this.membership.readMergePreview(room, remoteConfig);
  }

  async confirmJoin(): Promise<RoomRecord> {
    const room = this.state.room;
    if (!room || !this.state.pendingMerge) throw fail('NO_PENDING_JOIN');
    this.emit({ pendingMerge: null, status: 'synced', isPrimary: room.primaryUid === this.uid });
    await setPendingJoin('');
    await this.rememberRoom(room);
    this.configStamp = 0;
    this.listener.startListening(room.roomId);
    await this.writePresence();
    await this.primary.applySuppression();
    this.primary.startHeartbeat();
    void this.exchange.uploadLocalDays();
    this.publishDevices();
    return room;
  }

  async abortJoin(): Promise<void> {
    const room = this.state.room;
    if (!room || !this.state.pendingMerge) return;
    if (this.auth && this.uid && room.members.includes(this.uid)) {
      const db = this.getDb(room.roomId);
      try {
        await deleteDoc(doc(db, 'rooms', room.roomId, 'presence', this.uid));
      } catch {
        // Left behind; the room's last member deletes it with the room.
      }
      try {
        await updateDoc(doc(db, 'rooms', room.roomId), { members: room.members.filter((m) => m !== this.uid), slots: removeFromSlots(room.slots, this.uid) });
      } catch {
        // The room is gone or refuses: there is nothing left to leave.
      }
    }
    await this.forgetRoom();
  }

  // ---- events

  private bindWindowEvents(): void {
    if (this.windowEventsBound || typeof window === 'undefined') return;
    this.windowEventsBound = true;
    window.addEventListener('online', () => {
      void this.finishCleanups();
      if (!this.state.room) return;
      this.listener.cancelRetry();
      this.emit({ status: 'connecting' });
      this.resumeOrRefresh();
    });
    const foreground = (): void => {
      if (!this.state.room) return;
      this.resumeOrRefresh();
    };
    window.addEventListener('zavo:foreground', foreground);
    if (typeof document !== 'undefined') {
      document.addEventListener('visibilitychange', () => {
        if (document.visibilityState === 'visible') foreground();
      });
    }
  }

  // A room held without running listeners (an offline start) is restored again; otherwise the
  // room is read afresh and the presence written.
  private resumeOrRefresh(): void {
    if (!this.listener.isListening() && !this.state.pendingMerge) {
      void this.restore(this.role);
      return;
    }
    void this.refreshRoomFromServer();
    void this.writePresence();
    void this.exchange.uploadLocalDays();
    this.exchange.onForeground();
  }

  // ---- leaving, removing

  async unbind({ keepCloudData }: { keepCloudData?: boolean } = {}): Promise<void> {
    const room = this.state.room;
    this.listener.stopListening();
    try {
      await call('sync_set_suppressed', { suppressed: false });
      await call('sync_set_remote_reminder', { nextAt: 0 });
    } catch {
      // The core is told again by forgetRoom.
    }
    if (room && this.auth && this.uid) {
      // Without a connection the writes wait for it for good (and are lost when the program
      // quits): past LEAVE_LIMIT_MS, or at once when the window knows it is offline, the leave is
      // stored as a clean-up and done, as this same user, at the next connection.
      const offline = typeof navigator !== 'undefined' && navigator.onLine === false;
      const left = offline
        ? Promise.resolve(false)
        : this.membership.leaveRoom(room, { keepInvite: keepCloudData === true, strict: false }).then(
            () => true,
            // The last member's clean-up did not finish.
            () => false,
          );
      let timer: unknown = null;
      const done = await Promise.race([
        left,
        new Promise<boolean>((resolve) => {
          timer = this.clock.setTimeout(() => resolve(false), LEAVE_LIMIT_MS);
        }),
      ]);
      this.clock.clearTimeout(timer);
      if (!done) await this.membership.rememberCleanup(room.roomId);
    }
    await this.forgetRoom();
  }

  // ---- clean-ups left for later

  // Finishes the clean-ups this user left unfinished; true when none is left. Retried with a
  // growing wait, at start and whenever the window comes online, until each is done.
  finishCleanups(): Promise<boolean> {
    return this.membership.finishCleanups();
  }

  // Before the page's cloud user changes (sign-out, or sign-in as an account that already
  // exists): the old user leaves its room, and finishes its clean-ups, while it still can. When
  // that cannot be done now, the change is refused with LEAVE_FAILED and the pairing stays.
  async leaveForAccountChange(): Promise<void> {
    const room = this.state.room ?? (await loadRoom().catch(() => null));
    if (!room && (await loadPendingCleanups().catch(() => [])).length === 0) return;
    try {
      await this.initialize();
    } catch {
      throw fail('LEAVE_FAILED');
    }
    if (!(await this.finishCleanups())) throw fail('LEAVE_FAILED');
    if (!room) return;
    const wasListening = this.listener.isListening();
    this.listener.stopListening();
    try {
      // The code stays: the device left behind shows it, and this computer may pair again with
      // it under its new user.
      await this.membership.leaveRoom(room, { keepInvite: true, strict: true });
    } catch {
      if (wasListening && this.state.room?.roomId === room.roomId) {
        this.listener.startListening(room.roomId);
        this.primary.startHeartbeat();
      }
      throw fail('LEAVE_FAILED');
    }
    await this.forgetRoom();
    this.emit({ error: 'LEFT_FOR_ACCOUNT' });
  }

  async removeDevice(otherUid: string): Promise<void> {
    const room = this.state.room;
    if (!this.auth || !this.uid || !room) throw fail('FIREBASE_NOT_READY');
    if (otherUid === this.uid) throw fail('CANNOT_REMOVE_SELF');
    // The removed device knows the code: the room gets a new one in the same write.
    let written: { code: string; fields: DocumentData };
    try {
      written = await this.membership.renewCode(room.roomId, (r) => ({
        members: r.members.filter((m) => m !== otherUid),
        slots: removeFromSlots(r.slots, otherUid),
      }));
    } catch (error) {
      if (errorCode(error) === 'permission-denied') {
        await this.handleRemovedByPeer();
        throw fail('REMOVED_BY_PEER');
      }
      throw error;
    }
    const { code } = written;
    const members = written.fields.members as string[];
    this.primary.forgetPresence(otherUid);
    const next = { ...room, members, slots: removeFromSlots(room.slots, otherUid), inviteCode: code };
    this.emit({ room: next, status: members.length >= 2 ? 'synced' : 'waiting' });
    await this.rememberRoom(next);
    this.publishDevices();
    if (otherUid === room.primaryUid && members.includes(this.uid)) await this.primary.applyPrimary(this.uid);
    await this.primary.applySuppression();
  }

  async takeOverForTwoHours(): Promise<void> {
    this.ready();
    if (!this.state.room) throw fail('FIREBASE_NOT_READY');
    await this.primary.takeOverForTwoHours();
  }

  dispose(): void {
    this.listener.stopListening();
    this.authUnsubscribe?.();
    this.authUnsubscribe = null;
    this.subscribers.clear();
  }
}

export const firebaseSyncProvider = new FirebaseSyncProvider();
setAccountChangeGuard(() => firebaseSyncProvider.leaveForAccountChange());
