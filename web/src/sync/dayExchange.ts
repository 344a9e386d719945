// The exchange of drink days and shared reminder settings within a room, run by the device sync
// provider:
//   - local days go up, regrouped by the room's dates, one document per date; each changed day is
//     read, merged and written inside a transaction (at most 400 documents and 1,000 drinks per
//     transaction, read in one request, four transactions under way at once), so two devices
//     writing one day at once both keep their drinks. A document the
//     other device wrote last is merged into the local history before it is replaced. The first
//     upload into a room this device created writes its new days without reading them, each on
//     the condition that it is still absent (see uploadChunk).
//   - the other device's day documents come down, regrouped by this device's dates, and go to the
//     core's merge in chunks of at most 400 days and 4,000 drinks, one after another, the page
//     given back between chunks. The first time in a room they are read page by page (and once
//     more when the margin is over) and a listener starts from past what was read (in a room
//     this device alone has just filled, past its own upload); after that a listener covers
//     only the documents written since the newest one merged (less a margin: a write's time is
//     taken when it begins, not when it commits), a stamp kept in
//     "sync_store.json", and starts again from a newer stamp once it holds many documents (also
//     when they are this device's own and nothing new comes for longer than the margin).
//   - the shared settings go up into the room document and come down when newer, checked by the
//     same rules as settings restored from the cloud; only `alert` and `general` are written.
// The store changes that applied settings make are not sent straight back (a 2-s guard); the days
// a merge brought are marked as already held by the room, so their echo writes nothing.
import {
  type DocumentData,
  type DocumentReference,
  type DocumentSnapshot,
  type Firestore,
  type Transaction,
  doc,
  runTransaction,
  serverTimestamp,
  updateDoc,
} from 'firebase/firestore';
import { call, type SyncMergeResult } from '../platform/commands';
import { localExportPages, readChangedDays } from './localExport';
import { loadStore, STORE_FILES } from '../platform/store';
import { dispatchRefresh } from '../settings/config';
import {
  LocalDayIndex,
  bucketDaysByDate,
  coveredBy,
  downloadDate,
  fingerprint,
  mergeDayDocument,
  remoteDay,
  roomDayAccepted,
  sameDocumentContent,
  type SyncDay,
} from './drinkDays';
import type { DrinkSnapshot } from './drinkWatchQuery';
import { toMillis } from './roomCodes';
import { type DayDocument, roomDayPages } from './roomMembership';
import { mergeSharedConfig, readSharedConfig } from './sharedConfig';
import {
  loadDrinkStamp,
  loadUploadedDays,
  loadWaitingForRoom,
  saveConfigStamp,
  saveDrinkStamp,
  saveUploadedDays,
  saveWaitingForRoom,
  type RoomRecord,
  type WaitingForRoom,
} from './syncStore';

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
// Documents a transaction begins to read at once where each is a request of its own.
const READ_SLICE = 50;
// Documents a transaction builds between two turns of the page, and room dates an upload compares.
const WRITE_SLICE = 100;
const COMPARE_SLICE = 1_000;
// Local days taken into the day index between two turns of the page.
const INDEX_SLICE = 500;
// And at most this many drinks taken in or compared (a day with more goes whole): a few
// heavy days cost as much as years of light ones.
export const SLICE_ENTRIES = 10_000;
// Drinks read from the room after which the page gets its turn before a merge call is sent.
const SEND_TURN_ENTRIES = 1_000;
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
const WATCH_MIN_DOCS = 2;
// A reading by write time takes pages holding about this many drinks: the database client takes in
// a page in one task. It starts at WRITTEN_FIRST_PAGE documents.
export const WRITTEN_PAGE_ENTRIES = 4_000;
const WRITTEN_FIRST_PAGE = 2;
// Documents written within the margin before a point the listener started from are read once this
// long after (the margin and a little): whatever was still on its way has arrived by then.
export const QUIET_RELISTEN_MS = STAMP_MARGIN_MS + 5_000;
// A merge the core refused as a whole (for example while the history file was being written) is
// tried again after this wait, doubling up to the longest.
export const DOWNLOAD_RETRY_MS = 2_000;
export const DOWNLOAD_RETRY_MAX_MS = 60_000;

export type { SyncMergeResult };

// The days the core named in a merge's answer, each with the reason it gave.
const refusedOf = (result: SyncMergeResult | undefined): [string, string][] =>
  Array.isArray(result?.refusedDays)
    ? result.refusedDays.filter((d) => typeof d?.dateKey === 'string').map((d) => [d.dateKey, typeof d.reason === 'string' ? d.reason : ''])
    : [];

// The days the core left out for the history's bound, with the bytes each would have added.
const roomNeeds = (result: SyncMergeResult | undefined): [string, number][] => {
  const needs = result?.roomNeeded;
  if (typeof needs !== 'object' || needs === null) return [];
  return Object.entries(needs).filter((e): e is [string, number] => typeof e[1] === 'number' && Number.isFinite(e[1]));
};
// The bytes the history may still grow by from elsewhere; null when the core did not tell.
const roomOf = (result: SyncMergeResult | undefined): number | null =>
  typeof result?.historyRoom === 'number' && Number.isFinite(result.historyRoom) ? result.historyRoom : null;

// What the exchange reads from and tells the provider.
export interface ExchangeHost {
  room(): RoomRecord | null;
  uid(): string;
  db(roomId: string): Firestore;
  joinPending(): boolean;
  emit(partial: ExchangeState): void;
  // A failed background write: the provider's retry (60 s doubling to 600 s) runs the uploads again.
  scheduleRetry(): void;
  resetRetry(): void;
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  // Listens to at most `docs` of the room's day documents in write-time and id order: those
  // written after `sinceMs` (the server's clock; from the first for 0), or with `after`, those past
  // that document. Answers the stop. Its failures are the provider's to handle.
  watchDrinks(roomId: string, sinceMs: number, after: DayDocument | null, docs: number, next: (snap: DrinkSnapshot) => void): () => void;
  // Up to `size` of the room's day documents in id order, after the id `after` (from the first
  // for null).
  drinkPage(roomId: string, after: string | null, size: number): Promise<DayDocument[]>;
  // The room's day document of `date` from the server (null when there is none).
  drinkDay(roomId: string, date: string): Promise<DocumentData | null>;
  // Up to `size` of the room's day documents written from `from` to `to` (the server's clock, both
  // included) in write-time and id order, after the document `after` (from the first for null).
  drinksWritten(roomId: string, from: number, to: number, after: DayDocument | null, size: number): Promise<DayDocument[]>;
}

export interface ExchangeState {
  syncing?: boolean;
  lastSyncedAt?: number | null;
  status?: 'synced' | 'offline';
  error?: string | null;
  configAppliedAt?: number | null;
  // Days of the last download that the core refused to merge (0 when all went in).
  rejectedDays?: number;
  // Their date keys (this device's dates), in date order, with those an upload's merge refused.
  refusedDays?: string[];
  // The reasons the core gave for them, each once.
  refusedReasons?: string[];
}

