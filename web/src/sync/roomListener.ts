// The room's listeners and the retries of the device sync provider: while a room is held, the
// room document and the presences are listened to (the drink days by the day exchange) and the
// room is read afresh from the server every ROOM_REFRESH_MS; a listener ended by an error is
// attached again with a growing wait; background writes are retried with a growing wait; and the
// core's events that start a presence write or an upload are bound.
import { type DocumentData, type Firestore, type QueryDocumentSnapshot, collection, doc, getDocFromServer, onSnapshot } from 'firebase/firestore';
import { DRINK_HISTORY_CHANGED_EVENT } from '../drinks/historyChanges';
import { listen, type UnlistenFn } from '../platform/ipc';
import type { DayExchange } from './dayExchange';
import type { PrimaryClock, PrimaryDevice } from './primaryDevice';
import { errorCode, RETRY_MAX_MS, RETRY_START_MS } from './roomMembership';
import type { RoomRecord } from './syncStore';

export const ROOM_REFRESH_MS = 300_000;

function isOffline(): boolean {
  return typeof navigator !== 'undefined' && navigator.onLine === false;
}

// What the provider gives: its clock, the room it holds and what is done on the room's news.
export interface RoomListenerHost {
  clock: PrimaryClock;
  // The database of a room's project.
  db(roomId: string): Firestore;
  // A user is signed in: the room may be read.
  signedIn(): boolean;
  room(): RoomRecord | null;
  // A join waits for its merge to be confirmed.
  joinPending(): boolean;
  exchange: DayExchange;
  primary: PrimaryDevice;
  // The room document as a snapshot or a read from the server brought it.
  onRoomData(data: DocumentData): Promise<void>;
  // The room is gone.
  forgetRoom(): Promise<void>;
  // The rules refused this user the room.
  removedByPeer(): Promise<void>;
  // A listener failed: the sync shows offline.
  markOffline(): void;
  writePresence(): Promise<void>;
}

export class RoomListener {
  private listeners: Array<() => void> = [];
  private listening = false;
  private refreshTimer: unknown = null;
  private retryTimer: unknown = null;
  private reattachTimer: unknown = null;
  private retryDelay = RETRY_START_MS;
  private reattachDelay = RETRY_START_MS;
  private refreshingRoom = false;
  private coreUnlisteners: UnlistenFn[] = [];
  private coreBinding: Promise<void> | null = null;

  constructor(private readonly host: RoomListenerHost) {}

  startListening(roomId: string): void {
    this.stopListening();
    this.listening = true;
    const db = this.host.db(roomId);
    const attach = (): void => {
      this.listeners.push(
        onSnapshot(
          doc(db, 'rooms', roomId),
          (snap) => {
            this.reattachDelay = RETRY_START_MS;
            if (!snap.exists()) {
              this.stopListening();
              void this.host.forgetRoom();
              return;
            }
            void this.host.onRoomData(snap.data());
          },
          (error) => this.onSnapshotError(error, roomId),
        ),
      );
      this.listeners.push(
        onSnapshot(
          collection(db, 'rooms', roomId, 'presence'),
          (snap) => {
            const entry = (d: QueryDocumentSnapshot) => ({ id: d.id, data: d.data(), pending: d.metadata.hasPendingWrites });
            this.host.primary.onPresenceSnapshot(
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
    this.host.exchange.start(roomId);
    this.refreshTimer = this.host.clock.setInterval(() => void this.refreshRoomFromServer(), ROOM_REFRESH_MS);
    void this.bindCoreEvents();
  }

  stopListening(): void {
    for (const stop of this.listeners) {
      try {
        stop();
      } catch {
        // Already detached.
      }
    }
    this.listeners = [];
    this.listening = false;
    if (this.refreshTimer !== null) this.host.clock.clearInterval(this.refreshTimer);
    if (this.retryTimer !== null) this.host.clock.clearTimeout(this.retryTimer);
    if (this.reattachTimer !== null) this.host.clock.clearTimeout(this.reattachTimer);
    this.refreshTimer = this.retryTimer = this.reattachTimer = null;
    this.unbindCoreEvents();
    this.host.exchange.stop();
    this.host.primary.stop();
    this.retryDelay = RETRY_START_MS;
  }

  isListening(): boolean {
    return this.listening;
  }

  onSnapshotError(error: unknown, roomId: string): void {
    if (errorCode(error) === 'permission-denied') {
      void this.host.removedByPeer();
      return;
    }
    this.host.markOffline();
    // A listener ended by an error is gone for good: attach the room's listeners again later,
    // with a growing wait, while the room is still held.
    if (this.reattachTimer !== null) return;
    const wait = this.reattachDelay;
    this.reattachDelay = Math.min(this.reattachDelay * 2, RETRY_MAX_MS);
    this.reattachTimer = this.host.clock.setTimeout(() => {
      this.reattachTimer = null;
      if (this.host.room()?.roomId !== roomId || this.host.joinPending()) return;
      const delay = this.reattachDelay;
      this.startListening(roomId);
      // Starting the listeners again stopped the heartbeat; without it the presence would go
      // stale and the other device would take the reminders over.
      this.host.primary.startHeartbeat();
      this.reattachDelay = delay;
    }, wait);
  }

  async refreshRoomFromServer(): Promise<void> {
    const room = this.host.room();
    if (!room || !this.host.signedIn() || this.refreshingRoom || isOffline()) return;
    this.refreshingRoom = true;
    try {
      const snap = await getDocFromServer(doc(this.host.db(room.roomId), 'rooms', room.roomId));
      if (!snap.exists()) {
        this.stopListening();
        await this.host.forgetRoom();
      } else {
        await this.host.onRoomData(snap.data());
      }
    } catch (error) {
      if (errorCode(error) === 'permission-denied') await this.host.removedByPeer();
    } finally {
      this.refreshingRoom = false;
    }
  }

  // Retries of background writes: 60 s, doubling, at most 600 s, until one succeeds.
  scheduleRetry(work: () => Promise<void> | void): void {
    if (this.retryTimer !== null || !this.host.room()) return;
    const wait = this.retryDelay;
    this.retryDelay = Math.min(this.retryDelay * 2, RETRY_MAX_MS);
    this.retryTimer = this.host.clock.setTimeout(() => {
      this.retryTimer = null;
      if (this.host.room()) void work();
    }, wait);
  }

  retryDelayMs(): number {
    return this.retryDelay;
  }

  // A background write succeeded: the next retry waits the shortest time again.
  resetRetry(): void {
    this.retryDelay = RETRY_START_MS;
  }

  // Back online: the retry waiting is dropped and the next one waits the shortest time.
  cancelRetry(): void {
    this.retryDelay = RETRY_START_MS;
    if (this.retryTimer !== null) this.host.clock.clearTimeout(this.retryTimer);
    this.retryTimer = null;
  }

  // ---- the core's events

  private async bindCoreEvents(): Promise<void> {
    if (this.coreUnlisteners.length > 0 || this.coreBinding) return;
    this.coreBinding = (async () => {
      try {
        this.coreUnlisteners.push(await listen('zavo:sync-state-changed', () => void this.host.writePresence()));
        this.coreUnlisteners.push(await listen<{ path?: unknown }>('store://change', (e) => this.host.exchange.onStoreChange(e.payload?.path)));
        // Not even the echo of a merge is dropped: a drink recorded meanwhile would wait for the
        // next trigger. The days a merge brought are marked as held by the room (markCovered), so
        // the echo's upload writes nothing.
        this.coreUnlisteners.push(await listen(DRINK_HISTORY_CHANGED_EVENT, () => this.host.exchange.scheduleUpload()));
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
}
