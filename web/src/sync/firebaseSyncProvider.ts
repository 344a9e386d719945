// Device sync: pairs this computer with one other device through a room in the cloud database.
//
//   rooms/{roomId}                   the room: members, slots per role, invite code, primary
//   rooms/{roomId}/presence/{uid}    each member's presence
//   rooms/{roomId}/drink/{dateKey}   shared drink days
//   invites/{code}                   pairing code -> room id (always in project slot 0)
//
// One provider per page, loaded on demand. Its observable state is `SyncState`; every operation
// throws an Error whose message is one of the codes below or of roomMembership.ts, or the database
// client's own error. It holds the state and the order of the steps; the work is done by its
// collaborators: the room's records in the cloud (roomMembership.ts), the listeners and retries
// (roomListener.ts), the presence and the primary device (primaryDevice.ts), and the drink days
// and shared settings (dayExchange.ts).
import { type FirebaseApp, getApp, getApps, initializeApp } from 'firebase/app';
import { onAuthStateChanged, type Auth } from 'firebase/auth';
import {
  type DocumentData,
  type Firestore,
  deleteDoc,
  doc,
  getDoc,
  getDocFromServer,
  onSnapshot,
  runTransaction,
  serverTimestamp,
  setDoc,
  updateDoc,
} from 'firebase/firestore';
import { ensureCloudUid, getCloudApp, getCloudAuth, setAccountChangeGuard } from '../cloud/account/cloudAccount';
import { getCloudDb, openFullDb } from '../cloud/account/cloudDb';
import { call } from '../platform/commands';
import { watchDrinksOffPage } from './drinkWatch';
import { drinkWatchQuery } from './drinkWatchQuery';
import { detectPlatform } from '../platform/platform';
import { deviceTimeZone, platformFromUserAgent } from './crossDeviceToday';
import { DayExchange } from './dayExchange';
import { configuredProjectCount, isProjectConfigured, newRoomCode, isValidRoomCode, projectConfig, projectIndexForRoom, toMillis } from './roomCodes';
import type { SyncDevice } from './presence';
import { PrimaryDevice } from './primaryDevice';
import { RoomListener } from './roomListener';
import { CREATE_ATTEMPTS, errorCode, fail, type MergePreview, removeFromSlots, RoomMembership } from './roomMembership';
import { readSharedConfig } from './sharedConfig';
import {
  clearDrinkStamp,
  clearUploadedDays,
  hasPendingJoin,
  loadConfigStamp,
  loadPendingCleanups,
  loadRoom,
  parseRoom,
  saveRoom,
  saveWaitingForRoom,
  setPendingJoin,
  type DeviceRole,
  type RoomRecord,
} from './syncStore';

export { PRESENCE_ONLINE_MS, type SyncDevice } from './presence';
export { ROOM_REFRESH_MS } from './roomListener';
export { errorCode, type MergePreview, removeFromSlots, RETRY_MAX_MS, RETRY_START_MS } from './roomMembership';

export type SyncStatus = 'disabled' | 'connecting' | 'waiting' | 'synced' | 'offline' | 'error';
// How long an unlink waits for its writes before it leaves them to a stored clean-up.
export const LEAVE_LIMIT_MS = 15_000;

export interface SyncState {
  status: SyncStatus;
  room: RoomRecord | null;
  deviceId: string;
  isPrimary: boolean;
  lastSyncedAt: number | null;
  syncing: boolean;
  error: string | null;
  devices: SyncDevice[];
  configAppliedAt: number | null;
  pendingMerge: MergePreview | null;
  nextReminderAt: number | null;
  // Days of the last download that the core refused to merge.
  rejectedDays: number;
  // The date keys of the days the core would not merge, or merged without some entry.
  refusedDays: readonly string[];
  // The reasons the core gave for those days, each once.
  refusedReasons: readonly string[];
}

export const INITIAL_SYNC_STATE: SyncState = Object.freeze({
  status: 'disabled',
  room: null,
  deviceId: '',
  isPrimary: false,
  lastSyncedAt: null,
  syncing: false,
  error: null,
  devices: [],
  configAppliedAt: null,
  pendingMerge: null,
  nextReminderAt: null,
  rejectedDays: 0,
  refusedDays: [],
  refusedReasons: [],
}) as SyncState;

