// Today's drinks of the paired device, as the pages see them: the in-page cross-device state of
// this window (changed only by the cross-device session of the main window), the two records it
// keeps — "cross_device_today_store.json" (the paired device's millilitres of today, read by the
// tray ring and the widget) and `cardSnapshot` in "sync_store.json" (the last figures, shown at
// the next start before the cloud answers) — the stored room in its cross-device form, and the
// day-key, time-zone and platform helpers the session and the device sync provider work with.
import { useSyncExternalStore } from 'react';
import type { RemoteEntry } from '../drinks/model';
import { loadStore, STORE_FILES } from '../platform/store';
import { PRESENCE_ONLINE_MS } from './presence';
import { toMillis } from './roomCodes';
import { DEFAULT_TIMEZONE, openSyncStore, readSyncStore, writeSyncStore } from './syncStore';

export { toMillis };

export type CrossDeviceStatus = 'disabled' | 'offline' | 'waiting' | 'connected';
export type CrossDeviceError = 'NETWORK' | 'AUTH' | 'PERMISSION' | 'GENERIC' | 'REMOVED';

export interface CrossDeviceRoom {
  roomId: string;
  inviteCode: string;
  members: string[];
  timezone: string;
  slots: { desktop: string; mobile: string };
}

export interface CrossDeviceDevice {
  uid: string;
  role: 'desktop' | 'mobile' | null;
  platform: string;
  isSelf: boolean;
  online: boolean;
  lastSeen: number;
}

export interface CrossDeviceTotals {
  dateKey: string;
  total: number;
  goal: number;
  localAmount: number;
  remoteAmount: number;
  entries: RemoteEntry[];
}

export interface CrossDeviceState {
  status: CrossDeviceStatus;
  room: CrossDeviceRoom | null;
  devices: CrossDeviceDevice[];
  today: CrossDeviceTotals | null;
  syncing: boolean;
  lastSyncedAt: number | null;
  error: CrossDeviceError | null;
}

export interface CardSnapshot {
  today: CrossDeviceTotals | null;
  devices: CrossDeviceDevice[];
}

const INITIAL_STATE: CrossDeviceState = Object.freeze({
  status: 'disabled',
  room: null,
  devices: [],
  today: null,
  syncing: false,
  lastSyncedAt: null,
  error: null,
}) as CrossDeviceState;

// ---- the state of this window

let state: CrossDeviceState = INITIAL_STATE;
const subscribers = new Set<(state: CrossDeviceState) => void>();

export function getCrossDeviceState(): CrossDeviceState {
  return state;
}

export function updateCrossDeviceState(partial: Partial<CrossDeviceState>): void {
  state = { ...state, ...partial };
  for (const subscriber of [...subscribers]) {
    try {
      subscriber(state);
    } catch {
      // One subscriber's fault must not keep the others from the new state.
    }
  }
}

export function resetCrossDeviceState(): void {
  updateCrossDeviceState({ ...INITIAL_STATE, devices: [] });
}

export function subscribeCrossDeviceState(subscriber: (state: CrossDeviceState) => void): () => void {
  subscribers.add(subscriber);
  try {
    subscriber(state);
  } catch {
    // As in updateCrossDeviceState.
  }
  return () => {
    subscribers.delete(subscriber);
  };
}

function useCrossDeviceState(): CrossDeviceState {
  return useSyncExternalStore((onChange) => subscribeCrossDeviceState(() => onChange()), getCrossDeviceState);
}

// ---- readers for the other pages

// The paired device's drinks of `dayKey` (the same array while the state is unchanged), or null.
export function remoteTodayEntriesOf(current: CrossDeviceState, dayKey: string): RemoteEntry[] | null {
  const today = current.today;
  if (!current.room || current.room.members.length < 2 || !today) return null;
  if (today.dateKey !== dayKey || today.entries.length === 0) return null;
  return today.entries;
}

export function useRemoteTodayEntries(dayKey: string): RemoteEntry[] | null {
  return remoteTodayEntriesOf(useCrossDeviceState(), dayKey);
}

export function useRemoteDevice(): CrossDeviceDevice | null {
  return useCrossDeviceState().devices.find((device) => !device.isSelf) ?? null;
}

const PLATFORM_LABELS: Record<string, string> = {
  macos: 'macOS',
  windows: 'Windows',
  linux: 'Linux',
  ios: 'iPhone',
  android: 'Android',
};

// The label of a device platform, or undefined for an unknown one.
export function platformLabel(platform: string | undefined): string | undefined {
  return platform === undefined || !Object.hasOwn(PLATFORM_LABELS, platform) ? undefined : PLATFORM_LABELS[platform];
}

