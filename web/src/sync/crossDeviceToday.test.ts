// The paired device's drinks of today: the records the pages write and read, seeding a room from
// the last figures, and the dates and platforms they are read with.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '../platform/testing/fakeBridge';

type Module = typeof import('./crossDeviceToday');

const TODAY = 'cross_device_today_store.json';
const SYNC = 'sync_store.json';
// 2024-05-02 02:00 UTC: 10:00 on the 2nd in Shanghai, 22:00 on the 1st in New York.
const NOW = Date.parse('2024-05-02T02:00:00Z');

let bridge: FakeBridge;
let m: Module;

// Every test starts with a fresh window: nothing written yet, state initial.
beforeEach(async () => {
  bridge = installFakeBridge();
  vi.resetModules();
  m = await import('./crossDeviceToday');
});
afterEach(() => removeFakeBridge());

const sets = (file: string) => bridge.callsOf('plugin:store|set').filter((c) => c.path === file);

describe('writeCrossDeviceToday', () => {
  it('writes a pair once, again for another amount, and retries after a failed write', async () => {
    expect(await m.writeCrossDeviceToday('20240502', 300)).toBe(true);
    expect(await m.writeCrossDeviceToday('20240502', 300)).toBe(false);
    expect(await m.writeCrossDeviceToday('20240502', 450)).toBe(true);
    expect(sets(TODAY).map((c) => c.value)).toEqual([
      { dateKey: '20240502', remoteAmount: 300 },
      { dateKey: '20240502', remoteAmount: 450 },
    ]);

    bridge.reject('plugin:store|save', 'disk full');
    expect(await m.clearCrossDeviceToday()).toBe(false);
    bridge.handle('plugin:store|save', () => null);
    // Not remembered after the failure, so the same clear is written now; a repeat is not.
    expect(await m.clearCrossDeviceToday()).toBe(true);
    expect(await m.clearCrossDeviceToday()).toBe(false);
    expect(bridge.storeOf(TODAY).get('today')).toEqual({ dateKey: '', remoteAmount: 0 });
    await expect(m.readRemoteTodayAmount('20240502')).resolves.toBe(0);
  });

  it('keeps call order when writes overlap', async () => {
    const all = [m.writeCrossDeviceToday('20240502', 1), m.writeCrossDeviceToday('20240502', 2), m.writeCrossDeviceToday('20240502', 1)];
    expect(await Promise.all(all)).toEqual([true, true, true]);
    expect(bridge.storeOf(TODAY).get('today')).toEqual({ dateKey: '20240502', remoteAmount: 1 });
  });
});

describe('card snapshot', () => {
  const entry = { amount: 300, timestamp: '2024-05-02T08:00:00+08:00', requestId: 'p1' };
  it.each([
    ['absent', undefined, null],
    ['not an object', 'junk', null],
    [
      'entries and devices normalised',
      {
        today: {
          dateKey: '20240502',
          total: '700',
          goal: 'x',
          localAmount: 400,
          remoteAmount: 300,
          entries: [entry, { ...entry, amount: 0 }, { ...entry, requestId: '' }, { ...entry, timestamp: 5 }, 'junk', { ...entry, type: 'tea', tzOffset: 480 }],
        },
        devices: [
          { uid: 'me', isSelf: true, online: 'yes', role: 'tablet', lastSeen: 'soon' },
          { uid: '' },
          { uid: 'ph', role: 'mobile', platform: 'ios', lastSeen: 5 },
        ],
      },
      {
        today: {
          dateKey: '20240502',
          total: 700,
          goal: 0,
          localAmount: 400,
          remoteAmount: 300,
          entries: [
            { ...entry, type: 'water', tzOffset: null },
            { ...entry, type: 'tea', tzOffset: 480 },
          ],
        },
        devices: [
          { uid: 'me', role: null, platform: '', isSelf: true, online: false, lastSeen: 0 },
          { uid: 'ph', role: 'mobile', platform: 'ios', isSelf: false, online: false, lastSeen: 5 },
        ],
      },
    ],
    ['today without a day key, devices not a list', { today: { dateKey: '' }, devices: {} }, { today: null, devices: [] }],
  ])('%s', async (_, stored, expected) => {
    if (stored !== undefined) bridge.seed(SYNC, 'cardSnapshot', stored);
    expect(await m.readCardSnapshot()).toEqual(expected);
  });

  it('writes a changed snapshot only, and the deletion forgets the remembered one', async () => {
    const today = { dateKey: '20240502', total: 1, goal: 0, localAmount: 1, remoteAmount: 0, entries: [] };
    await m.writeCardSnapshot(today, []);
    await m.writeCardSnapshot(today, []);
    await m.deleteCardSnapshot();
    expect(await m.readCardSnapshot()).toBeNull();
    await m.writeCardSnapshot(today, []);
    expect(sets(SYNC).map((c) => (c.value === null ? null : 'snapshot'))).toEqual(['snapshot', null, 'snapshot']);
  });
});

