// The day exchange's measures, shared by its upload (dayUpload.ts), its download (dayDownload.ts)
// and its settings (settingsExchange.ts): the waits, the sizes of transactions, merges, slices and
// listener windows, and the small readings of days, documents and merge answers that several of
// them make. Nothing here holds state.
import type { DocumentData } from 'firebase/firestore';
import type { SyncMergeResult } from '../platform/commands';
import type { SyncDay } from './drinkDays';
import { toMillis } from './roomCodes';
import type { DayDocument } from './roomMembership';

export const UPLOAD_DELAY_MS = 5_000;
export const CONFIG_DELAY_MS = 2_000;
export const ECHO_GUARD_MS = 2_000;
// At most this many documents per transaction, and days per call of the core's merge.
export const CHUNK = 400;
// At most this many drinks per call of the core's merge (a day with more goes alone).
export const MERGE_ENTRIES = 4_000;
// At most this many drinks per upload transaction (a day with more goes alone). The page holds a
// transaction's reads, their merge and the documents it writes until the commit, two transactions
// at once, so the upload's memory follows this. (The database takes at most 10 MiB in one
// transaction.)
export const UPLOAD_ENTRIES = 1_000;
// Upload transactions under way at once. The database checks each document of a commit against
// the room's access rules, and that check (not the transfer) is most of an upload's time; it
// works on several commits at once, so four under way keep it busy where two left it waiting
// between a commit and the next one's reads (on the emulator ten 365-day commits took about a
// tenth less time four at a time than two at a time; more at once gained nothing). The page
// holds what the four write until their commits (at most 4 x UPLOAD_ENTRIES drinks).
export const UPLOADS_AT_ONCE = 4;
// Day documents per read of the first sync.
export const PAGE_DOCS = 500;
// Documents begun to read at once where each is a request of its own.
export const READ_SLICE = 50;
// Documents a transaction builds between two turns of the page, and room dates an upload compares.
export const WRITE_SLICE = 100;
export const COMPARE_SLICE = 1_000;
// Local days taken into the day index between two turns of the page.
export const INDEX_SLICE = 500;
// And at most this many drinks taken in or compared (a day with more goes whole): a few
// heavy days cost as much as years of light ones.
export const SLICE_ENTRIES = 10_000;
// Drinks read from the room after which the page gets its turn before a merge call is sent.
export const SEND_TURN_ENTRIES = 1_000;
// How far before the newest merged write the drink listener starts.
export const STAMP_MARGIN_MS = 60_000;
// A listener takes at most this many documents (in write order) and starts again past the newest
// once it holds them: the database client takes in everything a listener holds on every change it
// reports (the emulator even sends it all again), so a listener's window stays small.
export const RELISTEN_DOCS = 100;
// The same for documents holding this many drinks together (heavy days come back in fewer of them).
export const RELISTEN_ENTRIES = 4_000;
// The first listener's window; each later one is sized by the drinks the one before held, so that
// a full window holds about RELISTEN_ENTRIES drinks (at most RELISTEN_DOCS documents).
export const WATCH_FIRST_DOCS = 20;
export const WATCH_MIN_DOCS = 2;
// A reading by write time takes pages holding about this many drinks: the database client takes in
// a page in one task. It starts at WRITTEN_FIRST_PAGE documents.
export const WRITTEN_PAGE_ENTRIES = 4_000;
export const WRITTEN_FIRST_PAGE = 2;
// Documents written within the margin before a point the listener started from are read once this
// long after (the margin and a little): whatever was still on its way has arrived by then.
export const QUIET_RELISTEN_MS = STAMP_MARGIN_MS + 5_000;
// A merge the core refused as a whole (for example while the history file was being written) is
// tried again after this wait, doubling up to the longest.
export const DOWNLOAD_RETRY_MS = 2_000;
export const DOWNLOAD_RETRY_MAX_MS = 60_000;

// The room documents kept between steps, by id.
export type Snapshot = Map<string, DocumentData>;

// The drinks a day holds: its entries and undone ids.
export const drinksOf = (day: SyncDay): number => day.entries.length + day.revokedRequestIds.length;

// The entries a room document holds.
export const entriesOf = (data: DocumentData): number => (Array.isArray(data.entries) ? data.entries.length : 0);

// Days in chunks of at most `days` days and `entries` drinks (a larger day alone).
export function boundedChunks(list: readonly SyncDay[], days: number, entries: number): SyncDay[][] {
  const out: SyncDay[][] = [];
  let part: SyncDay[] = [];
  let count = 0;
  for (const day of list) {
    const size = drinksOf(day);
    if (part.length > 0 && (part.length >= days || count + size > entries)) {
      out.push(part);
      part = [];
      count = 0;
    }
    part.push(day);
    count += size;
  }
  if (part.length > 0) out.push(part);
  return out;
}

// What tells a merged document from a changed one: its write time, or its content when it has none.
export function documentKey(d: SyncDay, data: DocumentData): string {
  const at = data.updatedAt as { seconds?: unknown; nanoseconds?: unknown } | null | undefined;
  if (at && typeof at.seconds === 'number' && typeof at.nanoseconds === 'number') return `${at.seconds}.${at.nanoseconds}`;
  return JSON.stringify([d.entries, d.revokedRequestIds, d.goal, d.legacyTotal]);
}

// Write times in the database's order: its timestamps to the nanosecond, anything else by its
// milliseconds.
function compareWriteTimes(a: unknown, b: unknown): number {
  const parts = (v: unknown): [number, number] | null => {
    const t = v as { seconds?: unknown; nanoseconds?: unknown } | null;
    return typeof t === 'object' && t !== null && typeof t.seconds === 'number' && typeof t.nanoseconds === 'number' ? [t.seconds, t.nanoseconds] : null;
  };
  const [x, y] = [parts(a), parts(b)];
  if (x && y) return x[0] - y[0] || x[1] - y[1];
  return toMillis(a) - toMillis(b);
}

// Whether `a` comes before `b` in write-time and id order.
export function writtenBefore(a: DayDocument, b: DayDocument): boolean {
  const order = compareWriteTimes(a.data.updatedAt, b.data.updatedAt);
  return order !== 0 ? order < 0 : a.id < b.id;
}

// The days the core named in a merge's answer, each with the reason it gave.
export const refusedOf = (result: SyncMergeResult | undefined): [string, string][] =>
  Array.isArray(result?.refusedDays)
    ? result.refusedDays.filter((d) => typeof d?.dateKey === 'string').map((d) => [d.dateKey, typeof d.reason === 'string' ? d.reason : ''])
    : [];

// The days the core left out for the history's bound, with the bytes each would have added.
export const roomNeeds = (result: SyncMergeResult | undefined): [string, number][] => {
  const needs = result?.roomNeeded;
  if (typeof needs !== 'object' || needs === null) return [];
  return Object.entries(needs).filter((e): e is [string, number] => typeof e[1] === 'number' && Number.isFinite(e[1]));
};

// The bytes the history may still grow by from elsewhere; null when the core did not tell.
export const roomOf = (result: SyncMergeResult | undefined): number | null =>
  typeof result?.historyRoom === 'number' && Number.isFinite(result.historyRoom) ? result.historyRoom : null;

export const message = (error: unknown): string => (error instanceof Error ? error.message : String(error));
