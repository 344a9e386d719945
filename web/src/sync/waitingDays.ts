// Documents from the room whose refused days were all left out for the history's bound: they
// wait for room (kept per room in "sync_store.json" with the room the core said each needs), stay
// named on the sync page, and are read again and merged only once the core says the history has
// that room. The room is asked for at each start, whenever a reading of the local days sees a day
// or a drink go, and every merge of the download answers it.
import { DOWNLOAD_RETRY_MS, READ_SLICE, message, roomOf, type Snapshot } from './exchangeLimits';
import type { ExchangeHost, SharedExchange } from './exchangeRoom';
import { loadWaitingForRoom, saveWaitingForRoom } from './syncStore';

// What the download lends: its merge of a batch (throwing when the core refused it as a whole;
// answers whether it named the refused days anew), and the end of its one reading or merge at a
// time.
export interface WaitingMerge {
  merge(batch: Snapshot, generation: number): Promise<boolean>;
  finish(generation: number): void;
}

export class WaitingDays {
  private readonly host: ExchangeHost;

  constructor(
    private readonly shared: SharedExchange,
    private readonly download: WaitingMerge,
  ) {
    this.host = shared.host;
  }

  // Asks the core how much room the history has (a merge of no days answers it) and takes in the
  // waiting documents that fit.
  async checkRoom(generation: number): Promise<void> {
    if (this.shared.waiting.size === 0) return;
    let room: number | null;
    try {
      room = roomOf(await this.shared.mergeIntoCore([]));
    } catch {
      return; // asked again when the history next loses a day or a drink, or at the next start
    }
    if (generation !== this.shared.generation || room === null) return;
    if ([...this.shared.waiting.values()].some((w) => w.need <= room)) await this.takeWaiting(generation, room);
  }

  // The room found by a merge: the waiting documents that fit are taken in once it is over.
  checkRoomLater(generation: number): void {
    this.host.setTimeout(() => {
      if (generation === this.shared.generation) void this.checkRoom(generation);
    }, 0);
  }

  // Reads the waiting documents that need no more than `room` from the room and merges them;
  // those still left out wait again, with the room the core now says they need. One reading or
  // merge at a time: this one waits for the one going on.
  private async takeWaiting(generation: number, room: number): Promise<void> {
    if (this.shared.downloading) {
      this.host.setTimeout(() => {
        if (generation === this.shared.generation) void this.takeWaiting(generation, room);
      }, DOWNLOAD_RETRY_MS);
      return;
    }
    const ids = [...this.shared.waiting].filter(([, w]) => w.need <= room).map(([id]) => id);
    if (ids.length === 0) return;
    this.shared.downloading = true;
    try {
      const roomId = this.shared.roomId;
      const batch: Snapshot = new Map();
      for (let i = 0; i < ids.length; i += READ_SLICE) {
        const slice = ids.slice(i, i + READ_SLICE);
        const docs = await Promise.all(slice.map((id) => this.host.drinkDay(roomId, id)));
        if (generation !== this.shared.generation) return;
        slice.forEach((id, j) => {
          const data = docs[j];
          if (data) batch.set(id, data);
        });
      }
      const taken = new Set<string>();
      for (const id of ids) {
        for (const d of this.shared.waiting.get(id)?.days ?? []) taken.add(d);
        this.shared.waiting.delete(id);
        this.shared.mergedDocs.delete(id);
      }
      const namedAnew = await this.download.merge(batch, generation);
      if (generation !== this.shared.generation) return;
      // Those gone from the room (or no longer the other device's) wait no more.
      await saveWaitingForRoom(this.shared.roomId, this.shared.waiting);
      if (!namedAnew) {
        const still = this.shared.waitingDays();
        this.shared.noteRefused(
          [...this.shared.refused].filter((d) => !taken.has(d) || still.has(d)),
          true,
        );
      }
    } catch (error) {
      if (generation !== this.shared.generation) return;
      // Not taken in: they wait again as they were, for the next time room is found.
      const stored = await loadWaitingForRoom(this.shared.roomId);
      for (const id of ids) {
        const w = stored.get(id);
        if (w && !this.shared.waiting.has(id)) this.shared.waiting.set(id, w);
      }
      this.host.emit({ error: message(error) });
    } finally {
      this.download.finish(generation);
    }
  }
}
