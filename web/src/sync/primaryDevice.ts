// The primary device of a room: only one member reminds. Each member publishes its presence; both
// run the same rule (choosePrimary) over the presences and write the outcome into the room; the
// member that is not primary has the core suppress its own reminders and shows the primary's next
// reminder instead. A member can make itself the primary for two hours (takeover); when the two
// hours are over, it hands back by rewriting its presence and choosing again.
//
// One instance lives inside the sync provider, which hands it the room, the cloud writes and its
// state; everything runs on the page's event loop.
import { call } from '../platform/commands';
import {
  CLOCK_BOUND_MS,
  CLOCK_SAMPLE_FRESH_MS,
  CLOCK_SAMPLES_KEPT,
  HANDBACK_SLACK_MS,
  HEARTBEAT_MS,
  SWITCH_DELAY_MS,
  buildDevices,
  choosePrimary,
  estimateClockOffset,
  parsePresence,
  readReason,
  type ClockSample,
  type ParsedPresence,
  type PresenceReason,
  type SyncDevice,
} from './presence';
import { toMillis } from './roomCodes';
import type { DeviceRole, RoomRecord } from './syncStore';

export interface PrimaryClock {
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

export interface PrimaryStatePatch {
  room?: RoomRecord;
  isPrimary?: boolean;
  devices?: SyncDevice[];
  nextReminderAt?: number | null;
}

// What the provider gives: who we are, the room it holds, its state and the cloud writes.
export interface PrimaryHost {
  clock: PrimaryClock;
  // The signed-in uid, or empty while there is none.
  uid(): string;
  role(): DeviceRole;
  platform(): string;
  room(): RoomRecord | null;
  emit(patch: PrimaryStatePatch): void;
  // Replaces (or with merge, merges into) rooms/{roomId}/presence/{uid}.
  setPresence(roomId: string, uid: string, data: Record<string, unknown>, merge: boolean): Promise<void>;
  // Writes the primary into the room only while the room's primaryEpoch is still `expectedEpoch`
  // on the server; otherwise it fails and writes nothing.
  setPrimary(roomId: string, expectedEpoch: number, fields: { primaryUid: string; primaryEpoch: number }): Promise<void>;
  // The database's server-time marker.
  serverTime(): unknown;
}

// One document of a presence snapshot.
export interface PresenceDoc {
  id: string;
  data: unknown;
  // The document still carries local writes the server has not confirmed.
  pending: boolean;
}

export class PrimaryDevice {
  private presences: ParsedPresence[] = [];
  private samples: ClockSample[] = [];
  private clockOffset = 0;
  // When our last presence write left (local clock), 0 when no echo is awaited.
  private presenceSentAt = 0;
  // Start of this device's takeover (server time when known), or null.
  private takeoverStartedAt: number | null = null;
  private heartbeatTimer: unknown = null;
  private switchTimer: unknown = null;
  private takeoverTimer: unknown = null;
  private applyingPrimary = false;
  // A choice was asked for while a primary change ran; it runs once that change ends.
  private reconcileAgain = false;
  // Expired takeover marks ("uid|primaryUntil") whose hand-back rewrite has been done: a mark that
  // stays in the other device's document must not start a rewrite on every snapshot.
  private readonly handedBack = new Set<string>();

  constructor(private readonly host: PrimaryHost) {}

  nowMs(): number {
    return this.host.clock.now() + this.clockOffset;
  }

  presenceList(): readonly ParsedPresence[] {
    return this.presences;
  }

  forgetPresence(uid: string): void {
    this.presences = this.presences.filter((p) => p.uid !== uid);
  }

  isApplyingPrimary(): boolean {
    return this.applyingPrimary;
  }

  // Ends the timers and forgets the presences (the room's listeners have stopped).
  stop(): void {
    const { clock } = this.host;
    if (this.heartbeatTimer !== null) clock.clearInterval(this.heartbeatTimer);
    if (this.switchTimer !== null) clock.clearTimeout(this.switchTimer);
    if (this.takeoverTimer !== null) clock.clearTimeout(this.takeoverTimer);
    this.heartbeatTimer = this.switchTimer = this.takeoverTimer = null;
    this.reconcileAgain = false;
    this.presences = [];
    this.handedBack.clear();
  }

  private suppressed(room: RoomRecord | null = this.host.room()): boolean {
    return !!room && room.members.length >= 2 && room.primaryUid !== this.host.uid();
  }

  // ---- presence

