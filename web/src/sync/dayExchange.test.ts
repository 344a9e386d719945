// The exchange of drink days within a room: when uploads happen, merging what the other device
// wrote, days the core refuses, and the shared reminder settings in both directions.
import type { DocumentData, QuerySnapshot } from 'firebase/firestore';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// The room's documents for the upload tests: a transaction reads and writes this map, and fails
// as a whole (writing nothing) when its body throws, as Firestore's does.
const cloud = vi.hoisted(() => ({
  docs: new Map<string, Record<string, unknown>>(),
  writes: [] as string[],
  // Transactions under way now and at most, and a test's failure of a transaction by the paths it
  // would write.
  running: 0,
  most: 0,
  fail: null as ((paths: string[]) => boolean) | null,
}));
vi.mock('firebase/firestore', () => ({
  doc: (_db: unknown, ...path: string[]) => ({ id: path[path.length - 1], path: path.join('/') }),
  serverTimestamp: () => 'now',
  updateDoc: async () => undefined,
  runTransaction: async (_db: unknown, body: (tx: unknown) => Promise<unknown>) => {
    const pending: Array<[string, Record<string, unknown>]> = [];
    const tx = {
      get: async (ref: { id: string; path: string }) => ({ id: ref.id, exists: () => cloud.docs.has(ref.path), data: () => cloud.docs.get(ref.path) }),
      set: (ref: { path: string }, data: Record<string, unknown>) => pending.push([ref.path, data]),
    };
    cloud.most = Math.max(cloud.most, ++cloud.running);
    try {
      const result = await body(tx);
      if (cloud.fail?.(pending.map(([path]) => path))) throw new Error('aborted');
      // The server's time of the write where the page asked for it.
      const written = Date.now();
      for (const [path, data] of pending) {
        cloud.docs.set(path, data.updatedAt === 'now' ? { ...data, updatedAt: { toMillis: () => written } } : data);
        cloud.writes.push(path.split('/').pop()!);
      }
      return result;
    } finally {
      cloud.running--;
    }
  },
}));
import { FAKE_DATA_DIR, installFakeBridge, removeFakeBridge, type FakeBridge } from '../platform/testing/fakeBridge';
import { answerInPages } from './testing/pagedExport';
import { writtenPages } from './dayDownload';
import { DayUpload } from './dayUpload';
import { DayExchange, type ExchangeHost, type ExchangeState } from './dayExchange';
import {
  DOWNLOAD_RETRY_MS,
  MERGE_ENTRIES,
  PAGE_DOCS,
  QUIET_RELISTEN_MS,
  RELISTEN_DOCS,
  RELISTEN_ENTRIES,
  STAMP_MARGIN_MS,
  WATCH_FIRST_DOCS,
  SLICE_ENTRIES,
  UPLOADS_AT_ONCE,
} from './exchangeLimits';
import { LocalDayIndex } from './drinkDays';
import { SettingsExchange } from './settingsExchange';
import type { RoomRecord } from './syncStore';

const ROOM: RoomRecord = {
  roomId: 'ROOM2345',
  inviteCode: 'CODE2345',
  members: ['me', 'phone'],
  primaryUid: 'me',
  primaryEpoch: 1,
  timezone: 'UTC',
  marketingOptIn: false,
  slots: { desktop: 'me', mobile: 'phone' },
};

let bridge: FakeBridge;
let emitted: ExchangeState[];
let retries: number;

function exchange(room: RoomRecord | null = ROOM, withDb = false): DayExchange {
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
      if (writtenFailures > 0) {
        writtenFailures--;
        throw new Error('unavailable');
      }
      const at = (d: DocumentData) => (d.updatedAt as { toMillis: () => number }).toMillis();
      const all = [...roomDocs()].map(([id, data]) => ({ id, data })).filter((d) => at(d.data) >= from && at(d.data) <= to);
      all.sort((a, b) => at(a.data) - at(b.data) || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
      const start = after === null ? 0 : all.findIndex((d) => d.id === after.id) + 1;
      if (start < all.length) {
        pagesServed++;
        if (readGate) await readGate;
      }
      return all.slice(start, start + size);
    },
  };
  return new DayExchange(host);
}

// The room's day documents the first sync reads, and the listeners started (with their stamps).
const roomDays = new Map<string, DocumentData>();
// The room's day documents as the reads find them: those above, and those the transactions hold
// where a test reads them too.
let readCloud = false;
const roomDocs = (): Map<string, DocumentData> => {
  const all = new Map(roomDays);
  if (readCloud) for (const [path, data] of cloud.docs) all.set(path.split('/').pop()!, data);
  return all;
};
let reads: Array<{ written?: [number, number]; after: string | null; size: number }>;
// Reads that found documents; while the gate is set, such a read waits for it.
let pagesServed = 0;
let readGate: Promise<void> | null = null;
// Readings by write time that fail before any other is answered.
let writtenFailures = 0;
let watched: Array<{ since: number; after: string | null; docs: number; next: (snap: QuerySnapshot<DocumentData>) => void }>;

// A snapshot whose changes are the given documents, as added or modified ones.
const snapshot = (docs: Array<[string, unknown]>) =>
  ({
    docChanges: () => docs.map(([id, data]) => ({ type: 'modified', doc: { id, data: () => data, metadata: { hasPendingWrites: false } } })),
  }) as unknown as QuerySnapshot<DocumentData>;
const entry = (requestId: string, timestamp: string) => ({ amount: 250, timestamp, requestId, type: 'water', tzOffset: null });
const path = (file: string) => `${FAKE_DATA_DIR}/${file}`;
// Takes every merge whole, noting the request ids of the drinks it was given.
const recordMerges = (): Set<string> => {
  const merged = new Set<string>();
  bridge.handle('sync_merge_remote_days', (args) => {
    for (const d of args.days as Array<{ entries: Array<{ requestId: string }> }>) for (const e of d.entries) merged.add(e.requestId);
    return { changedDays: (args.days as unknown[]).length, addedEntries: 0, revokedEntries: 0, rejectedDays: 0, refusedDays: [], coveredDays: [] };
  });
  return merged;
};

beforeEach(() => {
  cloud.docs.clear();
  cloud.writes.length = 0;
  cloud.most = 0;
  cloud.fail = null;
  roomDays.clear();
  watched = [];
  reads = [];
  readGate = null;
  pagesServed = 0;
  writtenFailures = 0;
  readCloud = false;
  bridge = installFakeBridge();
  emitted = [];
  retries = 0;
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
  removeFakeBridge();
});

