// The join's preview of this device's own history, counted without the room (its read fails
// here and counts nothing).
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '../platform/testing/fakeBridge';
import { RoomMembership } from './roomMembership';
import { answerInPages } from './testing/pagedExport';
import type { RoomRecord } from './syncStore';

describe('merge preview of the local history', () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    bridge = installFakeBridge();
  });
  afterEach(() => removeFakeBridge());

  const membership = () =>
    new RoomMembership({
      clock: {} as never,
      getDb: () => {
        throw new Error('no database here');
      },
      uid: () => 'me',
    });
  const room = { roomId: 'ROOM2345' } as RoomRecord;

  it('counts a long history handed over a page at a time, each page asked for in a turn of its own', async () => {
    // 1,030 days holding 1, 2 or 3 drinks in turn: 2,059 drinks.
    const days = Array.from({ length: 1_030 }, (_, i) => ({
      dateKey: new Date(Date.UTC(2000, 0, 1) + i * 86_400_000).toISOString().slice(0, 10).replace(/-/g, ''),
      entries: Array.from({ length: (i % 3) + 1 }, (_, j) => ({ requestId: `r${i}-${j}`, amount: 250, timestamp: '', type: 'water' })),
    }));
    const PAGE = 500;
    const turns = answerInPages(bridge, days, PAGE);
    const preview = await membership().readMergePreview(room, {});
    expect(preview).toMatchObject({ remoteDays: 0, remoteEntries: 0, localDays: 1_030, localEntries: 2_059 });
    expect(bridge.callsOf('sync_export_changed_days')).toEqual([{ cursor: null }, { after: days[PAGE - 1]!.dateKey }, { after: days[2 * PAGE - 1]!.dateKey }]);
    expect(turns).toEqual([true, true, true]);
    // The whole history in one answer is never asked for.
    expect(bridge.callsOf('sync_export_local_days')).toEqual([]);
  });

  it('counts nothing of this device when its history cannot be read', async () => {
    bridge.reject('sync_export_changed_days', 'Storage unavailable.');
    expect(await membership().readMergePreview(room, {})).toMatchObject({ localDays: 0, localEntries: 0 });
  });
});