  async writePresence(): Promise<void> {
    const room = this.host.room();
    const uid = this.host.uid();
    if (!room || !uid) return;
    let available = false;
    let reason: PresenceReason = 'unreachable';
    let nextReminderAt: number | null = null;
    try {
      const answer = await call('sync_desktop_state');
      available = answer?.available === true;
      reason = readReason(answer?.reason);
      nextReminderAt = typeof answer?.nextReminderAt === 'number' && answer.nextReminderAt > 0 ? answer.nextReminderAt : null;
    } catch {
      // Published as unreachable.
    }
    const data = {
      role: this.host.role(),
      platform: this.host.platform(),
      available,
      reason,
      lastSeen: this.host.serverTime(),
      nextReminderAt,
      takeoverStartedAt: this.takeoverStartedAt,
      writerUid: uid,
    };
    this.presenceSentAt = this.host.clock.now();
    const current = this.host.room() ?? room;
    if (current.members.length < 2 || current.primaryUid === uid) this.host.emit({ nextReminderAt });
    try {
      await this.host.setPresence(room.roomId, uid, data, false);
    } catch {
      // No echo will come; the next trigger writes again.
      this.presenceSentAt = 0;
    }
  }

  startHeartbeat(): void {
    const { clock } = this.host;
    if (this.heartbeatTimer !== null) clock.clearInterval(this.heartbeatTimer);
    this.heartbeatTimer = clock.setInterval(() => {
      if ((this.host.room()?.members.length ?? 0) >= 2) void this.writePresence();
    }, HEARTBEAT_MS);
  }

  publishDevices(): void {
    const room = this.host.room();
    if (!room) return;
    const uid = this.host.uid();
    this.host.emit({ devices: buildDevices(room, this.presences, { uid, role: this.host.role(), platform: this.host.platform() }) });
  }

  // Every snapshot of rooms/{roomId}/presence: `changed` are the documents the snapshot changed,
  // `docs` all of its documents.
  onPresenceSnapshot(changed: readonly PresenceDoc[], docs: readonly PresenceDoc[]): void {
    for (const d of changed) this.sampleClock(d);
    const uid = this.host.uid();
    const previousOwn = this.presences.find((p) => p.uid === uid);
    const list: ParsedPresence[] = [];
    for (const d of docs) {
      const parsed = parsePresence(d.id, d.data);
      if (parsed) list.push(parsed);
      // Our own write before the server stamped it: the last confirmed one stands in.
      else if (d.id === uid && d.pending && previousOwn) list.push(previousOwn);
    }
    this.presences = list;
    try {
      this.publishDevices();
      this.reconcilePrimary();
      this.scheduleTakeoverHandback();
      void this.syncRemoteReminder();
    } catch {
      // The next snapshot tries again.
    }
  }

  private sampleClock(d: PresenceDoc): void {
    if (d.id !== this.host.uid() || d.pending || d.data === null || typeof d.data !== 'object' || this.presenceSentAt === 0) return;
    const now = this.host.clock.now();
    const s = toMillis((d.data as Record<string, unknown>).lastSeen);
    if (s <= 0 || Math.abs(now - this.presenceSentAt) > CLOCK_SAMPLE_FRESH_MS) return;
    const sent = this.presenceSentAt;
    this.presenceSentAt = 0;
    const offset = s - sent;
    if (Number.isFinite(offset) && Math.abs(offset) <= CLOCK_BOUND_MS) {
      this.samples = [...this.samples, { offset, latency: Math.max(0, now - sent) }].slice(-CLOCK_SAMPLES_KEPT);
    }
    this.clockOffset = estimateClockOffset(this.samples);
    const t = toMillis((d.data as Record<string, unknown>).takeoverStartedAt);
    if (t > 0 && Math.abs(now - sent) <= CLOCK_SAMPLE_FRESH_MS) this.takeoverStartedAt = t;
  }

  // ---- the primary

  reconcilePrimary(): void {
    const room = this.host.room();
    const uid = this.host.uid();
    if (!room || room.members.length < 2 || !uid) return;
    if (this.applyingPrimary) {
      this.reconcileAgain = true;
      return;
    }
    const chosen = choosePrimary(room, this.presences, this.nowMs());
    if (!chosen || chosen === room.primaryUid) {
      this.cancelSwitch();
      return;
    }
    if (chosen !== uid) {
      this.cancelSwitch();
      void this.applyPrimary(chosen);
      return;
    }
    if (this.switchTimer !== null) return;
    // Making ourselves the primary waits a moment: the other device may still be about to say
    // that it reminds after all.
    this.switchTimer = this.host.clock.setTimeout(() => {
      this.switchTimer = null;
      const now = this.host.room();
      if (now && choosePrimary(now, this.presences, this.nowMs()) === this.host.uid()) void this.applyPrimary(this.host.uid());
    }, SWITCH_DELAY_MS);
  }

  private cancelSwitch(): void {
    if (this.switchTimer !== null) this.host.clock.clearTimeout(this.switchTimer);
    this.switchTimer = null;
  }