export interface RemoteConfig {
  config: unknown;
  updatedAt: number;
  writerUid: string;
}

type Snapshot = Map<string, DocumentData>;

// The drinks a day holds: its entries and undone ids.
const drinksOf = (day: SyncDay): number => day.entries.length + day.revokedRequestIds.length;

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
function documentKey(d: SyncDay, data: DocumentData): string {
  const at = data.updatedAt as { seconds?: unknown; nanoseconds?: unknown } | null | undefined;
  if (at && typeof at.seconds === 'number' && typeof at.nanoseconds === 'number') return `${at.seconds}.${at.nanoseconds}`;
  return JSON.stringify([d.entries, d.revokedRequestIds, d.goal, d.legacyTotal]);
}

const message = (error: unknown): string => (error instanceof Error ? error.message : String(error));

// The database client's own transaction under the public one: its lookup reads any number of
// documents in one request and notes each one's version for the commit's preconditions.
interface TransactionLookup {
  lookup(keys: unknown[]): Promise<unknown[]>;
}

// Every document of `refs` read inside `tx`, in order. The public read asks for one document per
// request, and a chunk of 400 then waits on 400 requests; here the reads the public one makes are
// gathered into one lookup of the client's transaction, so each snapshot is still made by the
// client and each version still guards the commit exactly as a single read does. Where the client
// offers no such lookup the documents are read one by one, a slice at a time (each read is a
// request of its own, and 400 begun at once hold the page for as long as it takes to begin them).
export async function readAllInTransaction(tx: Transaction, refs: readonly DocumentReference[]): Promise<DocumentSnapshot[]> {
  const inner = (tx as unknown as { _transaction?: Partial<TransactionLookup> })._transaction;
  const lookup = inner?.lookup;
  if (!inner || typeof lookup !== 'function' || Object.hasOwn(inner, 'lookup')) {
    const snaps: DocumentSnapshot[] = [];
    for (let i = 0; i < refs.length; i += READ_SLICE) snaps.push(...(await Promise.all(refs.slice(i, i + READ_SLICE).map((ref) => tx.get(ref)))));
    return snaps;
  }
  const asked: { keys: unknown[]; resolve: (docs: unknown[]) => void; reject: (error: unknown) => void }[] = [];
  inner.lookup = (keys: unknown[]) => new Promise<unknown[]>((resolve, reject) => asked.push({ keys, resolve, reject }));
  let snaps: Promise<DocumentSnapshot>[];
  try {
    snaps = refs.map((ref) => tx.get(ref));
  } finally {
    delete inner.lookup;
  }
  // (None asked when the public read does not look up at once: it then reads one by one.)
  const keys = asked.flatMap((a) => a.keys);
  try {
    const docs = keys.length === 0 ? [] : await lookup.call(inner, keys);
    let at = 0;
    for (const a of asked) {
      a.resolve(docs.slice(at, at + a.keys.length));
      at += a.keys.length;
    }
  } catch (error) {
    for (const a of asked) a.reject(error);
  }
  return Promise.all(snaps);
}

// The database client's own transaction, as far as a document noted absent without a read needs
// it: `recordVersion` notes what a read found (for an absent document, the version that makes
// the commit's precondition "still absent").
interface TransactionVersions {
  recordVersion(document: { key: unknown; isFoundDocument(): boolean; isNoDocument(): boolean }): void;
}

// Notes in `tx` that the document of `ref` was read and found absent, without reading it: a
// later `tx.set` of it then commits only while the document is still absent, exactly as after a
// read that found nothing, and the whole commit fails (and the transaction runs again) when it
// is there. False where the client offers no such note: the document must then be read.
export function noteAbsent(tx: Transaction, ref: DocumentReference): boolean {
  const inner = (tx as unknown as { _transaction?: Partial<TransactionVersions> })._transaction;
  const key = (ref as unknown as { _key?: unknown })._key;
  if (!inner || typeof inner.recordVersion !== 'function' || key === undefined) return false;
  inner.recordVersion({ key, isFoundDocument: () => false, isNoDocument: () => true });
  return true;
}

const entriesOf = (data: DocumentData): number => (Array.isArray(data.entries) ? data.entries.length : 0);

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
function writtenBefore(a: DayDocument, b: DayDocument): boolean {
  const order = compareWriteTimes(a.data.updatedAt, b.data.updatedAt);
  return order !== 0 ? order < 0 : a.id < b.id;
}

// The documents written within a span, page by page in write-time and id order, each page sized by
// the drinks the one before held: halved above WRITTEN_PAGE_ENTRIES, doubled (up to PAGE_DOCS)
// below half of it.
export async function* writtenPages(read: (after: DayDocument | null, size: number) => Promise<DayDocument[]>): AsyncGenerator<DayDocument[]> {
  let after: DayDocument | null = null;
  let size = WRITTEN_FIRST_PAGE;
  for (;;) {
    const page = await read(after, size);
    if (page.length > 0) yield page;
    if (page.length < size) return;
    after = page[page.length - 1]!;
    const drinks = page.reduce((n, d) => n + entriesOf(d.data), 0);
    if (drinks > WRITTEN_PAGE_ENTRIES) size = Math.max(1, Math.floor(size / 2));
    else if (drinks * 2 < WRITTEN_PAGE_ENTRIES) size = Math.min(PAGE_DOCS, size * 2);
  }
}