function signature(room: RoomRecord): string {
  return [room.roomId, room.inviteCode, room.members.join('-'), room.primaryUid].join('|');
}

function platformWord(role: DeviceRole): string {
  const os = detectPlatform();
  if (os !== 'web' && os !== '') return os;
  return platformFromUserAgent() || role;
}

export interface ProviderClock {
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

const realClock: ProviderClock = {
  now: () => Date.now(),
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
  setInterval: (fn, ms) => setInterval(fn, ms),
  clearInterval: (h) => clearInterval(h as ReturnType<typeof setInterval>),
};

export class FirebaseSyncProvider {
  private state: SyncState = INITIAL_SYNC_STATE;
  private readonly subscribers = new Set<(state: SyncState) => void>();
  private auth: Auth | null = null;
  private uid = '';
  private role: DeviceRole = 'desktop';
  private readonly dbs = new Map<number, Firestore>();
  private persistedSignature = '';
  private restoring = false;
  private creating: Promise<RoomRecord> | null = null;
  private handlingRemoval = false;
  private platform = '';
  private configStamp = 0;
  private windowEventsBound = false;
  private authUnsubscribe: (() => void) | null = null;

  // Drink days and shared settings of the room.
  private readonly exchange: DayExchange;

  // Presence, the server clock estimate, the primary device and the takeover.
  private readonly primary: PrimaryDevice;

  // The room's records in the cloud: creating, joining, leaving and the clean-ups left for later.
  private readonly membership: RoomMembership;

  // The room's listeners, the room read afresh, and the retries.
  private readonly listener: RoomListener;

  constructor(private readonly clock: ProviderClock = realClock) {
    this.exchange = new DayExchange({
      room: () => this.state.room,
      uid: () => this.uid,
      db: (roomId) => this.getDb(roomId),
      joinPending: () => this.state.pendingMerge !== null,
      emit: (partial) => this.emit(partial),
      scheduleRetry: () => this.scheduleRetry(() => this.uploadAll()),
      resetRetry: () => this.listener.resetRetry(),
      now: () => this.clock.now(),
      setTimeout: (fn, ms) => this.clock.setTimeout(fn, ms),
      clearTimeout: (h) => this.clock.clearTimeout(h),
      watchDrinks: (roomId, sinceMs, after, docs, next) => {
        // Throws where the database is not ready, wherever the listener would run.
        const db = this.getDb(roomId);
        const onError = (error: unknown) => this.listener.onSnapshotError(error, roomId);
        const onPage = () => onSnapshot(drinkWatchQuery(db, roomId, sinceMs, after && { id: after.id, updatedAt: after.data.updatedAt }, docs), next, onError);
        // On the listener's own thread where the page has one and the room is in the first project.
        if (projectIndexForRoom(roomId, configuredProjectCount()) === 0) {
          const stop = watchDrinksOffPage(roomId, this.uid, sinceMs, after, docs, next, onError, onPage);
          if (stop) return stop;
        }
        return onPage();
      },
      drinkPage: (roomId, after, size) => this.membership.drinkPage(roomId, after, size),
      drinkDay: (roomId, date) => this.membership.drinkDay(roomId, date),
      drinksWritten: (roomId, from, to, after, size) => this.membership.drinksWritten(roomId, from, to, after, size),
    });
    this.primary = new PrimaryDevice({
      clock,
      uid: () => (this.auth ? this.uid : ''),
      role: () => this.role,
      platform: () => (this.platform ||= platformWord(this.role)),
      room: () => this.state.room,
      emit: (patch) => this.emit(patch),
      setPresence: (roomId, uid, data, merge) => setDoc(doc(this.getDb(roomId), 'rooms', roomId, 'presence', uid), data, { merge }),
      setPrimary: (roomId, expectedEpoch, fields) => {
        const db = this.getDb(roomId);
        const ref = doc(db, 'rooms', roomId);
        return runTransaction(db, async (tx) => {
          const current = parseRoom((await tx.get(ref)).data());
          if (!current || current.primaryEpoch !== expectedEpoch) throw fail('PRIMARY_CHANGED');
          tx.update(ref, fields);
        });
      },
      serverTime: () => serverTimestamp(),
    });
    this.membership = new RoomMembership({
      clock,
      getDb: (roomId) => this.getDb(roomId),
      uid: () => (this.auth ? this.uid : ''),
    });
    this.listener = new RoomListener({
      clock,
      db: (roomId) => this.getDb(roomId),
      signedIn: () => !!this.auth && !!this.uid,
      room: () => this.state.room,
      joinPending: () => this.state.pendingMerge !== null,
      exchange: this.exchange,
      primary: this.primary,
      onRoomData: (data) => this.handleRoomData(data),
      forgetRoom: () => this.forgetRoom(),
      removedByPeer: () => this.handleRemovedByPeer(),
      markOffline: () => this.emit({ status: 'offline' }),
      writePresence: () => this.writePresence(),
    });
  }

