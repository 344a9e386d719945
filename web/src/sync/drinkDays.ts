// Drink days as the paired devices exchange them: the core's `SyncDay` records, regrouped by the
// date each drink falls on in a given time zone, one room document per date
// (`rooms/{roomId}/drink/{dateKey}`), and the fingerprint that spares unchanged days a new upload.
import { isDrinkType } from '../drinks/model';

export interface SyncEntry {
  amount: number;
  timestamp: string;
  requestId: string;
  type: string;
  tzOffset?: number | null;
  [key: string]: unknown;
}

export interface SyncDay {
  dateKey: string;
  entries: SyncEntry[];
  revokedRequestIds: string[];
  goal: number;
  legacyTotal: number;
}

// The stored form of one room day document (`updatedAt` is the server's time of the last write).
export interface DrinkDayDocument {
  entries: SyncEntry[];
  revokedRequestIds: string[];
  goal: number;
  legacyTotal: number;
  updatedAt: unknown;
  writerUid: string;
}

// The most one drink of a day between devices may hold, in ml: the room's rules refuse a day
// document with a larger one and the core's merge leaves it out (held to the core's bound by the
// shared rules test). No real drink comes near it.
export const MAX_ENTRY_AMOUNT = 100_000;

export const isStorableEntryAmount = (amount: unknown): boolean =>
  typeof amount === 'number' && Number.isInteger(amount) && amount > 0 && amount <= MAX_ENTRY_AMOUNT;

// A drink another device's merge takes: an amount within the bound and one of the sixteen drink
// types (the core leaves any other out of its day).
const isStorableEntry = (e: unknown): e is SyncEntry =>
  isObject(e) && typeof e.requestId === 'string' && isStorableEntryAmount(e.amount) && isDrinkType(e.type);

const DATE_KEY = /^\d{8}$/;

export const isDateKey = (key: unknown): key is string => typeof key === 'string' && DATE_KEY.test(key);

const formatters = new Map<string, Intl.DateTimeFormat | null>();

function formatter(timeZone: string | undefined): Intl.DateTimeFormat | null {
  // The device's own zone and a named zone never share an entry: an empty name (a bad room
  // record) is an unknown zone, not the device's.
  const name = timeZone === undefined ? '' : `zone:${timeZone}`;
  if (!formatters.has(name)) {
    let f: Intl.DateTimeFormat | null;
    try {
      f = new Intl.DateTimeFormat('en-US', { timeZone, year: 'numeric', month: '2-digit', day: '2-digit', hourCycle: 'h23' });
    } catch {
      f = null;
    }
    formatters.set(name, f);
  }
  return formatters.get(name) ?? null;
}

// The calendar date ("%Y%m%d") of an entry's instant in a time zone (the device's own when none
// is named); null when the timestamp does not parse or the zone is unknown.
export function entryDateKey(timestamp: unknown, timeZone?: string): string | null {
  if (typeof timestamp !== 'string') return null;
  const ms = Date.parse(timestamp);
  if (!Number.isFinite(ms)) return null;
  const f = formatter(timeZone);
  if (!f) return null;
  // Every zone's offsets and changes of offset have fallen on quarter hours since the 1970s, so
  // one quarter hour has one date: a merge of many drinks formats each quarter hour once.
  if (ms < QUARTER_HOURS_FROM) return dateKeyOf(f, ms);
  let known = quarterHours.get(f);
  if (!known || known.size >= QUARTER_HOURS_KEPT) {
    known = new Map();
    quarterHours.set(f, known);
  }
  const quarter = Math.floor(ms / 900_000);
  let key = known.get(quarter);
  if (key === undefined) {
    key = dateKeyOf(f, ms);
    known.set(quarter, key);
  }
  return key;
}

const QUARTER_HOURS_FROM = Date.UTC(1980, 0, 1);
const QUARTER_HOURS_KEPT = 100_000;
// The dates found, by the zone's formatter (one per zone, see formatter()).
const quarterHours = new Map<Intl.DateTimeFormat, Map<number, string | null>>();