describe('day upload timing', () => {
  it('a recording makes one upload 5 s later however many changes of the history it produced', async () => {
    vi.useFakeTimers();
    const x = exchange();
    const upload = vi.spyOn(DayUpload.prototype, 'run').mockResolvedValue();
    x.scheduleUpload();
    for (let i = 0; i < 5; i++) x.scheduleUpload();
    x.onStoreChange(path('reminder_history_store.json'));
    expect(emitted).toContainEqual({ syncing: true });
    await vi.advanceTimersByTimeAsync(4_999);
    expect(upload).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(upload).toHaveBeenCalledTimes(1);

    x.scheduleUpload();
    await vi.advanceTimersByTimeAsync(5_000);
    expect(upload).toHaveBeenCalledTimes(2);
  });

  it('without a room nothing is scheduled', async () => {
    vi.useFakeTimers();
    const x = exchange(null);
    const upload = vi.spyOn(DayUpload.prototype, 'run').mockResolvedValue();
    x.scheduleUpload();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(upload).not.toHaveBeenCalled();
    expect(emitted).toEqual([]);
  });
});

describe('day download', () => {
  it("merges only the other device's documents, regrouped by local dates, in chunks of at most 400 days", async () => {
    const calls: unknown[][] = [];
    bridge.handle('sync_merge_remote_days', (args) => {
      calls.push(args.days as unknown[]);
      return { changedDays: (args.days as unknown[]).length, addedEntries: 1, revokedEntries: 0, rejectedDays: 0 };
    });
    const refreshed = vi.fn();
    window.addEventListener('zavo:refresh', refreshed);
    const docs: Array<[string, unknown]> = [];
    const start = Date.UTC(2022, 0, 1);
    for (let i = 0; i < 450; i++) {
      const at = new Date(start + i * 86_400_000 + 12 * 3_600_000);
      const key = at.toISOString().slice(0, 10).replace(/-/g, '');
      docs.push([key, { entries: [entry(`p${i}`, at.toISOString())], writerUid: 'phone', goal: 2000 }]);
    }
    docs.push(['20991231', { entries: [entry('mine', '2099-12-31T12:00:00Z')], writerUid: 'me' }]);
    exchange().onDrinkSnapshot(snapshot(docs));
    await vi.waitFor(() => expect(emitted.some((s) => s.status === 'synced')).toBe(true));
    expect(calls.map((c) => c.length)).toEqual([400, 50]);
    const ids = calls.flat().flatMap((d) => (d as { entries: Array<{ requestId: string }> }).entries.map((e) => e.requestId));
    expect(ids).toHaveLength(450);
    expect(ids).not.toContain('mine');
    // The pages hear of the merged days from the core.
    expect(refreshed).not.toHaveBeenCalled();
    window.removeEventListener('zavo:refresh', refreshed);
  });

  it('marks the days whose documents hold everything as uploaded, and merges a document again only when it changed', async () => {
    const p1 = entry('p1', '2024-03-01T08:00:00Z');
    const d1 = entry('d1', '2024-03-01T09:00:00Z');
    const d2 = entry('d2', '2024-03-02T09:00:00Z');
    bridge.handle('sync_merge_remote_days', () => ({
      changedDays: 1,
      addedEntries: 1,
      revokedEntries: 0,
      rejectedDays: 0,
      refusedDays: [],
      coveredDays: ['20240301'],
    }));
    // After the merge the local history holds the other device's drink next to two of its own.
    bridge.handle('sync_export_changed_days', () => ({
      cursor: 'c1',
      full: true,
      days: [
        { dateKey: '20240301', entries: [p1, d1], revokedRequestIds: [], goal: 0, legacyTotal: 0 },
        { dateKey: '20240302', entries: [d2], revokedRequestIds: [], goal: 0, legacyTotal: 0 },
      ],
      removed: [],
    }));
    const x = exchange();
    const docs: Array<[string, unknown]> = [
      ['20240301', { entries: [p1, d1], writerUid: 'phone' }],
      ['20240302', { entries: [], writerUid: 'phone', legacyTotal: 0 }],
    ];
    x.onDrinkSnapshot(snapshot(docs));
    await vi.waitFor(() => expect(emitted.some((s) => s.status === 'synced')).toBe(true));
    expect([...x.uploadedFingerprints]).toEqual([['20240301', '2:d1,p1::0:0']]);
    expect(Object.fromEntries(bridge.storeOf('sync_store.json'))).toEqual({ 'uploadedDay:ROOM2345:20240301': '2:d1,p1::0:0' });

    // The same documents again: nothing to merge. One changed document: only its day goes.
    x.onDrinkSnapshot(snapshot(docs));
    docs[1] = ['20240302', { entries: [entry('p2', '2024-03-02T07:00:00Z')], writerUid: 'phone' }];
    await vi.waitFor(() => expect(bridge.callsOf('sync_export_changed_days')).toHaveLength(1));
    x.onDrinkSnapshot(snapshot(docs));
    await vi.waitFor(() => expect(bridge.callsOf('sync_merge_remote_days')).toHaveLength(2));
    expect((bridge.callsOf('sync_merge_remote_days')[1]!.days as Array<{ dateKey: string }>).map((d) => d.dateKey)).toEqual(['20240302']);
  });

  it('an upload asked for while a merge runs waits for it', async () => {
    let finish: (v: unknown) => void = () => undefined;
    bridge.handle('sync_merge_remote_days', () => new Promise((resolve) => (finish = resolve)));
    bridge.handle('sync_export_changed_days', () => ({ cursor: 'c1', full: true, days: [], removed: [] }));
    const x = exchange();
    x.onDrinkSnapshot(snapshot([['20240301', { entries: [entry('p1', '2024-03-01T08:00:00Z')], writerUid: 'phone' }]]));
    await vi.waitFor(() => expect(bridge.callsOf('sync_merge_remote_days')).toHaveLength(1));
    await x.uploadLocalDays();
    // The unit tests' host has no database: an upload that runs ends at once with syncing false.
    expect(emitted).not.toContainEqual({ syncing: false });
    finish({ changedDays: 1, addedEntries: 1, revokedEntries: 0, rejectedDays: 0 });
    await vi.waitFor(() => expect(emitted).toContainEqual({ syncing: false }));
    expect(emitted.findIndex((e) => e.status === 'synced')).toBeLessThan(emitted.findIndex((e) => e.syncing === false));
  });

  it('names the days the core refused instead of synced; a refused merge shows its text and is tried again', async () => {
    bridge.handle('sync_merge_remote_days', () => ({
      changedDays: 1,
      addedEntries: 0,
      revokedEntries: 0,
      rejectedDays: 1,
      refusedDays: [{ dateKey: '20240301', reason: 'Invalid amount in sync data' }],
      coveredDays: ['20240229'],
    }));
    const x = exchange();
    x.onDrinkSnapshot(snapshot([['20240301', { entries: [entry('p1', '2024-03-01T08:00:00Z'), entry('p0', '2024-02-29T08:00:00Z')], writerUid: 'phone' }]]));
    await vi.waitFor(() => expect(emitted).toContainEqual({ rejectedDays: 1, error: null }));
    expect(emitted).toContainEqual({ refusedDays: ['20240301'] });
    expect(emitted.some((s) => s.status === 'synced' || s.lastSyncedAt)).toBe(false);

    // A merge refused as a whole is tried again a little later with the same documents.
    bridge.reject('sync_merge_remote_days', 'Local records have changed. Restart the app and try again.');
    x.onDrinkSnapshot(snapshot([['20240302', { entries: [entry('p2', '2024-03-02T08:00:00Z')], writerUid: 'phone' }]]));
    await vi.waitFor(() => expect(emitted).toContainEqual({ error: 'Local records have changed. Restart the app and try again.' }));
    bridge.handle('sync_merge_remote_days', () => ({ changedDays: 1, addedEntries: 1, revokedEntries: 0, rejectedDays: 0 }));
    await vi.waitFor(() => expect(emitted).toContainEqual(expect.objectContaining({ status: 'synced', rejectedDays: 0 })), { timeout: 10_000 });
    expect(emitted).toContainEqual({ refusedDays: [] });
    // The document that fed the refused day is offered again with each merge.
    expect(bridge.callsOf('sync_merge_remote_days').map((c) => (c.days as Array<{ dateKey: string }>).map((d) => d.dateKey))).toEqual([
      ['20240229', '20240301'],
      ['20240229', '20240301', '20240302'],
      ['20240229', '20240301', '20240302'],
    ]);
  });
});

