// The cross-device today session: keeps today's drinks of two paired devices in step through the
// room's drink document of today, and fills the window's cross-device state (and the stored
// remote amount the tray ring and the widget add) with the paired device's share.
//
// On the desktop it is only a fallback of the device sync provider: the facade starts it when the
// provider holds no room after its own restore, and the provider stands it down whenever it has a
// room. A stand-down ends the session's generation; every restore, attach, listener callback and
// upload that began in an earlier generation stops at its next step, so the session never keeps
// writing beside the provider.
//
// The database it works through is crossDeviceCloud.ts; what it reads from the room's documents
// and the local history is crossDeviceDays.ts.
import type { DocumentData } from 'firebase/firestore';
import { type MergeEntry, type RemoteEntry, mergeDayEntries } from '../drinks/model';
import { listen } from '../platform/ipc';
import { DRINK_HISTORY_CHANGED_EVENT } from '../drinks/historyChanges';
import { classifyError, errorCode, firestoreCloud, type SessionCloud, type Unsubscribe } from './crossDeviceCloud';
import { asRemoteDay, asRoom, collectLocalToday, type RemoteDay, text } from './crossDeviceDays';
import {
  type CrossDeviceDevice,
  type CrossDeviceRoom,
  clearCrossDeviceToday,
  deleteCardSnapshot,
  getCrossDeviceState,
  isOnline,
  platformFromUserAgent,
  readCrossDeviceRoom,
  resetCrossDeviceState,
  roomTodayKey,
  seedCrossDeviceFromSnapshot,
  toMillis,
  updateCrossDeviceState,
  writeCardSnapshot,
  writeCrossDeviceRoom,
  writeCrossDeviceToday,
} from './crossDeviceToday';
import { HEARTBEAT_MS } from './presence';

export type SessionRole = 'desktop' | 'mobile';

export const DAY_TICK_MS = 45_000;
export const UPLOAD_DELAY_MS = 600;

export { classifyError, firestoreCloud, type SessionCloud } from './crossDeviceCloud';
export { collectLocalToday } from './crossDeviceDays';

export interface SessionClock {
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

const realClock: SessionClock = {
  now: () => Date.now(),
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
  setInterval: (fn, ms) => setInterval(fn, ms),
  clearInterval: (h) => clearInterval(h as ReturnType<typeof setInterval>),
};

export class CrossDeviceSession {
  private uid = '';
  private ready = false;
  private role: SessionRole = 'desktop';
  private room: CrossDeviceRoom | null = null;
  private remoteDay: RemoteDay | null = null;
  private readonly presence = new Map<string, { role: 'desktop' | 'mobile' | null; platform: string; lastSeen: number }>();
  private unsubs: Unsubscribe[] = [];
  private unsubToday: Unsubscribe | null = null;
  private todayKeyValue = '';
  private heartbeatTimer: unknown = null;
  private tickTimer: unknown = null;
  private uploadTimer: unknown = null;
  private uploading = false;
  private restoring = false;
  private eventsBound = false;
  private initPromise: Promise<void> | null = null;
  // Raised by every stand-down and forget: work begun before it stops at its next step.
  private generation = 0;

  constructor(
    private readonly cloud: SessionCloud = firestoreCloud(),
    private readonly clock: SessionClock = realClock,
  ) {}

  currentGeneration(): number {
    return this.generation;
  }

  isAttached(): boolean {
    return this.room !== null && this.unsubs.length > 0;
  }

  private async init(): Promise<void> {
    if (this.ready && this.uid) return;
    if (!this.initPromise) {
      this.initPromise = this.cloud
        .init()
        .then((uid) => {
          this.uid = uid;
          this.ready = true;
        })
        .finally(() => {
          this.initPromise = null;
        });
    }
    return this.initPromise;
  }

