// The way down of the day exchange: where a day the other device wrote comes in. Its day documents
// come down, regrouped by this device's dates, and go to the core's merge in chunks of at most 400
// days and 4,000 drinks, one after another, the page given back between chunks. The first time in
// a room they are read page by page (and once more when the margin is over) and a listener starts
// from past what was read (in a room this device alone has just filled, past its own upload);
// after that a listener covers only the documents written since the newest one merged (less a
// margin: a write's time is taken when it begins, not when it commits), a stamp kept in
// "sync_store.json", and starts again from a newer stamp once it holds many documents (also when
// they are this device's own and nothing new comes for longer than the margin). The days a merge
// brought are marked as already held by the room, so their echo writes nothing; days the core
// refused are named, and those left out for the history's bound wait for room (waitingDays.ts).
import type { DocumentData } from 'firebase/firestore';
import { bucketDaysByDate, coveredBy, downloadDate, fingerprint, remoteDay, type SyncDay } from './drinkDays';
import type { DayUpload } from './dayUpload';
import type { DrinkSnapshot } from './drinkWatchQuery';
import {
  CHUNK,
  DOWNLOAD_RETRY_MAX_MS,
  DOWNLOAD_RETRY_MS,
  MERGE_ENTRIES,
  PAGE_DOCS,
  QUIET_RELISTEN_MS,
  RELISTEN_DOCS,
  RELISTEN_ENTRIES,
  SEND_TURN_ENTRIES,
  STAMP_MARGIN_MS,
  WATCH_FIRST_DOCS,
  WATCH_MIN_DOCS,
  WRITTEN_FIRST_PAGE,
  WRITTEN_PAGE_ENTRIES,
  boundedChunks,
  documentKey,
  drinksOf,
  entriesOf,
  message,
  roomNeeds,
  roomOf,
  writtenBefore,
  type Snapshot,
} from './exchangeLimits';
import type { ExchangeHost, SharedExchange } from './exchangeRoom';
import { toMillis } from './roomCodes';
import { type DayDocument, roomDayPages } from './roomMembership';
import { loadDrinkStamp, loadUploadedDays, loadWaitingForRoom, saveDrinkStamp, saveUploadedDays, saveWaitingForRoom } from './syncStore';
import { WaitingDays } from './waitingDays';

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

export class DayDownload {
  private readonly host: ExchangeHost;
  // The stop of the drink listener, where that listener started and the next one's window
  // (documents).
  private unwatch: (() => void) | null = null;
  private watchedSince = 0;
  private watchDocs = WATCH_FIRST_DOCS;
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
  private downloadRetryTimer: unknown = null;
  private downloadRetryDelay = DOWNLOAD_RETRY_MS;
  private lastError = '';
  // Merges that named the refused days anew.
  private namings = 0;
  // The documents left out for the history's bound, taken in once it has room for them.
  private readonly leftOut: WaitingDays;

  constructor(
    private readonly shared: SharedExchange,
    private readonly upload: DayUpload,
  ) {
    this.host = shared.host;
    this.leftOut = new WaitingDays(shared, {
      merge: async (batch, generation) => {
        const named = this.namings;
        if (!(await this.mergeBatch(batch, generation))) throw new Error(this.lastError);
        return this.namings !== named;
      },
      finish: (generation) => this.finishDownload(generation),
    });
    shared.historyShrunk = (generation) => void this.leftOut.checkRoom(generation);
  }

  // Listening begins: the fingerprints of the days already uploaded to this room are loaded
  // before the first upload compares against them; the drink listener starts from the stored
  // stamp, or after a first sync that reads the room page by page.
  start(roomId: string): void {
    const shared = this.shared;
    const generation = shared.generation;
    shared.roomId = roomId;
    shared.loaded = Promise.all([loadUploadedDays(roomId), loadWaitingForRoom(roomId)]).then(([days, waiting]) => {
      if (generation !== shared.generation) return;
      shared.uploadedFingerprints = days;
      shared.waiting = waiting;
      if (waiting.size > 0) {
        shared.noteRefused(shared.waitingDays(), false);
        void this.leftOut.checkRoom(generation);
      }
    });
    void Promise.all([loadDrinkStamp(roomId), shared.loaded]).then(([at]) => {
      if (generation !== shared.generation) return;
      this.stamp = at;
      if (at > 0) this.watch(at - STAMP_MARGIN_MS);
      else void this.firstSync(generation);
    });
  }