export class DayExchange {
  uploadedFingerprints = new Map<string, string>();
  private uploading = false;
  private pendingUpload = false;
  private uploadTimer: unknown = null;
  private configTimer: unknown = null;
  configDirty = false;
  private configSnapshotSeen = false;
  private applyingRemoteConfig = false;
  private remoteConfigAppliedAt = 0;
  private downloading = false;
  // Documents the listener brought that wait for the merge, by id (the newest of each).
  private incoming: Snapshot = new Map();
  // The other device's documents as last merged, by id: an unchanged document is not merged again.
  private mergedDocs = new Map<string, string>();
  // Documents that fed a day the core refused: offered again with every merge.
  private refusedDocs: Snapshot = new Map();
  // Documents whose refused days were all left out for the history's bound: not read or merged
  // again (and not holding the stamp back) until the core says the history has the room they
  // need. Kept per room in "sync_store.json", so a restart neither reads them again nor forgets
  // them. The room is asked for when the local history loses drinks or days and at each start,
  // and every merge answers it too.
  private waiting = new Map<string, WaitingForRoom>();
  // The room listened to, the stop of its drink listener, where that listener started and the
  // documents it holds.
  private roomId = '';
  private unwatch: (() => void) | null = null;
  private watchedSince = 0;
  // The next listener's window (documents).
  private watchDocs = WATCH_FIRST_DOCS;
  private held: Snapshot = new Map();
  // The write times (the server's) within the margin before a point the listener started again
  // from, read once the margin is over.
  private catchUp: { from: number; to: number } | null = null;
  private catchUpTimer: unknown = null;
  // The newest write time (the server's) of the documents merged; kept per room.
  private stamp = 0;
  // Until the first sync has read the room a second time, the stamp kept goes no further than this.
  private stampCap = Infinity;
  private recheckTimer: unknown = null;
  private listenedFrom = 0;
  // The server's time when the first reading began, or earlier (0 when not known).
  private readFloor = 0;
  // Whether this device created the room listened to and its first upload into it has not ended:
  // that upload writes new dates without reading them (see uploadChunk).
  private firstUploadIntoNewRoom = false;
  // The room date of the last document this device's uploads wrote since listening began, and the
  // end of the upload run going on (settled when it is over).
  private lastWritten: string | null = null;
  private uploadRun: Promise<void> = Promise.resolve();
  private downloadRetryTimer: unknown = null;
  private downloadRetryDelay = DOWNLOAD_RETRY_MS;
  // Bumped by stop(): work begun before it no longer touches this device's state.
  private generation = 0;
  private loaded: Promise<void> = Promise.resolve();
  // The local days as last read from the core and the core's cursor of that reading: the next
  // reading hands over only the days changed since.
  private local = new LocalDayIndex();
  private cursor: string | null = null;
  private reading: Promise<void> = Promise.resolve();
  // Room dates whose local content changed since they were last compared with what was uploaded,
  // each with a count of its changes (an upload forgets a date only at the count it compared).
  private dirty = new Map<string, number>();
  // Days the core would not merge (this device's dates), and the last reason it gave for each.
  private refused = new Set<string>();
  private reasons = new Map<string, string>();
  private shownReasons: string[] = [];

  constructor(private readonly host: ExchangeHost) {}

  // ---- lifecycle

  // Listening begins: the fingerprints of the days already uploaded to this room are loaded
  // before the first upload compares against them; the drink listener starts from the stored
  // stamp, or after a first sync that reads the room page by page.
  start(roomId: string): void {
    const generation = this.generation;
    this.configSnapshotSeen = false;
    this.roomId = roomId;
    this.loaded = Promise.all([loadUploadedDays(roomId), loadWaitingForRoom(roomId)]).then(([days, waiting]) => {
      if (generation !== this.generation) return;
      this.uploadedFingerprints = days;
      this.waiting = waiting;
      if (waiting.size > 0) {
        this.noteRefused(this.waitingDays(), false);
        void this.checkRoom(generation);
      }
    });
    void Promise.all([loadDrinkStamp(roomId), this.loaded]).then(([at]) => {
      if (generation !== this.generation) return;
      this.stamp = at;
      if (at > 0) this.watch(at - STAMP_MARGIN_MS);
      else void this.firstSync(generation);
    });
  }

  // The room listened to was created by this device just now: a room id is never given twice and
  // a day document is written only by a member of an existing room, so it holds no day
  // documents but those the other device writes once it has joined.
  roomCreatedHere(): void {
    this.firstUploadIntoNewRoom = true;
  }

  stop(): void {
    this.generation++;
    this.unwatch?.();
    this.unwatch = null;
    if (this.uploadTimer !== null) this.host.clearTimeout(this.uploadTimer);
    if (this.configTimer !== null) this.host.clearTimeout(this.configTimer);
    if (this.downloadRetryTimer !== null) this.host.clearTimeout(this.downloadRetryTimer);
    if (this.catchUpTimer !== null) this.host.clearTimeout(this.catchUpTimer);
    if (this.recheckTimer !== null) this.host.clearTimeout(this.recheckTimer);
    this.uploadTimer = this.configTimer = this.downloadRetryTimer = this.catchUpTimer = this.recheckTimer = null;
    this.catchUp = null;
    this.stampCap = Infinity;
    this.readFloor = 0;
    this.lastWritten = null;
    this.firstUploadIntoNewRoom = false;
    this.downloadRetryDelay = DOWNLOAD_RETRY_MS;
    this.uploadedFingerprints = new Map();
    this.configSnapshotSeen = false;
    this.incoming = new Map();
    this.mergedDocs = new Map();
    this.refusedDocs = new Map();
    this.waiting = new Map();
    this.held = new Map();
    this.stamp = 0;
    this.watchedSince = 0;
    this.local = new LocalDayIndex();
    this.cursor = null;
    this.dirty = new Map();
    // The days named belong to the room left or listened to again: named anew by its downloads.
    if (this.refused.size > 0) this.host.emit({ refusedDays: [], refusedReasons: [], rejectedDays: 0 });
    this.refused = new Set();
    this.reasons = new Map();
    this.shownReasons = [];
  }

  // Leaving the room: nothing waits for upload any more.
  forget(): void {
    this.stop();
    this.configDirty = false;
  }

  // ---- core events

  onStoreChange(path: unknown): void {
    if (typeof path !== 'string') return;
    if (path.endsWith('config_store.json')) {
      if (!this.applyingRemoteConfig && this.host.now() - this.remoteConfigAppliedAt >= ECHO_GUARD_MS) this.scheduleConfigUpload();
    }
  }

  onForeground(): void {
    if (this.configDirty) this.scheduleConfigUpload();
  }

  // ---- day upload

  scheduleUpload(): void {
    if (!this.host.room()) return;
    this.host.emit({ syncing: true });
    if (this.uploadTimer !== null) return;
    this.uploadTimer = this.host.setTimeout(() => {
      this.uploadTimer = null;
      void this.uploadLocalDays();
    }, UPLOAD_DELAY_MS);
  }

