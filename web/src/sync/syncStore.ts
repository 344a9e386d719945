// What device sync keeps in "sync_store.json": the room, the fingerprints of the uploaded days,
// the stamp of the day documents merged, a join waiting for confirmation and the stamp of the
// last shared settings taken in. Every
// operation opens the store without automatic saving, saves after each change and never fails:
// a failed read answers as if the value were absent.
import { loadStore, STORE_FILES, type Store } from '../platform/store';

export type DeviceRole = 'desktop' | 'mobile';

export interface RoomSlots {
  desktop: string;
  mobile: string;
}

export interface RoomRecord {
  roomId: string;
  inviteCode: string;
  members: string[];
  primaryUid: string;
  primaryEpoch: number;
  timezone: string;
  marketingOptIn: boolean;
  slots: RoomSlots;
}

export const DEFAULT_TIMEZONE = 'Asia/Shanghai';

const text = (v: unknown): string => (typeof v === 'string' ? v : '');

// The room in the one form the provider holds and stores, or null for anything unusable.
export function parseRoom(data: unknown): RoomRecord | null {
  if (typeof data !== 'object' || data === null) return null;
  const d = data as Record<string, unknown>;
  if (!Array.isArray(d.members) || typeof d.roomId !== 'string' || d.roomId === '') return null;
  if (typeof d.slots !== 'object' || d.slots === null || Array.isArray(d.slots)) return null;
  const slots = d.slots as Record<string, unknown>;
  return {
    roomId: d.roomId,
    inviteCode: text(d.inviteCode),
    members: d.members.filter((m): m is string => typeof m === 'string'),
    primaryUid: text(d.primaryUid),
    primaryEpoch: typeof d.primaryEpoch === 'number' && Number.isFinite(d.primaryEpoch) ? d.primaryEpoch : 0,
    timezone: typeof d.timezone === 'string' ? d.timezone : DEFAULT_TIMEZONE,
    marketingOptIn: d.marketingOptIn === true,
    slots: { desktop: text(slots.desktop), mobile: text(slots.mobile) },
  };
}

// The one opening of "sync_store.json"; the cross-device records use it and the two below too.
export async function openSyncStore(): Promise<Store> {
  return loadStore(STORE_FILES.sync, { autoSave: false });
}

export async function readSyncStore(key: string): Promise<unknown> {
  try {
    return await (await openSyncStore()).get<unknown>(key);
  } catch {
    return undefined;
  }
}

