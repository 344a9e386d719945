// Room codes, the cloud project of a room, database timestamps, and what "sync_store.json" keeps
// for a room.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '../platform/testing/fakeBridge';
import { ROOM_CODE_ALPHABET, configuredProjectCount, isValidRoomCode, newRoomCode, normalizeRoomCode, projectIndexForRoom, toMillis } from './roomCodes';
import * as store from './syncStore';

describe('room codes', () => {
  it.each([
    ['abcd-efgh', 'ABCDEFGH', true],
    [' ab cd ef gh ', 'ABCDEFGH', true],
    ['ABCDEFGI', 'ABCDEFGI', false], // I is not in the alphabet
    ['ABCDEFG0', 'ABCDEFG0', false], // nor 0
    ['ABCDEFG', 'ABCDEFG', false],
    ['ABCDEFGHJ', 'ABCDEFGHJ', false],
    ['äbcd-éfgh', 'BCDFGH', false],
    ['', '', false],
  ])('%j normalizes to %j (valid: %s)', (text, normalized, valid) => {
    expect(normalizeRoomCode(text)).toBe(normalized);
    expect(isValidRoomCode(text)).toBe(valid);
  });

  it('makes 10,000 codes of 8 alphabet characters', () => {
    for (let i = 0; i < 10_000; i++) {
      const code = newRoomCode();
      expect(code).toHaveLength(8);
      expect(isValidRoomCode(code)).toBe(true);
      for (const c of code) expect(ROOM_CODE_ALPHABET).toContain(c);
    }
  });

  it('draws bytes of the uneven tail again instead of favouring the first characters', () => {
    // 240..255 would map to the first 16 characters; they must be skipped.
    const feeds = [Uint8Array.from([240, 255, 0, 29, 30, 59, 241, 1, 2, 3, 4, 5, 250, 250, 250, 250])];
    const code = newRoomCode((bytes) => {
      bytes.set((feeds.shift() ?? new Uint8Array(bytes.length)).subarray(0, bytes.length));
      return bytes;
    });
    expect(code).toBe('A9A9BCDE');
  });

  it('has no weak fallback when the secure source is missing', () => {
    const crypto = globalThis.crypto;
    Object.defineProperty(globalThis, 'crypto', { value: undefined, configurable: true });
    try {
      expect(() => newRoomCode()).toThrow('NO_SECURE_RANDOM');
    } finally {
      Object.defineProperty(globalThis, 'crypto', { value: crypto, configurable: true });
    }
  });
});

describe('cloud projects', () => {
  const slots = (configured: number[]) => (slot: number) =>
    configured.includes(slot) ? { apiKey: 'k', authDomain: '', projectId: `p${slot}`, appId: 'a' } : { apiKey: '', authDomain: '', projectId: '', appId: '' };

  it('counts slot 0 always and stops at the first gap', () => {
    expect(configuredProjectCount(slots([]))).toBe(1);
    expect(configuredProjectCount(slots([0, 1, 3]))).toBe(2);
    expect(configuredProjectCount(slots([0, 1, 2, 3]))).toBe(4);
  });

  it('assigns a room to a project by its id', () => {
    for (const id of ['A', 'B', 'ROOM2345', 'ZZZZZZZZ']) expect(projectIndexForRoom(id, 1)).toBe(0);
    expect(projectIndexForRoom('A', 2)).toBe(1);
    expect(projectIndexForRoom('B', 2)).toBe(0);
    expect(projectIndexForRoom('A', 0)).toBe(0);
    // The hash wraps at 2^32 like the phone app's: a long id stays in range.
    const long = 'Z'.repeat(64);
    expect(projectIndexForRoom(long, 3)).toBeGreaterThanOrEqual(0);
    expect(projectIndexForRoom(long, 3)).toBeLessThan(3);
  });

  it('reads database timestamps as milliseconds', () => {
    expect(toMillis(1234)).toBe(1234);
    expect(toMillis(Number.NaN)).toBe(0);
    expect(toMillis({ toMillis: () => 99 })).toBe(99);
    expect(toMillis({ toMillis: () => 'x' })).toBe(0);
    expect(toMillis('2024-01-01')).toBe(0);
    expect(toMillis(null)).toBe(0);
  });
});

describe('sync_store.json', () => {
  const FILE = 'sync_store.json';
  let bridge: FakeBridge;
  beforeEach(() => {
    bridge = installFakeBridge();
  });
  afterEach(() => removeFakeBridge());

  const room = { roomId: 'ROOM2345', inviteCode: 'CODE2345', members: ['me', 7], primaryUid: 'me', primaryEpoch: 3, timezone: 'UTC', slots: { desktop: 'me' } };

  it('keeps the room in its parsed form and counts a room without id as none', async () => {
    bridge.seed(FILE, 'room', room);
    expect(await store.loadRoom()).toEqual({ ...room, members: ['me'], marketingOptIn: false, slots: { desktop: 'me', mobile: '' } });
    for (const bad of [{ ...room, roomId: '' }, { ...room, roomId: undefined }, 'junk']) {
      bridge.seed(FILE, 'room', bad);
      expect(await store.loadRoom()).toBeNull();
    }
    await store.saveRoom(null);
    expect(await store.loadRoom()).toBeNull();
  });

  it('answers uploaded days, the pending join and the settings stamp only for their room', async () => {
    // A file written before holds every day in one value; a day written since wins over it.
    bridge.seed(FILE, 'uploadedDays', { roomId: 'R1', days: { 20240430: '1:o::0:0', 20240501: '1:old::0:0' } });
    await store.saveUploadedDays('R1', new Map([['20240501', '1:a::0:0']]));
    await store.saveUploadedDays('R2', new Map([['20240502', '1:b::0:0']]));
    expect(new Map(await store.loadUploadedDays('R1'))).toEqual(
      new Map([
        ['20240430', '1:o::0:0'],
        ['20240501', '1:a::0:0'],
      ]),
    );
    expect([...(await store.loadUploadedDays('R2'))]).toEqual([['20240502', '1:b::0:0']]);
    expect((await store.loadUploadedDays('R3')).size).toBe(0);
    await store.clearUploadedDays();
    expect((await store.loadUploadedDays('R1')).size).toBe(0);
    expect([...bridge.storeOf(FILE).keys()].filter((k) => k.startsWith('uploaded'))).toEqual([]);

    await store.setPendingJoin('R1');
    expect(await store.hasPendingJoin('R1')).toBe(true);
    expect(await store.hasPendingJoin('R2')).toBe(false);
    await store.setPendingJoin('');
    expect(await store.hasPendingJoin('R1')).toBe(false);

    await store.saveConfigStamp('R1', 500);
    await store.saveConfigStamp('R1', 0); // no stamp: left as it was
    expect(await store.loadConfigStamp('R1')).toBe(500);
    expect(await store.loadConfigStamp('R2')).toBe(0);
  });

  it('a failing store answers as if empty', async () => {
    bridge.reject('plugin:store|get', 'disk gone');
    expect(await store.loadRoom()).toBeNull();
    expect(await store.hasPendingJoin('R1')).toBe(false);
    expect(await store.loadConfigStamp('R1')).toBe(0);
  });
});
