// Presence documents of a room's members and the rules built on them: which presence is fresh,
// the estimate of the server clock from the echoes of our own writes, which member reminds (the
// primary device) and the device list shown on the sync card.
//
//   rooms/{roomId}/presence/{uid}: {role, platform, available, reason, lastSeen (server time),
//                                   nextReminderAt, takeoverStartedAt, writerUid}
import { toMillis } from './roomCodes';
import type { DeviceRole, RoomRecord } from './syncStore';

export type PresenceReason = 'active' | 'manual_pause' | 'locked' | 'unreachable' | 'suppressed';

export const PRESENCE_ONLINE_MS = 2_700_000;
// A presence written more than this ahead of our clock is not believed.
export const PRESENCE_FUTURE_TOLERANCE_MS = 60_000;
export const TAKEOVER_DURATION_MS = 7_200_000;
export const HEARTBEAT_MS = 900_000;
// A device waits this long before it makes itself the primary.
export const SWITCH_DELAY_MS = 2_000;
// The hand-back runs this long after a takeover ends, and never sooner than this from now.
export const HANDBACK_SLACK_MS = 5_000;
// An echo of our own presence write is a clock sample only when the write left this recently.
export const CLOCK_SAMPLE_FRESH_MS = 10_000;
export const CLOCK_BOUND_MS = 43_200_000;
export const CLOCK_SAMPLES_KEPT = 8;

export interface ParsedPresence {
  uid: string;
  role: DeviceRole;
  platform: string;
  available: boolean;
  reason: PresenceReason;
  lastSeen: number;
  nextReminderAt: number | null;
  // End of the writer's running (or past) takeover; null when it has none.
  primaryUntil: number | null;
}

export interface SyncDevice {
  uid: string;
  role: DeviceRole | null;
  platform: string;
  isSelf: boolean;
  isPrimary: boolean;
  available: boolean;
  reason: PresenceReason;
  lastSeen: number;
}

export interface ClockSample {
  offset: number;
  latency: number;
}

const REASONS: PresenceReason[] = ['locked', 'manual_pause', 'unreachable', 'suppressed'];

// A reason as written by a peer or answered by the core: anything unknown reads as "active".
export function readReason(value: unknown): PresenceReason {
  return REASONS.includes(value as PresenceReason) ? (value as PresenceReason) : 'active';
}

export function parsePresence(id: string, data: unknown): ParsedPresence | null {
  if (typeof data !== 'object' || data === null) return null;
  const d = data as Record<string, unknown>;
  if (d.role !== 'desktop' && d.role !== 'mobile') return null;
  const lastSeen = toMillis(d.lastSeen);
  if (lastSeen === 0) return null;
  const takeover = toMillis(d.takeoverStartedAt);
  return {
    uid: id,
    role: d.role,
    platform: typeof d.platform === 'string' ? d.platform : '',
    available: d.available === true,
    reason: readReason(d.reason),
    lastSeen,
    nextReminderAt: typeof d.nextReminderAt === 'number' ? d.nextReminderAt : null,
    primaryUntil: takeover !== 0 ? takeover + TAKEOVER_DURATION_MS : null,
  };
}

export function isPresenceFresh(p: ParsedPresence | null | undefined, now: number): boolean {
  return !!p && p.lastSeen > 0 && now - p.lastSeen <= PRESENCE_ONLINE_MS && now >= p.lastSeen - PRESENCE_FUTURE_TOLERANCE_MS;
}

// The server clock's offset from ours: the median offset of the faster half of the samples
// (slow round trips say little about when the server stamped the write), clamped to ±12 h.
export function estimateClockOffset(samples: readonly ClockSample[]): number {
  const usable = samples.filter((s) => Number.isFinite(s.offset) && Number.isFinite(s.latency) && Math.abs(s.offset) <= CLOCK_BOUND_MS && s.latency >= 0);
  if (usable.length === 0) return 0;
  const fastest = [...usable].sort((a, b) => a.latency - b.latency).slice(0, Math.max(1, Math.ceil(usable.length / 2)));
  const offsets = fastest.map((s) => s.offset).sort((a, b) => a - b);
  const mid = offsets.length >> 1;
  const at = (i: number): number => offsets[i] ?? 0;
  const median = offsets.length % 2 === 1 ? at(mid) : Math.floor((at(mid - 1) + at(mid)) / 2 + 0.5);
  return Math.min(CLOCK_BOUND_MS, Math.max(-CLOCK_BOUND_MS, median));
}

// The member that reminds, by the first rule that holds: a running phone takeover (a tie with a
// desktop takeover goes to the phone); a running takeover of an available desktop; a fresh,
// available desktop; a fresh phone; the room's current primary. Null when none applies.
export function choosePrimary(room: Pick<RoomRecord, 'members' | 'primaryUid'>, presences: readonly ParsedPresence[], now: number): string | null {
  const ofMembers = presences.filter((p) => room.members.includes(p.uid));
  const d = ofMembers.find((p) => p.role === 'desktop');
  const m = ofMembers.find((p) => p.role === 'mobile');
  const dFresh = isPresenceFresh(d, now);
  const mFresh = isPresenceFresh(m, now);
  const dt = d && dFresh && d.primaryUntil !== null && d.primaryUntil > now ? d : undefined;
  const mt = m && mFresh && m.available && m.primaryUntil !== null && m.primaryUntil > now ? m : undefined;
  if (mt && (!dt || (mt.primaryUntil ?? 0) >= (dt.primaryUntil ?? 0))) return mt.uid;
  if (dt?.available) return dt.uid;
  if (d && dFresh && d.available) return d.uid;
  if (m && mFresh) return m.uid;
  return room.primaryUid || null;
}

// One entry per member, in member order; what a member has not published comes from its slot,
// or for this device from what it knows of itself.
export function buildDevices(
  room: Pick<RoomRecord, 'members' | 'primaryUid' | 'slots'>,
  presences: readonly ParsedPresence[],
  self: { uid: string; role: DeviceRole; platform: string },
): SyncDevice[] {
  return room.members.map((uid): SyncDevice => {
    const p = presences.find((x) => x.uid === uid);
    const isSelf = uid === self.uid;
    const slotRole: DeviceRole | null = room.slots.desktop === uid ? 'desktop' : room.slots.mobile === uid ? 'mobile' : null;
    return {
      uid,
      role: p?.role ?? slotRole ?? (isSelf ? self.role : null),
      platform: p?.platform ?? (isSelf ? self.platform : ''),
      isSelf,
      isPrimary: uid === room.primaryUid,
      available: p ? p.available : isSelf,
      reason: p ? p.reason : isSelf ? 'active' : 'unreachable',
      lastSeen: p?.lastSeen ?? 0,
    };
  });
}
