// The way up of the day exchange: this device's drink days into the room. 5 s after a change of
// the history the local days changed since the last reading come from the core, regrouped by the
// room's dates, one document per date; each changed day is read, merged and written inside a
// transaction (at most 400 documents and 1,000 drinks per transaction, read in one request, four
// transactions under way at once), so two devices writing one day at once both keep their
// drinks. A document the other device wrote last is merged into the local history before it is
// replaced. The first upload into a room this device created writes its new days without reading
// them, each on the condition that it is still absent (see uploadChunk).
import { type Firestore, doc, runTransaction, serverTimestamp } from 'firebase/firestore';
import { noteAbsent, readAllInTransaction } from './clientTransaction';
import { bucketDaysByDate, downloadDate, fingerprint, mergeDayDocument, remoteDay, roomDayAccepted, sameDocumentContent, type SyncDay } from './drinkDays';
import {
  CHUNK,
  COMPARE_SLICE,
  MERGE_ENTRIES,
  SLICE_ENTRIES,
  UPLOAD_DELAY_MS,
  UPLOAD_ENTRIES,
  UPLOADS_AT_ONCE,
  WRITE_SLICE,
  boundedChunks,
  drinksOf,
  message,
} from './exchangeLimits';
import type { SharedExchange } from './exchangeRoom';
import { saveUploadedDays } from './syncStore';

export class DayUpload {
  private uploadTimer: unknown = null;
  // Whether this device created the room listened to and its first upload into it has not ended:
  // that upload writes new dates without reading them (see uploadChunk).
  private firstUploadIntoNewRoom = false;

  constructor(private readonly shared: SharedExchange) {}

  // The room listened to was created by this device just now: a room id is never given twice and
  // a day document is written only by a member of an existing room, so it holds no day
  // documents but those the other device writes once it has joined.
  roomCreatedHere(): void {
    this.firstUploadIntoNewRoom = true;
  }

  stop(): void {
    if (this.uploadTimer !== null) this.shared.host.clearTimeout(this.uploadTimer);
    this.uploadTimer = null;
    this.firstUploadIntoNewRoom = false;
  }

  schedule(): void {
    const host = this.shared.host;
    if (!host.room()) return;
    host.emit({ syncing: true });
    if (this.uploadTimer !== null) return;
    this.uploadTimer = host.setTimeout(() => {
      this.uploadTimer = null;
      void this.run();
    }, UPLOAD_DELAY_MS);
  }