function dateKeyOf(f: Intl.DateTimeFormat, ms: number): string | null {
  const parts: Record<string, string> = {};
  for (const p of f.formatToParts(new Date(ms))) parts[p.type] = p.value;
  const key = `${parts.year?.padStart(4, '0')}${parts.month}${parts.day}`;
  return isDateKey(key) ? key : null;
}

// Dates for an upload: the room's time zone.
export const uploadDate =
  (roomTimeZone: string) =>
  (entry: SyncEntry): string | null =>
    entryDateKey(entry.timestamp, roomTimeZone);

// Dates for a download: this device's own time zone.
export const downloadDate = (entry: SyncEntry): string | null => entryDateKey(entry.timestamp);

type DateOf = (entry: SyncEntry) => string | null;

// Regroups days by the date of each entry. A request id goes only to the first day it appears in;
// a revoked id follows the entry of the same id within its own input day; a legacy total stays
// on its day (the larger one wins). An input day with nothing in it makes no output day.
export function bucketDaysByDate(days: readonly SyncDay[], dateOf: DateOf): SyncDay[] {
  const out = new Map<string, SyncDay>();
  const seen = new Set<string>();
  const day = (key: string): SyncDay => {
    let d = out.get(key);
    if (!d) {
      d = { dateKey: key, entries: [], revokedRequestIds: [], goal: 0, legacyTotal: 0 };
      out.set(key, d);
    }
    return d;
  };
  for (const input of days) {
    if (!isDateKey(input.dateKey)) continue;
    if (input.legacyTotal > 0) {
      const d = day(input.dateKey);
      d.legacyTotal = Math.max(d.legacyTotal, input.legacyTotal);
    }
    const keyOfId = new Map<string, string>();
    for (const entry of input.entries) {
      const k = dateOf(entry) ?? input.dateKey;
      keyOfId.set(entry.requestId, k);
      if (seen.has(entry.requestId)) continue;
      seen.add(entry.requestId);
      const d = day(k);
      d.entries.push(entry);
      if (input.goal > 0) d.goal = input.goal;
    }
    for (const id of input.revokedRequestIds) {
      const d = day(keyOfId.get(id) ?? input.dateKey);
      if (!d.revokedRequestIds.includes(id)) d.revokedRequestIds.push(id);
    }
  }
  return [...out.values()].sort((a, b) => (a.dateKey < b.dateKey ? -1 : a.dateKey > b.dateKey ? 1 : 0));
}

// Sorted by UTF-16 code units, as Array.prototype.sort compares texts.
const sortedTexts = (list: readonly string[]): string[] => [...list].sort();

