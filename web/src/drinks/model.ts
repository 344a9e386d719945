// The pages' shape of the drink history: drink types, day keys, the normalized day record that views
// draw, and the merges of a local day with a paired device's drinks. Pure functions only; the pages
// read "drink_history_store.json" and never write it.
import { formatUtcDay } from '../i18n/dateFormats';
import { localDayKey } from './useDayChange';

export const DRINK_TYPES = [
  'water',
  'sparkling',
  'tea',
  'coffee',
  'milk',
  'yogurt',
  'soy_milk',
  'coconut',
  'juice',
  'soda',
  'bubble_tea',
  'energy',
  'beer',
  'wine',
  'soup',
  'other',
] as const;

export type DrinkType = (typeof DRINK_TYPES)[number];

export interface DrinkTypeGroup {
  key: string;
  types: readonly DrinkType[];
}

export const DRINK_TYPE_GROUPS: readonly DrinkTypeGroup[] = [
  { key: 'drink.group.hydration', types: ['water', 'sparkling', 'tea', 'coffee'] },
  { key: 'drink.group.dairy', types: ['milk', 'yogurt', 'soy_milk', 'coconut'] },
  { key: 'drink.group.sweet', types: ['juice', 'soda', 'bubble_tea', 'energy'] },
  { key: 'drink.group.other', types: ['beer', 'wine', 'soup', 'other'] },
];

export const DRINK_TYPE_LABELS = Object.fromEntries(DRINK_TYPES.map((type) => [type, `drink.type.${type}`])) as Record<DrinkType, string>;

const TYPE_SET: ReadonlySet<string> = new Set(DRINK_TYPES);

export function isDrinkType(value: unknown): value is DrinkType {
  return typeof value === 'string' && TYPE_SET.has(value);
}

export function normalizeDrinkType(value: unknown): DrinkType {
  return isDrinkType(value) ? value : 'water';
}

// "%Y%m%d" of the local date, the key of the history files.
export function todayKey(date: Date = new Date()): string {
  return localDayKey(date);
}

// n local midnights, oldest first, ending with the end date's own day.
export function lastNDays(n: number, end: Date = new Date()): Date[] {
  const days: Date[] = [];
  for (let i = n - 1; i >= 0; i -= 1) days.push(new Date(end.getFullYear(), end.getMonth(), end.getDate() - i));
  return days;
}

export function toNonNegativeNumber(value: unknown, fallback = 0): number {
  let n: number;
  if (typeof value === 'number') n = value;
  else if (value === null || value === '') n = 0;
  else if (typeof value === 'string') n = Number(value);
  else return fallback;
  return Number.isFinite(n) && n >= 0 ? n : fallback;
}

export interface PageEntry {
  requestId?: string;
  amount: number;
  timestamp: string;
  type: DrinkType;
  remote?: true;
}

export interface PageDayRecord {
  schemaVersion: 1;
  total: number;
  goal: number;
  entries: PageEntry[];
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null;
}

export function normalizeEntry(value: unknown): PageEntry | null {
  if (!isRecord(value) || typeof value.timestamp !== 'string') return null;
  const amount = toNonNegativeNumber(value.amount);
  if (!(amount > 0)) return null;
  const entry: PageEntry = { amount, timestamp: value.timestamp, type: normalizeDrinkType(value.type) };
  if (typeof value.requestId === 'string') entry.requestId = value.requestId;
  if (value.remote === true) entry.remote = true;
  return entry;
}

export function normalizeDayRecord(value: unknown, fallbackGoal: unknown, options: { preferFallbackGoal?: boolean } = {}): PageDayRecord {
  const storedGoal = isRecord(value) ? toNonNegativeNumber(value.goal) : 0;
  const fallback = toNonNegativeNumber(fallbackGoal);
  const preferFallback = options.preferFallbackGoal === true && fallback > 0;
  const total = toNonNegativeNumber(typeof value === 'number' ? value : isRecord(value) ? value.total : undefined);
  const goal = preferFallback || storedGoal <= 0 ? fallback : storedGoal;
  const entries: PageEntry[] = [];
  if (isRecord(value) && Array.isArray(value.entries)) {
    for (const item of value.entries) {
      const entry = normalizeEntry(item);
      if (entry) entries.push(entry);
    }
  }
  return { schemaVersion: 1, total, goal, entries };
}

export function revokedIdsOf(value: unknown): string[] {
  if (!isRecord(value) || !Array.isArray(value.revokedRequestIds)) return [];
  return value.revokedRequestIds.filter((id): id is string => typeof id === 'string');
}

// A drink of the paired device as the sync session hands it over.
export interface RemoteEntry {
  requestId: string;
  amount: number;
  timestamp: string;
  type?: string;
  tzOffset?: number | null;
}