  stop(): void {
    this.unwatch?.();
    this.unwatch = null;
    for (const timer of [this.downloadRetryTimer, this.catchUpTimer, this.recheckTimer]) if (timer !== null) this.host.clearTimeout(timer);
    this.downloadRetryTimer = this.catchUpTimer = this.recheckTimer = null;
    this.catchUp = null;
    this.stampCap = Infinity;
    this.readFloor = 0;
    this.downloadRetryDelay = DOWNLOAD_RETRY_MS;
    this.stamp = 0;
    this.watchedSince = 0;
  }

  // Starts the drink listener at `since` (the server's clock), or past the document `after`,
  // replacing the one running.
  private watch(since: number, after: DayDocument | null = null): void {
    this.unwatch?.();
    this.unwatch = null;
    this.shared.held = new Map();
    this.watchedSince = Math.max(0, since);
    try {
      this.unwatch = this.host.watchDrinks(this.shared.roomId, this.watchedSince, after, this.watchDocs, (snap) => this.onDrinkSnapshot(snap));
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
    const roomId = this.shared.roomId;
    const [floor, to] = [this.readFloor - STAMP_MARGIN_MS, this.listenedFrom];
    const pages =
      again && this.readFloor > 0
        ? writtenPages((after, size) => this.host.drinksWritten(roomId, floor, to, after, size))
        : roomDayPages((after, size) => this.host.drinkPage(roomId, after, size), PAGE_DOCS);
    this.shared.downloading = true;
    try {
      const read = await this.mergePages(pages, generation);
      if (read === null) return;
      newest = read;
    } catch (error) {
      if (generation !== this.shared.generation) return;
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
    if (generation !== this.shared.generation) return;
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
    if (generation !== this.shared.generation) return;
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
      void this.upload.run();
      while (this.shared.uploading || this.shared.pendingUpload) {
        await this.shared.uploadRun;
        if (generation !== this.shared.generation) return;
      }
      const written = this.shared.lastWritten;
      if (written !== null) {
        try {
          from = toMillis((await this.host.drinkDay(this.shared.roomId, written))?.updatedAt);
        } catch {
          // Listened to from the start: this device's upload passes through the listener.
        }
        if (generation !== this.shared.generation) return;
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
      if (generation !== this.shared.generation) return;
      if (this.shared.downloading) this.recheckLater(generation, DOWNLOAD_RETRY_MS);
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
        this.shared.held.delete(id);
        continue;
      }
      if (change.doc.metadata.hasPendingWrites) continue;
      const data = change.doc.data();
      this.shared.held.set(id, data);
      this.shared.incoming.set(id, data);
      changed = true;
    }
    if (!changed) return;
    this.letGoWhenFull();
    if (this.downloadRetryTimer !== null) {
      this.host.clearTimeout(this.downloadRetryTimer);
      this.downloadRetryTimer = null;
    }
    if (!this.shared.downloading) void this.download();
  }

  private async download(): Promise<void> {
    const generation = this.shared.generation;
    if (this.shared.incoming.size === 0) return;
    this.shared.downloading = true;
    try {
      if (!(await this.mergeIncoming(generation)) && generation === this.shared.generation) this.retryLater(() => void this.download());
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
      if (generation === this.shared.generation) for (const [id, data] of batch) if (!this.shared.incoming.has(id)) this.shared.incoming.set(id, data);
      return false;
    }
    if (generation !== this.shared.generation) return true;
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
    for (const data of this.shared.incoming.values()) drinks += entriesOf(data);
    if (drinks <= MERGE_ENTRIES) {
      const all = this.shared.incoming;
      this.shared.incoming = new Map();
      return all;
    }
    const oldestFirst = [...this.shared.incoming].map(([id, data]) => ({ id, data })).sort((a, b) => (writtenBefore(a, b) ? -1 : writtenBefore(b, a) ? 1 : 0));
    const batch: Snapshot = new Map();
    let taken = 0;
    for (const d of oldestFirst) {
      const size = entriesOf(d.data);
      if (batch.size > 0 && taken + size > MERGE_ENTRIES) break;
      batch.set(d.id, d.data);
      this.shared.incoming.delete(d.id);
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
    for (const [id, data] of this.shared.held) {
      const held = { id, data };
      if (last === null || writtenBefore(last, held)) last = held;
      entries += entriesOf(data);
    }
    if (last === null || (this.shared.held.size < this.watchDocs && entries < RELISTEN_ENTRIES)) return;
    const newest = toMillis(last.data.updatedAt);
    if (newest < this.watchedSince) return;
    this.watchDocs = Math.min(RELISTEN_DOCS, Math.max(WATCH_MIN_DOCS, Math.floor((RELISTEN_ENTRIES * this.shared.held.size) / Math.max(1, entries))));
    this.watch(newest, last);
    this.readWithinMarginLater(newest - STAMP_MARGIN_MS, newest);
  }

  // Reads the documents written from `from` to `to` (the server's clock) once the margin is over,
  // together with any such span asked for meanwhile.
  private readWithinMarginLater(from: number, to: number): void {
    this.catchUp = this.catchUp ? { from: Math.min(this.catchUp.from, from), to: Math.max(this.catchUp.to, to) } : { from, to };
    if (this.catchUpTimer !== null) this.host.clearTimeout(this.catchUpTimer);
    const generation = this.shared.generation;
    this.catchUpTimer = this.host.setTimeout(() => {
      this.catchUpTimer = null;
      if (generation === this.shared.generation) void this.readWithinMargin(generation);
    }, QUIET_RELISTEN_MS);
  }

  private async readWithinMargin(generation: number): Promise<void> {
    const span = this.catchUp;
    if (span === null) return;
    // One reading or merge at a time: this one waits for the one going on.
    if (this.shared.downloading) {
      this.catchUpTimer = this.host.setTimeout(() => {
        this.catchUpTimer = null;
        if (generation === this.shared.generation) void this.readWithinMargin(generation);
      }, DOWNLOAD_RETRY_MS);
      return;
    }
    this.catchUp = null;
    this.shared.downloading = true;
    try {
      const roomId = this.shared.roomId;
      await this.mergePages(
        writtenPages((after, size) => this.host.drinksWritten(roomId, span.from, span.to, after, size)),
        generation,
      );
    } catch (error) {
      if (generation !== this.shared.generation) return;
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
      if (generation !== this.shared.generation) return null;
      if (this.shared.incoming.size > 0 && !incomingRefused && this.downloadRetryTimer === null) {
        incomingRefused = !(await this.mergeIncoming(generation));
        if (generation !== this.shared.generation) return null;
      }
      const batch: Snapshot = new Map(page.map((d) => [d.id, d.data]));
      for (const data of batch.values()) newest = Math.max(newest, toMillis(data.updatedAt));
      if (!(await this.mergeBatch(batch, generation))) throw new Error(this.lastError);
      if (generation !== this.shared.generation) return null;
      await this.shared.pageTurn();
    }
    return newest;
  }

  private finishDownload(generation: number): void {
    this.shared.downloading = false;
    if (generation !== this.shared.generation) return;
    if (this.shared.incoming.size > 0 && this.downloadRetryTimer === null) void this.download();
    if (!this.shared.downloading && !this.shared.uploading && this.shared.pendingUpload) {
      this.shared.pendingUpload = false;
      void this.upload.run();
    }
  }

  // The write time before which every document has been merged: the oldest one that fed a
  // refused day holds it back, so a restart offers that one again.
  private refusedSince(): number {
    let oldest = Infinity;
    for (const data of this.shared.refusedDocs.values()) oldest = Math.min(oldest, toMillis(data.updatedAt));
    return oldest;
  }

  private async advanceStamp(wanted: number): Promise<void> {
    const at = Math.min(wanted, this.stampCap);
    if (!Number.isFinite(at) || at <= this.stamp) return;
    this.stamp = at;
    await saveDrinkStamp(this.shared.roomId, at);
  }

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
      if (this.shared.mergedDocs.get(id) === key || this.shared.waiting.get(id)?.key === key) return;
      // The local days this document feeds.
      const feeds = new Set([id, ...d.entries.map((e) => downloadDate(e) ?? id)]);
      changed.set(id, { key, days: feeds, data });
      theirs.push(d);
      this.shared.drinksSinceTurn += drinksOf(d);
    };
    for (const [id, data] of batch) offer(id, data);
    for (const [id, data] of this.shared.refusedDocs) if (!batch.has(id)) offer(id, data);
    const days = bucketDaysByDate(theirs, downloadDate);
    if (days.length === 0) return true;
    // The days the core named: left out, or merged without some entry; those left out for the
    // history's bound with the room each needs, and the room the history has after the merge.
    const refused = new Set<string>();
    const needs = new Map<string, number>();
    let room: number | null = null;
    const roomDoc = (id: string): DocumentData | undefined => batch.get(id) ?? this.shared.held.get(id);
    try {
      for (const part of boundedChunks(days, CHUNK, MERGE_ENTRIES)) {
        // A heavy batch is read in one turn of the page and its text built and sent in the next.
        if (this.shared.drinksSinceTurn >= SEND_TURN_ENTRIES) {
          await this.shared.pageTurn();
          if (generation !== this.shared.generation) return true;
        }
        const result = await this.shared.mergeIntoCore(part);
        for (const key of this.shared.namedIn(result)) refused.add(key);
        for (const [key, bytes] of roomNeeds(result)) needs.set(key, bytes);
        room = roomOf(result) ?? room;
        if (generation !== this.shared.generation) return true;
        // Marked chunk by chunk: the local days read back are those of one chunk.
        const covered = Array.isArray(result?.coveredDays) ? result.coveredDays.filter((k): k is string => typeof k === 'string') : [];
        await this.markCovered(roomDoc, covered, generation);
        if (generation !== this.shared.generation) return true;
        await this.shared.pageTurn();
      }
    } catch (error) {
      this.lastError = message(error);
      if (generation === this.shared.generation) this.host.emit({ error: this.lastError });
      return false;
    }
    // Documents that fed a refused day are offered again with the next merge, but for those whose
    // days were all left out for the bound: they wait for room.
    let waitingChanged = false;
    for (const [id, { key, days: feeds, data }] of changed) {
      const hit = [...feeds].filter((k) => refused.has(k));
      if (hit.length > 0 && hit.every((k) => needs.has(k))) {
        this.shared.waiting.set(id, { key, need: hit.reduce((n, k) => n + needs.get(k)!, 0), days: hit });
        this.shared.mergedDocs.set(id, key);
        this.shared.refusedDocs.delete(id);
        waitingChanged = true;
        continue;
      }
      if (this.shared.waiting.delete(id)) waitingChanged = true;
      if (hit.length > 0) {
        this.shared.refusedDocs.set(id, data);
      } else {
        this.shared.mergedDocs.set(id, key);
        this.shared.refusedDocs.delete(id);
      }
    }
    if (waitingChanged) await saveWaitingForRoom(this.shared.roomId, this.shared.waiting);
    if (generation !== this.shared.generation) return true;

    // Every document that fed a refused day is merged again with each download, so the days
    // named now and those waiting for room are all there are; the sync page names them.
    this.namings++;
    this.shared.noteRefused([...refused, ...this.shared.waitingDays()], true);
    if (room !== null && [...this.shared.waiting.values()].some((w) => w.need <= room!)) this.leftOut.checkRoomLater(generation);
    const rejected = this.shared.refused.size;
    if (rejected > 0) this.host.emit({ rejectedDays: rejected, error: null });
    else this.host.emit({ lastSyncedAt: this.host.now(), status: 'synced', error: null, rejectedDays: 0 });
    return true;
  }

  // A merge the core refused as a whole is tried again after a growing wait.
  private retryLater(work: () => void): void {
    if (this.downloadRetryTimer !== null) return;
    const wait = this.downloadRetryDelay;
    this.downloadRetryDelay = Math.min(wait * 2, DOWNLOAD_RETRY_MAX_MS);
    this.downloadRetryTimer = this.host.setTimeout(() => {
      this.downloadRetryTimer = null;
      if (this.shared.downloading) return;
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
      await this.shared.readLocal(room);
      if (generation !== this.shared.generation) return;
      const marked = new Map<string, string>();
      for (const date of this.shared.local.roomDatesOf(covered)) {
        const day = this.shared.local.roomDay(date);
        if (!day) continue;
        const print = fingerprint(day);
        if (this.shared.uploadedFingerprints.get(date) === print || !coveredBy(day, roomDoc(date))) continue;
        this.shared.uploadedFingerprints.set(date, print);
        marked.set(date, print);
      }
      await saveUploadedDays(room.roomId, marked);
    } catch {
      // Those days are compared and written by the next upload.
    }
  }
}