describe('readCrossDeviceRoom', () => {
  const base = { roomId: 'R2345678', inviteCode: 'C2345678', slots: { desktop: 'me', mobile: 7 } };
  it.each([
    [
      'a full room, extra fields dropped',
      { ...base, members: ['me', 5, 'ph'], timezone: 'UTC', primaryUid: 'me' },
      { ...base, members: ['me', 'ph'], timezone: 'UTC', slots: { desktop: 'me', mobile: '' } },
    ],
    ['members not a list, no zone', { ...base, members: 'me' }, { ...base, members: [], timezone: 'Asia/Shanghai', slots: { desktop: 'me', mobile: '' } }],
    ['without slots', { roomId: 'R2345678', inviteCode: 'C', members: ['me'] }, null],
    ['slots not an object', { ...base, slots: 'x' }, null],
    ['an empty room id', { ...base, roomId: '' }, null],
    ['no invite code', { roomId: 'R2345678', slots: {} }, null],
  ])('%s', async (_, stored, expected) => {
    bridge.seed(SYNC, 'room', stored);
    expect(await m.readCrossDeviceRoom()).toEqual(expected);
  });

  it('stores the cross-device form and deletes with null', async () => {
    const room = { roomId: 'R', inviteCode: 'C', members: ['me'], timezone: 'UTC', slots: { desktop: 'me', mobile: '' } };
    await m.writeCrossDeviceRoom({ ...room, primaryUid: 'me' } as typeof room);
    expect(bridge.storeOf(SYNC).get('room')).toEqual(room);
    await m.writeCrossDeviceRoom(null);
    expect(await m.readCrossDeviceRoom()).toBeNull();
  });
});

describe('seedCrossDeviceFromSnapshot', () => {
  const room = { roomId: 'R', inviteCode: 'C', members: ['me', 'ph'], timezone: 'Asia/Shanghai', slots: { desktop: 'me', mobile: 'ph' } };
  const totals = (dateKey: string) => ({ dateKey, total: 500, goal: 2000, localAmount: 200, remoteAmount: 300, entries: [] });
  const devices = [
    { uid: 'me', role: 'desktop', platform: 'linux', isSelf: true, online: false, lastSeen: 0 },
    { uid: 'ph', role: 'mobile', platform: 'android', isSelf: false, online: false, lastSeen: NOW - 60_000 },
    { uid: 'gone', role: 'mobile', platform: 'ios', isSelf: false, online: true, lastSeen: NOW },
  ];

  it.each([
    ['today of the room zone', 'Asia/Shanghai', '20240502', true],
    ['another day: today dropped, devices kept', 'Asia/Shanghai', '20240501', false],
    // New York is still on the 1st at this instant.
    ['the day of a western room', 'America/New_York', '20240501', true],
  ])('%s', async (_, timezone, snapshotDay, kept) => {
    bridge.seed(SYNC, 'room', { ...room, timezone });
    bridge.seed(SYNC, 'cardSnapshot', { today: totals(snapshotDay), devices });
    await m.seedCrossDeviceFromSnapshot({ now: () => NOW });
    const state = m.getCrossDeviceState();
    expect(state.status).toBe('offline');
    expect(state.room?.roomId).toBe('R');
    expect(state.today).toEqual(kept ? totals(snapshotDay) : null);
    // A device no longer in the room is not seeded; online is worked out again.
    expect(state.devices.map((d) => [d.uid, d.online])).toEqual([
      ['me', true],
      ['ph', true],
    ]);
  });

  it('an unknown zone falls back to the local date; no snapshot seeds the room alone; a stand-down meanwhile seeds nothing', async () => {
    bridge.seed(SYNC, 'room', { ...room, timezone: 'Mars/Olympus' });
    bridge.seed(SYNC, 'cardSnapshot', { today: totals(m.localDateKey(NOW)!), devices });
    await m.seedCrossDeviceFromSnapshot({ now: () => NOW });
    expect(m.getCrossDeviceState().today?.dateKey).toBe(m.localDateKey(NOW));

    m.resetCrossDeviceState();
    bridge.seed(SYNC, 'cardSnapshot', null);
    await m.seedCrossDeviceFromSnapshot({ now: () => NOW, stillWanted: () => false });
    expect(m.getCrossDeviceState().room).toBeNull();
    await m.seedCrossDeviceFromSnapshot({ now: () => NOW });
    expect(m.getCrossDeviceState()).toMatchObject({ status: 'offline', today: null, devices: [], room: { roomId: 'R' } });
  });
});

describe('dates and platforms', () => {
  it.each([
    // 23:30 at +00:00 is already the next day in a +08:00 room.
    ['2024-05-01T23:30:00+00:00', 'Asia/Shanghai', '20240502'],
    ['2024-05-01T23:30:00+00:00', 'UTC', '20240501'],
    ['2024-05-02T07:59:59+08:00', 'America/Los_Angeles', '20240501'],
    ['2024-12-31T16:00:00Z', 'Asia/Shanghai', '20250101'],
    ['2024-05-01T12:00:00Z', 'Mars/Olympus', null],
  ])('%s in %s is day %s', (iso, zone, key) => {
    expect(m.dateKeyInTimeZone(Date.parse(iso), zone)).toBe(key);
  });

  it('refuses instants that are not numbers or not dates', () => {
    expect(m.dateKeyInTimeZone(Number.NaN, 'UTC')).toBeNull();
    expect(m.localDateKey(Number.POSITIVE_INFINITY)).toBeNull();
    expect(m.localDateKey(8.64e15 + 1)).toBeNull();
    expect(m.localDateKey(new Date(2024, 4, 2, 23, 59).getTime())).toBe('20240502');
  });

  it.each([
    ['Mozilla/5.0 (Linux; Android 14; Pixel 8)', 'android'],
    ['Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X)', 'ios'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'windows'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', 'macos'],
    ['Mozilla/5.0 (X11; Linux x86_64) QtWebEngine/6.4.2', 'linux'],
    ['curl/8', ''],
    [undefined, ''],
  ])('%s → %s', (ua, platform) => {
    expect(m.platformFromUserAgent(ua ?? '')).toBe(platform);
  });

  it('reads database timestamps as milliseconds', () => {
    expect([m.toMillis(5), m.toMillis({ toMillis: () => 7 }), m.toMillis({ toMillis: () => 'x' }), m.toMillis('5')]).toEqual([5, 7, 0, 0]);
  });
});