  async uploadLocalDays(): Promise<void> {
    // A running merge of the other device's days first marks what the room already holds, so the
    // upload waits for it instead of writing those days back.
    if (this.uploading || this.downloading) {
      this.pendingUpload = true;
      return;
    }
    const room = this.host.room();
    const uid = this.host.uid();
    if (!room || !uid || this.host.joinPending()) {
      this.host.emit({ syncing: false });
      return;
    }
    let db: Firestore;
    try {
      db = this.host.db(room.roomId);
    } catch {
      this.host.emit({ syncing: false });
      return;
    }
    const generation = this.generation;
    this.uploading = true;
    let settle = (): void => undefined;
    this.uploadRun = new Promise<void>((resolve) => {
      settle = resolve;
    });
    this.host.emit({ syncing: true });
    try {
      await this.loaded;
      await this.readLocal(room);
      if (generation !== this.generation) return;
      const newRoom = this.firstUploadIntoNewRoom;
      // Only the room dates whose local content changed are built and compared.
      const changed: SyncDay[] = [];
      const seen = new Map<string, number>();
      // The marks as they are now; room dates (yyyymmdd) sort as texts, without a comparison
      // called per pair.
      const marks = new Map(this.dirty);
      let sliceDays = 0;
      for (const date of [...marks.keys()].sort()) {
        const count = marks.get(date)!;
        // A first upload compares every day: the page gets its turn between slices.
        if (sliceDays >= COMPARE_SLICE || this.drinksSinceTurn >= SLICE_ENTRIES) {
          await this.pageTurn();
          if (generation !== this.generation) return;
          sliceDays = 0;
        }
        seen.set(date, count);
        const day = this.local.roomDay(date);
        sliceDays++;
        this.drinksSinceTurn += day ? drinksOf(day) : 0;
        if (day && this.uploadedFingerprints.get(date) !== fingerprint(day)) changed.push(day);
        else this.forgetDirty(date, count);
      }
      // UPLOADS_AT_ONCE transactions at once (their documents are apart). Each marks its days as
      // uploaded once committed; after a failure no new one begins, the running ones end and keep
      // their marks, and the first failure is the run's.
      const parts = boundedChunks(changed, CHUNK, UPLOAD_ENTRIES);
      let next = 0;
      const failures: unknown[] = [];
      const worker = async (): Promise<void> => {
        while (next < parts.length && failures.length === 0 && generation === this.generation) {
          const part = parts[next++]!;
          try {
            const last = await this.uploadChunk(db, room.roomId, uid, part, newRoom);
            if (generation !== this.generation) return;
            // Commits go out one at a time in the order they were asked for, so this is the
            // document written last: the listener of a first sync starts past it.
            if (last !== null) this.lastWritten = last;
            const written = new Map<string, string>();
            for (const d of part) {
              written.set(d.dateKey, fingerprint(d));
              this.uploadedFingerprints.set(d.dateKey, fingerprint(d));
              this.forgetDirty(d.dateKey, seen.get(d.dateKey)!);
            }
            await saveUploadedDays(room.roomId, written);
          } catch (error) {
            failures.push(error);
          }
        }
      };
      await Promise.all(Array.from({ length: Math.min(UPLOADS_AT_ONCE, parts.length) }, worker));
      if (generation !== this.generation) return;
      // Whatever its outcome, the next run reads what it writes.
      if (newRoom) this.firstUploadIntoNewRoom = false;
      if (failures.length > 0) throw failures[0];
      this.host.resetRetry();
      const members = this.host.room()?.members.length ?? 0;
      this.host.emit({ lastSyncedAt: this.host.now(), syncing: this.pendingUpload, error: null, ...(members >= 2 ? { status: 'synced' } : {}) });
    } catch (error) {
      if (generation !== this.generation) return;
      // The days already uploaded stay so; the others stay waiting for the retry.
      this.host.scheduleRetry();
      this.host.emit({ status: 'offline', syncing: false, error: message(error) });
    } finally {
      this.uploading = false;
      if (this.pendingUpload) {
        this.pendingUpload = false;
        // The room may have changed meanwhile; the run takes whatever room is held now.
        void this.uploadLocalDays();
      }
      settle();
    }
  }

  // Drinks taken into the day index, compared for an upload or read from the room since the page
  // last had its turn, whichever step did it: the next step gives the page its turn first once
  // there are enough.
  private drinksSinceTurn = 0;

  // Gives the page its turn between two steps of long work.
  private async pageTurn(): Promise<void> {
    await new Promise((resolve) => setTimeout(resolve, 0));
    this.drinksSinceTurn = 0;
  }

  // The room dates whose local content changed; each mark counts.
  private markDirty(dates: Iterable<string>): void {
    for (const date of dates) this.dirty.set(date, (this.dirty.get(date) ?? 0) + 1);
  }

  private forgetDirty(date: string, count: number): void {
    if (this.dirty.get(date) === count) this.dirty.delete(date);
  }

  // Brings the local days up to date: the core hands over the days changed since the last
  // reading (all of them the first time, or when it cannot tell), and their room dates are marked
  // for the next upload. One reading at a time, so the cursor only moves forward. The whole
  // history comes a page at a time, each asked for in a turn of its own; the first page's cursor
  // is kept, so what changed while the later pages were read comes with the next reading.
  private readLocal(room: RoomRecord): Promise<void> {
    const generation = this.generation;
    const run = this.reading.then(async () => {
      if (generation !== this.generation) return;
      const zoneChanged = this.local.zone !== room.timezone;
      let cursor: string | undefined;
      // Whether the history lost a day or a drink: days waiting for room may fit now.
      let shrunk = false;
      const pages = localExportPages(zoneChanged ? null : this.cursor, async () => {
        await this.pageTurn();
        return generation === this.generation;
      });
      for await (const value of pages) {
        // A reading begun before stop() belongs to the days kept then.
        if (generation !== this.generation) return;
        const answer = readChangedDays(value);
        if (cursor === undefined) {
          cursor = answer.cursor;
          if (answer.full || zoneChanged) this.markDirty(this.local.reset(room.timezone, []));
          else {
            if (answer.removed.length > 0) shrunk = true;
            this.markDirty(this.local.apply([], answer.removed));
          }
        }
        // A page is taken in slices, the page given its turn between.
        const slices = boundedChunks(answer.days, INDEX_SLICE, SLICE_ENTRIES);
        for (let i = 0; i < slices.length; i++) {
          if (i > 0 || this.drinksSinceTurn >= SLICE_ENTRIES) {
            await this.pageTurn();
            if (generation !== this.generation) return;
          }
          if (!shrunk && this.waiting.size > 0 && slices[i]!.some((day) => this.local.fewerEntries(day))) shrunk = true;
          this.markDirty(this.local.apply(slices[i]!, []));
          for (const day of slices[i]!) this.drinksSinceTurn += drinksOf(day);
        }
      }
      if (generation !== this.generation) return;
      this.cursor = cursor || null;
      if (shrunk && this.waiting.size > 0) void this.checkRoom(generation);
    });
    this.reading = run.catch(() => undefined);
    return run;
  }

  // The keys a merge's answer names; their reasons are kept for the sync page.
  private namedIn(result: SyncMergeResult | undefined): string[] {
    const named = refusedOf(result);
    for (const [key, reason] of named) if (reason !== '') this.reasons.set(key, reason);
    return named.map(([key]) => key);
  }

  private noteRefused(keys: Iterable<string>, replace: boolean): void {
    const next = replace ? new Set<string>() : new Set(this.refused);
    for (const key of keys) next.add(key);
    const sorted = [...next].sort();
    const reasons = [...new Set(sorted.map((k) => this.reasons.get(k)).filter((r): r is string => r !== undefined))];
    const same =
      next.size === this.refused.size &&
      [...next].every((k) => this.refused.has(k)) &&
      reasons.length === this.shownReasons.length &&
      reasons.every((r, i) => r === this.shownReasons[i]);
    this.refused = next;
    this.shownReasons = reasons;
    if (!same) this.host.emit({ refusedDays: sorted, refusedReasons: reasons });
  }