describe("days left out for the history's bound", () => {
  it('wait for room: named, not offered again nor holding the stamp back, kept over a restart, and merged once the core has room for them', async () => {
    const T = Date.UTC(2024, 2, 5);
    const at = (ms: number) => ({ seconds: Math.floor(ms / 1000), nanoseconds: 0, toMillis: () => ms });
    const dayDoc = (day: string, written: number) => ({
      entries: [entry(`p-${day}`, `${day.slice(0, 4)}-${day.slice(4, 6)}-${day.slice(6)}T08:00:00Z`)],
      writerUid: 'phone',
      updatedAt: at(written),
    });
    const store = bridge.storeOf('sync_store.json');
    store.set('drinkStamp', { roomId: ROOM.roomId, at: T });
    // The core has room for 20240301 (it needs 500 bytes) only once `room` is that large.
    let room = 0;
    bridge.handle('sync_merge_remote_days', (args) => {
      const keys = (args.days as Array<{ dateKey: string }>).map((d) => d.dateKey);
      const full: string[] = room < 500 ? keys.filter((k) => k === '20240301') : [];
      const taken = keys.filter((k) => !full.includes(k));
      return {
        changedDays: taken.length,
        addedEntries: taken.length,
        revokedEntries: 0,
        rejectedDays: full.length,
        refusedDays: full.map((dateKey) => ({ dateKey, reason: 'The drink history has reached its size limit' })),
        coveredDays: taken,
        roomNeeded: Object.fromEntries(full.map((k) => [k, 500])),
        historyRoom: taken.includes('20240301') ? room - 500 : room,
      };
    });
    const merges = () => bridge.callsOf('sync_merge_remote_days').map((c) => (c.days as Array<{ dateKey: string }>).map((d) => d.dateKey));

    let x = exchange();
    x.start(ROOM.roomId);
    await vi.waitFor(() => expect(watched).toHaveLength(1));
    watched[0]!.next(snapshot([['20240301', dayDoc('20240301', T + 1_000)]]));
    await vi.waitFor(() => expect(emitted).toContainEqual({ refusedDays: ['20240301'] }));
    await vi.waitFor(() => expect(store.get('waitingForRoom')).toMatchObject({ roomId: ROOM.roomId, docs: { '20240301': { need: 500, days: ['20240301'] } } }));
    // The next change merges alone, and the stamp moves past the day left out.
    watched[0]!.next(snapshot([['20240302', dayDoc('20240302', T + 2_000)]]));
    await vi.waitFor(() => expect(store.get('drinkStamp')).toEqual({ roomId: ROOM.roomId, at: T + 2_000 }));
    expect(merges()).toEqual([['20240301'], ['20240302']]);
    expect(emitted.at(-1)).toMatchObject({ rejectedDays: 1 });

    // After a restart it is named again from what was kept; its document, brought again by the
    // listener, is not merged again while the core has no room.
    x.stop();
    emitted = [];
    watched = [];
    x = exchange();
    x.start(ROOM.roomId);
    await vi.waitFor(() => expect(emitted).toContainEqual({ refusedDays: ['20240301'] }));
    await vi.waitFor(() => expect(merges()).toHaveLength(3));
    await vi.waitFor(() => expect(watched).toHaveLength(1));
    watched[0]!.next(
      snapshot([
        ['20240301', dayDoc('20240301', T + 1_000)],
        ['20240302', dayDoc('20240302', T + 2_000)],
      ]),
    );
    await vi.waitFor(() => expect(merges()).toHaveLength(4));
    expect(merges().slice(2)).toEqual([[], ['20240302']]);

    // Room made: the next merge tells it, and the document is read from the room and merged.
    room = 800;
    roomDays.set('20240301', dayDoc('20240301', T + 1_000));
    watched[0]!.next(snapshot([['20240303', dayDoc('20240303', T + 3_000)]]));
    await vi.waitFor(() => expect(merges().at(-1)).toEqual(['20240301']));
    expect(merges().slice(4)).toEqual([['20240303'], [], ['20240301']]);
    await vi.waitFor(() => expect(emitted.at(-1)).toMatchObject({ status: 'synced', rejectedDays: 0 }));
    expect(emitted).toContainEqual({ refusedDays: [] });
    expect(store.get('waitingForRoom')).toBeNull();
  });
});