  async restore(role: SessionRole): Promise<void> {
    this.role = role;
    if (this.restoring || this.isAttached()) return;
    this.restoring = true;
    const generation = this.generation;
    const current = (): boolean => generation === this.generation;
    try {
      const stored = await readCrossDeviceRoom();
      if (!stored || !current()) return;
      updateCrossDeviceState({ status: 'offline', room: stored });
      try {
        await this.init();
      } catch (error) {
        if (current()) updateCrossDeviceState({ status: 'offline', error: classifyError(error) });
        return;
      }
      if (!current()) return;
      let data: DocumentData | null;
      try {
        data = await this.cloud.readRoom(stored.roomId);
      } catch (error) {
        if (!current()) return;
        if (classifyError(error) === 'PERMISSION') await this.forget();
        // Unreachable: the listeners catch up once the database answers.
        else await this.attach(stored, generation);
        return;
      }
      if (!current()) return;
      const room = data ? asRoom(stored.roomId, data) : null;
      if (!room?.members.includes(this.uid)) {
        await this.forget();
        return;
      }
      await this.attach(room, generation);
    } finally {
      this.restoring = false;
    }
  }

  private async attach(room: CrossDeviceRoom, generation: number): Promise<void> {
    if (generation !== this.generation) return;
    if (this.room && this.room.roomId !== room.roomId) this.stop();
    this.room = room;
    updateCrossDeviceState({ room, status: room.members.length >= 2 ? 'connected' : 'waiting', devices: this.buildDevices(), error: null });
    await writeCrossDeviceRoom(room);
    if (generation !== this.generation || this.unsubs.length > 0) return;
    this.listenRoom(room.roomId, generation);
    this.listenPresence(room.roomId, generation);
    this.listenToday(generation);
    await this.writePresence();
    if (generation !== this.generation) return;
    this.startTimers();
    void this.uploadToday();
  }

  private listenRoom(roomId: string, generation: number): void {
    this.unsubs.push(
      this.cloud.listenRoom(
        roomId,
        (data) => {
          if (generation !== this.generation || !this.room) return;
          const room = data ? asRoom(roomId, data) : null;
          if (data && !room) return;
          if (!room?.members.includes(this.uid)) {
            void this.forget().then(() => updateCrossDeviceState({ error: 'REMOVED' }));
            return;
          }
          this.room = room;
          void writeCrossDeviceRoom(room);
          updateCrossDeviceState({ room, status: room.members.length >= 2 ? 'connected' : 'waiting', devices: this.buildDevices() });
        },
        (error) => this.handleListenerError(error, generation),
      ),
    );
  }

  private listenPresence(roomId: string, generation: number): void {
    this.unsubs.push(
      this.cloud.listenPresence(
        roomId,
        (docs) => {
          if (generation !== this.generation) return;
          this.presence.clear();
          for (const { id, data } of docs) {
            this.presence.set(id, {
              role: data.role === 'desktop' || data.role === 'mobile' ? data.role : null,
              platform: text(data.platform),
              lastSeen: toMillis(data.lastSeen),
            });
          }
          updateCrossDeviceState({ devices: this.buildDevices() });
          this.persistSnapshot();
        },
        (error) => this.handleListenerError(error, generation),
      ),
    );
  }

  private listenToday(generation: number): void {
    this.unsubToday?.();
    this.unsubToday = null;
    const room = this.room;
    const key = this.todayKey();
    if (!room || key === '') return;
    this.todayKeyValue = key;
    this.unsubToday = this.cloud.listenDrink(
      room.roomId,
      key,
      (data) => {
        if (generation !== this.generation) return;
        this.remoteDay = asRemoteDay(key, data);
        void this.recompute();
      },
      (error) => this.handleListenerError(error, generation),
    );
  }

  private startTimers(): void {
    this.clearTimers();
    const generation = this.generation;
    this.heartbeatTimer = this.clock.setInterval(() => void this.writePresence(), HEARTBEAT_MS);
    this.tickTimer = this.clock.setInterval(() => {
      if (!this.room) return;
      const key = this.todayKey();
      if (key !== '' && key !== this.todayKeyValue) {
        this.listenToday(generation);
        void this.uploadToday();
      }
    }, DAY_TICK_MS);
    void this.bindEvents();
  }

