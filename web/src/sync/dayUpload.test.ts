// The way up: when uploads happen, and the transactions that write this device's days into the
// room without losing what the other device wrote there.
import { describe, expect, it, vi } from 'vitest';
vi.mock('firebase/firestore', () => import('./testing/fakeTransactions'));
import { DayUpload } from './dayUpload';
import { LocalDayIndex } from './drinkDays';
import { answerInPages } from './testing/pagedExport';
import type { DayExchange } from './dayExchange';
import { SLICE_ENTRIES, UPLOADS_AT_ONCE } from './exchangeLimits';
import { ROOM, bridge, emitted, retries, exchange, watched, entry, path, withExchangeFixture } from './testing/exchangeFixture';
import { cloud } from './testing/fakeTransactions';

withExchangeFixture();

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
    expect(emitted).toContainEqual({ refusedDays: ['20240302'], refusedReasons: ['Invalid amount in sync data'] });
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
    bridge.reject('sync_merge_remote_days', 'The drink history on this computer has changed. Restart the app and try again.');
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