// The paired device's millilitres of `dayKey` as stored; 0 when none (also when unreadable).
export async function readRemoteTodayAmount(dayKey: string): Promise<number> {
  try {
    const store = await loadStore(STORE_FILES.crossDevice, { autoSave: false });
    const today = await store.get<unknown>('today');
    if (!isObject(today)) return 0;
    const { dateKey, remoteAmount } = today;
    if (dateKey !== dayKey) return 0;
    const amount = typeof remoteAmount === 'number' || typeof remoteAmount === 'string' ? Number(remoteAmount) : Number.NaN;
    return Number.isFinite(amount) && amount > 0 ? amount : 0;
  } catch {
    return 0;
  }
}

// ---- the two stored records

export const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
// A number, or a text of one; 0 for anything else.
export const finiteOr0 = (v: unknown): number => {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : Number.NaN;
  return Number.isFinite(n) ? n : 0;
};
const nonEmptyText = (v: unknown): v is string => typeof v === 'string' && v !== '';

// Writes of each record run one at a time, in call order; a value equal to the last one this
// window wrote is not written again (a failed write is not remembered, so the next call retries).
let lastToday = '';
let todayQueue: Promise<unknown> = Promise.resolve();
let lastSnapshot = '';
let snapshotQueue: Promise<unknown> = Promise.resolve();

export function writeCrossDeviceToday(dateKey: string, amount: number): Promise<boolean> {
  const pair = `${dateKey}:${amount}`;
  if (pair === lastToday) return Promise.resolve(false);
  const run = todayQueue.then(async () => {
    if (pair === lastToday) return false;
    try {
      const store = await loadStore(STORE_FILES.crossDevice, { autoSave: false });
      await store.set('today', { dateKey, remoteAmount: amount });
      await store.save();
      lastToday = pair;
      return true;
    } catch {
      return false;
    }
  });
  todayQueue = run;
  return run;
}

export function clearCrossDeviceToday(): Promise<boolean> {
  return writeCrossDeviceToday('', 0);
}

function readEntries(value: unknown): RemoteEntry[] {
  if (!Array.isArray(value)) return [];
  const entries: RemoteEntry[] = [];
  for (const item of value) {
    if (!isObject(item)) continue;
    const amount = typeof item.amount === 'number' ? item.amount : Number.NaN;
    if (!(Number.isFinite(amount) && amount > 0) || !nonEmptyText(item.timestamp) || !nonEmptyText(item.requestId)) continue;
    entries.push({
      amount,
      timestamp: item.timestamp,
      requestId: item.requestId,
      type: typeof item.type === 'string' ? item.type : 'water',
      tzOffset: typeof item.tzOffset === 'number' ? item.tzOffset : null,
    });
  }
  return entries;
}

function readTotals(value: unknown): CrossDeviceTotals | null {
  if (!isObject(value) || !nonEmptyText(value.dateKey)) return null;
  return {
    dateKey: value.dateKey,
    total: finiteOr0(value.total),
    goal: finiteOr0(value.goal),
    localAmount: finiteOr0(value.localAmount),
    remoteAmount: finiteOr0(value.remoteAmount),
    entries: readEntries(value.entries),
  };
}

function readDevices(value: unknown): CrossDeviceDevice[] {
  if (!Array.isArray(value)) return [];
  return value.filter(isObject).flatMap((d): CrossDeviceDevice[] =>
    nonEmptyText(d.uid)
      ? [
          {
            uid: d.uid,
            role: d.role === 'desktop' || d.role === 'mobile' ? d.role : null,
            platform: typeof d.platform === 'string' ? d.platform : '',
            isSelf: d.isSelf === true,
            online: d.online === true,
            lastSeen: finiteOr0(d.lastSeen),
          },
        ]
      : [],
  );
}

export async function readCardSnapshot(): Promise<CardSnapshot | null> {
  const stored = await readSyncStore('cardSnapshot');
  if (!isObject(stored)) return null;
  return { today: readTotals(stored.today), devices: readDevices(stored.devices) };
}

export function writeCardSnapshot(today: CrossDeviceTotals, devices: CrossDeviceDevice[]): Promise<void> {
  const text = JSON.stringify({ today, devices });
  if (text === lastSnapshot) return Promise.resolve();
  const run = snapshotQueue.then(async () => {
    if (text === lastSnapshot) return;
    try {
      const store = await openSyncStore();
      await store.set('cardSnapshot', JSON.parse(text));
      await store.save();
      lastSnapshot = text;
    } catch {
      // Not remembered: the next snapshot is written again.
    }
  });
  snapshotQueue = run;
  return run;
}

// Deletion is a write of null: the store files hold no undefined.
export function deleteCardSnapshot(): Promise<void> {
  lastSnapshot = '';
  const run = snapshotQueue.then(async () => {
    try {
      const store = await openSyncStore();
      await store.set('cardSnapshot', null);
      await store.save();
    } catch {
      // The next stand-down deletes it again.
    }
  });
  snapshotQueue = run;
  return run;
}