  // One transaction: read every document of the chunk, merge into the local history the days
  // that the other device wrote last, then write each day whose document it changes. A day the
  // core will not merge is named on the sync page and refuses nothing else; only a merge refused
  // as a whole (the history could not be written) fails the transaction, before anything is
  // written, and the retry comes. Answers the room date of the last document written (null for
  // none).
  //
  // What is read: in the first upload into a room this device created (`newRoom`), a date this
  // device never uploaded and never saw a document of is not read but noted absent (noteAbsent),
  // and its document written on the condition that it is still absent. Most of a first upload's
  // time is the database checking each document read and each written against the room's rules,
  // so leaving out the reads of a room that cannot hold the documents takes that part away (on
  // a freshly started emulator, ten years' documents written without reads, four transactions
  // at a time, took about 0.7 of the time of reading and writing them two at a time). Nothing is
  // written blind: the other device may have joined meanwhile and written such a date, and then
  // the commit is refused as a whole, nothing of it written, and the database client runs the
  // transaction again, which then reads every document of the chunk as any other upload does.
  private async uploadChunk(db: Firestore, roomId: string, uid: string, days: SyncDay[], newRoom = false): Promise<string | null> {
    const refs = days.map((d) => doc(db, 'rooms', roomId, 'drink', d.dateKey));
    const unseen = days.map((d) => newRoom && !this.uploadedFingerprints.has(d.dateKey) && !this.seenInRoom(d.dateKey));
    let last: string | null = null;
    let attempt = 0;
    const refused = await runTransaction(db, async (tx) => {
      last = null;
      attempt++;
      const absent = refs.map((ref, i) => attempt === 1 && unseen[i]! && noteAbsent(tx, ref));
      const toRead = refs.filter((_, i) => !absent[i]);
      const read = await readAllInTransaction(tx, toRead);
      let at = 0;
      const snaps = refs.map((_, i) => (absent[i] ? null : read[at++]!));
      const remote = snaps.map((s) => (s?.exists() ? s.data() : null));
      const peerDays: SyncDay[] = [];
      snaps.forEach((s, i) => {
        const peer = s?.exists() ? remoteDay(s.id, remote[i], uid) : null;
        if (peer && peer.entries.length + peer.revokedRequestIds.length + peer.legacyTotal > 0) peerDays.push(peer);
      });
      const named: string[] = [];
      for (const part of boundedChunks(bucketDaysByDate(peerDays, downloadDate), CHUNK, MERGE_ENTRIES))
        named.push(...this.namedIn(await this.mergeIntoCore(part)));
      const now = this.host.now();
      for (let i = 0; i < refs.length; i++) {
        // The page gets its turn between slices: building and checking 400 documents is one of
        // the longest things a first upload does.
        if (i > 0 && i % WRITE_SLICE === 0) await this.pageTurn();
        const next = mergeDayDocument(days[i]!, remote[i], uid, serverTimestamp());
        if (sameDocumentContent(next, remote[i])) continue;
        if (roomDayAccepted(days[i]!.dateKey, next, now)) {
          tx.set(refs[i]!, next);
          last = days[i]!.dateKey;
        } else named.push(days[i]!.dateKey);
      }
      return named;
    });
    if (refused.length > 0) this.noteRefused(refused, false);
    return last;
  }

  // Whether a document of the room date `id` came from the room since listening began.
  private seenInRoom(id: string): boolean {
    return this.mergedDocs.has(id) || this.refusedDocs.has(id) || this.waiting.has(id) || this.incoming.has(id) || this.held.has(id);
  }

  // ---- day download

  // Starts the drink listener at `since` (the server's clock), or past the document `after`,
  // replacing the one running.
  private watch(since: number, after: DayDocument | null = null): void {
    this.unwatch?.();
    this.unwatch = null;
    this.held = new Map();
    this.watchedSince = Math.max(0, since);
    try {
      this.unwatch = this.host.watchDrinks(this.roomId, this.watchedSince, after, this.watchDocs, (snap) => this.onDrinkSnapshot(snap));
    } catch {
      // No database: the provider's next start listens again.
    }
  }

  // The first sync in a room: its day documents page by page, each page merged before the next
  // is read. The listener then starts from past the newest document read, so it holds none of
  // them (the database client works in proportion to what a listener holds on every change it
  // reports); a room found empty while this device is its only member is first filled by this
  // device's upload, and the listener starts past that upload's last write (a first upload is
  // most of the history, and each of its commits would otherwise come back through the listener);
  // an empty room with another member is listened to whole. A document written before that point
  // but not read (written meanwhile, or still on its way: a write's time is taken when it begins)
  // is found by reading once more when the margin is over (what was written during the reading,
  // or the whole room where it was empty); until then the stamp kept is the one from before the
  // first read, so a restart listens from there.
  private async firstSync(generation: number, again = false): Promise<void> {
    const began = this.host.now();
    let newest = 0;
    // Read again, only what was written from a minute before the first reading began up to the
    // listener's start can have been missed (anything older was there to be read); without that
    // time (the room was empty) the whole room is read again.
    const roomId = this.roomId;
    const [floor, to] = [this.readFloor - STAMP_MARGIN_MS, this.listenedFrom];
    const pages =
      again && this.readFloor > 0
        ? writtenPages((after, size) => this.host.drinksWritten(roomId, floor, to, after, size))
        : roomDayPages((after, size) => this.host.drinkPage(roomId, after, size), PAGE_DOCS);
    this.downloading = true;
    try {
      const read = await this.mergePages(pages, generation);
      if (read === null) return;
      newest = read;
    } catch (error) {
      if (generation !== this.generation) return;
      this.host.emit({ error: message(error) });
      if (again) {
        // Its own timer: the listener's next document clears the merge retry's.
        const wait = this.downloadRetryDelay;
        this.downloadRetryDelay = Math.min(wait * 2, DOWNLOAD_RETRY_MAX_MS);
        this.recheckLater(generation, wait);
      } else this.retryLater(() => void this.firstSync(generation, again));
      return;
    } finally {
      this.finishDownload(generation);
    }
    if (generation !== this.generation) return;
    this.downloadRetryDelay = DOWNLOAD_RETRY_MS;
    if (again) {
      // Everything written before the listener's start has been read now.
      this.stampCap = Infinity;
      await this.advanceStamp(Math.min(this.listenedFrom, this.refusedSince()));
      return;
    }
    const since = newest > 0 ? newest - (this.host.now() - began) : 0;
    this.readFloor = since;
    await this.advanceStamp(Math.min(since, this.refusedSince()));
    if (generation !== this.generation) return;
    let from = newest;
    if (from === 0) {
      // An empty room with another member, whose first upload may be on its way: listened to
      // whole at once, so its days arrive as they are written (this device's own upload passes
      // through the listener without staying in it).
      if ((this.host.room()?.members.length ?? 0) >= 2) {
        this.watch(0);
        return;
      }
      // An empty room of this device alone: its upload (running, waiting, or asked for now) fills
      // it first, and the listener starts past the upload's last write; the other device, once it
      // joins, writes days that come through the listener or the reading a margin later.
      void this.uploadLocalDays();
      while (this.uploading || this.pendingUpload) {
        await this.uploadRun;
        if (generation !== this.generation) return;
      }
      const written = this.lastWritten;
      if (written !== null) {
        try {
          from = toMillis((await this.host.drinkDay(this.roomId, written))?.updatedAt);
        } catch {
          // Listened to from the start: this device's upload passes through the listener.
        }
        if (generation !== this.generation) return;
      }
      if (from === 0) {
        // Nothing written: whatever comes is the other device's.
        this.watch(0);
        return;
      }
    }
    this.stampCap = this.stamp;
    this.listenedFrom = from;
    this.watch(from);
    this.recheckLater(generation, QUIET_RELISTEN_MS);
  }

