// Days left out for the history's bound: they wait for room and are merged once it is there.
import { describe, expect, it, vi } from 'vitest';
vi.mock('firebase/firestore', () => import('./testing/fakeTransactions'));
import { ROOM, bridge, emitted, exchange, roomDays, watched, snapshot, entry, withExchangeFixture } from './testing/exchangeFixture';

withExchangeFixture();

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
    await vi.waitFor(() => expect(emitted).toContainEqual({ refusedDays: ['20240301'], refusedReasons: ['The drink history has reached its size limit'] }));
    await vi.waitFor(() => expect(store.get('waitingForRoom')).toMatchObject({ roomId: ROOM.roomId, docs: { '20240301': { need: 500, days: ['20240301'] } } }));
    // The next change merges alone, and the stamp moves past the day left out.
    watched[0]!.next(snapshot([['20240302', dayDoc('20240302', T + 2_000)]]));
    await vi.waitFor(() => expect(store.get('drinkStamp')).toEqual({ roomId: ROOM.roomId, at: T + 2_000 }));
    expect(merges()).toEqual([['20240301'], ['20240302']]);
    expect(emitted.at(-1)).toMatchObject({ rejectedDays: 1 });

    // After a restart it is named again from what was kept; its document, brought again by the
    // listener, is not merged again while the core has no room.
    x.stop();
    emitted.length = 0;
    watched.length = 0;
    x = exchange();
    x.start(ROOM.roomId);
    await vi.waitFor(() => expect(emitted).toContainEqual({ refusedDays: ['20240301'], refusedReasons: [] }));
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
    expect(emitted).toContainEqual({ refusedDays: [], refusedReasons: [] });
    expect(store.get('waitingForRoom')).toBeNull();
  });
});