export function fingerprint(day: SyncDay): string {
  const ids = sortedTexts(day.entries.map((e) => e.requestId)).join(',');
  const revoked = sortedTexts(day.revokedRequestIds).join(',');
  return `${day.entries.length}:${ids}:${revoked}:${day.goal}:${day.legacyTotal}`;
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

// The document to write for a local day over what the room already holds (`remote`, or null):
// remote entries kept in place unless this device has the same id (then its own replaces it),
// new ones appended; revoked ids united; goal and legacy total as the day has them.
export function mergeDayDocument(day: SyncDay, remote: unknown, uid: string, updatedAt: unknown): DrinkDayDocument {
  const r = isObject(remote) ? remote : {};
  const byId = new Map<string, SyncEntry>();
  // A drink over the bound would make the room refuse the whole document, and one of a type no
  // device takes would be named on every download; it is left out.
  if (Array.isArray(r.entries)) {
    for (const e of r.entries) {
      if (isStorableEntry(e)) byId.set(e.requestId, e);
    }
  }
  for (const e of day.entries) byId.set(e.requestId, e);
  const revoked: string[] = [];
  const known = new Set<string>();
  const remoteRevoked = Array.isArray(r.revokedRequestIds) ? r.revokedRequestIds.filter((x): x is string => typeof x === 'string') : [];
  for (const id of [...remoteRevoked, ...day.revokedRequestIds]) {
    if (known.has(id)) continue;
    known.add(id);
    revoked.push(id);
  }
  const remoteGoal = num(r.goal);
  return {
    entries: [...byId.values()],
    revokedRequestIds: revoked,
    goal: day.goal !== 0 ? day.goal : remoteGoal !== 0 ? remoteGoal : 0,
    legacyTotal: Math.max(day.legacyTotal, num(r.legacyTotal)),
    updatedAt,
    writerUid: uid,
  };
}

// A stored day document as a `SyncDay` under its id, when another device wrote it last and its
// entries are a list; null for this device's own documents and for unusable ones.
export function remoteDay(id: string, data: unknown, ownUid: string): SyncDay | null {
  if (!isObject(data)) return null;
  if (typeof data.writerUid === 'string' && data.writerUid === ownUid) return null;
  if (!Array.isArray(data.entries)) return null;
  return {
    dateKey: id,
    entries: data.entries.filter(isObject) as SyncEntry[],
    revokedRequestIds: Array.isArray(data.revokedRequestIds) ? (data.revokedRequestIds as string[]) : [],
    goal: num(data.goal),
    legacyTotal: num(data.legacyTotal),
  };
}

// Whether a stored day document already holds everything of a local day that an upload would
// write: every entry and revoked id, the goal (when the day has one) and at least its legacy
// total. Such a day needs no upload.
export function coveredBy(day: SyncDay, data: unknown): boolean {
  if (!isObject(data) || !Array.isArray(data.entries)) return false;
  const ids = new Set(data.entries.map((e) => (isObject(e) ? e.requestId : undefined)));
  const revoked = new Set(Array.isArray(data.revokedRequestIds) ? data.revokedRequestIds : []);
  if (!day.entries.every((e) => ids.has(e.requestId))) return false;
  if (!day.revokedRequestIds.every((id) => revoked.has(id))) return false;
  if (day.goal !== 0 && num(data.goal) !== day.goal) return false;
  return num(data.legacyTotal) >= day.legacyTotal;
}

// The core's export as `SyncDay` records, whatever came back: lists that are missing count as
// empty, entries without a text request id, over the bound of one drink or of no drink type (a
// day stored before the judge of incoming days) and days without a text date key are left out.
export function readSyncDays(value: unknown): SyncDay[] {
  if (!Array.isArray(value)) return [];
  const out: SyncDay[] = [];
  for (const d of value) {
    if (!isObject(d) || typeof d.dateKey !== 'string') continue;
    out.push({
      dateKey: d.dateKey,
      entries: Array.isArray(d.entries) ? d.entries.filter(isStorableEntry) : [],
      revokedRequestIds: Array.isArray(d.revokedRequestIds) ? d.revokedRequestIds.filter((x): x is string => typeof x === 'string') : [],
      goal: num(d.goal),
      legacyTotal: num(d.legacyTotal),
    });
  }
  return out;
}

// A value written the same way whatever the order of its object members.
function canonical(value: unknown): string {
  if (Array.isArray(value)) return `[${value.map(canonical).join(',')}]`;
  if (isObject(value)) {
    return `{${Object.keys(value)
      .sort()
      .map((k) => `${JSON.stringify(k)}:${canonical(value[k])}`)
      .join(',')}}`;
  }
  return JSON.stringify(value ?? null);
}

// Whether the stored document `remote` already holds what `next` would write (entries and undone
// ids in the same order, goal, legacy total): then writing it would change nothing but the time
// and writer, and it is not written.
export function sameDocumentContent(next: DrinkDayDocument, remote: unknown): boolean {
  if (!isObject(remote) || !Array.isArray(remote.entries)) return false;
  const revoked = Array.isArray(remote.revokedRequestIds) ? remote.revokedRequestIds : [];
  return (
    num(remote.goal) === next.goal &&
    num(remote.legacyTotal) === next.legacyTotal &&
    canonical(revoked) === canonical(next.revokedRequestIds) &&
    canonical(remote.entries) === canonical(next.entries)
  );
}

// What the database takes as a room day (its access rules hold the same bounds): a real date from
// 2000-01-01 to tomorrow (UTC, by `nowMs`), at most 2,000 entries and 2,000 undone ids of at most
// 160 characters, a goal and legacy total of at most 2,000 x 100,000 ml. A day past them is not
// written (it would refuse the whole transaction it is in) and is named instead.
export const ROOM_DAY_MAX_ENTRIES = 2000;
const ROOM_DAY_MAX_AMOUNT = ROOM_DAY_MAX_ENTRIES * 100_000;
const REQUEST_ID_MAX = 160;

export function roomDayAccepted(dateKey: string, day: Pick<SyncDay, 'entries' | 'revokedRequestIds' | 'goal' | 'legacyTotal'>, nowMs: number): boolean {
  if (!isDateKey(dateKey)) return false;
  const [y, m, d] = [Number(dateKey.slice(0, 4)), Number(dateKey.slice(4, 6)), Number(dateKey.slice(6, 8))];
  const at = Date.UTC(y, m - 1, d);
  const real = new Date(at);
  if (real.getUTCFullYear() !== y || real.getUTCMonth() !== m - 1 || real.getUTCDate() !== d) return false;
  if (at < Date.UTC(2000, 0, 1) || at > nowMs + 86_400_000) return false;
  const amount = (v: number) => Number.isFinite(v) && v >= 0 && v <= ROOM_DAY_MAX_AMOUNT;
  return (
    day.entries.length <= ROOM_DAY_MAX_ENTRIES &&
    day.revokedRequestIds.length <= ROOM_DAY_MAX_ENTRIES &&
    day.revokedRequestIds.every((id) => typeof id === 'string' && id.length <= REQUEST_ID_MAX) &&
    amount(day.goal) &&
    amount(day.legacyTotal)
  );
}

// The local days (this device's dates) and which room dates each of them feeds, kept up to date
// day by day from the core's changed days, so that a change costs the work of the days it
// touches: the room days to compare and upload are built from the few local days feeding them.
export class LocalDayIndex {
  private days = new Map<string, SyncDay>();
  private fedBy = new Map<string, string[]>();
  private feeds = new Map<string, Set<string>>();
  private dateOf: DateOf = () => null;
  zone: string | null = null;

  // Every local day anew, for the room's time zone; answers every room date.
  reset(zone: string, days: readonly SyncDay[]): Set<string> {
    this.days = new Map();
    this.fedBy = new Map();
    this.feeds = new Map();
    this.zone = zone;
    this.dateOf = uploadDate(zone);
    return this.apply(days, []);
  }

  // Changed local days (their whole new records) and removed ones; answers the room dates whose
  // content may have changed (those they fed before and those they feed now).
  apply(changed: readonly SyncDay[], removed: readonly string[]): Set<string> {
    const touched = new Set<string>();
    const unlink = (key: string): void => {
      for (const date of this.fedBy.get(key) ?? []) {
        touched.add(date);
        const set = this.feeds.get(date);
        set?.delete(key);
        if (set && set.size === 0) this.feeds.delete(date);
      }
      this.fedBy.delete(key);
      this.days.delete(key);
    };
    for (const key of removed) unlink(key);
    for (const day of changed) {
      if (!isDateKey(day.dateKey)) continue;
      unlink(day.dateKey);
      const dates = new Set(bucketDaysByDate([day], this.dateOf).map((d) => d.dateKey));
      this.days.set(day.dateKey, day);
      this.fedBy.set(day.dateKey, [...dates]);
      for (const date of dates) {
        touched.add(date);
        let set = this.feeds.get(date);
        if (!set) {
          set = new Set();
          this.feeds.set(date, set);
        }
        set.add(day.dateKey);
      }
    }
    return touched;
  }

  // Whether `day` (a changed local day) holds fewer drinks than the index has of it.
  fewerEntries(day: SyncDay): boolean {
    const before = this.days.get(day.dateKey);
    return before !== undefined && day.entries.length < before.entries.length;
  }

  // The room dates the given local days feed.
  roomDatesOf(keys: Iterable<string>): Set<string> {
    const out = new Set<string>();
    for (const key of keys) for (const date of this.fedBy.get(key) ?? []) out.add(date);
    return out;
  }

  // The room day of `date` as bucketDaysByDate builds it from the whole history; null when no
  // local day feeds it.
  roomDay(date: string): SyncDay | null {
    const keys = [...(this.feeds.get(date) ?? [])].sort();
    const sources = keys.map((k) => this.days.get(k)!).filter(Boolean);
    return bucketDaysByDate(sources, this.dateOf).find((d) => d.dateKey === date) ?? null;
  }
}