  // The first sync's second reading, once `wait` is over. One reading or merge at a time: it waits
  // for the one going on.
  private recheckLater(generation: number, wait: number): void {
    this.recheckTimer = this.host.setTimeout(() => {
      this.recheckTimer = null;
      if (generation !== this.generation) return;
      if (this.downloading) this.recheckLater(generation, DOWNLOAD_RETRY_MS);
      else void this.firstSync(generation, true);
    }, wait);
  }

  // A snapshot of the drink listener: the documents it changed (not this device's writes still
  // waiting for the server) go to the core's merge. A snapshot that comes while a merge runs
  // waits for it.
  onDrinkSnapshot(snap: DrinkSnapshot): void {
    let changed = false;
    for (const change of snap.docChanges()) {
      const id = change.doc.id;
      if (change.type === 'removed') {
        this.held.delete(id);
        continue;
      }
      if (change.doc.metadata.hasPendingWrites) continue;
      const data = change.doc.data();
      this.held.set(id, data);
      this.incoming.set(id, data);
      changed = true;
    }
    if (!changed) return;
    this.letGoWhenFull();
    if (this.downloadRetryTimer !== null) {
      this.host.clearTimeout(this.downloadRetryTimer);
      this.downloadRetryTimer = null;
    }
    if (!this.downloading) void this.download();
  }

  private async download(): Promise<void> {
    const generation = this.generation;
    if (this.incoming.size === 0) return;
    this.downloading = true;
    try {
      if (!(await this.mergeIncoming(generation)) && generation === this.generation) this.retryLater(() => void this.download());
    } finally {
      this.finishDownload(generation);
    }
  }

  // Merges what the listener brought; false when the core refused it as a whole (the documents
  // are then taken again with the next try, unless a newer version came meanwhile).
  private async mergeIncoming(generation: number): Promise<boolean> {
    const batch = this.takeIncoming();
    if (batch.size === 0) return true;
    if (!(await this.mergeBatch(batch, generation))) {
      if (generation === this.generation) for (const [id, data] of batch) if (!this.incoming.has(id)) this.incoming.set(id, data);
      return false;
    }
    if (generation !== this.generation) return true;
    this.downloadRetryDelay = DOWNLOAD_RETRY_MS;
    let newest = 0;
    for (const data of batch.values()) newest = Math.max(newest, toMillis(data.updatedAt));
    await this.advanceStamp(Math.min(newest, this.refusedSince()));
    return true;
  }

  // The documents the listener brought, oldest write first, up to MERGE_ENTRIES drinks (at least
  // one document): the page reads and regroups a merge's documents in one go, so a burst of heavy
  // days is merged a part at a time, the rest waiting among the incoming ones. Whatever waits was
  // written no earlier than what is taken, so the stamp never passes a document not merged.
  private takeIncoming(): Snapshot {
    let drinks = 0;
    for (const data of this.incoming.values()) drinks += entriesOf(data);
    if (drinks <= MERGE_ENTRIES) {
      const all = this.incoming;
      this.incoming = new Map();
      return all;
    }
    const oldestFirst = [...this.incoming].map(([id, data]) => ({ id, data })).sort((a, b) => (writtenBefore(a, b) ? -1 : writtenBefore(b, a) ? 1 : 0));
    const batch: Snapshot = new Map();
    let taken = 0;
    for (const d of oldestFirst) {
      const size = entriesOf(d.data);
      if (batch.size > 0 && taken + size > MERGE_ENTRIES) break;
      batch.set(d.id, d.data);
      this.incoming.delete(d.id);
      taken += size;
    }
    return batch;
  }

  // Every document the listener holds stays in the database client's view of the query, and that
  // client does work in proportion to the view on every change it reports (this device's own
  // writes included; the emulator even sends them all again). So the listener takes a window of a
  // few documents, and once it holds them (or as many drinks) it starts again past the newest of
  // them in write-time and id order, with a window sized by the drinks these held, without
  // waiting for their merge (with a long history a merge
  // takes a while, and a burst of writes would stay in the listener as long as it lasts): a
  // snapshot holds every write committed before it, so every document written more than the
  // margin before that one has come, and what came is merged or waits for the merge among the
  // incoming ones. Those written within the margin may still be on their way and are read once it
  // is over. The stamp moves only with what was merged, and a restart listens from the margin
  // before it.
  private letGoWhenFull(): void {
    let last: DayDocument | null = null;
    let entries = 0;
    for (const [id, data] of this.held) {
      const held = { id, data };
      if (last === null || writtenBefore(last, held)) last = held;
      entries += entriesOf(data);
    }
    if (last === null || (this.held.size < this.watchDocs && entries < RELISTEN_ENTRIES)) return;
    const newest = toMillis(last.data.updatedAt);
    if (newest < this.watchedSince) return;
    this.watchDocs = Math.min(RELISTEN_DOCS, Math.max(WATCH_MIN_DOCS, Math.floor((RELISTEN_ENTRIES * this.held.size) / Math.max(1, entries))));
    this.watch(newest, last);
    this.readWithinMarginLater(newest - STAMP_MARGIN_MS, newest);
  }

  // Reads the documents written from `from` to `to` (the server's clock) once the margin is over,
  // together with any such span asked for meanwhile.
  private readWithinMarginLater(from: number, to: number): void {
    this.catchUp = this.catchUp ? { from: Math.min(this.catchUp.from, from), to: Math.max(this.catchUp.to, to) } : { from, to };
    if (this.catchUpTimer !== null) this.host.clearTimeout(this.catchUpTimer);
    const generation = this.generation;
    this.catchUpTimer = this.host.setTimeout(() => {
      this.catchUpTimer = null;
      if (generation === this.generation) void this.readWithinMargin(generation);
    }, QUIET_RELISTEN_MS);
  }

