// What the day exchange's upload (dayUpload.ts) and download (dayDownload.ts) share while a room
// is listened to: the provider's side of it (ExchangeHost), the room's documents as they were
// seen (merged, refused, waiting for the history's room, brought by the listener), the
// fingerprints of the days already uploaded, the local days read from the core with the room
// dates changed since, which of the two is at work, and the generation that stop() moves on so
// work begun before it touches nothing. The merge call into the core and the page's turns between
// long steps are here too, as both count the drinks they handle since the last turn.
import type { DocumentData, Firestore } from 'firebase/firestore';
import { call, type SyncMergeResult } from '../platform/commands';
import { LocalDayIndex, type SyncDay } from './drinkDays';
import type { DrinkSnapshot } from './drinkWatchQuery';
import { boundedChunks, drinksOf, INDEX_SLICE, refusedOf, SLICE_ENTRIES, type Snapshot } from './exchangeLimits';
import { localExportPages, readChangedDays } from './localExport';
import type { DayDocument } from './roomMembership';
import type { RoomRecord, WaitingForRoom } from './syncStore';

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

export class SharedExchange {
  // Bumped by stop(): work begun before it no longer touches this device's state.
  generation = 0;
  // The room listened to.
  roomId = '';
  // Settled once the fingerprints and the documents waiting for room of this room are loaded.
  loaded: Promise<void> = Promise.resolve();
  uploadedFingerprints = new Map<string, string>();
  uploading = false;
  // An upload was asked for while one ran or a merge of the other device's days did.
  pendingUpload = false;
  downloading = false;
  // The room date of the last document this device's uploads wrote since listening began, and the
  // end of the upload run going on (settled when it is over).
  lastWritten: string | null = null;
  uploadRun: Promise<void> = Promise.resolve();
  // Documents the listener brought that wait for the merge, by id (the newest of each).
  incoming: Snapshot = new Map();
  // The documents the listener holds.
  held: Snapshot = new Map();
  // The other device's documents as last merged, by id: an unchanged document is not merged again.
  mergedDocs = new Map<string, string>();
  // Documents that fed a day the core refused: offered again with every merge.
  refusedDocs: Snapshot = new Map();
  // Documents whose refused days were all left out for the history's bound: not read or merged
  // again (and not holding the stamp back) until the core says the history has the room they
  // need. Kept per room in "sync_store.json", so a restart neither reads them again nor forgets
  // them. The room is asked for when the local history loses drinks or days and at each start,
  // and every merge answers it.
  waiting = new Map<string, WaitingForRoom>();
  // Days the core would not merge (this device's dates), and the last reason it gave for each.
  refused = new Set<string>();
  private reasons = new Map<string, string>();
  private shownReasons: string[] = [];
  // The local days as last read from the core and the core's cursor of that reading: the next
  // reading hands over only the days changed since.
  local = new LocalDayIndex();
  private cursor: string | null = null;
  private reading: Promise<void> = Promise.resolve();
  // Room dates whose local content changed since they were last compared with what was uploaded,
  // each with a count of its changes (an upload forgets a date only at the count it compared).
  dirty = new Map<string, number>();
  // Drinks taken into the day index, compared for an upload or read from the room since the page
  // last had its turn, whichever step did it: the next step gives the page its turn first once
  // there are enough.
  drinksSinceTurn = 0;
  // Asked when a reading of the local days saw the history lose a day or a drink while documents
  // wait for room (the download takes in those that fit now).
  historyShrunk: (generation: number) => void = () => undefined;

  constructor(readonly host: ExchangeHost) {}

  // Leaving the room or listening to it again: everything known of it is forgotten.
  reset(): void {
    this.generation++;
    this.lastWritten = null;
    this.uploadedFingerprints = new Map();
    this.incoming = new Map();
    this.held = new Map();
    this.mergedDocs = new Map();
    this.refusedDocs = new Map();
    this.waiting = new Map();
    this.local = new LocalDayIndex();
    this.cursor = null;
    this.dirty = new Map();
    // The days named belong to the room left or listened to again: named anew by its downloads.
    if (this.refused.size > 0) this.host.emit({ refusedDays: [], refusedReasons: [], rejectedDays: 0 });
    this.refused = new Set();
    this.reasons = new Map();
    this.shownReasons = [];
  }

  // Gives the page its turn between two steps of long work.
  async pageTurn(): Promise<void> {
    await new Promise((resolve) => setTimeout(resolve, 0));
    this.drinksSinceTurn = 0;
  }

  // The room dates whose local content changed; each mark counts.
  private markDirty(dates: Iterable<string>): void {
    for (const date of dates) this.dirty.set(date, (this.dirty.get(date) ?? 0) + 1);
  }

  forgetDirty(date: string, count: number): void {
    if (this.dirty.get(date) === count) this.dirty.delete(date);
  }

  // Brings the local days up to date: the core hands over the days changed since the last
  // reading (all of them the first time, or when it cannot tell), and their room dates are marked
  // for the next upload. One reading at a time, so the cursor only moves forward. The whole
  // history comes a page at a time, each asked for in a turn of its own; the first page's cursor
  // is kept, so what changed while the later pages were read comes with the next reading.
  readLocal(room: RoomRecord): Promise<void> {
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
      if (shrunk && this.waiting.size > 0) this.historyShrunk(generation);
    });
    this.reading = run.catch(() => undefined);
    return run;
  }

  // Names the days the core would not merge on the sync page: these added to those named, or
  // (with `replace`) instead of them.
  noteRefused(keys: Iterable<string>, replace: boolean): void {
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

  // The keys a merge's answer names; their reasons are kept for the sync page.
  namedIn(result: SyncMergeResult | undefined): string[] {
    const named = refusedOf(result);
    for (const [key, reason] of named) if (reason !== '') this.reasons.set(key, reason);
    return named.map(([key]) => key);
  }

  // The local days that documents waiting for room were left out of.
  waitingDays(): Set<string> {
    const days = new Set<string>();
    for (const w of this.waiting.values()) for (const d of w.days) days.add(d);
    return days;
  }

  // Whether a document of the room date `id` came from the room since listening began.
  seenInRoom(id: string): boolean {
    return this.mergedDocs.has(id) || this.refusedDocs.has(id) || this.waiting.has(id) || this.incoming.has(id) || this.held.has(id);
  }

  mergeIntoCore(days: SyncDay[]): Promise<SyncMergeResult> {
    return call('sync_merge_remote_days', { days });
  }
}