// Deletion is a write of null: the store files hold no undefined.
export async function writeSyncStore(key: string, value: unknown): Promise<void> {
  try {
    const store = await openSyncStore();
    await store.set(key, value === undefined ? null : value);
    await store.save();
  } catch {
    // The next change writes again.
  }
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

export async function loadRoom(): Promise<RoomRecord | null> {
  const room = await readSyncStore('room');
  if (!isObject(room) || typeof room.roomId !== 'string' || room.roomId === '') return null;
  return parseRoom(room);
}

export async function saveRoom(room: RoomRecord | null): Promise<void> {
  await writeSyncStore('room', room);
}

// The fingerprints of the days uploaded to a room: one key per day ("uploadedDay:<room>:<date>"),
// so that an upload writes (and the store announces) only the days it wrote. Files written before
// hold them all in one value, `uploadedDays` ({roomId, days}); it is still read, and the keys of
// single days win over it.
const UPLOADED_DAY = 'uploadedDay:';
const OLD_UPLOADED_DAYS = 'uploadedDays';

export async function loadUploadedDays(roomId: string): Promise<Map<string, string>> {
  const days = new Map<string, string>();
  let entries: Array<[string, unknown]>;
  try {
    entries = await (await openSyncStore()).entries();
  } catch {
    return days;
  }
  const own = `${UPLOADED_DAY}${roomId}:`;
  const old = entries.find(([key]) => key === OLD_UPLOADED_DAYS)?.[1];
  if (isObject(old) && old.roomId === roomId && isObject(old.days)) {
    for (const [key, value] of Object.entries(old.days)) if (typeof value === 'string') days.set(key, value);
  }
  for (const [key, value] of entries) {
    if (key.startsWith(own) && typeof value === 'string') days.set(key.slice(own.length), value);
  }
  return days;
}

// Writes the fingerprints of the given days (only those) and saves once.
export async function saveUploadedDays(roomId: string, days: ReadonlyMap<string, string>): Promise<void> {
  if (days.size === 0) return;
  try {
    const store = await openSyncStore();
    await Promise.all([...days].map(([date, print]) => store.set(`${UPLOADED_DAY}${roomId}:${date}`, print)));
    await store.save();
  } catch {
    // Those days are compared and written again by the next upload.
  }
}

export async function clearUploadedDays(): Promise<void> {
  try {
    const store = await openSyncStore();
    const keys = (await store.keys()).filter((key) => key === OLD_UPLOADED_DAYS || key.startsWith(UPLOADED_DAY));
    if (keys.length === 0) return;
    await Promise.all(keys.map((key) => store.delete(key)));
    await store.save();
  } catch {
    // Left for the next clearing; another room's days are never read for this one.
  }
}

// The newest write time (ms, the server's clock) of the room's day documents already merged here:
// the drink listener covers only what changed since (less a margin).
export async function loadDrinkStamp(roomId: string): Promise<number> {
  const stored = await readSyncStore('drinkStamp');
  if (!isObject(stored) || stored.roomId !== roomId) return 0;
  return typeof stored.at === 'number' && Number.isFinite(stored.at) && stored.at > 0 ? stored.at : 0;
}

export async function saveDrinkStamp(roomId: string, at: number): Promise<void> {
  if (!roomId || !(at > 0)) return;
  await writeSyncStore('drinkStamp', { roomId, at });
}

export async function clearDrinkStamp(): Promise<void> {
  await writeSyncStore('drinkStamp', null);
}

// The other device's day documents that fed only days the history had no room for, by id: the
// write they were read at (`key`), the bytes the history needs free before they can go in
// (`need`) and the local days they were left out of. They are not merged again until the core
// says the history has that room.
export interface WaitingForRoom {
  key: string;
  need: number;
  days: string[];
}

export async function loadWaitingForRoom(roomId: string): Promise<Map<string, WaitingForRoom>> {
  const out = new Map<string, WaitingForRoom>();
  const stored = await readSyncStore('waitingForRoom');
  if (!isObject(stored) || stored.roomId !== roomId || !isObject(stored.docs)) return out;
  for (const [id, w] of Object.entries(stored.docs)) {
    if (!isObject(w) || typeof w.key !== 'string' || typeof w.need !== 'number' || !Number.isFinite(w.need) || !Array.isArray(w.days)) continue;
    out.set(id, { key: w.key, need: w.need, days: w.days.filter((d): d is string => typeof d === 'string') });
  }
  return out;
}

export async function saveWaitingForRoom(roomId: string, docs: ReadonlyMap<string, WaitingForRoom>): Promise<void> {
  await writeSyncStore('waitingForRoom', docs.size > 0 ? { roomId, docs: Object.fromEntries(docs) } : null);
}

export async function hasPendingJoin(roomId: string): Promise<boolean> {
  const stored = await readSyncStore('pendingJoin');
  return isObject(stored) && stored.roomId === roomId && roomId !== '';
}

export async function setPendingJoin(roomId: string): Promise<void> {
  await writeSyncStore('pendingJoin', roomId ? { roomId } : null);
}

export async function loadConfigStamp(roomId: string): Promise<number> {
  const stored = await readSyncStore('configStamp');
  if (!isObject(stored) || stored.roomId !== roomId) return 0;
  return typeof stored.at === 'number' && Number.isFinite(stored.at) ? stored.at : 0;
}

export async function saveConfigStamp(roomId: string, at: number): Promise<void> {
  if (!roomId || !at) return;
  await writeSyncStore('configStamp', { roomId, at });
}

// Rooms whose last member left before it could delete their records and close them, with the
// user that must do it.
export interface PendingCleanup {
  roomId: string;
  uid: string;
}

export async function loadPendingCleanups(): Promise<PendingCleanup[]> {
  const stored = await readSyncStore('pendingCleanups');
  if (!Array.isArray(stored)) return [];
  return stored.filter((p): p is PendingCleanup => isObject(p) && typeof p.roomId === 'string' && p.roomId !== '' && typeof p.uid === 'string' && p.uid !== '');
}

export async function savePendingCleanups(pending: PendingCleanup[]): Promise<void> {
  await writeSyncStore('pendingCleanups', pending.length > 0 ? pending : null);
}