  private async readWithinMargin(generation: number): Promise<void> {
    const span = this.catchUp;
    if (span === null) return;
    // One reading or merge at a time: this one waits for the one going on.
    if (this.downloading) {
      this.catchUpTimer = this.host.setTimeout(() => {
        this.catchUpTimer = null;
        if (generation === this.generation) void this.readWithinMargin(generation);
      }, DOWNLOAD_RETRY_MS);
      return;
    }
    this.catchUp = null;
    this.downloading = true;
    try {
      const roomId = this.roomId;
      await this.mergePages(
        writtenPages((after, size) => this.host.drinksWritten(roomId, span.from, span.to, after, size)),
        generation,
      );
    } catch (error) {
      if (generation !== this.generation) return;
      this.host.emit({ error: message(error) });
      // Read again later, with whatever span was asked for meanwhile.
      this.readWithinMarginLater(span.from, span.to);
    } finally {
      this.finishDownload(generation);
    }
  }

  // Merges a reading page by page, the page given its turn between; answers the newest write time
  // read, or null once stopped. What the listener brought meanwhile (a reading of a long history
  // takes a while) goes before each page; refused, it waits for the reading's end and is tried
  // again from there. Throws when the core refuses a page as a whole.
  private async mergePages(pages: AsyncIterable<DayDocument[]>, generation: number): Promise<number | null> {
    let newest = 0;
    let incomingRefused = false;
    for await (const page of pages) {
      if (generation !== this.generation) return null;
      if (this.incoming.size > 0 && !incomingRefused && this.downloadRetryTimer === null) {
        incomingRefused = !(await this.mergeIncoming(generation));
        if (generation !== this.generation) return null;
      }
      const batch: Snapshot = new Map(page.map((d) => [d.id, d.data]));
      for (const data of batch.values()) newest = Math.max(newest, toMillis(data.updatedAt));
      if (!(await this.mergeBatch(batch, generation))) throw new Error(this.lastError);
      if (generation !== this.generation) return null;
      await this.pageTurn();
    }
    return newest;
  }

  private finishDownload(generation: number): void {
    this.downloading = false;
    if (generation !== this.generation) return;
    if (this.incoming.size > 0 && this.downloadRetryTimer === null) void this.download();
    if (!this.downloading && !this.uploading && this.pendingUpload) {
      this.pendingUpload = false;
      void this.uploadLocalDays();
    }
  }

  // The write time before which every document has been merged: the oldest one that fed a
  // refused day holds it back, so a restart offers that one again.
  private refusedSince(): number {
    let oldest = Infinity;
    for (const data of this.refusedDocs.values()) oldest = Math.min(oldest, toMillis(data.updatedAt));
    return oldest;
  }

  private async advanceStamp(wanted: number): Promise<void> {
    const at = Math.min(wanted, this.stampCap);
    if (!Number.isFinite(at) || at <= this.stamp) return;
    this.stamp = at;
    await saveDrinkStamp(this.roomId, at);
  }

  private lastError = '';
  // Merges that named the refused days anew.
  private namings = 0;

  // Merges the other device's documents among `batch` (and those refused before) that changed
  // since they were last merged; false when the core refused the merge as a whole.
  private async mergeBatch(batch: Snapshot, generation: number): Promise<boolean> {
    const uid = this.host.uid();
    const changed = new Map<string, { key: string; days: Set<string>; data: DocumentData }>();
    const theirs: SyncDay[] = [];
    const offer = (id: string, data: DocumentData): void => {
      const d = remoteDay(id, data, uid);
      if (!d) return;
      const key = documentKey(d, data);
      if (this.mergedDocs.get(id) === key || this.waiting.get(id)?.key === key) return;
      // The local days this document feeds.
      const feeds = new Set([id, ...d.entries.map((e) => downloadDate(e) ?? id)]);
      changed.set(id, { key, days: feeds, data });
      theirs.push(d);
      this.drinksSinceTurn += drinksOf(d);
    };
    for (const [id, data] of batch) offer(id, data);
    for (const [id, data] of this.refusedDocs) if (!batch.has(id)) offer(id, data);
    const days = bucketDaysByDate(theirs, downloadDate);
    if (days.length === 0) return true;
    // The days the core named: left out, or merged without some entry; those left out for the
    // history's bound with the room each needs, and the room the history has after the merge.
    const refused = new Set<string>();
    const needs = new Map<string, number>();
    let room: number | null = null;
    const roomDoc = (id: string): DocumentData | undefined => batch.get(id) ?? this.held.get(id);
    try {
      for (const part of boundedChunks(days, CHUNK, MERGE_ENTRIES)) {
        // A heavy batch is read in one turn of the page and its text built and sent in the next.
        if (this.drinksSinceTurn >= SEND_TURN_ENTRIES) {
          await this.pageTurn();
          if (generation !== this.generation) return true;
        }
        const result = await this.mergeIntoCore(part);
        for (const key of this.namedIn(result)) refused.add(key);
        for (const [key, bytes] of roomNeeds(result)) needs.set(key, bytes);
        room = roomOf(result) ?? room;
        if (generation !== this.generation) return true;
        // Marked chunk by chunk: the local days read back are those of one chunk.
        const covered = Array.isArray(result?.coveredDays) ? result.coveredDays.filter((k): k is string => typeof k === 'string') : [];
        await this.markCovered(roomDoc, covered, generation);
        if (generation !== this.generation) return true;
        await this.pageTurn();
      }
    } catch (error) {
      this.lastError = message(error);
      if (generation === this.generation) this.host.emit({ error: this.lastError });
      return false;
    }
    // Documents that fed a refused day are offered again with the next merge, but for those whose
    // days were all left out for the bound: they wait for room.
    let waitingChanged = false;
    for (const [id, { key, days: feeds, data }] of changed) {
      const hit = [...feeds].filter((k) => refused.has(k));
      if (hit.length > 0 && hit.every((k) => needs.has(k))) {
        this.waiting.set(id, { key, need: hit.reduce((n, k) => n + needs.get(k)!, 0), days: hit });
        this.mergedDocs.set(id, key);
        this.refusedDocs.delete(id);
        waitingChanged = true;
        continue;
      }
      if (this.waiting.delete(id)) waitingChanged = true;
      if (hit.length > 0) {
        this.refusedDocs.set(id, data);
      } else {
        this.mergedDocs.set(id, key);
        this.refusedDocs.delete(id);
      }
    }
    if (waitingChanged) await saveWaitingForRoom(this.roomId, this.waiting);
    if (generation !== this.generation) return true;

    // Every document that fed a refused day is merged again with each download, so the days
    // named now and those waiting for room are all there are; the sync page names them.
    this.namings++;
    this.noteRefused([...refused, ...this.waitingDays()], true);
    if (room !== null && [...this.waiting.values()].some((w) => w.need <= room!)) this.roomLater(generation);
    const rejected = this.refused.size;
    if (rejected > 0) this.host.emit({ rejectedDays: rejected, error: null });
    else this.host.emit({ lastSyncedAt: this.host.now(), status: 'synced', error: null, rejectedDays: 0 });
    return true;
  }

  // The local days that documents waiting for room were left out of.
  private waitingDays(): Set<string> {
    const days = new Set<string>();
    for (const w of this.waiting.values()) for (const d of w.days) days.add(d);
    return days;
  }

