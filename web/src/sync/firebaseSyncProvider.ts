// Device sync: pairs this computer with one other device through a room in the cloud database.
//
//   rooms/{roomId}                   the room: members, slots per role, invite code, primary
//   rooms/{roomId}/presence/{uid}    each member's presence
//   rooms/{roomId}/drink/{dateKey}   shared drink days
//   invites/{code}                   pairing code -> room id (always in project slot 0)
//
// One provider per page, loaded on demand. Its observable state is `SyncState`; every operation
// throws an Error whose message is one of the codes below, or the database client's own error.
import { type FirebaseApp, getApp, getApps, initializeApp } from 'firebase/app';
import { onAuthStateChanged, type Auth } from 'firebase/auth';
import {
  type DocumentData,
  type DocumentSnapshot,
  type DocumentReference,
  type QueryDocumentSnapshot,
  type Firestore,
  arrayUnion,
  collection,
  connectFirestoreEmulator,
  deleteDoc,
  doc,
  getDoc,
  getDocFromServer,
  Timestamp,
  documentId,
  getDocs,
  getFirestore,
  limit,
  onSnapshot,
  orderBy,
  query,
  startAfter,
  where,
  runTransaction,
  serverTimestamp,
  setDoc,
  updateDoc,
  writeBatch,
} from 'firebase/firestore';
import { ensureCloudUid, getCloudApp, getCloudAuth, setAccountChangeGuard } from '../cloud/account/cloudAccount';
import { getCloudDb } from '../cloud/account/cloudDb';
import { cloudEmulators } from '../cloud/account/config';
import { call } from '../platform/commands';
import { listen, type UnlistenFn } from '../platform/ipc';
import { DRINK_HISTORY_CHANGED_EVENT } from '../drinks/historyChanges';
import { detectPlatform } from '../platform/platform';
import { deviceTimeZone, platformFromUserAgent } from './crossDeviceToday';
import { DayExchange } from './dayExchange';
import {
  configuredProjectCount,
  isProjectConfigured,
  newRoomCode,
  normalizeRoomCode,
  isValidRoomCode,
  projectConfig,
  projectIndexForRoom,
  toMillis,
} from './roomCodes';
import { parsePresence, type SyncDevice } from './presence';
import { PrimaryDevice } from './primaryDevice';
import { diffSharedConfig, readSharedConfig, type SharedConfig } from './sharedConfig';
import {
  clearDrinkStamp,
  clearUploadedDays,
  hasPendingJoin,
  loadConfigStamp,
  loadPendingCleanups,
  type PendingCleanup,
  savePendingCleanups,
  loadRoom,
  parseRoom,
  saveRoom,
  setPendingJoin,
  type DeviceRole,
  type RoomRecord,
  type RoomSlots,
} from './syncStore';

export { PRESENCE_ONLINE_MS, type SyncDevice } from './presence';

export type SyncStatus = 'disabled' | 'connecting' | 'waiting' | 'synced' | 'offline' | 'error';
export const ROOM_REFRESH_MS = 300_000;
export const RETRY_START_MS = 60_000;
export const RETRY_MAX_MS = 600_000;
const DELETE_CHUNK = 400;
// Day documents per read of the merge preview.
const PREVIEW_PAGE = 500;
// How long an unlink waits for its writes before it leaves them to a stored clean-up.
export const LEAVE_LIMIT_MS = 15_000;
// A room its last member has left: no members, no code, never deleted (a room created again under
// its id would read whatever the clean-up left behind).
const CLOSED_ROOM = { members: [], slots: { desktop: '', mobile: '' }, inviteCode: '', joinCode: '', closed: true };
const CREATE_ATTEMPTS = 5;

export interface MergePreview {
  remoteDays: number;
  remoteEntries: number;
  localDays: number;
  localEntries: number;
  configDiff: SharedConfig;
}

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
}) as SyncState;

const fail = (code: string): Error => new Error(code);

export function errorCode(error: unknown): string {
  const code = (error as { code?: unknown } | null)?.code;
  return typeof code === 'string' ? code : '';
}