function instantOf(timestamp: string): number {
  const ms = Date.parse(timestamp);
  // Unreadable times sort last; the stored ones are always RFC 3339.
  return Number.isNaN(ms) ? Number.POSITIVE_INFINITY : ms;
}

export function mergeRemoteIntoDay(
  day: PageDayRecord,
  remoteEntries: readonly RemoteEntry[],
  revokedIds: readonly string[] = [],
): { total: number; remoteAmount: number; entries: PageEntry[] } {
  const revoked = new Set(revokedIds);
  const seen = new Set<string>();
  const entries: PageEntry[] = [];
  for (const entry of day.entries) {
    if (entry.requestId) seen.add(entry.requestId);
    if (!entry.requestId || !revoked.has(entry.requestId)) entries.push(entry);
  }
  let added = 0;
  for (const remote of remoteEntries) {
    if (revoked.has(remote.requestId) || seen.has(remote.requestId)) continue;
    added += remote.amount;
    entries.push({
      requestId: remote.requestId,
      amount: remote.amount,
      timestamp: remote.timestamp,
      type: normalizeDrinkType(remote.type),
      remote: true,
    });
  }
  // Array.prototype.sort is stable, so equal instants keep their order.
  const sorted = entries
    .map((entry) => ({ entry, at: instantOf(entry.timestamp) }))
    .sort((a, b) => (a.at === b.at ? 0 : a.at < b.at ? -1 : 1))
    .map(({ entry }) => entry);
  return { total: day.total + added, remoteAmount: added, entries: sorted };
}

export interface MergeEntry {
  requestId: string;
  amount: number;
  timestamp?: string;
  type?: string;
  [key: string]: unknown;
}

export interface PairedDay {
  entries?: readonly MergeEntry[];
  revokedRequestIds?: readonly string[];
  goal?: number;
}

export function mergeDayEntries(
  localEntries: readonly MergeEntry[],
  goal: number,
  localRevoked: readonly string[],
  remoteDay?: PairedDay | null,
): { total: number; localAmount: number; remoteAmount: number; goal: number; remoteEntries: MergeEntry[] } {
  const localIds = new Set(localEntries.map((entry) => entry.requestId));
  const byId = new Map<string, MergeEntry>();
  for (const entry of localEntries) byId.set(entry.requestId, entry);
  for (const entry of remoteDay?.entries ?? []) if (!byId.has(entry.requestId)) byId.set(entry.requestId, entry);
  const revoked = new Set([...(remoteDay?.revokedRequestIds ?? []), ...localRevoked]);
  let total = 0;
  let localAmount = 0;
  let remoteAmount = 0;
  const remoteEntries: MergeEntry[] = [];
  for (const [id, entry] of byId) {
    if (revoked.has(id)) continue;
    total += entry.amount;
    if (localIds.has(id)) localAmount += entry.amount;
    else {
      remoteAmount += entry.amount;
      remoteEntries.push(entry);
    }
  }
  const mergedGoal = goal ? goal : remoteDay?.goal ? remoteDay.goal : 0;
  return { total, localAmount, remoteAmount, goal: mergedGoal, remoteEntries };
}

// "YYYY-MM-DD" of a day key.
export function formatDayKey(key: string): string {
  return `${key.slice(0, 4)}-${key.slice(4, 6)}-${key.slice(6, 8)}`;
}

export const DAY_KEY_PATTERN = /^\d{8}$/;

// A day key as a user reads dates in `locale` ("Dec 14, 2026", "14.12.2026", "2026/12/14"),
// whatever the device's time zone. A key that names no calendar date (a refused "00000000") is
// shown as it is, never as a date the Date type rolls it over to.
export function formatDayDate(key: string, locale: string): string {
  const [y, m, d] = [Number(key.slice(0, 4)), Number(key.slice(4, 6)), Number(key.slice(6, 8))];
  const date = new Date(Date.UTC(2000, m - 1, d, 12));
  date.setUTCFullYear(y);
  const real = DAY_KEY_PATTERN.test(key) && date.getUTCFullYear() === y && date.getUTCMonth() === m - 1 && date.getUTCDate() === d;
  return real ? formatUtcDay(date, locale) : key;
}

// Day keys listed by their dates in the page's language, newest first (the days a user just
// logged are the ones they look for): the first `shown`, then how many more.
export function dayKeyList(keys: readonly string[], locale: string, shown: number): { list: string; more: number } {
  const dates = [...keys]
    .sort()
    .reverse()
    .slice(0, shown)
    .map((k) => formatDayDate(k, locale));
  // Dates such as "Dec 7, 2026" hold commas themselves: a semicolon between them, the ideographic
  // comma in Chinese and Japanese.
  return { list: dates.join(/^(zh|ja)/.test(locale) ? '、' : '; '), more: keys.length - dates.length };
}
