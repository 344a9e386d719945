// Members' presence in a room: reading it, its freshness, which device reminds, the server clock
// estimate and the device list.
import { describe, expect, it } from 'vitest';
import {
  PRESENCE_ONLINE_MS,
  TAKEOVER_DURATION_MS,
  buildDevices,
  choosePrimary,
  estimateClockOffset,
  isPresenceFresh,
  parsePresence,
  type ParsedPresence,
} from './presence';

const NOW = 1_800_000_000_000;
const stamp = (ms: number) => ({ toMillis: () => ms });

function presence(uid: string, role: 'desktop' | 'mobile', over: Partial<ParsedPresence> = {}): ParsedPresence {
  return { uid, role, platform: '', available: true, reason: 'active', lastSeen: NOW - 1_000, nextReminderAt: null, primaryUntil: null, ...over };
}

describe('parsePresence', () => {
  it('reads a written presence, with the end of its takeover', () => {
    const p = parsePresence('u1', {
      role: 'mobile',
      platform: 'ios',
      available: true,
      reason: 'suppressed',
      lastSeen: stamp(NOW),
      nextReminderAt: NOW + 60_000,
      takeoverStartedAt: stamp(NOW - 1_000),
    });
    expect(p).toEqual({
      uid: 'u1',
      role: 'mobile',
      platform: 'ios',
      available: true,
      reason: 'suppressed',
      lastSeen: NOW,
      nextReminderAt: NOW + 60_000,
      primaryUntil: NOW - 1_000 + TAKEOVER_DURATION_MS,
    });
  });

  it.each([
    ['an unknown role', { role: 'tablet', lastSeen: stamp(NOW) }],
    ['a server time not stamped yet', { role: 'desktop', lastSeen: null }],
    ['no data', null],
  ])('gives nothing for %s', (_what, data) => {
    expect(parsePresence('u1', data)).toBeNull();
  });

  it('reads doubtful fields conservatively', () => {
    const p = parsePresence('u1', { role: 'desktop', lastSeen: NOW, available: 'yes', reason: 'sleeping', nextReminderAt: '5', takeoverStartedAt: null });
    expect(p).toMatchObject({ platform: '', available: false, reason: 'active', nextReminderAt: null, primaryUntil: null });
  });
});

describe('isPresenceFresh', () => {
  it.each([
    ['written a second ago', NOW - 1_000, true],
    ['exactly 45 minutes old', NOW - PRESENCE_ONLINE_MS, true],
    ['older than 45 minutes', NOW - PRESENCE_ONLINE_MS - 1, false],
    ['60 seconds ahead', NOW + 60_000, true],
    ['more than 60 seconds ahead', NOW + 60_001, false],
  ])('a presence %s: %s', (_what, lastSeen, fresh) => {
    expect(isPresenceFresh(presence('d', 'desktop', { lastSeen }), NOW)).toBe(fresh);
  });
});

