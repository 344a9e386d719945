// The way down: merging what the other device wrote, days the core refuses, the first sync and
// the drink listener with its windows and margins.
import type { DocumentData } from 'firebase/firestore';
import { describe, expect, it, vi } from 'vitest';
vi.mock('firebase/firestore', () => import('./testing/fakeTransactions'));
import { writtenPages } from './dayDownload';
import {
  DOWNLOAD_RETRY_MS,
  MERGE_ENTRIES,
  PAGE_DOCS,
  QUIET_RELISTEN_MS,
  RELISTEN_DOCS,
  RELISTEN_ENTRIES,
  STAMP_MARGIN_MS,
  WATCH_FIRST_DOCS,
} from './exchangeLimits';
import {
  ROOM,
  bridge,
  emitted,
  exchange,
  roomDays,
  reads,
  watched,
  snapshot,
  entry,
  recordMerges,
  pagesServed,
  roomReads,
  withExchangeFixture,
} from './testing/exchangeFixture';
import { cloud } from './testing/fakeTransactions';

withExchangeFixture();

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
    expect(emitted).toContainEqual({ refusedDays: ['20240301'], refusedReasons: ['Invalid amount in sync data'] });
    expect(emitted.some((s) => s.status === 'synced' || s.lastSyncedAt)).toBe(false);

    // A merge refused as a whole is tried again a little later with the same documents.
    bridge.reject('sync_merge_remote_days', 'The drink history on this computer has changed. Restart the app and try again.');
    x.onDrinkSnapshot(snapshot([['20240302', { entries: [entry('p2', '2024-03-02T08:00:00Z')], writerUid: 'phone' }]]));
    await vi.waitFor(() => expect(emitted).toContainEqual({ error: 'The drink history on this computer has changed. Restart the app and try again.' }));
    bridge.handle('sync_merge_remote_days', () => ({ changedDays: 1, addedEntries: 1, revokedEntries: 0, rejectedDays: 0 }));
    await vi.waitFor(() => expect(emitted).toContainEqual(expect.objectContaining({ status: 'synced', rejectedDays: 0 })), { timeout: 10_000 });
    expect(emitted).toContainEqual({ refusedDays: [], refusedReasons: [] });
    // The document that fed the refused day is offered again with each merge.
    expect(bridge.callsOf('sync_merge_remote_days').map((c) => (c.days as Array<{ dateKey: string }>).map((d) => d.dateKey))).toEqual([
      ['20240229', '20240301'],
      ['20240229', '20240301', '20240302'],
      ['20240229', '20240301', '20240302'],
    ]);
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
    roomReads.readGate = new Promise((r) => {
      open = r;
    });
    const before = pagesServed;
    await vi.advanceTimersByTimeAsync(QUIET_RELISTEN_MS);
    await vi.waitFor(() => expect(pagesServed).toBe(before + 1));
    watched[0]!.next(snapshot([peerDay(Date.UTC(2024, 5, 2), 1, 'now', written + 600_000)]));
    const first = open;
    roomReads.readGate = new Promise((r) => {
      open = r;
    });
    first();
    // By the time the next page is asked for, the drink is in.
    await vi.waitFor(() => expect(pagesServed).toBe(before + 2));
    expect(merged.has('now-0')).toBe(true);
    roomReads.readGate = null;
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
    roomReads.writtenFailures = 1;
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
    roomReads.readCloud = true;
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
    watched.length = 0;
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