export function removeFromSlots(slots: RoomSlots, uid: string): RoomSlots {
  return { desktop: slots.desktop === uid ? '' : slots.desktop, mobile: slots.mobile === uid ? '' : slots.mobile };
}

function signature(room: RoomRecord): string {
  return [room.roomId, room.inviteCode, room.members.join('-'), room.primaryUid].join('|');
}

function platformWord(role: DeviceRole): string {
  const os = detectPlatform();
  if (os !== 'web' && os !== '') return os;
  return platformFromUserAgent() || role;
}

function isOffline(): boolean {
  return typeof navigator !== 'undefined' && navigator.onLine === false;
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
  private listeners: Array<() => void> = [];
  private listening = false;
  private refreshTimer: unknown = null;
  private retryTimer: unknown = null;
  private reattachTimer: unknown = null;
  private retryDelay = RETRY_START_MS;
  private reattachDelay = RETRY_START_MS;
  private persistedSignature = '';
  private restoring = false;
  private creating: Promise<RoomRecord> | null = null;
  private refreshingRoom = false;
  private handlingRemoval = false;
  private platform = '';
  private configStamp = 0;
  private coreUnlisteners: UnlistenFn[] = [];
  private coreBinding: Promise<void> | null = null;
  private windowEventsBound = false;
  private authUnsubscribe: (() => void) | null = null;

  // Drink days and shared settings of the room.
  private readonly exchange: DayExchange;

  // Presence, the server clock estimate, the primary device and the takeover.
  private readonly primary: PrimaryDevice;

  constructor(private readonly clock: ProviderClock = realClock) {
    this.exchange = new DayExchange({
      room: () => this.state.room,
      uid: () => this.uid,
      db: (roomId) => this.getDb(roomId),
      joinPending: () => this.state.pendingMerge !== null,
      emit: (partial) => this.emit(partial),
      scheduleRetry: () => this.scheduleRetry(() => this.uploadAll()),
      resetRetry: () => {
        this.retryDelay = RETRY_START_MS;
      },
      now: () => this.clock.now(),
      setTimeout: (fn, ms) => this.clock.setTimeout(fn, ms),
      clearTimeout: (h) => this.clock.clearTimeout(h),
      watchDrinks: (roomId, sinceMs, next) => {
        const drinks = collection(this.getDb(roomId), 'rooms', roomId, 'drink');
        // Every write of a day stamps `updatedAt` with the server's time (the rules hold it).
        const watched = sinceMs > 0 ? query(drinks, where('updatedAt', '>', Timestamp.fromMillis(sinceMs))) : drinks;
        return onSnapshot(watched, next, (error) => this.onSnapshotError(error, roomId));
      },
      drinkPage: (roomId, after, size) => this.drinkPage(roomId, after, size),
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
      db = getFirestore(app);
      const emulators = cloudEmulators();
      if (emulators) connectFirestoreEmulator(db, emulators.firestore.host, emulators.firestore.port);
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
    if (this.restoring || (this.state.room && this.listening)) return;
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
        this.startListening(room.roomId);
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

  // Creates the room and the invite of its code in one transaction, only when both ids are free;
  // false when one is taken (a room the caller may not read counts as taken).
  private async createRoomWithInvite(room: RoomRecord, data: DocumentData): Promise<boolean> {
    const db = this.getDb(room.roomId);
    if (db !== this.getDb()) throw fail('FIREBASE_NOT_READY');
    const roomRef = doc(db, 'rooms', room.roomId);
    const inviteRef = doc(db, 'invites', room.inviteCode);
    try {
      return await runTransaction(db, async (tx) => {
        if ((await tx.get(roomRef)).exists() || (await tx.get(inviteRef)).exists()) return false;
        tx.set(roomRef, data);
        tx.set(inviteRef, { roomId: room.roomId, ownerUid: this.uid, createdAt: serverTimestamp() });
        return true;
      });
    } catch (error) {
      if (errorCode(error) === 'permission-denied') {
        // Either the id belongs to someone else's room, or the rules refuse the write itself.
        const free = await getDocFromServer(roomRef).then(
          (s) => !s.exists(),
          () => false,
        );
        if (free) throw error;
        return false;
      }
      throw error;
    }
  }

  // Gives the room a new invite code: the invite and the room's `inviteCode` (with `change`, the
  // room fields this write changes besides, worked out from the room as the transaction reads it)
  // in one transaction, the old code's invite deleted with them; the rules accept an invite only as
  // the code its room shows. Returns the new code and the fields written.
  private async renewCode(roomId: string, change: (room: RoomRecord) => DocumentData = () => ({})): Promise<{ code: string; fields: DocumentData }> {
    const invites = this.getDb();
    const db = this.getDb(roomId);
    if (invites !== db) throw fail('FIREBASE_NOT_READY');
    const roomRef = doc(db, 'rooms', roomId);
    for (let attempt = 0; attempt < CREATE_ATTEMPTS; attempt++) {
      const code = newRoomCode();
      const ref = doc(db, 'invites', code);
      const done = await runTransaction(db, async (tx) => {
        const room = parseRoom((await tx.get(roomRef)).data());
        if (!room) throw fail('ROOM_INVALID');
        if ((await tx.get(ref)).exists()) return null;
        const old = room.inviteCode && room.inviteCode !== code ? doc(db, 'invites', room.inviteCode) : null;
        const oldExists = old ? (await tx.get(old)).exists() : false;
        const fields = { ...change(room), inviteCode: code };
        tx.set(ref, { roomId, ownerUid: this.uid, createdAt: serverTimestamp() });
        tx.update(roomRef, fields);
        if (old && oldExists) tx.delete(old);
        return { code, fields };
      });
      if (done) return done;
    }
    throw fail('CODE_COLLISION');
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
        const created = await this.createRoomWithInvite(candidate, {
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
    this.startListening(room.roomId);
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
    const c = normalizeRoomCode(code);
    const uid = this.uid;
    const role = this.role;
    let invite: DocumentSnapshot;
    try {
      invite = await getDocFromServer(doc(this.getDb(), 'invites', c));
    } catch {
      throw fail('NETWORK_UNAVAILABLE');
    }
    const roomId = invite.exists() ? String(invite.data()?.roomId ?? '') : '';
    if (!roomId) throw fail('ROOM_NOT_FOUND');
    const db = this.getDb(roomId);
    const ref = doc(db, 'rooms', roomId);

    // A room that already lists this user was made by another device signed in to the same
    // account: both would be one member, and each would wait for the other for good.
    const readable = await getDocFromServer(ref).then(
      (s) => parseRoom(s.data()),
      () => null,
    );
    if (readable?.members.includes(uid)) throw fail('SAME_ACCOUNT');

    // One write joins: the own uid into `members`, the code as `joinCode` and the own role's slot.
    // The rules refuse it as a whole, so nothing of the room changes, when that slot holds another
    // member, the room has its two members or the code is no longer the room's.
    try {
      await updateDoc(ref, { members: arrayUnion(uid), joinCode: c, [`slots.${role}`]: uid });
    } catch (error) {
      const why = errorCode(error);
      if (why === 'not-found') throw fail('ROOM_NOT_FOUND');
      if (why === 'permission-denied') throw fail((await this.joinRefusedByFullRoom(c, ref)) ? 'ROOM_FULL' : 'ROOM_NOT_FOUND');
      throw error;
    }
    const leave = async (): Promise<void> => {
      try {
        const now = parseRoom((await getDoc(ref)).data());
        if (!now) return;
        await updateDoc(ref, { members: now.members.filter((m) => m !== uid), slots: removeFromSlots(now.slots, uid), joinCode: '' });
      } catch {
        // The room refuses or is gone: nothing of ours is left to undo.
      }
    };
    // Joined. Clearing the code is tidying only: the room's other member clears it as well.
    await updateDoc(ref, { joinCode: '' }).catch(() => undefined);

    const snap = await getDoc(ref);
    const data = snap.data();
    const room = parseRoom(data);
    if (!room) {
      await leave();
      throw fail('ROOM_INVALID');
    }
    try {
      const presences = await getDocs(collection(db, 'rooms', roomId, 'presence'));
      const taken = presences.docs.some((p) => {
        if (p.id === uid || !room.members.includes(p.id)) return false;
        return parsePresence(p.id, p.data())?.role === role;
      });
      if (taken) {
        await leave();
        throw fail('ROOM_FULL');
      }
    } catch (error) {
      if (error instanceof Error && error.message === 'ROOM_FULL') throw error;
      // Presences that cannot be read do not hold the join back.
    }

    this.emit({ status: 'connecting', room, isPrimary: room.primaryUid === uid, error: null });
    void this.writePresence();
    await this.rememberRoom(room);
    await setPendingJoin(roomId);
    const preview = await this.readMergePreview(room, data?.config ?? {});
    this.emit({ pendingMerge: preview });
    return preview;
  }

  // A refused join fails with ROOM_FULL while its invite and its room both still exist (a room
  // that refuses a non-member's read exists); a missing invite or room makes it ROOM_NOT_FOUND.
  private async joinRefusedByFullRoom(code: string, room: DocumentReference): Promise<boolean> {
    const inviteExists = await getDoc(doc(this.getDb(), 'invites', code)).then(
      (s) => s.exists(),
      () => false,
    );
    if (!inviteExists) return false;
    return getDocFromServer(room).then(
      (s) => s.exists(),
      () => true,
    );
  }

  // Up to `size` of a room's day documents in id order after `after`, from the server.
  private async drinkPage(roomId: string, after: string | null, size: number): Promise<Array<{ id: string; data: DocumentData }>> {
    const drinks = collection(this.getDb(roomId), 'rooms', roomId, 'drink');
    const page = after === null ? query(drinks, orderBy(documentId()), limit(size)) : query(drinks, orderBy(documentId()), startAfter(after), limit(size));
    return (await getDocs(page)).docs.map((d) => ({ id: d.id, data: d.data() }));
  }

  async readMergePreview(room: RoomRecord, remoteConfig: unknown): Promise<MergePreview> {
    let remoteDays = 0;
    let remoteEntries = 0;
    try {
      // Page by page, the page given back between reads: a long history never blocks it.
      let after: string | null = null;
      for (;;) {
        const page = await this.drinkPage(room.roomId, after, PREVIEW_PAGE);
        remoteDays += page.length;
        for (const day of page) {
          const entries = day.data.entries;
          if (Array.isArray(entries)) remoteEntries += entries.length;
        }
        if (page.length < PREVIEW_PAGE) break;
        after = page[page.length - 1]!.id;
        await new Promise((resolve) => setTimeout(resolve, 0));
      }
    } catch {
      remoteDays = 0;
      remoteEntries = 0;
    }
    let localDays = 0;
    let localEntries = 0;
    try {
      const local = await call('sync_export_local_days');
      if (Array.isArray(local)) {
        localDays = local.length;
        for (const day of local) {
          const entries = (day as { entries?: unknown } | null)?.entries;
          if (Array.isArray(entries)) localEntries += entries.length;
        }
      }
    } catch {
      localDays = 0;
      localEntries = 0;
    }
    let configDiff: SharedConfig = {};
    try {
      configDiff = diffSharedConfig(await readSharedConfig(), remoteConfig);
    } catch {
      configDiff = {};
    }
    return { remoteDays, remoteEntries, localDays, localEntries, configDiff };
  }

  async confirmJoin(): Promise<RoomRecord> {
    const room = this.state.room;
    if (!room || !this.state.pendingMerge) throw fail('NO_PENDING_JOIN');
    this.emit({ pendingMerge: null, status: 'synced', isPrimary: room.primaryUid === this.uid });
    await setPendingJoin('');
    await this.rememberRoom(room);
    this.configStamp = 0;
    this.startListening(room.roomId);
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

  private startListening(roomId: string): void {
    this.stopListening();
    this.listening = true;
    const db = this.getDb(roomId);
    const attach = (): void => {
      this.listeners.push(
        onSnapshot(
          doc(db, 'rooms', roomId),
          (snap) => {
            this.reattachDelay = RETRY_START_MS;
            if (!snap.exists()) {
              this.stopListening();
              void this.forgetRoom();
              return;
            }
            void this.handleRoomData(snap.data());
          },
          (error) => this.onSnapshotError(error, roomId),
        ),
      );
      this.listeners.push(
        onSnapshot(
          collection(db, 'rooms', roomId, 'presence'),
          (snap) => {
            const entry = (d: QueryDocumentSnapshot) => ({ id: d.id, data: d.data(), pending: d.metadata.hasPendingWrites });
            this.primary.onPresenceSnapshot(
              snap
                .docChanges()
                .filter((c) => c.type !== 'removed')
                .map((c) => entry(c.doc)),
              snap.docs.map(entry),
            );
          },
          (error) => this.onSnapshotError(error, roomId),
        ),
      );
    };
    attach();
    // The drink days: the exchange listens to the documents changed since its last merge.
    this.exchange.start(roomId);
    this.refreshTimer = this.clock.setInterval(() => void this.refreshRoomFromServer(), ROOM_REFRESH_MS);
    void this.bindCoreEvents();
  }

  private stopListening(): void {
    for (const stop of this.listeners) {
      try {
        stop();
      } catch {
        // Already detached.
      }
    }
    this.listeners = [];
    this.listening = false;
    if (this.refreshTimer !== null) this.clock.clearInterval(this.refreshTimer);
    if (this.retryTimer !== null) this.clock.clearTimeout(this.retryTimer);
    if (this.reattachTimer !== null) this.clock.clearTimeout(this.reattachTimer);
    this.refreshTimer = this.retryTimer = this.reattachTimer = null;
    this.unbindCoreEvents();
    this.exchange.stop();
    this.primary.stop();
    this.retryDelay = RETRY_START_MS;
  }

  isListening(): boolean {
    return this.listening;
  }

  private onSnapshotError(error: unknown, roomId: string): void {
    if (errorCode(error) === 'permission-denied') {
      void this.handleRemovedByPeer();
      return;
    }
    this.emit({ status: 'offline' });
    // A listener ended by an error is gone for good: attach the room's listeners again later,
    // with a growing wait, while the room is still held.
    if (this.reattachTimer !== null) return;
    const wait = this.reattachDelay;
    this.reattachDelay = Math.min(this.reattachDelay * 2, RETRY_MAX_MS);
    this.reattachTimer = this.clock.setTimeout(() => {
      this.reattachTimer = null;
      if (this.state.room?.roomId !== roomId || this.state.pendingMerge) return;
      const delay = this.reattachDelay;
      this.startListening(roomId);
      // Starting the listeners again stopped the heartbeat; without it the presence would go
      // stale and the other device would take the reminders over.
      this.primary.startHeartbeat();
      this.reattachDelay = delay;
    }, wait);
  }

  private async handleRoomData(data: DocumentData): Promise<void> {
    try {
      const room = parseRoom(data);
      if (!room) return;
      if (this.uid && !room.members.includes(this.uid)) {
        this.stopListening();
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

  async refreshRoomFromServer(): Promise<void> {
    const room = this.state.room;
    if (!room || !this.auth || !this.uid || this.refreshingRoom || isOffline()) return;
    this.refreshingRoom = true;
    try {
      const snap = await getDocFromServer(doc(this.getDb(room.roomId), 'rooms', room.roomId));
      if (!snap.exists()) {
        this.stopListening();
        await this.forgetRoom();
      } else {
        await this.handleRoomData(snap.data());
      }
    } catch (error) {
      if (errorCode(error) === 'permission-denied') await this.handleRemovedByPeer();
    } finally {
      this.refreshingRoom = false;
    }
  }

  // Retries of background writes: 60 s, doubling, at most 600 s, until one succeeds.
  scheduleRetry(work: () => Promise<void> | void): void {
    if (this.retryTimer !== null || !this.state.room) return;
    const wait = this.retryDelay;
    this.retryDelay = Math.min(this.retryDelay * 2, RETRY_MAX_MS);
    this.retryTimer = this.clock.setTimeout(() => {
      this.retryTimer = null;
      if (this.state.room) void work();
    }, wait);
  }

  retryDelayMs(): number {
    return this.retryDelay;
  }

  private async handleRemovedByPeer(): Promise<void> {
    if (!this.state.room || this.handlingRemoval) return;
    this.handlingRemoval = true;
    try {
      this.stopListening();
      await this.forgetRoom();
      this.emit({ error: 'REMOVED_BY_PEER' });
    } finally {
      this.handlingRemoval = false;
    }
  }

  // ---- events

  private async bindCoreEvents(): Promise<void> {
    if (this.coreUnlisteners.length > 0 || this.coreBinding) return;
    this.coreBinding = (async () => {
      try {
        this.coreUnlisteners.push(await listen('zavo:sync-state-changed', () => void this.writePresence()));
        this.coreUnlisteners.push(await listen<{ path?: unknown }>('store://change', (e) => this.exchange.onStoreChange(e.payload?.path)));
        // Not even the echo of a merge is dropped: a drink recorded meanwhile would wait for the
        // next trigger. The days a merge brought are marked as held by the room (markCovered), so
        // the echo's upload writes nothing.
        this.coreUnlisteners.push(await listen(DRINK_HISTORY_CHANGED_EVENT, () => this.exchange.scheduleUpload()));
      } catch {
        // Without the core events the presence is still written by the other triggers.
      } finally {
        this.coreBinding = null;
      }
    })();
    await this.coreBinding;
  }

  private unbindCoreEvents(): void {
    for (const stop of this.coreUnlisteners.splice(0)) stop();
  }

  private bindWindowEvents(): void {
    if (this.windowEventsBound || typeof window === 'undefined') return;
    this.windowEventsBound = true;
    window.addEventListener('online', () => {
      void this.finishCleanups();
      if (!this.state.room) return;
      this.retryDelay = RETRY_START_MS;
      if (this.retryTimer !== null) this.clock.clearTimeout(this.retryTimer);
      this.retryTimer = null;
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
    if (!this.listening && !this.state.pendingMerge) {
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
    await call('sync_set_suppressed', { suppressed: false }).catch(() => undefined);
    await call('sync_set_remote_reminder', { nextAt: 0 }).catch(() => undefined);
    this.emit({ ...INITIAL_SYNC_STATE, deviceId: this.uid });
  }

  // ---- codes, leaving, removing

  async refreshInviteCode(): Promise<string> {
    const room = this.state.room;
    if (!this.auth || !this.uid || !room) throw fail('FIREBASE_NOT_READY');
    const { code } = await this.renewCode(room.roomId);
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
    this.stopListening();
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
        : this.leaveRoom(room, { keepInvite: keepCloudData === true, strict: false }).then(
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
      if (!done) await this.rememberCleanup(room.roomId);
    }
    await this.forgetRoom();
  }

  // Leaves `room` as the current user: its presence and its place in members and slots; the last
  // member deletes the room's records and closes it. That clean-up always throws when it fails;
  // `strict` makes every other step throw as well instead of being left to the other member.
  private async leaveRoom(room: RoomRecord, { keepInvite, strict }: { keepInvite: boolean; strict: boolean }): Promise<void> {
    const uid = this.uid;
    const db = this.getDb(room.roomId);
    const roomRef = doc(db, 'rooms', room.roomId);
    const step = async (work: Promise<unknown>): Promise<void> => {
      try {
        await work;
      } catch (error) {
        if (strict) throw error;
      }
    };
    let current = room;
    try {
      const snap = await getDocFromServer(roomRef);
      const fresh = parseRoom(snap.data());
      // Gone, closed, or this user is no longer in it: nothing is left to leave.
      if (!snap.exists() || (fresh && !fresh.members.includes(uid))) return;
      if (fresh) current = fresh;
    } catch (error) {
      if (errorCode(error) === 'permission-denied') return;
      if (strict) throw error;
      // Otherwise decide by the room as last seen.
    }
    const others = current.members.filter((m) => m !== uid);
    const code = current.inviteCode;
    const deleteInvite = (): Promise<void> => (code ? step(deleteDoc(doc(this.getDb(), 'invites', code))) : Promise.resolve());
    if (others.length === 0) {
      await deleteInvite();
      // Drink days and presences first (nobody could delete them once the room is closed).
      await this.deleteCollection(db, room.roomId, 'drink');
      await this.deleteCollection(db, room.roomId, 'presence');
      await updateDoc(roomRef, CLOSED_ROOM);
    } else {
      await step(deleteDoc(doc(db, 'rooms', room.roomId, 'presence', uid)));
      const leave = (r: RoomRecord) => ({ members: r.members.filter((m) => m !== uid), slots: removeFromSlots(r.slots, uid) });
      // The device left behind keeps showing a code that pairs: the old one (this device's new
      // user may pair again with it), or a new one in the same write, the old invite deleted with it.
      await step(keepInvite ? updateDoc(roomRef, leave(current)) : this.renewCode(room.roomId, leave));
    }
  }

  private async deleteCollection(db: Firestore, roomId: string, name: string): Promise<void> {
    const all = await getDocs(collection(db, 'rooms', roomId, name));
    for (let i = 0; i < all.docs.length; i += DELETE_CHUNK) {
      const batch = writeBatch(db);
      for (const d of all.docs.slice(i, i + DELETE_CHUNK)) batch.delete(d.ref);
      await batch.commit();
    }
  }

  // ---- clean-ups left for later

  private cleanupTimer: unknown = null;
  private cleanupDelay = RETRY_START_MS;
  private cleaning: Promise<boolean> | null = null;

  private async rememberCleanup(roomId: string): Promise<void> {
    const pending = await loadPendingCleanups();
    if (!pending.some((p) => p.roomId === roomId && p.uid === this.uid)) pending.push({ roomId, uid: this.uid });
    await savePendingCleanups(pending);
    this.scheduleCleanups();
  }

  private scheduleCleanups(): void {
    if (this.cleanupTimer !== null) return;
    const wait = this.cleanupDelay;
    this.cleanupDelay = Math.min(this.cleanupDelay * 2, RETRY_MAX_MS);
    this.cleanupTimer = this.clock.setTimeout(() => {
      this.cleanupTimer = null;
      void this.finishCleanups();
    }, wait);
  }

  // Finishes the clean-ups this user left unfinished; true when none is left. Retried with a
  // growing wait, at start and whenever the window comes online, until each is done.
  finishCleanups(): Promise<boolean> {
    if (!this.cleaning) {
      this.cleaning = this.finishCleanupsOnce().finally(() => {
        this.cleaning = null;
      });
    }
    return this.cleaning;
  }

  private async finishCleanupsOnce(): Promise<boolean> {
    let pending: PendingCleanup[];
    try {
      pending = await loadPendingCleanups();
    } catch {
      return false;
    }
    if (pending.length === 0 || !this.auth || !this.uid) return pending.length === 0;
    const left = [];
    for (const entry of pending) {
      // Another user's room can never be left by this one; it stays closed to everyone else.
      if (entry.uid !== this.uid) continue;
      const stub = {
        roomId: entry.roomId,
        inviteCode: '',
        members: [this.uid],
        primaryUid: this.uid,
        primaryEpoch: 0,
        timezone: '',
        marketingOptIn: false,
        slots: { desktop: '', mobile: '' },
      } as RoomRecord;
      try {
        await this.leaveRoom(stub, { keepInvite: false, strict: true });
      } catch {
        left.push(entry);
      }
    }
    await savePendingCleanups(left).catch(() => undefined);
    if (left.length > 0) this.scheduleCleanups();
    else this.cleanupDelay = RETRY_START_MS;
    return left.length === 0;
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
    const wasListening = this.listening;
    this.stopListening();
    try {
      // The code stays: the device left behind shows it, and this computer may pair again with
      // it under its new user.
      await this.leaveRoom(room, { keepInvite: true, strict: true });
    } catch {
      if (wasListening && this.state.room?.roomId === room.roomId) {
        this.startListening(room.roomId);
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
      written = await this.renewCode(room.roomId, (r) => ({ members: r.members.filter((m) => m !== otherUid), slots: removeFromSlots(r.slots, otherUid) }));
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
    this.stopListening();
    this.authUnsubscribe?.();
    this.authUnsubscribe = null;
    this.subscribers.clear();
  }
}

export const firebaseSyncProvider = new FirebaseSyncProvider();
setAccountChangeGuard(() => firebaseSyncProvider.leaveForAccountChange());