describe('choosePrimary', () => {
  const room = { members: ['d', 'm'], primaryUid: 'd' };
  const stale = NOW - PRESENCE_ONLINE_MS - 1;
  const cases: Array<[string, ParsedPresence[], string, string | null]> = [
    ['two fresh, available devices: the desktop', [presence('d', 'desktop'), presence('m', 'mobile')], 'm', 'd'],
    [
      'a locked desktop and a fresh phone: the phone, though it says it is unavailable',
      [presence('d', 'desktop', { available: false, reason: 'locked' }), presence('m', 'mobile', { available: false, reason: 'manual_pause' })],
      'd',
      'm',
    ],
    ['both stale: the room keeps its primary', [presence('d', 'desktop', { lastSeen: stale }), presence('m', 'mobile', { lastSeen: stale })], 'm', 'm'],
    ['a stale desktop: the fresh phone', [presence('d', 'desktop', { lastSeen: stale }), presence('m', 'mobile')], 'd', 'm'],
    ['a desktop stamped more than a minute ahead counts as stale', [presence('d', 'desktop', { lastSeen: NOW + 61_000 }), presence('m', 'mobile')], 'd', 'm'],
    ['a phone takeover over an available desktop', [presence('d', 'desktop'), presence('m', 'mobile', { primaryUntil: NOW + 1_000 })], 'd', 'm'],
    [
      'a phone takeover that ends with the desktop one wins',
      [presence('d', 'desktop', { primaryUntil: NOW + 5_000 }), presence('m', 'mobile', { primaryUntil: NOW + 5_000 })],
      'd',
      'm',
    ],
    [
      'a phone takeover that ends earlier loses to an available desktop takeover',
      [presence('d', 'desktop', { primaryUntil: NOW + 5_000 }), presence('m', 'mobile', { primaryUntil: NOW + 4_999 })],
      'm',
      'd',
    ],
    [
      "an unavailable phone's takeover does not count",
      [presence('d', 'desktop'), presence('m', 'mobile', { available: false, primaryUntil: NOW + 1_000 })],
      'm',
      'd',
    ],
    [
      'a desktop takeover of a locked desktop does not count',
      [presence('d', 'desktop', { available: false, primaryUntil: NOW + 1_000 }), presence('m', 'mobile')],
      'd',
      'm',
    ],
    ['a takeover that has ended no longer counts', [presence('d', 'desktop'), presence('m', 'mobile', { primaryUntil: NOW })], 'm', 'd'],
    ['a presence of a non-member is not considered', [presence('x', 'desktop'), presence('m', 'mobile')], 'd', 'm'],
    ["no presences: the room's primary", [], 'm', 'm'],
    ['no presences and no primary: nothing', [], '', null],
  ];
  it.each(cases)('%s', (_what, presences, current, expected) => {
    expect(choosePrimary({ ...room, primaryUid: current }, presences, NOW)).toBe(expected);
  });
});

describe('estimateClockOffset', () => {
  it('takes the median offset of the faster half of the samples', () => {
    const samples = [
      { latency: 10, offset: 100 },
      { latency: 20, offset: 300 },
      { latency: 30, offset: 200 },
      { latency: 400, offset: 5_000 },
    ];
    expect(estimateClockOffset(samples)).toBe(200);
  });

  it.each([
    ['no samples', [], 0],
    ['one sample', [{ latency: 5, offset: -700 }], -700],
    [
      'an odd count: the middle of the fastest',
      [
        { latency: 1, offset: 30 },
        { latency: 2, offset: 10 },
        { latency: 3, offset: 20 },
        { latency: 9, offset: 999 },
        { latency: 8, offset: 998 },
      ],
      20,
    ],
    [
      'a half rounds up',
      [
        { latency: 1, offset: 1 },
        { latency: 2, offset: 2 },
        { latency: 9, offset: 90 },
        { latency: 9, offset: 90 },
      ],
      2,
    ],
    [
      'a negative half rounds up too',
      [
        { latency: 1, offset: -1 },
        { latency: 2, offset: -2 },
        { latency: 9, offset: 90 },
        { latency: 9, offset: 90 },
      ],
      -1,
    ],
    [
      'samples beyond 12 hours, unfinite or with a negative latency are dropped',
      [
        { latency: 1, offset: 43_200_001 },
        { latency: 1, offset: Number.NaN },
        { latency: -1, offset: 50 },
        { latency: 7, offset: 42 },
      ],
      42,
    ],
  ])('%s', (_what, samples, expected) => {
    expect(estimateClockOffset(samples)).toBe(expected);
  });
});

describe('buildDevices', () => {
  it('lists the members in order, filling gaps from the slots and from this device', () => {
    const room = { members: ['me', 'phone', 'gone'], primaryUid: 'phone', slots: { desktop: 'me', mobile: 'phone' } };
    const devices = buildDevices(room, [presence('phone', 'mobile', { platform: 'ios', available: false, reason: 'locked', lastSeen: NOW })], {
      uid: 'me',
      role: 'desktop',
      platform: 'linux',
    });
    expect(devices).toEqual([
      { uid: 'me', role: 'desktop', platform: 'linux', isSelf: true, isPrimary: false, available: true, reason: 'active', lastSeen: 0 },
      { uid: 'phone', role: 'mobile', platform: 'ios', isSelf: false, isPrimary: true, available: false, reason: 'locked', lastSeen: NOW },
      { uid: 'gone', role: null, platform: '', isSelf: false, isPrimary: false, available: false, reason: 'unreachable', lastSeen: 0 },
    ]);
  });
});