// The stored room in its cross-device form, or null. A room without a room id names no document
// and counts as none.
export async function readCrossDeviceRoom(): Promise<CrossDeviceRoom | null> {
  const stored = await readSyncStore('room');
  if (!isObject(stored) || !nonEmptyText(stored.roomId) || typeof stored.inviteCode !== 'string' || !isObject(stored.slots)) return null;
  return {
    roomId: stored.roomId,
    inviteCode: stored.inviteCode,
    members: Array.isArray(stored.members) ? stored.members.filter((m): m is string => typeof m === 'string') : [],
    timezone: typeof stored.timezone === 'string' ? stored.timezone : DEFAULT_TIMEZONE,
    slots: {
      desktop: typeof stored.slots.desktop === 'string' ? stored.slots.desktop : '',
      mobile: typeof stored.slots.mobile === 'string' ? stored.slots.mobile : '',
    },
  };
}

// A failed write is left: the next change of the room writes it again.
export async function writeCrossDeviceRoom(room: CrossDeviceRoom | null): Promise<void> {
  await writeSyncStore(
    'room',
    room ? { roomId: room.roomId, inviteCode: room.inviteCode, members: [...room.members], timezone: room.timezone, slots: { ...room.slots } } : null,
  );
}

// Today's key in the room's time zone, else the local one, else ''.
export function roomTodayKey(timezone: string | undefined, now: number): string {
  return (timezone ? dateKeyInTimeZone(now, timezone) : null) ?? localDateKey(now) ?? '';
}

export function isOnline(device: { isSelf: boolean; lastSeen: number }, now: number): boolean {
  return device.isSelf || (device.lastSeen > 0 && now - device.lastSeen <= PRESENCE_ONLINE_MS);
}

// Shows the stored room and the last figures before the cloud answers. `stillWanted` lets the
// caller drop the result when the session was stood down meanwhile.
export async function seedCrossDeviceFromSnapshot(options: { now?: () => number; stillWanted?: () => boolean } = {}): Promise<void> {
  const stillWanted = options.stillWanted ?? (() => true);
  const room = await readCrossDeviceRoom();
  if (!room || state.room?.roomId === room.roomId) return;
  const snapshot = await readCardSnapshot();
  if (!stillWanted()) return;
  if (!snapshot) {
    updateCrossDeviceState({ status: 'offline', room });
    return;
  }
  const now = (options.now ?? Date.now)();
  const key = roomTodayKey(room.timezone, now);
  const today = key !== '' && snapshot.today?.dateKey === key ? snapshot.today : null;
  const devices = snapshot.devices.filter((device) => room.members.includes(device.uid)).map((device) => ({ ...device, online: isOnline(device, now) }));
  updateCrossDeviceState({ status: 'offline', room, today, devices });
}

// ---- dates and platforms

export function deviceTimeZone(): string {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || DEFAULT_TIMEZONE;
  } catch {
    return DEFAULT_TIMEZONE;
  }
}

export function localDateKey(ms: number): string | null {
  if (!Number.isFinite(ms)) return null;
  const date = new Date(ms);
  if (Number.isNaN(date.getTime())) return null;
  const y = date.getFullYear();
  const m = String(date.getMonth() + 1).padStart(2, '0');
  const d = String(date.getDate()).padStart(2, '0');
  return `${y}${m}${d}`;
}

const formatters = new Map<string, Intl.DateTimeFormat | null>();

function formatterFor(timezone: string): Intl.DateTimeFormat | null {
  if (!formatters.has(timezone)) {
    let formatter: Intl.DateTimeFormat | null = null;
    try {
      formatter = new Intl.DateTimeFormat('en-US', { timeZone: timezone, year: 'numeric', month: '2-digit', day: '2-digit' });
    } catch {
      formatter = null; // a zone name the date facilities do not know
    }
    formatters.set(timezone, formatter);
  }
  return formatters.get(timezone) ?? null;
}

export function dateKeyInTimeZone(ms: number, timezone: string): string | null {
  if (!Number.isFinite(ms)) return null;
  const formatter = formatterFor(timezone);
  if (!formatter) return null;
  try {
    const parts = formatter.formatToParts(new Date(ms));
    const part = (type: string) => parts.find((p) => p.type === type)?.value;
    const [y, m, d] = [part('year'), part('month'), part('day')];
    return y && m && d ? `${y}${m}${d}` : null;
  } catch {
    return null;
  }
}

export function platformFromUserAgent(userAgent: string | undefined = typeof navigator === 'undefined' ? undefined : navigator.userAgent): string {
  const ua = userAgent ?? '';
  if (/android/i.test(ua)) return 'android';
  if (/iphone|ipad|ipod/i.test(ua)) return 'ios';
  if (/windows/i.test(ua)) return 'windows';
  if (/macintosh|mac os x/i.test(ua)) return 'macos';
  if (/linux/i.test(ua)) return 'linux';
  return '';
}