  private async bindEvents(): Promise<void> {
    if (this.eventsBound) return;
    this.eventsBound = true;
    const onLocalChange = (): void => {
      if (!this.room) return;
      void this.recompute();
      this.scheduleUpload();
    };
    try {
      await listen(DRINK_HISTORY_CHANGED_EVENT, onLocalChange);
    } catch {
      // Without the core's events the day tick and the other triggers still upload.
    }
    if (typeof window !== 'undefined') {
      window.addEventListener('online', () => {
        if (!this.room) return;
        void this.writePresence();
        void this.uploadToday();
      });
    }
    if (typeof document !== 'undefined') {
      document.addEventListener('visibilitychange', () => {
        if (document.visibilityState !== 'visible' || !this.room) return;
        void this.writePresence();
        void this.uploadToday();
      });
    }
  }

  scheduleUpload(): void {
    if (this.uploadTimer !== null) this.clock.clearTimeout(this.uploadTimer);
    this.uploadTimer = this.clock.setTimeout(() => {
      this.uploadTimer = null;
      void this.uploadToday();
    }, UPLOAD_DELAY_MS);
  }

  async writePresence(): Promise<void> {
    const room = this.room;
    if (!room || !this.ready || !this.uid) return;
    const generation = this.generation;
    try {
      await this.cloud.writePresence(room.roomId, this.uid, {
        role: this.role,
        platform: platformFromUserAgent(),
        available: true,
        reason: 'active',
        writerUid: this.uid,
      });
    } catch (error) {
      this.handleListenerError(error, generation);
    }
  }

  async uploadToday(): Promise<void> {
    const room = this.room;
    if (!room || !this.ready || !this.uid || this.uploading) return;
    const key = this.todayKey();
    if (key === '') return;
    const generation = this.generation;
    const uid = this.uid;
    this.uploading = true;
    try {
      const local = await collectLocalToday(key, room.timezone);
      if (generation !== this.generation) return;
      if (local.entries.length === 0 && local.goal === 0 && local.revokedRequestIds.length === 0) {
        updateCrossDeviceState({ syncing: false });
        return;
      }
      // Today's document as the cloud holds it, with this device's side merged in.
      const merge = (data: DocumentData | null): DocumentData | null => {
        // A stand-down meanwhile: nothing is written.
        if (generation !== this.generation) return null;
        const remote: RemoteDay | null = data ? asRemoteDay(key, data) : null;
        const revoked = [...(remote?.revokedRequestIds ?? [])];
        for (const id of local.revokedRequestIds) if (!revoked.includes(id)) revoked.push(id);
        const revokedSet = new Set(revoked);
        const entries: RemoteEntry[] = (remote?.entries ?? []).filter((e) => !revokedSet.has(e.requestId));
        for (const entry of local.entries) {
          if (revokedSet.has(entry.requestId)) continue;
          const at = entries.findIndex((e) => e.requestId === entry.requestId);
          if (at >= 0) entries[at] = entry;
          else entries.push(entry);
        }
        return {
          entries,
          revokedRequestIds: revoked,
          goal: local.goal !== 0 ? local.goal : remote?.goal ? remote.goal : 0,
          legacyTotal: local.legacyTotal !== 0 ? local.legacyTotal : remote?.legacyTotal ? remote.legacyTotal : 0,
          writerUid: uid,
        };
      };
      try {
        updateCrossDeviceState({ syncing: true });
        const wrote = await this.cloud.updateDrink(room.roomId, key, merge);
        if (generation !== this.generation) return;
        if (!wrote) {
          updateCrossDeviceState({ syncing: false });
          return;
        }
        updateCrossDeviceState({ syncing: false, lastSyncedAt: this.clock.now(), error: null });
        await this.recompute();
      } catch (error) {
        if (generation === this.generation) updateCrossDeviceState({ syncing: false, error: classifyError(error) });
      }
    } finally {
      this.uploading = false;
    }
  }

  async recompute(): Promise<void> {
    const room = this.room;
    const key = this.todayKey();
    if (!room || key === '') return;
    const generation = this.generation;
    const local = await collectLocalToday(key, room.timezone);
    // A stand-down meanwhile has emptied what the readers add; it must stay empty.
    if (generation !== this.generation || !this.room) return;
    const remote = this.remoteDay?.dateKey === key ? this.remoteDay : null;
    const joined = mergeDayEntries(local.entries as MergeEntry[], local.goal, local.revokedRequestIds, remote as { entries: MergeEntry[] } | null);
    updateCrossDeviceState({
      today: {
        dateKey: key,
        total: joined.total,
        goal: joined.goal,
        localAmount: joined.localAmount,
        remoteAmount: joined.remoteAmount,
        entries: joined.remoteEntries as unknown as RemoteEntry[],
      },
    });
    void writeCrossDeviceToday(key, joined.remoteAmount);
    this.persistSnapshot();
  }