  // The day upload, and the settings upload when settings wait for it.
  private uploadAll(): void {
    void this.exchange.uploadLocalDays();
    if (this.exchange.configDirty) void this.exchange.uploadConfig();
  }

  // ---- observable state

  getState(): SyncState {
    return this.state;
  }

  subscribe(listener: (state: SyncState) => void): () => void {
    this.subscribers.add(listener);
    try {
      listener(this.state);
    } catch {
      // A failing subscriber is ignored.
    }
    return () => {
      this.subscribers.delete(listener);
    };
  }

  private emit(partial: Partial<SyncState>): void {
    // What changes nothing is not announced: each announcement draws every sync card and tray
    // menu again, and a merge reports its progress many times over.
    const keys = Object.keys(partial) as Array<keyof SyncState>;
    if (keys.every((key) => Object.is(this.state[key], partial[key]))) return;
    this.state = { ...this.state, ...partial };
    for (const listener of [...this.subscribers]) {
      try {
        listener(this.state);
      } catch {
        // As in subscribe.
      }
    }
  }

  setDeviceRole(role: DeviceRole): void {
    this.role = role;
  }

  nowMs(): number {
    return this.primary.nowMs();
  }

  // ---- cloud handles

  // The database of a room's project (slot 0 for invites and for every room in this build).
  getDb(roomId?: string): Firestore {
    if (!this.auth || !this.uid) throw fail('FIREBASE_NOT_READY');
    const index = roomId === undefined ? 0 : projectIndexForRoom(roomId, configuredProjectCount());
    const known = this.dbs.get(index);
    if (known) return known;
    let db: Firestore | null;
    if (index === 0) {
      db = getCloudDb();
    } else {
      const name = `zavo-sync-${index}`;
      const app: FirebaseApp = getApps().some((a) => a.name === name) ? getApp(name) : initializeApp(projectConfig(index), name);
      db = openFullDb(app);
    }
    if (!db) throw fail('FIREBASE_NOT_READY');
    this.dbs.set(index, db);
    return db;
  }

  private ready(): void {
    if (!this.auth || !this.uid) throw fail('FIREBASE_NOT_READY');
  }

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

  // ---- listeners

  isListening(): boolean {
    return this.listener.isListening();
  }

  private async handleRoomData(data: DocumentData): Promise<void> {
    try {
      const room = parseRoom(data);
      if (!room) return;
      if (this.uid && !room.members.includes(this.uid)) {
        this.listener.stopListening();
        await this.forgetRoom();
        return;
      }
      const previous = this.state.room;
      this.emit({ room, isPrimary: room.primaryUid === this.uid, status: room.members.length >= 2 ? 'synced' : 'waiting' });
      // Left alone by the other device: the code shown now must still pair.
      if (previous && previous.members.length >= 2 && room.members.length < 2) void this.ensureCodeOpens(room);
      // A join that stopped before it cleared its code would keep the room closed to the next
      // device: any member clears it.
      if (typeof data.joinCode === 'string' && data.joinCode !== '') {
        void updateDoc(doc(this.getDb(room.roomId), 'rooms', room.roomId), { joinCode: '' }).catch(() => undefined);
      }
      await this.rememberRoom(room);
      this.publishDevices();
      // A primary that has left the room is replaced by this device at once.
      if (this.uid && !room.members.includes(room.primaryUid) && !this.primary.isApplyingPrimary()) {
        await this.primary.applyPrimary(this.uid);
      }
      this.primary.reconcilePrimary();
      await this.primary.applySuppression();
      const t = toMillis(data.configUpdatedAt);
      if (t !== this.configStamp) {
        const since = this.configStamp;
        this.configStamp = t;
        const writer = typeof data.configWriter === 'string' ? data.configWriter : '';
        await this.exchange.applyRemoteConfig(room, { config: data.config ?? {}, updatedAt: t, writerUid: writer }, since);
      }
    } catch {
      // A bad snapshot is dropped; the next one brings the room again.
    }
  }

