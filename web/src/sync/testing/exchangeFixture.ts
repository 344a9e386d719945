// What the day exchange's unit tests share: a DayExchange over a fake provider whose room reads
// answer from `roomDays` (and, when asked, the documents the fake transactions of
// fakeTransactions.ts hold), whose listeners are noted in `watched` with the snapshot handler
// each was given, and whose emitted states and retries are kept.
import type { DocumentData, QuerySnapshot } from 'firebase/firestore';
import { afterEach, beforeEach, vi } from 'vitest';
import { FAKE_DATA_DIR, installFakeBridge, removeFakeBridge, type FakeBridge } from '../../platform/testing/fakeBridge';
import { DayExchange, type ExchangeHost, type ExchangeState } from '../dayExchange';
import type { RoomRecord } from '../syncStore';
import { cloud } from './fakeTransactions';

export const ROOM: RoomRecord = {
  roomId: 'ROOM2345',
  inviteCode: 'CODE2345',
  members: ['me', 'phone'],
  primaryUid: 'me',
  primaryEpoch: 1,
  timezone: 'UTC',
  marketingOptIn: false,
  slots: { desktop: 'me', mobile: 'phone' },
};

export let bridge: FakeBridge;
export let emitted: ExchangeState[];
export let retries: number;

export function exchange(room: RoomRecord | null = ROOM, withDb = false): DayExchange {
  const host: ExchangeHost = {
    room: () => room,
    uid: () => 'me',
    db: () => {
      if (withDb) return {} as never;
      throw new Error('no database in unit tests');
    },
    joinPending: () => false,
    emit: (partial) => emitted.push(partial),
    scheduleRetry: () => retries++,
    resetRetry: () => undefined,
    now: () => Date.now(),
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    watchDrinks: (_roomId, since, after, docs, next) => {
      watched.push({ since: after === null ? since : (after.data.updatedAt as { toMillis: () => number }).toMillis(), after: after?.id ?? null, docs, next });
      return () => undefined;
    },
    drinkPage: async (_roomId, after, size) => {
      reads.push({ after, size });
      const all = roomDocs();
      const ids = [...all.keys()].sort().filter((id) => after === null || id > after);
      return ids.slice(0, size).map((id) => ({ id, data: all.get(id)! }));
    },
    drinkDay: async (_roomId, date) => roomDocs().get(date) ?? null,
    drinksWritten: async (_roomId, from, to, after, size) => {
      reads.push({ written: [from, to], after: after?.id ?? null, size });
      if (roomReads.writtenFailures > 0) {
        roomReads.writtenFailures--;
        throw new Error('unavailable');
      }
      const at = (d: DocumentData) => (d.updatedAt as { toMillis: () => number }).toMillis();
      const all = [...roomDocs()].map(([id, data]) => ({ id, data })).filter((d) => at(d.data) >= from && at(d.data) <= to);
      all.sort((a, b) => at(a.data) - at(b.data) || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
      const start = after === null ? 0 : all.findIndex((d) => d.id === after.id) + 1;
      if (start < all.length) {
        pagesServed++;
        if (roomReads.readGate) await roomReads.readGate;
      }
      return all.slice(start, start + size);
    },
  };
  return new DayExchange(host);
}

// The room's day documents the first sync reads, and the listeners started (with their stamps).
export const roomDays = new Map<string, DocumentData>();
// The room's day documents as the reads find them: those above, and those the transactions hold
// where a test reads them too.

export const roomDocs = (): Map<string, DocumentData> => {
  const all = new Map(roomDays);
  if (roomReads.readCloud) for (const [path, data] of cloud.docs) all.set(path.split('/').pop()!, data);
  return all;
};
export let reads: Array<{ written?: [number, number]; after: string | null; size: number }>;
// Reads that found documents.
export let pagesServed = 0;
// How the room's documents are read: with those the transactions hold too (`roomReads.readCloud`), each
// read that finds documents waiting for `roomReads.readGate` while it is set, and the readings by write time
// that fail (`roomReads.writtenFailures`) before any other is answered.
export const roomReads = { readCloud: false, readGate: null as Promise<void> | null, writtenFailures: 0 };

export let watched: Array<{ since: number; after: string | null; docs: number; next: (snap: QuerySnapshot<DocumentData>) => void }>;

// A snapshot whose changes are the given documents, as added or modified ones.
export const snapshot = (docs: Array<[string, unknown]>) =>
  ({
    docChanges: () => docs.map(([id, data]) => ({ type: 'modified', doc: { id, data: () => data, metadata: { hasPendingWrites: false } } })),
  }) as unknown as QuerySnapshot<DocumentData>;
export const entry = (requestId: string, timestamp: string) => ({ amount: 250, timestamp, requestId, type: 'water', tzOffset: null });
export const path = (file: string) => `${FAKE_DATA_DIR}/${file}`;
// Takes every merge whole, noting the request ids of the drinks it was given.
export const recordMerges = (): Set<string> => {
  const merged = new Set<string>();
  bridge.handle('sync_merge_remote_days', (args) => {
    for (const d of args.days as Array<{ entries: Array<{ requestId: string }> }>) for (const e of d.entries) merged.add(e.requestId);
    return { changedDays: (args.days as unknown[]).length, addedEntries: 0, revokedEntries: 0, rejectedDays: 0, refusedDays: [], coveredDays: [] };
  });
  return merged;
};

// Each test begins with an empty room, a fresh fake bridge and nothing emitted.
export function withExchangeFixture(): void {
  beforeEach(() => {
    cloud.docs.clear();
    cloud.writes.length = 0;
    cloud.most = 0;
    cloud.fail = null;
    roomDays.clear();
    watched = [];
    reads = [];
    roomReads.readGate = null;
    pagesServed = 0;
    roomReads.writtenFailures = 0;
    roomReads.readCloud = false;
    bridge = installFakeBridge();
    emitted = [];
    retries = 0;
  });
  afterEach(() => {
    vi.restoreAllMocks();
    vi.useRealTimers();
    removeFakeBridge();
  });
}