  async run(): Promise<void> {
    const shared = this.shared;
    const host = shared.host;
    // A running merge of the other device's days first marks what the room already holds, so the
    // upload waits for it instead of writing those days back.
    if (shared.uploading || shared.downloading) {
      shared.pendingUpload = true;
      return;
    }
    const room = host.room();
    const uid = host.uid();
    if (!room || !uid || host.joinPending()) {
      host.emit({ syncing: false });
      return;
    }
    let db: Firestore;
    try {
      db = host.db(room.roomId);
    } catch {
      host.emit({ syncing: false });
      return;
    }
    const generation = shared.generation;
    shared.uploading = true;
    let settle = (): void => undefined;
    shared.uploadRun = new Promise<void>((resolve) => {
      settle = resolve;
    });
    host.emit({ syncing: true });
    try {
      await shared.loaded;
      await shared.readLocal(room);
      if (generation !== shared.generation) return;
      const newRoom = this.firstUploadIntoNewRoom;
      // Only the room dates whose local content changed are built and compared.
      const changed: SyncDay[] = [];
      const seen = new Map<string, number>();
      // The marks as they are now; room dates (yyyymmdd) sort as texts, without a comparison
      // called per pair.
      const marks = new Map(shared.dirty);
      let sliceDays = 0;
      for (const date of [...marks.keys()].sort()) {
        const count = marks.get(date)!;
        // A first upload compares every day: the page gets its turn between slices.
        if (sliceDays >= COMPARE_SLICE || shared.drinksSinceTurn >= SLICE_ENTRIES) {
          await shared.pageTurn();
          if (generation !== shared.generation) return;
          sliceDays = 0;
        }
        seen.set(date, count);
        const day = shared.local.roomDay(date);
        sliceDays++;
        shared.drinksSinceTurn += day ? drinksOf(day) : 0;
        if (day && shared.uploadedFingerprints.get(date) !== fingerprint(day)) changed.push(day);
        else shared.forgetDirty(date, count);
      }
      // UPLOADS_AT_ONCE transactions at once (their documents are apart). Each marks its days as
      // uploaded once committed; after a failure no new one begins, the running ones end and keep
      // their marks, and the first failure is the run's.
      const parts = boundedChunks(changed, CHUNK, UPLOAD_ENTRIES);
      let next = 0;
      const failures: unknown[] = [];
      const worker = async (): Promise<void> => {
        while (next < parts.length && failures.length === 0 && generation === shared.generation) {
          const part = parts[next++]!;
          try {
            const last = await this.uploadChunk(db, room.roomId, uid, part, newRoom);
            if (generation !== shared.generation) return;
            // Commits go out one at a time in the order they were asked for, so this is the
            // document written last: the listener of a first sync starts past it.
            if (last !== null) shared.lastWritten = last;
            const written = new Map<string, string>();
            for (const d of part) {
              written.set(d.dateKey, fingerprint(d));
              shared.uploadedFingerprints.set(d.dateKey, fingerprint(d));
              shared.forgetDirty(d.dateKey, seen.get(d.dateKey)!);
            }
            await saveUploadedDays(room.roomId, written);
          } catch (error) {
            failures.push(error);
          }
        }
      };
      await Promise.all(Array.from({ length: Math.min(UPLOADS_AT_ONCE, parts.length) }, worker));
      if (generation !== shared.generation) return;
      // Whatever its outcome, the next run reads what it writes.
      if (newRoom) this.firstUploadIntoNewRoom = false;
      if (failures.length > 0) throw failures[0];
      host.resetRetry();
      const members = host.room()?.members.length ?? 0;
      host.emit({ lastSyncedAt: host.now(), syncing: shared.pendingUpload, error: null, ...(members >= 2 ? { status: 'synced' } : {}) });
    } catch (error) {
      if (generation !== shared.generation) return;
      // The days already uploaded stay so; the others stay waiting for the retry.
      host.scheduleRetry();
      host.emit({ status: 'offline', syncing: false, error: message(error) });
    } finally {
      shared.uploading = false;
      if (shared.pendingUpload) {
        shared.pendingUpload = false;
        // The room may have changed meanwhile; the run takes whatever room is held now.
        void this.run();
      }
      settle();
    }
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
    const shared = this.shared;
    const refs = days.map((d) => doc(db, 'rooms', roomId, 'drink', d.dateKey));
    const unseen = days.map((d) => newRoom && !shared.uploadedFingerprints.has(d.dateKey) && !shared.seenInRoom(d.dateKey));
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
        named.push(...shared.namedIn(await shared.mergeIntoCore(part)));
      const now = shared.host.now();
      for (let i = 0; i < refs.length; i++) {
        // The page gets its turn between slices: building and checking 400 documents is one of
        // the longest things a first upload does.
        if (i > 0 && i % WRITE_SLICE === 0) await shared.pageTurn();
        const next = mergeDayDocument(days[i]!, remote[i], uid, serverTimestamp());
        if (sameDocumentContent(next, remote[i])) continue;
        if (roomDayAccepted(days[i]!.dateKey, next, now)) {
          tx.set(refs[i]!, next);
          last = days[i]!.dateKey;
        } else named.push(days[i]!.dateKey);
      }
      return named;
    });
    if (refused.length > 0) shared.noteRefused(refused, false);
    return last;
  }
}