  private persistSnapshot(): void {
    const { today, devices } = getCrossDeviceState();
    if (today && devices.length > 0) void writeCardSnapshot(today, devices);
  }

  buildDevices(): CrossDeviceDevice[] {
    const room = this.room;
    if (!room) return [];
    const now = this.clock.now();
    const devices = room.members.map((uid): CrossDeviceDevice => {
      const p = this.presence.get(uid);
      const isSelf = uid === this.uid;
      const lastSeen = p?.lastSeen ?? 0;
      const slotRole = room.slots.desktop === uid ? 'desktop' : room.slots.mobile === uid ? 'mobile' : null;
      return { uid, role: p?.role ?? slotRole, platform: p?.platform ?? '', isSelf, online: isOnline({ isSelf, lastSeen }, now), lastSeen };
    });
    return devices.sort((a, b) => (a.isSelf !== b.isSelf ? (a.isSelf ? -1 : 1) : a.uid.localeCompare(b.uid)));
  }

  private todayKey(): string {
    return roomTodayKey(this.room?.timezone, this.clock.now());
  }

  private handleListenerError(error: unknown, generation: number): void {
    if (generation !== this.generation) return;
    if (errorCode(error) === 'permission-denied') {
      void this.forget().then(() => updateCrossDeviceState({ error: 'REMOVED' }));
      return;
    }
    updateCrossDeviceState({ status: this.room ? 'offline' : 'disabled', error: classifyError(error) });
  }

  private clearTimers(): void {
    if (this.heartbeatTimer !== null) this.clock.clearInterval(this.heartbeatTimer);
    if (this.tickTimer !== null) this.clock.clearInterval(this.tickTimer);
    if (this.uploadTimer !== null) this.clock.clearTimeout(this.uploadTimer);
    this.heartbeatTimer = this.tickTimer = this.uploadTimer = null;
  }

  private stop(): Promise<boolean> {
    for (const unsubscribe of this.unsubs.splice(0)) {
      try {
        unsubscribe();
      } catch {
        // Already ended.
      }
    }
    try {
      this.unsubToday?.();
    } catch {
      // As above.
    }
    this.unsubToday = null;
    this.todayKeyValue = '';
    this.clearTimers();
    return clearCrossDeviceToday();
  }

  // Ends the session beside a provider that holds the room: the stored room stays, what the
  // readers add goes to 0 and the last figures are deleted.
  async standDown(): Promise<void> {
    this.generation += 1;
    const cleared = this.stop();
    this.room = null;
    this.remoteDay = null;
    this.presence.clear();
    const deleted = deleteCardSnapshot();
    resetCrossDeviceState();
    await Promise.all([cleared, deleted]);
  }

  // Ends the session for a room that is gone or refuses this device, and deletes the stored room.
  async forget(): Promise<void> {
    this.generation += 1;
    const cleared = this.stop();
    this.room = null;
    this.remoteDay = null;
    this.presence.clear();
    this.uid = '';
    this.ready = false;
    const deleted = deleteCardSnapshot();
    resetCrossDeviceState();
    await Promise.all([cleared, deleted, writeCrossDeviceRoom(null)]);
  }
}

export const crossDeviceSession = new CrossDeviceSession();

// The facade's fallback when the device sync provider restored no room.
export async function restoreCrossDevice(role: SessionRole, session: CrossDeviceSession = crossDeviceSession): Promise<void> {
  if (!(await readCrossDeviceRoom())) return;
  const generation = session.currentGeneration();
  const stillWanted = (): boolean => generation === session.currentGeneration();
  await seedCrossDeviceFromSnapshot({ stillWanted });
  if (!stillWanted()) return;
  await session.restore(role);
}

export function standDownCrossDevice(session: CrossDeviceSession = crossDeviceSession): Promise<void> {
  return session.standDown();
}
