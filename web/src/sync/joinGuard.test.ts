// The sync card's rules: the wrong-code block and its countdown, failure texts and the time limit,
// and the device lines and settings rows it shows.
import { describe, expect, it } from 'vitest';
import { configRows, deviceStateText } from './SyncCard';
import type { SyncDevice } from './firebaseSyncProvider';
import { afterFailure, failureKey, NO_BLOCK, secondsLeft, withTimeLimit } from './joinGuard';

const t = (key: string, vars?: Record<string, string | number>) => (vars ? `${key}${JSON.stringify(vars)}` : key);

describe('wrong-code block', () => {
  const run = (messages: string[], now = 1_000) => messages.reduce((s, m) => afterFailure(s, m, now), NO_BLOCK);

  it.each([
    [['ROOM_NOT_FOUND', 'ROOM_NOT_FOUND'], 2, false],
    [['ROOM_NOT_FOUND', 'ROOM_NOT_FOUND', 'ROOM_NOT_FOUND'], 0, true],
    // A time-out or an unreachable network in between keeps the count ...
    [['ROOM_NOT_FOUND', 'TIMEOUT', 'ROOM_NOT_FOUND'], 2, false],
    [['ROOM_NOT_FOUND', 'TIMEOUT', 'ROOM_NOT_FOUND', 'ROOM_NOT_FOUND'], 0, true],
    [['ROOM_NOT_FOUND', 'NETWORK_UNAVAILABLE', 'ROOM_NOT_FOUND', 'ROOM_NOT_FOUND'], 0, true],
    // ... any other failure starts it again.
    [['ROOM_NOT_FOUND', 'ROOM_NOT_FOUND', 'ROOM_FULL', 'ROOM_NOT_FOUND'], 1, false],
  ])('%j leaves count %d, blocked %s', (messages, count, blocked) => {
    const s = run(messages);
    expect(s.count).toBe(count);
    expect(s.blockedUntil > 0).toBe(blocked);
  });

  it('counts down 60 seconds', () => {
    const s = run(['ROOM_NOT_FOUND', 'ROOM_NOT_FOUND', 'ROOM_NOT_FOUND'], 10_000);
    expect(s.blockedUntil).toBe(70_000);
    expect(secondsLeft(s, 10_000)).toBe(60);
    expect(secondsLeft(s, 10_001)).toBe(60);
    expect(secondsLeft(s, 69_001)).toBe(1);
    expect(secondsLeft(s, 70_000)).toBe(0);
    expect(secondsLeft(NO_BLOCK, 70_000)).toBe(0);
  });
});

describe('failure texts', () => {
  it.each([
    ['REMOVED_BY_PEER', '', 'sync.error.removedByPeer'],
    ['INVALID_CODE', '', 'sync.error.invalidCode'],
    ['ROOM_NOT_FOUND', '', 'sync.error.roomNotFound'],
    ['ROOM_FULL', '', 'sync.error.roomFullOnePhone'],
    ['SAME_ACCOUNT', '', 'sync.error.sameAccount'],
    ['FIREBASE_NOT_CONFIGURED', '', 'sync.error.notConfigured'],
    ['TIMEOUT', '', 'sync.error.timeout'],
    ['NETWORK_UNAVAILABLE', '', 'sync.error.timeout'],
    ['RULES_OUTDATED', '', 'sync.error.rulesOutdated'],
    ['Missing or insufficient permissions.', 'permission-denied', 'sync.error.rulesOutdated'],
    ['Firebase: Error (auth/admin-restricted-operation).', 'auth/admin-restricted-operation', 'sync.error.authUnavailable'],
    ['boom', '', 'sync.error.generic'],
  ])('%s (%s) shows %s', (message, code, key) => expect(failureKey(message, code)).toBe(key));

  it('an action that hangs fails with TIMEOUT at the limit', async () => {
    await expect(withTimeLimit(new Promise(() => undefined), 20)).rejects.toThrow('TIMEOUT');
    await expect(withTimeLimit(Promise.resolve(5), 20)).resolves.toBe(5);
  });
});

describe('device lines and settings rows', () => {
  const now = 10_000_000;
  const other = (over: Partial<SyncDevice>): SyncDevice => ({
    uid: 'p',
    role: 'mobile',
    platform: 'ios',
    isSelf: false,
    isPrimary: false,
    available: true,
    reason: 'active',
    lastSeen: now - 1000,
    ...over,
  });

  it.each([
    [other({}), 'sync.deviceActive'],
    [other({ lastSeen: now - 2_700_000 }), 'sync.deviceActive'],
    [other({ lastSeen: now - 2_700_001 }), 'sync.deviceOffline'],
    [other({ lastSeen: 0 }), 'sync.deviceOffline'],
    [other({ available: false, reason: 'locked' }), 'sync.deviceLocked'],
    [other({ available: false, reason: 'unreachable' }), 'sync.deviceOffline'],
    [other({ isSelf: true, lastSeen: 0 }), 'sync.deviceActive'],
    [other({ isSelf: true, reason: 'manual_pause' }), 'sync.devicePaused'],
  ])('%j reads %s', (device, key) => expect(deviceStateText(device, now, t)).toBe(key));

  it('lists the settings a join takes over in their order', () => {
    const rows = configRows({ isSound: false, quickAmounts: [100, 250], timeEnd: '22:00', weekdays: [0, 1], gold: '2000', gap: '45' }, t, 'en-US');
    expect(rows).toEqual([
      ['sync.config.gap', 'sync.config.minutes{"value":"45"}'],
      ['sync.config.gold', '2,000 ml'],
      ['sync.config.weekdays', 'Sun Mon'],
      ['sync.config.timeRange', '—–10:00 PM'],
      ['sync.config.quickAmounts', '100 / 250 ml'],
      ['sync.config.sound', 'sync.config.off'],
    ]);
  });
});