describe('first sync and the drink listener', () => {
  // A server time as the database client gives it.
  const at = (ms: number) => ({ seconds: Math.floor(ms / 1000), nanoseconds: (ms % 1000) * 1e6, toMillis: () => ms });
  const dateOf = (ms: number) => new Date(ms).toISOString().slice(0, 10);
  const peerDay = (ms: number, drinks: number, tag: string, written: number): [string, DocumentData] => [
    dateOf(ms).replace(/-/g, ''),
    {
      entries: Array.from({ length: drinks }, (_, j) => entry(`${tag}-${j}`, `${dateOf(ms)}T08:${String(j % 60).padStart(2, '0')}:00Z`)),
      writerUid: 'phone',
      updatedAt: at(written),
    },
  ];

  it('merges a heavy snapshot a part at a time, oldest writes first, the stamp never past a document still waiting', async () => {
    const written = Date.UTC(2024, 5, 1);
    const [a, b, c] = [
      peerDay(Date.UTC(2024, 2, 3), 1_500, 'a', written + 3_000),
      peerDay(Date.UTC(2024, 2, 1), 1_500, 'b', written + 1_000),
      peerDay(Date.UTC(2024, 2, 2), 1_500, 'c', written + 2_000),
    ];
    const merges: Array<{ days: string[]; stamp: unknown }> = [];
    bridge.handle('sync_merge_remote_days', (args) => {
      const days = args.days as Array<{ dateKey: string }>;
      merges.push({ days: days.map((d) => d.dateKey), stamp: bridge.storeOf('sync_store.json').get('drinkStamp') ?? null });
      return { changedDays: days.length, addedEntries: 0, revokedEntries: 0, rejectedDays: 0, refusedDays: [], coveredDays: [] };
    });
    bridge.handle('sync_export_changed_days', () => ({ cursor: 'c1', full: true, days: [], removed: [] }));
    bridge.storeOf('sync_store.json').set('drinkStamp', { roomId: ROOM.roomId, at: written });
    const x = exchange();
    x.start(ROOM.roomId);
    await vi.waitFor(() => expect(watched).toHaveLength(1));
    watched[0]!.next(snapshot([a, b, c]));
    await vi.waitFor(() => expect(merges).toHaveLength(2));
    // 4,500 drinks: the two oldest writes (3,000) first, then the newest.
    expect(merges.map((m) => m.days)).toEqual([['20240301', '20240302'], ['20240303']]);
    // Between the two, the stamp stood at the newest write merged, before the one still waiting.
    expect(merges[1]!.stamp).toEqual({ roomId: ROOM.roomId, at: written + 2_000 });
    await vi.waitFor(() => expect(bridge.storeOf('sync_store.json').get('drinkStamp')).toEqual({ roomId: ROOM.roomId, at: written + 3_000 }));
  });

  it('reads the room page by page into merges of bounded size, listens from past the newest document and reads the room again once the margin is over; a full listener starts again from the newest stamp', async () => {
    vi.useFakeTimers();
    const written = Date.UTC(2024, 5, 1);
    // 450 days of 30 drinks (13,500), written a minute apart.
    for (let i = 0; i < 450; i++) roomDays.set(...peerDay(Date.UTC(2022, 0, 1) + i * 86_400_000, 30, `p${i}`, written + i * 60_000));
    const merged: number[] = [];
    bridge.handle('sync_merge_remote_days', (args) => {
      const days = args.days as Array<{ entries: unknown[] }>;
      merged.push(days.reduce((n, d) => n + d.entries.length, 0));
      return { changedDays: days.length, addedEntries: 0, revokedEntries: 0, rejectedDays: 0, refusedDays: [], coveredDays: [] };
    });
    const x = exchange();
    const began = Date.now();
    x.start(ROOM.roomId);
    await vi.waitFor(() => expect(watched).toHaveLength(1), { timeout: 20_000 });
    expect(merged.reduce((a, b) => a + b, 0)).toBe(13_500);
    expect(Math.max(...merged)).toBeLessThanOrEqual(MERGE_ENTRIES);
    // Read page by page in id order, each page after the last one read.
    const pages = reads.filter((r) => r.written === undefined);
    expect(pages.map((r) => r.size)).toEqual(Array(pages.length).fill(PAGE_DOCS));
    expect(pages.length).toBe(Math.floor(450 / PAGE_DOCS) + 1);
    // The listener holds nothing read: it starts from the newest document. Until the room has been
    // read again, the stamp kept is from before the reading (a restart listens from there, less
    // the margin).
    const newest = written + 449 * 60_000;
    expect(watched[0]!.since).toBe(newest);
    const early = bridge.storeOf('sync_store.json').get('drinkStamp') as { at: number };
    expect(early.at).toBeLessThanOrEqual(newest);
    expect(early.at).toBeGreaterThanOrEqual(newest - (Date.now() - began));
    // A document written before that point and missed by the reading is found by the second one,
    // which reads only what was written from a minute before the first reading began.
    const missed = peerDay(Date.UTC(2023, 6, 1), 1, 'late', newest - 1_000);
    roomDays.set(...missed);
    const readsBefore = reads.length;
    await vi.advanceTimersByTimeAsync(QUIET_RELISTEN_MS);
    await vi.waitFor(() => expect(bridge.storeOf('sync_store.json').get('drinkStamp')).toEqual({ roomId: 'ROOM2345', at: newest }));
    const second = reads.slice(readsBefore);
    expect(second.length).toBeGreaterThan(0);
    for (const r of second) {
      expect(r.written![0]).toBeGreaterThanOrEqual(newest - (Date.now() - began) - STAMP_MARGIN_MS);
      expect(r.written![0]).toBeLessThanOrEqual(newest - STAMP_MARGIN_MS);
      expect(r.written![1]).toBe(newest);
    }
    expect(merged.reduce((a, b) => a + b, 0)).toBe(13_501);
    expect(watched).toHaveLength(1);

    // The listener comes to hold RELISTEN_DOCS documents, written 10 s apart: it starts again
    // from the newest of them, and once they are merged that stamp is kept for the next start.
    const later = written + 86_400_000;
    const docs = Array.from({ length: RELISTEN_DOCS }, (_, i) => peerDay(Date.UTC(2024, 0, 1) + i * 86_400_000, 1, `n${i}`, later + i * 10_000));
    watched[0]!.next(snapshot(docs));
    await vi.waitFor(() => expect(watched).toHaveLength(2), { timeout: 20_000 });
    const stamp = later + (RELISTEN_DOCS - 1) * 10_000;
    expect(watched[1]!.since).toBe(stamp);
    await vi.waitFor(() => expect(bridge.storeOf('sync_store.json').get('drinkStamp')).toEqual({ roomId: 'ROOM2345', at: stamp }), { timeout: 20_000 });
    x.stop();

    // The next start listens from the stored stamp and reads nothing page by page.
    roomDays.clear();
    const again = exchange();
    again.start(ROOM.roomId);
    await vi.waitFor(() => expect(watched).toHaveLength(3), { timeout: 20_000 });
    expect(watched[2]!.since).toBe(stamp - STAMP_MARGIN_MS);
  });

  it("a drink the listener brings while the room is read again is merged between the reading's pages, not after the whole reading", async () => {
    vi.useFakeTimers();
    const written = Date.UTC(2024, 5, 1);
    // Written within the last minute before the reading: all read again, page by page.
    for (let i = 0; i < PAGE_DOCS + 250; i++) roomDays.set(...peerDay(Date.UTC(2021, 0, 1) + i * 86_400_000, 1, `p${i}`, written + i * 50));
    const merged = recordMerges();
    const x = exchange();
    x.start(ROOM.roomId);
    await vi.waitFor(() => expect(watched).toHaveLength(1), { timeout: 20_000 });
    expect(merged.size).toBe(PAGE_DOCS + 250);
    // The second reading's first page waits; meanwhile the other device records a drink.
    let open = (): void => undefined;
    readGate = new Promise((r) => {
      open = r;
    });
    const before = pagesServed;
    await vi.advanceTimersByTimeAsync(QUIET_RELISTEN_MS);
    await vi.waitFor(() => expect(pagesServed).toBe(before + 1));
    watched[0]!.next(snapshot([peerDay(Date.UTC(2024, 5, 2), 1, 'now', written + 600_000)]));
    const first = open;
    readGate = new Promise((r) => {
      open = r;
    });
    first();
    // By the time the next page is asked for, the drink is in.
    await vi.waitFor(() => expect(pagesServed).toBe(before + 2));
    expect(merged.has('now-0')).toBe(true);
    readGate = null;
    open();
    x.stop();
  });

  it('a reading by write time sizes its pages by the drinks they hold', async () => {
    // Days of the given drinks each, in write order: the page sizes asked for.
    const sizes = async (drinks: number[]) => {
      const docs = drinks.map((n, i) => ({ id: `d${String(i).padStart(5, '0')}`, data: { entries: new Array(n).fill(0) } }));
      const asked: number[] = [];
      const read: string[] = [];
      for await (const page of writtenPages(async (after, size) => {
        asked.push(size);
        const start = after === null ? 0 : docs.findIndex((d) => d.id === after.id) + 1;
        return docs.slice(start, start + size);
      }))
        read.push(...page.map((d) => d.id));
      expect(read).toEqual(docs.map((d) => d.id));
      return asked;
    };
    const days = (n: number, drinks: number) => new Array<number>(n).fill(drinks);
    // One drink a day: growing to whole pages. Days of 200 drinks: pages of 16 (3,200 drinks).
    expect(await sizes(days(2_000, 1))).toEqual([2, 4, 8, 16, 32, 64, 128, 256, PAGE_DOCS, PAGE_DOCS, PAGE_DOCS]);
    expect(await sizes(days(60, 200))).toEqual([2, 4, 8, 16, 16, 16]);
    // Heavy days after light ones: the page after the first heavy one is halved until it fits.
    const mixed = await sizes([...days(62, 1), ...days(200, 200)]);
    expect(mixed.slice(0, 6)).toEqual([2, 4, 8, 16, 32, 64]);
    expect(mixed.slice(6, 9)).toEqual([32, 16, 16]);
  });

  it('a listener takes a window of documents and, once it holds them or as many drinks, starts again past the last in write-time and id order with a window sized by their drinks', async () => {
    vi.useFakeTimers();
    bridge.storeOf('sync_store.json').set('drinkStamp', { roomId: ROOM.roomId, at: Date.UTC(2024, 5, 1) });
    bridge.handle('sync_merge_remote_days', (args) => ({
      changedDays: (args.days as unknown[]).length,
      addedEntries: 0,
      revokedEntries: 0,
      rejectedDays: 0,
      refusedDays: [],
      coveredDays: [],
    }));
    const x = exchange();
    x.start(ROOM.roomId);
    await vi.waitFor(() => expect(watched).toHaveLength(1));
    expect(watched[0]).toMatchObject({ after: null, docs: WATCH_FIRST_DOCS });
    const written = Date.UTC(2024, 5, 1) + 600_000;
    const days = (n: number, drinks: number, from: number, at: (i: number) => number) =>
      Array.from({ length: n }, (_, i) => peerDay(Date.UTC(2024, 0, 1) + (from + i) * 86_400_000, drinks, `d${from + i}`, at(i)));
    // Fewer documents than the window, but as many drinks, all of one commit (one write time): past
    // the last by id, with a window of as many of such documents.
    const heavy = days(10, RELISTEN_ENTRIES / 10, 0, () => written);
    watched[0]!.next(snapshot([...heavy].reverse()));
    await vi.waitFor(() => expect(watched).toHaveLength(2));
    expect(watched[1]).toMatchObject({ since: written, after: heavy[9]![0], docs: 10 });
    // A full window of light days: the next one is as large as a window gets.
    watched[1]!.next(snapshot(days(10, 1, 10, (i) => written + 1 + i)));
    await vi.waitFor(() => expect(watched).toHaveLength(3));
    expect(watched[2]).toMatchObject({ since: written + 10, docs: RELISTEN_DOCS });
    // Days far heavier: the smallest window.
    watched[2]!.next(snapshot(days(3, 2_000, 20, (i) => written + 20 + i)));
    await vi.waitFor(() => expect(watched).toHaveLength(4));
    expect(watched[3]!.docs).toBe(2);
    x.stop();
  });

  it('the second reading waits for a merge of the listener that is still running', async () => {
    vi.useFakeTimers();
    const written = Date.UTC(2024, 5, 1);
    for (let i = 0; i < 3; i++) roomDays.set(...peerDay(Date.UTC(2023, 0, 1) + i * 86_400_000, 1, `p${i}`, written + i * 1_000));
    let hold: Promise<void> | null = null;
    let release = (): void => undefined;
    bridge.handle('sync_merge_remote_days', async (args) => {
      if (hold) await hold;
      return { changedDays: (args.days as unknown[]).length, addedEntries: 0, revokedEntries: 0, rejectedDays: 0, refusedDays: [], coveredDays: [] };
    });
    const x = exchange();
    x.start(ROOM.roomId);
    await vi.waitFor(() => expect(watched).toHaveLength(1), { timeout: 20_000 });
    hold = new Promise((r) => {
      release = r;
    });
    watched[0]!.next(snapshot([peerDay(Date.UTC(2024, 5, 2), 1, 'now', written + 600_000)]));
    const before = reads.length;
    await vi.advanceTimersByTimeAsync(QUIET_RELISTEN_MS + 5_000);
    expect(reads.length).toBe(before);
    hold = null;
    release();
    // It looks again every DOWNLOAD_RETRY_MS.
    await vi.advanceTimersByTimeAsync(DOWNLOAD_RETRY_MS);
    await vi.waitFor(() => expect(reads.length).toBeGreaterThan(before), { timeout: 20_000 });
    x.stop();
  });

  it('a second reading that fails is tried again, also when the listener brings a document before the retry', async () => {
    vi.useFakeTimers();
    const written = Date.UTC(2024, 5, 1);
    for (let i = 0; i < 3; i++) roomDays.set(...peerDay(Date.UTC(2023, 0, 1) + i * 86_400_000, 1, `p${i}`, written + i * 1_000));
    const merged = recordMerges();
    const x = exchange();
    x.start(ROOM.roomId);
    await vi.waitFor(() => expect(watched).toHaveLength(1), { timeout: 20_000 });
    // A day written before the listener's start whose write was still on its way.
    roomDays.set(...peerDay(Date.UTC(2023, 5, 1), 1, 'late', written + 1_500));
    writtenFailures = 1;
    await vi.advanceTimersByTimeAsync(QUIET_RELISTEN_MS);
    await vi.waitFor(() => expect(reads.filter((r) => r.written)).toHaveLength(1));
    watched[0]!.next(snapshot([peerDay(Date.UTC(2024, 5, 2), 1, 'now', written + 600_000)]));
    await vi.waitFor(() => expect(merged.has('now-0')).toBe(true));
    await vi.advanceTimersByTimeAsync(DOWNLOAD_RETRY_MS);
    await vi.waitFor(() => expect(merged.has('late-0')).toBe(true), { timeout: 20_000 });
    x.stop();
  });

  it("a first sync into an empty room of this device alone uploads first and listens past that; with the other device in it the room is listened to whole at once and this device's upload passes through", async () => {
    vi.useFakeTimers();
    readCloud = true;
    const history = Array.from({ length: 900 }, (_, i) => {
      const at = new Date(Date.UTC(2020, 0, 1) + i * 86_400_000 + 9 * 3_600_000).toISOString();
      return { dateKey: at.slice(0, 10).replace(/-/g, ''), entries: [entry(`h${i}`, at)], revokedRequestIds: [], goal: 2000, legacyTotal: 0 };
    });
    bridge.handle('sync_export_changed_days', () => ({ cursor: 'c1', full: true, days: history, removed: [] }));
    const merged = recordMerges();
    const lastWrite = () => Math.max(...[...cloud.docs.values()].map((d) => (d.updatedAt as { toMillis: () => number }).toMillis()));

    // Alone (it just made the room): every day is written (three transactions) before the
    // listener starts, past the last of them.
    const alone = exchange({ ...ROOM, members: ['me'], slots: { desktop: 'me', mobile: '' } }, true);
    alone.start(ROOM.roomId);
    // The provider asks for an upload as listening starts.
    void alone.uploadLocalDays();
    await vi.waitFor(() => expect(watched).toHaveLength(1), { timeout: 20_000 });
    expect(cloud.writes).toHaveLength(900);
    expect(watched[0]!.since).toBe(lastWrite());
    // The other device joined and wrote a day while the upload ran: the second reading merges it.
    roomDays.set(...peerDay(Date.UTC(2019, 5, 1), 1, 'peer', lastWrite() - 2_000));
    await vi.advanceTimersByTimeAsync(QUIET_RELISTEN_MS);
    await vi.waitFor(() => expect(merged.has('peer-0')).toBe(true));
    await vi.waitFor(() => expect(bridge.storeOf('sync_store.json').get('drinkStamp')).toEqual({ roomId: ROOM.roomId, at: lastWrite() }));
    expect(watched).toHaveLength(1);
    alone.stop();

    // With the other device in it (just joined), whose days may be on their way: listened to whole
    // at once; this device's upload comes back through the listener, which then starts again past
    // it, and what was written within the margin before that point is read later.
    cloud.docs.clear();
    cloud.writes.length = 0;
    roomDays.clear();
    watched = [];
    merged.clear();
    const joined = exchange({ ...ROOM, roomId: 'ROOM3456' }, true);
    joined.start('ROOM3456');
    await vi.waitFor(() => expect(watched).toHaveLength(1), { timeout: 20_000 });
    expect(watched[0]!.since).toBe(0);
    void joined.uploadLocalDays();
    await vi.waitFor(() => expect(cloud.writes).toHaveLength(900), { timeout: 20_000 });
    watched[0]!.next(snapshot([...cloud.docs].map(([path, data]) => [path.split('/').pop()!, data])));
    await vi.waitFor(() => expect(watched).toHaveLength(2));
    expect(watched[1]!.since).toBe(lastWrite());
    expect(merged.size).toBe(0);
    roomDays.set(...peerDay(Date.UTC(2019, 5, 1), 1, 'peer', lastWrite() - 2_000));
    await vi.advanceTimersByTimeAsync(QUIET_RELISTEN_MS);
    await vi.waitFor(() => expect(merged.has('peer-0')).toBe(true));
    expect(watched).toHaveLength(2);
    joined.stop();
  });

  it('a listener holding many documents starts again past the newest at once, also while their merge still runs, and reads what was written within the margin before it once the margin is over', async () => {
    vi.useFakeTimers();
    const stamp = Date.UTC(2024, 5, 1);
    bridge.storeOf('sync_store.json').set('drinkStamp', { roomId: ROOM.roomId, at: stamp });
    const merged = new Set<string>();
    let release = (): void => undefined;
    bridge.handle('sync_merge_remote_days', async (args) => {
      for (const d of args.days as Array<{ entries: Array<{ requestId: string }> }>) for (const e of d.entries) merged.add(e.requestId);
      await new Promise<void>((r) => {
        release = r;
      });
      return { changedDays: (args.days as unknown[]).length, addedEntries: 0, revokedEntries: 0, rejectedDays: 0, refusedDays: [], coveredDays: [] };
    });
    const x = exchange();
    x.start(ROOM.roomId);
    await vi.waitFor(() => expect(watched).toHaveLength(1));
    // The other device's day and this device's own upload, written within a few seconds (all
    // within the margin). A merge that takes long (a long history) must not keep them in the
    // listener: every change the database reports costs work in proportion to what it holds.
    const written = stamp + 600_000;
    const own = Array.from({ length: RELISTEN_DOCS * 3 }, (_, i): [string, DocumentData] => {
      const [id, data] = peerDay(Date.UTC(2020, 0, 1) + i * 86_400_000, 1, `o${i}`, written + i * 10);
      return [id, { ...data, writerUid: 'me' }];
    });
    const newest = written + 5_000;
    watched[0]!.next(snapshot([...own, peerDay(Date.UTC(2024, 0, 1), 1, 'p', newest)]));
    await vi.waitFor(() => expect(merged.has('p-0')).toBe(true));
    // It starts again past the newest document (not a margin before it) while the merge runs.
    await vi.waitFor(() => expect(watched).toHaveLength(2));
    expect(watched[1]!.since).toBe(newest);
    // What the new listener brings meanwhile waits for the merge and is not lost; the stamp
    // moves only with what was merged.
    watched[1]!.next(snapshot([peerDay(Date.UTC(2024, 0, 3), 1, 'next', newest + 1_000)]));
    await vi.advanceTimersByTimeAsync(1_000);
    expect(merged.has('next-0')).toBe(false);
    expect(bridge.storeOf('sync_store.json').get('drinkStamp')).toEqual({ roomId: ROOM.roomId, at: stamp });
    release();
    await vi.waitFor(() => expect(merged.has('next-0')).toBe(true));
    release();
    await vi.waitFor(() => expect(bridge.storeOf('sync_store.json').get('drinkStamp')).toEqual({ roomId: ROOM.roomId, at: newest + 1_000 }));
    // A day written just before that point whose write was still on its way is read once the
    // margin is over, and only the margin before that point is read.
    roomDays.set(...peerDay(Date.UTC(2024, 0, 2), 1, 'late', newest - 2_000));
    const before = reads.length;
    await vi.advanceTimersByTimeAsync(QUIET_RELISTEN_MS);
    await vi.waitFor(() => expect(merged.has('late-0')).toBe(true));
    release();
    expect(reads.slice(before).map((r) => r.written)).toEqual([[newest - STAMP_MARGIN_MS, newest]]);
    x.stop();
  });
});

