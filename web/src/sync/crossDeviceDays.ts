// What the cross-device session (crossDeviceSession.ts) reads: the room and today's drink
// document of the other device as the cloud holds them, and this device's drinks of the room's
// day from the local history.
import { type RemoteEntry, normalizeDayRecord, normalizeDrinkType } from '../drinks/model';
import { loadStore, STORE_FILES } from '../platform/store';
import { type CrossDeviceRoom, dateKeyInTimeZone, deviceTimeZone, finiteOr0, isObject } from './crossDeviceToday';

export interface RemoteDay {
  dateKey: string;
  entries: RemoteEntry[];
  revokedRequestIds: string[];
  goal: number;
  legacyTotal: number;
}

export interface LocalToday {
  entries: RemoteEntry[];
  goal: number;
  legacyTotal: number;
  revokedRequestIds: string[];
}

export const text = (v: unknown): string => (typeof v === 'string' ? v : '');

export function asRoom(roomId: string, data: unknown): CrossDeviceRoom | null {
  if (!isObject(data) || !Array.isArray(data.members) || !isObject(data.slots)) return null;
  const members = data.members.filter((m): m is string => typeof m === 'string');
  if (members.length === 0) return null;
  return {
    roomId,
    inviteCode: text(data.inviteCode),
    members,
    timezone: typeof data.timezone === 'string' && data.timezone !== '' ? data.timezone : deviceTimeZone(),
    slots: { desktop: text(data.slots.desktop), mobile: text(data.slots.mobile) },
  };
}

export function asRemoteDay(dateKey: string, data: unknown): RemoteDay {
  const day: RemoteDay = { dateKey, entries: [], revokedRequestIds: [], goal: 0, legacyTotal: 0 };
  if (!isObject(data)) return day;
  if (Array.isArray(data.entries)) {
    for (const item of data.entries) {
      if (!isObject(item)) continue;
      const amount = typeof item.amount === 'number' || typeof item.amount === 'string' ? Number(item.amount) : Number.NaN;
      if (!(Number.isFinite(amount) && amount > 0) || typeof item.timestamp !== 'string') continue;
      if (typeof item.requestId !== 'string' || item.requestId === '') continue;
      day.entries.push({
        amount,
        timestamp: item.timestamp,
        requestId: item.requestId,
        type: typeof item.type === 'string' ? item.type : 'water',
        tzOffset: typeof item.tzOffset === 'number' ? item.tzOffset : null,
      });
    }
  }
  if (Array.isArray(data.revokedRequestIds)) day.revokedRequestIds = data.revokedRequestIds.filter((id): id is string => typeof id === 'string');
  day.goal = finiteOr0(data.goal);
  day.legacyTotal = finiteOr0(data.legacyTotal);
  return day;
}

// This device's drinks of the room's day `dateKey`: every stored entry whose instant falls on that
// date in the room's time zone, whatever local day it is stored under.
export async function collectLocalToday(dateKey: string, timezone: string): Promise<LocalToday> {
  let fallbackGoal = 0;
  try {
    const alert = await (await loadStore(STORE_FILES.config, { autoSave: false })).get<unknown>('alert');
    fallbackGoal = isObject(alert) ? finiteOr0(alert.gold) : 0;
  } catch {
    fallbackGoal = 0;
  }
  let days: Array<[string, unknown]>;
  try {
    days = await (await loadStore(STORE_FILES.drink_history, { autoSave: false })).entries();
  } catch {
    return { entries: [], goal: 0, legacyTotal: 0, revokedRequestIds: [] };
  }
  const entries: RemoteEntry[] = [];
  const revoked: string[] = [];
  let goal = 0;
  let legacyTotal = 0;
  for (const [key, value] of days) {
    const day = normalizeDayRecord(value, 0);
    const dayRevoked =
      isObject(value) && Array.isArray(value.revokedRequestIds) ? value.revokedRequestIds.filter((id): id is string => typeof id === 'string') : [];
    let touched = false;
    if (day.entries.length === 0 && key === dateKey) {
      legacyTotal += day.total;
      touched = true;
    }
    for (const entry of day.entries) {
      const at = Date.parse(entry.timestamp);
      const entryDay = Number.isNaN(at) ? key : (dateKeyInTimeZone(at, timezone) ?? key);
      if (entryDay !== dateKey) continue;
      touched = true;
      const type = normalizeDrinkType(entry.type);
      entries.push({
        amount: entry.amount,
        timestamp: entry.timestamp,
        requestId: entry.requestId ? entry.requestId : `legacy-${entry.timestamp}-${entry.amount}-${type}`,
        type,
        tzOffset: null,
      });
    }
    if (touched) {
      if (day.goal > goal) goal = day.goal;
      for (const id of dayRevoked) if (!revoked.includes(id)) revoked.push(id);
    }
  }
  const revokedSet = new Set(revoked);
  return {
    entries: entries.filter((e) => !revokedSet.has(e.requestId)),
    goal: goal > 0 ? goal : fallbackGoal,
    legacyTotal,
    revokedRequestIds: revoked,
  };
}