  refreshRoomFromServer(): Promise<void> {
    return this.listener.refreshRoomFromServer();
  }

  // Retries of background writes: 60 s, doubling, at most 600 s, until one succeeds.
  scheduleRetry(work: () => Promise<void> | void): void {
    this.listener.scheduleRetry(work);
  }

  retryDelayMs(): number {
    return this.listener.retryDelayMs();
  }

  private async handleRemovedByPeer(): Promise<void> {
    if (!this.state.room || this.handlingRemoval) return;
    this.handlingRemoval = true;
    try {
      this.listener.stopListening();
      await this.forgetRoom();
      this.emit({ error: 'REMOVED_BY_PEER' });
    } finally {
      this.handlingRemoval = false;
    }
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

  // ---- presence and devices

  writePresence(): Promise<void> {
    return this.primary.writePresence();
  }

  private publishDevices(): void {
    if (!this.state.room) this.emit({ devices: [] });
    else this.primary.publishDevices();
  }

  // The cross-device today session (a fallback for a room this provider did not restore) shares
  // these rooms: once the provider holds a room, the session stands down.
  private async standDownCrossDevice(): Promise<void> {
    try {
      const { standDownCrossDevice } = await import('./crossDeviceSession');
      await standDownCrossDevice();
    } catch {
      // Nothing to stand down.
    }
  }

  // ---- stored room

  private async rememberRoom(room: RoomRecord): Promise<void> {
    const sig = signature(room);
    if (sig === this.persistedSignature) return;
    this.persistedSignature = sig;
    // A room created or joined here replaces whatever room a fallback session kept.
    await this.standDownCrossDevice();
    await saveRoom(room);
  }

  private async forgetRoom(): Promise<void> {
    this.persistedSignature = '';
    this.configStamp = 0;
    this.exchange.forget();
    await saveRoom(null);
    await setPendingJoin('');
    await clearUploadedDays();
    await clearDrinkStamp();
    await saveWaitingForRoom('', new Map());
    await call('sync_set_suppressed', { suppressed: false }).catch(() => undefined);
    await call('sync_set_remote_reminder', { nextAt: 0 }).catch(() => undefined);
    this.emit({ ...INITIAL_SYNC_STATE, deviceId: this.uid });
  }

  // ---- codes, leaving, removing

  async refreshInviteCode(): Promise<string> {
    const room = this.state.room;
    if (!this.auth || !this.uid || !room) throw fail('FIREBASE_NOT_READY');
    const { code } = await this.membership.renewCode(room.roomId);
    const next = { ...(this.state.room ?? room), inviteCode: code };
    this.emit({ room: next });
    await this.rememberRoom(next);
    return code;
  }

  // A device that left as an older client (or the phone) may have deleted the invite of the code
  // this device shows: a new code then replaces it.
  private async ensureCodeOpens(room: RoomRecord): Promise<void> {
    try {
      const invite = await getDocFromServer(doc(this.getDb(), 'invites', room.inviteCode));
      if (invite.exists() && invite.data()?.roomId === room.roomId) return;
      const now = this.state.room;
      if (now?.roomId === room.roomId && now.inviteCode === room.inviteCode) await this.refreshInviteCode();
    } catch {
      // Offline or refused: the code is checked again when the room next changes.
    }
  }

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