describe('day upload', () => {
  const changed = (cursor: string, full: boolean, days: unknown[]) => ({ cursor, full, days, removed: [] });
  const local = (dateKey: string, ...entries: ReturnType<typeof entry>[]) => ({ dateKey, entries, revokedRequestIds: [], goal: 2000, legacyTotal: 0 });
  const docPath = (key: string) => `rooms/ROOM2345/drink/${key}`;
  // Listening begins with the provider's upload; the first sync's own upload and listener follow.
  const started = async (x: DayExchange) => {
    x.start(ROOM.roomId);
    await x.uploadLocalDays();
    await vi.waitFor(() => expect(watched).toHaveLength(1));
  };

  it('a day the core refuses fails no transaction: the others are written, the day is named, nothing is written again', async () => {
    const mine = entry('m1', '2024-03-02T09:00:00Z');
    // The other device's document of 2 March holds an entry the core will not take.
    cloud.docs.set(docPath('20240302'), {
      entries: [entry('bad', '2024-03-02T08:00:00Z')],
      revokedRequestIds: [],
      goal: 2000,
      legacyTotal: 0,
      writerUid: 'phone',
    });
    bridge.handle('sync_merge_remote_days', (args) => ({
      changedDays: 0,
      addedEntries: 0,
      revokedEntries: 0,
      rejectedDays: 1,
      refusedDays: (args.days as Array<{ dateKey: string }>).map((d) => ({ dateKey: d.dateKey, reason: 'Invalid amount in sync data' })),
      coveredDays: [],
    }));
    bridge.handle('sync_export_changed_days', () => changed('c1', true, [local('20240301', entry('m0', '2024-03-01T09:00:00Z')), local('20240302', mine)]));
    const x = exchange(ROOM, true);
    await started(x);
    expect(retries).toBe(0);
    expect(cloud.writes.sort()).toEqual(['20240301', '20240302']);
    expect((cloud.docs.get(docPath('20240302'))!.entries as Array<{ requestId: string }>).map((e) => e.requestId)).toEqual(['bad', 'm1']);
    expect(emitted).toContainEqual({ refusedDays: ['20240302'] });
    expect([...x.uploadedFingerprints.keys()].sort()).toEqual(['20240301', '20240302']);

    // Run again (a retry, coming online): nothing changed, nothing read back or written.
    bridge.handle('sync_export_changed_days', () => changed('c2', false, []));
    const readings = bridge.callsOf('sync_export_changed_days').length;
    await x.uploadLocalDays();
    await x.uploadLocalDays();
    expect(cloud.writes).toHaveLength(2);
    expect(
      bridge
        .callsOf('sync_export_changed_days')
        .map((c) => c.cursor)
        .slice(readings),
    ).toEqual(['c1', 'c2']);
  });

  it('runs a few transactions at once; one that fails leaves its days waiting for the retry, and what was written stays marked', async () => {
    // One transaction more than run at once: the last one begins only once another has ended.
    const total = (UPLOADS_AT_ONCE + 1) * 400;
    const days = Array.from({ length: total }, (_, i) => {
      const date = new Date(Date.UTC(2020, 0, 1) + i * 86_400_000).toISOString().slice(0, 10);
      return local(date.replace(/-/g, ''), entry(`m${i}`, `${date}T09:00:00Z`));
    });
    bridge.handle('sync_export_changed_days', () => changed('c1', true, days));
    // The second transaction (days 401 to 800) fails, as a dropped connection would fail it.
    const failed = new Set(days.slice(400, 800).map((d) => d.dateKey));
    cloud.fail = (paths) => paths.some((p) => failed.has(p.split('/').pop()!));
    const x = exchange(ROOM, true);
    await x.uploadLocalDays();
    expect(cloud.most).toBe(UPLOADS_AT_ONCE);
    expect(retries).toBe(1);
    expect(cloud.writes.some((k) => failed.has(k))).toBe(false);
    expect(cloud.writes.length).toBeGreaterThanOrEqual(400);
    expect([...x.uploadedFingerprints.keys()].sort()).toEqual([...cloud.writes].sort());

    // The retry writes every day not written yet, once.
    cloud.fail = null;
    bridge.handle('sync_export_changed_days', () => changed('c2', false, []));
    await x.uploadLocalDays();
    expect(cloud.writes).toHaveLength(total);
    expect(new Set(cloud.writes).size).toBe(total);
    expect(x.uploadedFingerprints.size).toBe(total);
  });

  it("a whole history handed over in pages is asked for a page at a time, each in a turn of its own, and the first page's cursor is kept", async () => {
    const days = Array.from({ length: 1_000 }, (_, i) => {
      const date = new Date(Date.UTC(2020, 0, 1) + i * 86_400_000).toISOString().slice(0, 10);
      return local(date.replace(/-/g, ''), entry(`m${i}`, `${date}T09:00:00Z`));
    });
    const PAGE = 300;
    const turns = answerInPages(bridge, days, PAGE);
    const x = exchange(ROOM, true);
    await x.uploadLocalDays();
    expect(bridge.callsOf('sync_export_changed_days')).toEqual([
      { cursor: null },
      { after: days[PAGE - 1]!.dateKey },
      { after: days[2 * PAGE - 1]!.dateKey },
      { after: days[3 * PAGE - 1]!.dateKey },
    ]);
    expect(turns).toEqual([true, true, true, true]);
    expect(new Set(cloud.writes).size).toBe(1_000);

    // The next reading asks for what changed since the first page.
    bridge.handle('sync_export_changed_days', () => changed('c9', false, []));
    await x.uploadLocalDays();
    expect(bridge.callsOf('sync_export_changed_days').at(-1)).toEqual({ cursor: 'c0' });
  });

  it('a merge refused as a whole writes nothing of its chunk and keeps what was uploaded before', async () => {
    bridge.handle('sync_merge_remote_days', () => ({ changedDays: 0, addedEntries: 0, revokedEntries: 0, rejectedDays: 0, refusedDays: [], coveredDays: [] }));
    bridge.handle('sync_export_changed_days', () => changed('c1', true, [local('20240301', entry('m0', '2024-03-01T09:00:00Z'))]));
    const x = exchange(ROOM, true);
    await started(x);
    expect(cloud.writes).toEqual(['20240301']);

    // A drink on 3 March while the other device's document of that day cannot be merged now.
    cloud.docs.set(docPath('20240303'), { entries: [entry('p3', '2024-03-03T08:00:00Z')], writerUid: 'phone' });
    bridge.reject('sync_merge_remote_days', 'Local records have changed. Restart the app and try again.');
    bridge.handle('sync_export_changed_days', () => changed('c2', false, [local('20240303', entry('m3', '2024-03-03T09:00:00Z'))]));
    await x.uploadLocalDays();
    expect(retries).toBe(1);
    expect(cloud.writes).toEqual(['20240301']);
    expect([...x.uploadedFingerprints.keys()]).toEqual(['20240301']);

    // The retry uploads just that day once the merge goes through.
    bridge.handle('sync_merge_remote_days', () => ({
      changedDays: 1,
      addedEntries: 1,
      revokedEntries: 0,
      rejectedDays: 0,
      refusedDays: [],
      coveredDays: ['20240303'],
    }));
    bridge.handle('sync_export_changed_days', () => changed('c3', false, []));
    await x.uploadLocalDays();
    expect(cloud.writes).toEqual(['20240301', '20240303']);
  });

  it('a heavy history is taken in and compared a few thousand drinks at a time, the page getting its turn between', async () => {
    // 300 days of 200 drinks, as the other device's heavy days leave the history after a merge.
    const history = Array.from({ length: 300 }, (_, i) => {
      const date = new Date(Date.UTC(2020, 0, 1) + i * 86_400_000).toISOString().slice(0, 10);
      const drinks = Array.from({ length: 200 }, (_, j) =>
        entry(`h${i}-${j}`, `${date}T${String(6 + Math.floor(j / 12)).padStart(2, '0')}:${String((j % 12) * 5).padStart(2, '0')}:00Z`),
      );
      return local(date.replace(/-/g, ''), ...drinks);
    });
    bridge.handle('sync_export_changed_days', () => changed('c1', true, history));
    // The drinks the day index takes in or builds between two turns of the page.
    let handled = 0;
    let most = 0;
    const apply = LocalDayIndex.prototype.apply;
    const roomDay = LocalDayIndex.prototype.roomDay;
    vi.spyOn(LocalDayIndex.prototype, 'apply').mockImplementation(function (this: LocalDayIndex, days, removed) {
      for (const d of days) handled += d.entries.length;
      return apply.call(this, days, removed);
    });
    vi.spyOn(LocalDayIndex.prototype, 'roomDay').mockImplementation(function (this: LocalDayIndex, date) {
      const day = roomDay.call(this, date);
      handled += day?.entries.length ?? 0;
      return day;
    });
    let done = false;
    const turn = (): void => {
      most = Math.max(most, handled);
      handled = 0;
      if (!done) setTimeout(turn, 0);
    };
    setTimeout(turn, 0);
    const x = exchange(ROOM, true);
    await x.uploadLocalDays();
    done = true;
    most = Math.max(most, handled);
    vi.restoreAllMocks();
    expect(cloud.writes).toHaveLength(300);
    expect(most).toBeGreaterThan(0);
    expect(most).toBeLessThanOrEqual(SLICE_ENTRIES + 200);
  });

  it('one drink in a long history reads, compares and writes one day', async () => {
    const history = Array.from({ length: 3650 }, (_, i) => {
      const at = new Date(Date.UTC(2014, 0, 1) + i * 86_400_000 + 9 * 3_600_000).toISOString();
      return local(at.slice(0, 10).replace(/-/g, ''), entry(`h${i}`, at));
    });
    bridge.handle('sync_export_changed_days', () => changed('c1', true, history));
    const x = exchange(ROOM, true);
    await started(x);
    expect(cloud.writes).toHaveLength(3650);
    cloud.writes.length = 0;

    const last = history[3649]!;
    const more = { ...last, entries: [...last.entries, entry('new', `${last.entries[0]!.timestamp.slice(0, 10)}T10:00:00.000Z`)] };
    bridge.handle('sync_export_changed_days', () => changed('c2', false, [more]));
    const stored = bridge.callsOf('plugin:store|set').length;
    await x.uploadLocalDays();
    expect(cloud.writes).toEqual([last.dateKey]);
    expect(x.uploadedFingerprints.get(last.dateKey)).toBe(`2:h3649,new::2000:0`);
    // Only that day's fingerprint is written to the store (and announced to the windows).
    expect(
      bridge
        .callsOf('plugin:store|set')
        .slice(stored)
        .map((c) => [c.key, c.value]),
    ).toEqual([[`uploadedDay:ROOM2345:${last.dateKey}`, '2:h3649,new::2000:0']]);
  });
});

