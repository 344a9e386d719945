// The pages' drink model: drink types and amounts, day keys across clock changes, the stored day
// record as views read it, and merging a paired device's drinks into a day.
process.env.TZ = 'Europe/Berlin';

import { describe, expect, it } from 'vitest';
import { lastNDays, mergeDayEntries, mergeRemoteIntoDay, normalizeDayRecord, normalizeDrinkType, revokedIdsOf, todayKey, toNonNegativeNumber } from './model';

describe('drink types and numbers', () => {
  it.each([
    ['Water', 'water'],
    [3, 'water'],
    [undefined, 'water'],
    ['bubble_tea', 'bubble_tea'],
    ['soy_milk', 'soy_milk'],
  ])('normalizeDrinkType(%j) is %s', (value, type) => {
    expect(normalizeDrinkType(value)).toBe(type);
  });

  it.each([
    [250, 250],
    ['250', 250],
    [null, 0],
    ['', 0],
    [undefined, 7],
    ['abc', 7],
    [-1, 7],
    [Number.POSITIVE_INFINITY, 7],
  ])('toNonNegativeNumber(%j, 7) is %d', (value, expected) => {
    expect(toNonNegativeNumber(value, 7)).toBe(expected);
  });
});

describe('day keys', () => {
  it('writes the local date with two-digit month and day', () => {
    expect(todayKey(new Date(2024, 0, 5, 23, 59))).toBe('20240105');
  });

  it('lastNDays ends at the end date and falls on local midnights across a clock change', () => {
    const days = lastNDays(7, new Date(2024, 2, 31, 15, 0)); // Berlin moves to summer time on 31 March
    expect(days.map((d) => todayKey(d))).toEqual(['20240325', '20240326', '20240327', '20240328', '20240329', '20240330', '20240331']);
    for (const d of days) expect([d.getHours(), d.getMinutes()]).toEqual([0, 0]);
  });
});

describe('normalizeDayRecord', () => {
  it.each([
    ['legacy number', 750, 1500, {}, { total: 750, goal: 1500, entries: [] }],
    ['missing day', undefined, 1500, {}, { total: 0, goal: 1500, entries: [] }],
    ['stored goal wins', { total: 100, goal: 2000 }, 1500, {}, { total: 100, goal: 2000, entries: [] }],
    ['configured goal preferred', { total: 100, goal: 2000 }, 1500, { preferFallbackGoal: true }, { total: 100, goal: 1500, entries: [] }],
    ['no configured goal to prefer', { total: 100, goal: 2000 }, 0, { preferFallbackGoal: true }, { total: 100, goal: 2000, entries: [] }],
    ['negative and junk figures', { total: -5, goal: 'x' }, -3, {}, { total: 0, goal: 0, entries: [] }],
  ])('%s', (_name, value, fallback, options, expected) => {
    expect(normalizeDayRecord(value, fallback, options)).toEqual({ schemaVersion: 1, ...expected });
  });

  it('keeps only usable entries, in stored order, without the stored extras', () => {
    const record = normalizeDayRecord(
      {
        total: 900,
        goal: 1500,
        legacyTotal: 100,
        revokedRequestIds: ['manual:x'],
        entries: [
          { amount: 0, timestamp: '2024-05-01T08:00:00+02:00' },
          { amount: -10, timestamp: '2024-05-01T08:00:00+02:00' },
          { amount: 'lots', timestamp: '2024-05-01T08:00:00+02:00' },
          { amount: 100 },
          { amount: '250', timestamp: '2024-05-01T09:00:00+02:00', type: 'lemonade', requestId: 7 },
          { amount: 300, timestamp: '2024-05-01T10:00:00+02:00', type: 'tea', requestId: 'manual:a', tzOffset: 120, remote: 'yes' },
          { amount: 350, timestamp: 'bad', type: 'soup', requestId: 'sync:b', remote: true },
        ],
      },
      1500,
    );
    expect(record.entries).toEqual([
      { amount: 250, timestamp: '2024-05-01T09:00:00+02:00', type: 'water' },
      { amount: 300, timestamp: '2024-05-01T10:00:00+02:00', type: 'tea', requestId: 'manual:a' },
      { amount: 350, timestamp: 'bad', type: 'soup', requestId: 'sync:b', remote: true },
    ]);
    expect(Object.keys(record).sort()).toEqual(['entries', 'goal', 'schemaVersion', 'total']);
  });

  it('revokedIdsOf keeps the texts of the stored list only', () => {
    expect(revokedIdsOf(750)).toEqual([]);
    expect(revokedIdsOf(null)).toEqual([]);
    expect(revokedIdsOf({ revokedRequestIds: 'manual:a' })).toEqual([]);
    expect(revokedIdsOf({ revokedRequestIds: [1, 'manual:a', null, 'sync:b'] })).toEqual(['manual:a', 'sync:b']);
  });
});

describe('merging a paired device into a day', () => {
  const at = (hh: string) => `2024-05-01T${hh}:00+02:00`;

  it('mergeRemoteIntoDay adds unseen, unrevoked remote drinks and sorts by instant', () => {
    const local = normalizeDayRecord(
      {
        total: 500,
        entries: [
          { amount: 300, timestamp: at('10:00'), requestId: 'shared' },
          { amount: 200, timestamp: at('08:00'), requestId: 'gone' },
        ],
      },
      1500,
    );
    const merged = mergeRemoteIntoDay(
      local,
      [
        { requestId: 'new', amount: 200, timestamp: at('09:00'), type: 'coffee' },
        { requestId: 'shared', amount: 300, timestamp: at('10:00') },
        { requestId: 'revoked-remote', amount: 400, timestamp: at('11:00') },
      ],
      ['gone', 'revoked-remote'],
    );
    expect(merged.total).toBe(700); // a revoked local entry does not lower the stored total
    expect(merged.remoteAmount).toBe(200);
    expect(merged.entries).toEqual([
      { requestId: 'new', amount: 200, timestamp: at('09:00'), type: 'coffee', remote: true },
      { requestId: 'shared', amount: 300, timestamp: at('10:00'), type: 'water' },
    ]);
  });

  it('mergeDayEntries counts a shared id once as local and a revoked id on neither side', () => {
    const result = mergeDayEntries(
      [
        { requestId: 'a', amount: 100 },
        { requestId: 'b', amount: 200 },
        { requestId: 'a', amount: 150 },
      ],
      0,
      ['b'],
      {
        entries: [
          { requestId: 'a', amount: 999 },
          { requestId: 'c', amount: 300 },
          { requestId: 'd', amount: 50 },
        ],
        revokedRequestIds: ['d'],
        goal: 2000,
      },
    );
    expect(result).toEqual({
      total: 450,
      localAmount: 150,
      remoteAmount: 300,
      goal: 2000,
      remoteEntries: [{ requestId: 'c', amount: 300 }],
    });
    expect(mergeDayEntries([], 1500, [], null).goal).toBe(1500);
  });
});