  // Asks the core how much room the history has (a merge of no days answers it) and takes in the
  // waiting documents that fit.
  private async checkRoom(generation: number): Promise<void> {
    if (this.waiting.size === 0) return;
    let room: number | null;
    try {
      room = roomOf(await this.mergeIntoCore([]));
    } catch {
      return; // asked again when the history next loses a day or a drink, or at the next start
    }
    if (generation !== this.generation || room === null) return;
    if ([...this.waiting.values()].some((w) => w.need <= room)) await this.takeWaiting(generation, room);
  }

  // The room found by a merge: the waiting documents that fit are taken in once it is over.
  private roomLater(generation: number): void {
    this.host.setTimeout(() => {
      if (generation === this.generation) void this.checkRoom(generation);
    }, 0);
  }

  // Reads the waiting documents that need no more than `room` from the room and merges them;
  // those still left out wait again, with the room the core now says they need. One reading or
  // merge at a time: this one waits for the one going on.
  private async takeWaiting(generation: number, room: number): Promise<void> {
    if (this.downloading) {
      this.host.setTimeout(() => {
        if (generation === this.generation) void this.takeWaiting(generation, room);
      }, DOWNLOAD_RETRY_MS);
      return;
    }
    const ids = [...this.waiting].filter(([, w]) => w.need <= room).map(([id]) => id);
    if (ids.length === 0) return;
    this.downloading = true;
    try {
      const roomId = this.roomId;
      const batch: Snapshot = new Map();
      for (let i = 0; i < ids.length; i += READ_SLICE) {
        const slice = ids.slice(i, i + READ_SLICE);
        const docs = await Promise.all(slice.map((id) => this.host.drinkDay(roomId, id)));
        if (generation !== this.generation) return;
        slice.forEach((id, j) => {
          const data = docs[j];
          if (data) batch.set(id, data);
        });
      }
      const taken = new Set<string>();
      for (const id of ids) {
        for (const d of this.waiting.get(id)?.days ?? []) taken.add(d);
        this.waiting.delete(id);
        this.mergedDocs.delete(id);
      }
      const named = this.namings;
      if (!(await this.mergeBatch(batch, generation))) throw new Error(this.lastError);
      if (generation !== this.generation) return;
      // Those gone from the room (or no longer the other device's) wait no more.
      await saveWaitingForRoom(this.roomId, this.waiting);
      if (this.namings === named) {
        const still = this.waitingDays();
        this.noteRefused(
          [...this.refused].filter((d) => !taken.has(d) || still.has(d)),
          true,
        );
      }
    } catch (error) {
      if (generation !== this.generation) return;
      // Not taken in: they wait again as they were, for the next time room is found.
      const stored = await loadWaitingForRoom(this.roomId);
      for (const id of ids) {
        const w = stored.get(id);
        if (w && !this.waiting.has(id)) this.waiting.set(id, w);
      }
      this.host.emit({ error: message(error) });
    } finally {
      this.finishDownload(generation);
    }
  }

  // A merge the core refused as a whole is tried again after a growing wait.
  private retryLater(work: () => void): void {
    if (this.downloadRetryTimer !== null) return;
    const wait = this.downloadRetryDelay;
    this.downloadRetryDelay = Math.min(wait * 2, DOWNLOAD_RETRY_MAX_MS);
    this.downloadRetryTimer = this.host.setTimeout(() => {
      this.downloadRetryTimer = null;
      if (this.downloading) return;
      work();
    }, wait);
  }

  // After a merge the local days hold the other device's drinks too; the room days fed by the days
  // the merge covered whose documents already hold all of them count as uploaded, so they are not
  // written back.
  private async markCovered(roomDoc: (date: string) => DocumentData | undefined, covered: readonly string[], generation: number): Promise<void> {
    const room = this.host.room();
    if (!room || covered.length === 0) return;
    try {
      await this.readLocal(room);
      if (generation !== this.generation) return;
      const marked = new Map<string, string>();
      for (const date of this.local.roomDatesOf(covered)) {
        const day = this.local.roomDay(date);
        if (!day) continue;
        const print = fingerprint(day);
        if (this.uploadedFingerprints.get(date) === print || !coveredBy(day, roomDoc(date))) continue;
        this.uploadedFingerprints.set(date, print);
        marked.set(date, print);
      }
      await saveUploadedDays(room.roomId, marked);
    } catch {
      // Those days are compared and written by the next upload.
    }
  }

  private mergeIntoCore(days: SyncDay[]): Promise<SyncMergeResult> {
    return call('sync_merge_remote_days', { days });
  }

  // ---- shared settings

  scheduleConfigUpload(): void {
    this.configDirty = true;
    if (this.configTimer !== null) this.host.clearTimeout(this.configTimer);
    this.configTimer = this.host.setTimeout(() => {
      this.configTimer = null;
      void this.uploadConfig();
    }, CONFIG_DELAY_MS);
  }

  async uploadConfig(): Promise<void> {
    const room = this.host.room();
    const uid = this.host.uid();
    if (!room || !uid || this.host.joinPending()) return;
    try {
      const config = await readSharedConfig();
      await updateDoc(doc(this.host.db(room.roomId), 'rooms', room.roomId), { config, configUpdatedAt: serverTimestamp(), configWriter: uid });
      this.configDirty = false;
      this.host.resetRetry();
    } catch {
      this.host.scheduleRetry();
    }
  }

  // A room snapshot whose settings stamp moved on from `since`.
  async applyRemoteConfig(room: RoomRecord, remote: RemoteConfig, since: number): Promise<void> {
    const first = !this.configSnapshotSeen;
    this.configSnapshotSeen = true;
    const uid = this.host.uid();
    if (remote.writerUid === uid) {
      await saveConfigStamp(room.roomId, remote.updatedAt);
      return;
    }
    const config = remote.config;
    const apply = room.members.length >= 2 && typeof config === 'object' && config !== null && remote.updatedAt > since;
    if (!apply) return;
    this.applyingRemoteConfig = true;
    this.remoteConfigAppliedAt = this.host.now();
    try {
      const store = await loadStore(STORE_FILES.config, { autoSave: false });
      // Read just before writing, so a change made meanwhile on this device is not undone.
      const merged = mergeSharedConfig(await store.get('alert'), await store.get('general'), config);
      if (merged) {
        if (merged.alert) await store.set('alert', merged.alert);
        if (merged.general) await store.set('general', merged.general);
        await store.save();
      }
      await saveConfigStamp(room.roomId, remote.updatedAt);
      await call('reset_timer').catch(() => undefined);
      if (!first) this.host.emit({ configAppliedAt: this.host.now() });
      dispatchRefresh();
    } catch {
      // Dropped: tried again when the room's settings change again, or after a restart.
    } finally {
      this.remoteConfigAppliedAt = this.host.now();
      this.applyingRemoteConfig = false;
    }
  }
}