describe('shared settings', () => {
  const CONFIG = 'config_store.json';
  const remote = (config: unknown, writerUid = 'phone', updatedAt = 2_000) => ({ config, updatedAt, writerUid });

  it('remote settings change only the shared keys; the timer starts over', async () => {
    bridge.seed(CONFIG, 'alert', { gap: '45', gold: '2000', mode: 'fullscreen' });
    bridge.seed(CONFIG, 'general', { isSound: true, theme: 'dark' });
    bridge.seed(CONFIG, 'language', 'de-DE');
    bridge.handle('reset_timer', () => null);
    const x = exchange();
    await x.applyRemoteConfig(ROOM, remote({ gap: '30', weekdays: [1, 2, 3, 4, 5], gold: 'lots', language: 'fr-FR', isSound: false }), 1_000);
    const store = bridge.storeOf(CONFIG);
    expect(Object.fromEntries(store)).toEqual({
      alert: { gap: '30', gold: '2000', mode: 'fullscreen', weekdays: [1, 2, 3, 4, 5] },
      general: { isSound: false, theme: 'dark' },
      language: 'de-DE',
    });
    expect(
      bridge
        .callsOf('plugin:store|set')
        .filter((a) => a.path === CONFIG)
        .map((a) => a.key),
    ).toEqual(['alert', 'general']);
    expect(bridge.names()).toContain('reset_timer');
    expect(bridge.storeOf('sync_store.json').get('configStamp')).toEqual({ roomId: 'ROOM2345', at: 2_000 });
    // The first room snapshot applies without the note; a later one sets it.
    expect(emitted.some((s) => 'configAppliedAt' in s)).toBe(false);
    await x.applyRemoteConfig(ROOM, remote({ gap: '20' }, 'phone', 3_000), 2_000);
    expect(emitted.some((s) => typeof s.configAppliedAt === 'number')).toBe(true);
  });

  it.each([
    ["this device's own write", remote({ gap: '30' }, 'me'), ROOM, true],
    ['an older stamp', remote({ gap: '30' }, 'phone', 500), ROOM, false],
    ['a room with one member', remote({ gap: '30' }), { ...ROOM, members: ['me'] }, false],
    ['no config', remote(null), ROOM, false],
  ])('%s writes no settings', async (_what, r, room, stamp) => {
    bridge.seed(CONFIG, 'alert', { gap: '45' });
    await exchange().applyRemoteConfig(room, r, 1_000);
    expect(bridge.storeOf(CONFIG).get('alert')).toEqual({ gap: '45' });
    expect(bridge.callsOf('plugin:store|set').filter((a) => a.path === CONFIG)).toEqual([]);
    expect(bridge.storeOf('sync_store.json').has('configStamp')).toBe(stamp);
  });

  it('settings changes are uploaded 2 s after the last one, but not the echo of applied remote settings', async () => {
    vi.useFakeTimers();
    bridge.handle('reset_timer', () => null);
    const x = exchange();
    const upload = vi.spyOn(SettingsExchange.prototype, 'uploadConfig').mockResolvedValue();
    x.onStoreChange(path(CONFIG));
    await vi.advanceTimersByTimeAsync(1_500);
    x.onStoreChange(path(CONFIG));
    await vi.advanceTimersByTimeAsync(1_999);
    expect(upload).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(upload).toHaveBeenCalledTimes(1);

    await x.applyRemoteConfig(ROOM, remote({ gap: '30' }), 0);
    x.onStoreChange(path(CONFIG));
    await vi.advanceTimersByTimeAsync(5_000);
    expect(upload).toHaveBeenCalledTimes(1);
  });
});