  async applyPrimary(target: string): Promise<void> {
    const room = this.host.room();
    if (!room || target === room.primaryUid || this.applyingPrimary) return;
    this.applyingPrimary = true;
    try {
      const primaryEpoch = room.primaryEpoch + 1;
      // A choice made from an older room must not undo a later one (a takeover the other device
      // wrote meanwhile): the write holds only while the epoch it was made from is current.
      await this.host.setPrimary(room.roomId, room.primaryEpoch, { primaryUid: target, primaryEpoch });
      // While the write was under way the room listener may have brought a newer primary (the
      // other device's later choice): that one stands, and suppression below follows it.
      const current = this.host.room();
      if (current?.roomId === room.roomId && current.primaryEpoch < primaryEpoch) {
        this.host.emit({ room: { ...current, primaryUid: target, primaryEpoch }, isPrimary: target === this.host.uid() });
      }
      this.publishDevices();
      await this.writePresence();
      await this.applySuppression();
    } catch {
      // The room keeps its primary; the room listener brings whatever was written last.
    } finally {
      this.applyingPrimary = false;
      if (this.reconcileAgain) {
        this.reconcileAgain = false;
        this.reconcilePrimary();
      }
    }
  }

  async applySuppression(): Promise<void> {
    await call('sync_set_suppressed', { suppressed: this.suppressed() }).catch(() => undefined);
    await this.syncRemoteReminder();
  }

  // The core shows the primary's next reminder while this device is suppressed, and none otherwise.
  async syncRemoteReminder(): Promise<void> {
    const room = this.host.room();
    let next = 0;
    if (this.suppressed(room)) {
      const primary = this.presences.find((p) => p.uid === room?.primaryUid);
      next = primary?.nextReminderAt && primary.nextReminderAt > 0 ? primary.nextReminderAt : 0;
      this.host.emit({ nextReminderAt: next || null });
    }
    await call('sync_set_remote_reminder', { nextAt: next }).catch(() => undefined);
  }

  // ---- takeover

  async takeOverForTwoHours(): Promise<void> {
    const room = this.host.room();
    const uid = this.host.uid();
    if (!room || !uid) throw new Error('FIREBASE_NOT_READY');
    this.takeoverStartedAt = this.nowMs();
    this.presenceSentAt = this.host.clock.now();
    try {
      const stamp = this.host.serverTime();
      await this.host.setPresence(room.roomId, uid, { takeoverStartedAt: stamp, lastSeen: stamp, writerUid: uid }, true);
      await this.applyPrimary(uid);
      this.scheduleTakeoverHandback();
    } catch {
      // The local mark stays; the next presence write publishes it.
      this.presenceSentAt = 0;
    }
  }

  scheduleTakeoverHandback(): void {
    const { clock } = this.host;
    if (this.takeoverTimer !== null) clock.clearTimeout(this.takeoverTimer);
    this.takeoverTimer = null;
    const room = this.host.room();
    const uid = this.host.uid();
    if (!room || room.members.length < 2) return;
    const now = this.nowMs();
    const own = this.presences.find((p) => p.uid === uid);
    const prim = room.primaryUid !== uid ? this.presences.find((p) => p.uid === room.primaryUid) : undefined;
    let end: number;
    let mine: boolean;
    if (own?.primaryUntil && own.primaryUntil > now) {
      end = own.primaryUntil;
      mine = true;
    } else if (prim?.primaryUntil && prim.primaryUntil > now) {
      end = prim.primaryUntil;
      mine = false;
    } else {
      // No takeover runs. A mark that has passed is answered once: our own is cleared from our
      // presence, the other device's stays in its document until it writes again.
      const expired = own?.primaryUntil ? own : prim?.primaryUntil ? prim : undefined;
      if (!expired) return;
      const mark = `${expired.uid}|${expired.primaryUntil}`;
      if (this.handedBack.has(mark)) return;
      this.handedBack.add(mark);
      mine = expired === own;
      if (mine) this.takeoverStartedAt = null;
      void this.writePresence().then(() => {
        if (mine) this.reconcilePrimary();
      });
      return;
    }
    const mark = `${mine ? uid : (prim?.uid ?? '')}|${end}`;
    this.takeoverTimer = clock.setTimeout(
      () => {
        this.takeoverTimer = null;
        if ((this.host.room()?.members.length ?? 0) < 2) return;
        this.handedBack.add(mark);
        if (mine) this.takeoverStartedAt = null;
        void this.writePresence().then(() => {
          if (mine) this.reconcilePrimary();
        });
      },
      Math.max(HANDBACK_SLACK_MS, end - now + HANDBACK_SLACK_MS),
    );
  }
}
