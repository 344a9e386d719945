// What the sync provider (firebaseSyncProvider.ts) holds while a room is paired: its observable
// state and subscribers, the cloud handles of the room's projects, its collaborators wired to one
// another, the room's snapshots as they come, the stored room and its invite code. The provider's
// steps (restore, create, join, leave, remove) build on it.
import { type FirebaseApp, getApp, getApps, initializeApp } from 'firebase/app';
import type { Auth } from 'firebase/auth';
import { type DocumentData, type Firestore, doc, getDocFromServer, onSnapshot, runTransaction, serverTimestamp, setDoc, updateDoc } from 'firebase/firestore';
import { getCloudDb, openFullDb } from '../cloud/account/cloudDb';
import { call } from '../platform/commands';
import { detectPlatform } from '../platform/platform';
import { platformFromUserAgent } from './crossDeviceToday';
import { DayExchange } from './dayExchange';
import { watchDrinksOffPage } from './drinkWatch';
import { drinkWatchQuery } from './drinkWatchQuery';
import type { SyncDevice } from './presence';
import { PrimaryDevice } from './primaryDevice';
import { configuredProjectCount, projectConfig, projectIndexForRoom, toMillis } from './roomCodes';
import { RoomListener } from './roomListener';
import { fail, type MergePreview, RoomMembership } from './roomMembership';
import { clearDrinkStamp, clearUploadedDays, parseRoom, saveRoom, saveWaitingForRoom, setPendingJoin, type DeviceRole, type RoomRecord } from './syncStore';

export type SyncStatus = 'disabled' | 'connecting' | 'waiting' | 'synced' | 'offline' | 'error';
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

export function signature(room: RoomRecord): string {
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

export class ProviderCore {
  protected state: SyncState = INITIAL_SYNC_STATE;
  protected readonly subscribers = new Set<(state: SyncState) => void>();
  protected auth: Auth | null = null;
  protected uid = '';
  protected role: DeviceRole = 'desktop';
  protected readonly dbs = new Map<number, Firestore>();
  protected persistedSignature = '';
  protected handlingRemoval = false;
  protected platform = '';
  protected configStamp = 0;

  // Drink days and shared settings of the room.
  protected readonly exchange: DayExchange;

  // Presence, the server clock estimate, the primary device and the takeover.
  protected readonly primary: PrimaryDevice;

  // The room's records in the cloud: creating, joining, leaving and the clean-ups left for later.
  protected readonly membership: RoomMembership;

  // The room's listeners, the room read afresh, and the retries.
  protected readonly listener: RoomListener;

  constructor(protected readonly clock: ProviderClock = realClock) {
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
  protected uploadAll(): void {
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

  protected emit(partial: Partial<SyncState>): void {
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

  protected ready(): void {
    if (!this.auth || !this.uid) throw fail('FIREBASE_NOT_READY');
  }

  // ---- listeners

  isListening(): boolean {
    return this.listener.isListening();
  }

  protected async handleRoomData(data: DocumentData): Promise<void> {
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

  protected async handleRemovedByPeer(): Promise<void> {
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

  // ---- presence and devices

  writePresence(): Promise<void> {
    return this.primary.writePresence();
  }

  protected publishDevices(): void {
    if (!this.state.room) this.emit({ devices: [] });
    else this.primary.publishDevices();
  }

  // The cross-device today session (a fallback for a room this provider did not restore) shares
  // these rooms: once the provider holds a room, the session stands down.
  protected async standDownCrossDevice(): Promise<void> {
    try {
      const { standDownCrossDevice } = await import('./crossDeviceSession');
      await standDownCrossDevice();
    } catch {
      // Nothing to stand down.
    }
  }

  // ---- stored room

  protected async rememberRoom(room: RoomRecord): Promise<void> {
    const sig = signature(room);
    if (sig === this.persistedSignature) return;
    this.persistedSignature = sig;
    // A room created or joined here replaces whatever room a fallback session kept.
    await this.standDownCrossDevice();
    await saveRoom(room);
  }

  protected async forgetRoom(): Promise<void> {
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

  // ---- invite code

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
  protected async ensureCodeOpens(room: RoomRecord): Promise<void> {
    try {
      const invite = await getDocFromServer(doc(this.getDb(), 'invites', room.inviteCode));
      if (invite.exists() && invite.data()?.roomId === room.roomId) return;
      const now = this.state.room;
      if (now?.roomId === room.roomId && now.inviteCode === room.inviteCode) await this.refreshInviteCode();
    } catch {
      // Offline or refused: the code is checked again when the room next changes.
    }
  }
}
