// Drink days as paired devices exchange them: dates across time zones, fingerprints, merging a room
// document, remote days and shared settings, and which days a room accepts.
import { describe, expect, it } from 'vitest';
import {
  LocalDayIndex,
  bucketDaysByDate,
  entryDateKey,
  fingerprint,
  mergeDayDocument,
  readSyncDays,
  remoteDay,
  roomDayAccepted,
  sameDocumentContent,
  uploadDate,
  type SyncDay,
  type SyncEntry,
} from './drinkDays';
import { mergeSharedConfig, validRemoteConfig } from './sharedConfig';

const entry = (requestId: string, timestamp: string, amount = 250): SyncEntry => ({ amount, timestamp, requestId, type: 'water', tzOffset: null });
const day = (dateKey: string, entries: SyncEntry[], more: Partial<SyncDay> = {}): SyncDay => ({
  dateKey,
  entries,
  revokedRequestIds: [],
  goal: 0,
  legacyTotal: 0,
  ...more,
});

describe('entry dates', () => {
  it.each([
    ['2024-03-01T23:30:00+00:00', 'Asia/Shanghai', '20240302'],
    ['2024-03-01T23:30:00+00:00', 'UTC', '20240301'],
    ['2024-03-02T01:00:00+08:00', 'America/New_York', '20240301'],
    ['2024-12-31T20:00:00-05:00', 'Asia/Tokyo', '20250101'],
    ['not a time', 'UTC', null],
    ['2024-03-01T10:00:00Z', 'Not/AZone', null],
  ])('%s in %s is %s', (timestamp, zone, key) => {
    expect(entryDateKey(timestamp, zone)).toBe(key);
  });

  it("gives the zone's own date at every minute around midnights and changes of offset, in quarter-hour and half-hour zones too", () => {
    // Days holding a change of offset or an odd offset's midnight, each walked minute by minute
    // (with a few seconds past the minute), against a formatter asked afresh each time.
    const cases: Array<[string, string]> = [
      ['America/New_York', '2024-03-10'],
      ['America/New_York', '2024-11-03'],
      ['Europe/Berlin', '2024-10-27'],
      ['Australia/Lord_Howe', '2024-04-07'],
      ['Asia/Kathmandu', '2024-06-01'],
      ['Pacific/Chatham', '2024-09-29'],
      ['Asia/Kolkata', '2024-01-01'],
    ];
    for (const [zone, date] of cases) {
      const reference = new Intl.DateTimeFormat('en-CA', { timeZone: zone, year: 'numeric', month: '2-digit', day: '2-digit' });
      const from = Date.parse(`${date}T00:00:00Z`) - 86_400_000;
      const wrong: string[] = [];
      for (let ms = from; ms < from + 3 * 86_400_000; ms += 60_000) {
        const at = ms + 17_000;
        const expected = reference.format(new Date(at)).replace(/-/g, '');
        if (entryDateKey(new Date(at).toISOString(), zone) !== expected) wrong.push(new Date(at).toISOString());
      }
      expect(wrong, zone).toEqual([]);
    }
  });

  it('reads an empty zone name as unknown, whichever is asked first: it or the device zone', () => {
    const at = '2024-03-01T10:00:00Z';
    expect(entryDateKey(at)).toMatch(/^\d{8}$/);
    expect(entryDateKey(at, '')).toBeNull();
    expect(entryDateKey(at)).toMatch(/^\d{8}$/);
  });
});

describe('bucketDaysByDate', () => {
  it('files the 23:30 +00:00 drink of a +08:00 room under the next day, with its goal and revoked id', () => {
    const days = [
      day('20240301', [entry('a', '2024-03-01T09:00:00+00:00'), entry('b', '2024-03-01T23:30:00+00:00')], { goal: 1800, revokedRequestIds: ['b', 'x'] }),
    ];
    expect(bucketDaysByDate(days, uploadDate('Asia/Shanghai'))).toEqual([
      day('20240301', [days[0]!.entries[0]!], { goal: 1800, revokedRequestIds: ['x'] }),
      day('20240302', [days[0]!.entries[1]!], { goal: 1800, revokedRequestIds: ['b'] }),
    ]);
  });

  it('counts a request id once, in the first day that has it; unusable dates fall back to the day key', () => {
    const days = [
      day('20240302', [entry('same', '2024-03-02T08:00:00Z'), entry('odd', 'garbage')]),
      day('20240301', [entry('same', '2024-03-01T08:00:00Z')], { revokedRequestIds: ['same'] }),
      day('2024-3-3', [entry('lost', '2024-03-03T08:00:00Z')]),
    ];
    const out = bucketDaysByDate(days, uploadDate('UTC'));
    expect(out.map((d) => [d.dateKey, d.entries.map((e) => e.requestId), d.revokedRequestIds])).toEqual([
      ['20240301', [], ['same']],
      ['20240302', ['same', 'odd'], []],
    ]);
  });

  it('keeps the larger legacy total and drops days with nothing in them', () => {
    const out = bucketDaysByDate(
      [day('20240301', [], { legacyTotal: 300 }), day('20240301', [], { legacyTotal: 500 }), day('20240305', [], { goal: 2000 })],
      uploadDate('UTC'),
    );
    expect(out).toEqual([day('20240301', [], { legacyTotal: 500 })]);
  });
});

describe('fingerprint', () => {
  it('lists the sorted ids, the sorted revoked ids, the goal and the legacy total', () => {
    expect(fingerprint(day('20240301', [entry('b', 't'), entry('a', 't')], { revokedRequestIds: ['c'], goal: 1500 }))).toBe('2:a,b:c:1500:0');
    expect(fingerprint(day('20240301', [], { legacyTotal: 700 }))).toBe('0:::0:700');
  });
});

describe('mergeDayDocument', () => {
  it("keeps the other device's entries and revoked ids, replaces its own in place and appends new ones", () => {
    const theirs = { ...entry('p1', '2024-03-01T08:00:00Z', 300), tzOffset: 480 };
    const mineOld = entry('d1', '2024-03-01T09:00:00Z', 100);
    const remote = { entries: [theirs, mineOld, 'junk'], revokedRequestIds: ['p0'], goal: 2000, legacyTotal: 400, writerUid: 'phone' };
    const mine = entry('d1', '2024-03-01T09:00:00Z', 200);
    const fresh = entry('d2', '2024-03-01T10:00:00Z');
    const out = mergeDayDocument(day('20240301', [mine, fresh], { revokedRequestIds: ['p0', 'd0'], legacyTotal: 100 }), remote, 'me', 'T');
    expect(out).toEqual({ entries: [theirs, mine, fresh], revokedRequestIds: ['p0', 'd0'], goal: 2000, legacyTotal: 400, updatedAt: 'T', writerUid: 'me' });
    expect(mergeDayDocument(day('20240301', [], { goal: 1500 }), null, 'me', 'T').goal).toBe(1500);
  });

  it("leaves out the room's drinks over the bound of one drink or of no drink type, which no device takes", () => {
    const kept = entry('p1', '2024-03-01T08:00:00Z', 100_000);
    const vodka = { ...entry('p4', '2024-03-01T08:00:00Z'), type: 'vodka' };
    const remote = { entries: [kept, entry('p2', '2024-03-01T08:00:00Z', 100_001), entry('p3', '2024-03-01T08:00:00Z', 2 ** 53 - 1), vodka] };
    expect(mergeDayDocument(day('20240301', []), remote, 'me', 'T').entries).toEqual([kept]);
  });
});

describe('remoteDay', () => {
  it.each([
    ["the other device's day", { entries: [entry('a', 't')], writerUid: 'phone', goal: 1500 }, true],
    ['a day without a writer', { entries: [] }, true],
    ["this device's own day", { entries: [entry('a', 't')], writerUid: 'me' }, false],
    ['entries that are not a list', { entries: 'a', writerUid: 'phone' }, false],
    ['no object', null, false],
  ])('%s is taken: %s', (_what, data, taken) => {
    const d = remoteDay('20240301', data, 'me');
    expect(d !== null).toBe(taken);
    if (d) expect(d).toMatchObject({ dateKey: '20240301', revokedRequestIds: [], legacyTotal: 0 });
  });
});

describe('remote shared settings', () => {
  it('take only the values the settings pages allow', () => {
    expect(
      validRemoteConfig({
        gap: '30',
        gold: '9000',
        timeStart: '08:00',
        timeEnd: '25:00',
        weekdays: [],
        quickAmounts: [5, 250],
        isSound: 'yes',
        language: 'fr-FR',
      }),
    ).toEqual({ gap: '30', timeStart: '08:00' });
    expect(validRemoteConfig({ gold: '2000', weekdays: [1, 2, 3, 4, 5], quickAmounts: [100, 250], isSound: false })).toEqual({
      gold: '2000',
      weekdays: [1, 2, 3, 4, 5],
      quickAmounts: [100, 250],
      isSound: false,
    });
  });

  it('change only the shared keys of the stored sections', () => {
    const alert = { gap: '45', gold: '2000', weekdays: [0, 6], mode: 'fullscreen' };
    const general = { isSound: true, theme: 'dark' };
    expect(mergeSharedConfig(alert, general, { gap: '30', weekdays: [1, 2, 3, 4, 5], isSound: true })).toEqual({
      alert: { gap: '30', gold: '2000', weekdays: [1, 2, 3, 4, 5], mode: 'fullscreen' },
    });
    expect(mergeSharedConfig(undefined, undefined, { isSound: false })).toEqual({ general: { isSound: false } });
    expect(mergeSharedConfig(alert, general, { gap: '45', gold: 'x' })).toBeNull();
  });
});

describe('readSyncDays', () => {
  it('reads missing lists as empty and leaves out what no upload can use', () => {
    const e = entry('a', '2024-03-01T08:00:00Z');
    const over = entry('b', '2024-03-01T08:00:00Z', 2 ** 53 - 1);
    const typed = { ...entry('c', '2024-03-01T08:00:00Z'), type: 7 };
    expect(readSyncDays([{ dateKey: '20240301', entries: [e, {}, null, over, typed] }, { entries: [] }, 'junk'])).toEqual([day('20240301', [e])]);
    expect(readSyncDays(null)).toEqual([]);
  });
});

describe('LocalDayIndex', () => {
  // Local days of a +00:00 device in a +08:00 room: late drinks feed the next room date.
  const history = (): SyncDay[] => [
    day('20240301', [entry('a', '2024-03-01T09:00:00+00:00'), entry('b', '2024-03-01T23:30:00+00:00')], { goal: 1800 }),
    day('20240302', [entry('c', '2024-03-02T01:00:00+00:00')], { legacyTotal: 300 }),
    day('20240305', [entry('d', '2024-03-05T10:00:00+00:00')], { revokedRequestIds: ['gone'] }),
  ];
  const zone = 'Asia/Shanghai';
  const whole = (days: SyncDay[]) => new Map(bucketDaysByDate(days, uploadDate(zone)).map((d) => [d.dateKey, d]));

  it('builds each room date as the whole history does, and a change touches only the dates it fed or feeds', () => {
    const index = new LocalDayIndex();
    const days = history();
    expect([...index.reset(zone, days)].sort()).toEqual(['20240301', '20240302', '20240305']);
    for (const [date, expected] of whole(days)) expect(index.roomDay(date)).toEqual(expected);

    // A drink late on 2 March, an undo of the late drink of 1 March, a day removed, a new day.
    const changed = [
      day('20240301', [entry('a', '2024-03-01T09:00:00+00:00')], { goal: 1800, revokedRequestIds: ['b'] }),
      day('20240302', [entry('c', '2024-03-02T01:00:00+00:00'), entry('e', '2024-03-02T22:00:00+00:00')], { legacyTotal: 300 }),
      day('20240310', [entry('f', '2024-03-10T02:00:00+00:00')]),
    ];
    expect([...index.apply(changed, ['20240305'])].sort()).toEqual(['20240301', '20240302', '20240303', '20240305', '20240310']);
    const now = whole([changed[0]!, changed[1]!, changed[2]!]);
    for (const date of ['20240301', '20240302', '20240303', '20240310']) expect(index.roomDay(date)).toEqual(now.get(date));
    expect(index.roomDay('20240305')).toBeNull();
    expect([...index.roomDatesOf(['20240302'])].sort()).toEqual(['20240302', '20240303']);
  });
});

describe('sameDocumentContent', () => {
  const stored = {
    entries: [entry('p', '2024-03-01T08:00:00Z'), entry('a', '2024-03-01T09:00:00Z')],
    revokedRequestIds: ['x'],
    goal: 2000,
    legacyTotal: 0,
    writerUid: 'phone',
    updatedAt: 1,
  };
  it.each([
    [
      'a day the document holds already (another writer, members in another order)',
      day('20240301', [{ ...entry('a', '2024-03-01T09:00:00Z') }], { revokedRequestIds: ['x'] }),
      true,
    ],
    ['a new entry', day('20240301', [entry('b', '2024-03-01T10:00:00Z')]), false],
    ['an entry changed under its id', day('20240301', [entry('a', '2024-03-01T09:00:00Z', 300)]), false],
    ['a new undone id', day('20240301', [], { revokedRequestIds: ['y'] }), false],
    ['another goal', day('20240301', [], { goal: 1500 }), false],
    ['a larger legacy total', day('20240301', [], { legacyTotal: 100 }), false],
  ])('%s: %s', (_what, local, same) => {
    const reordered = { ...stored, entries: stored.entries.map((e) => Object.fromEntries(Object.entries(e).reverse())) };
    expect(sameDocumentContent(mergeDayDocument(local, reordered, 'me', 2), reordered)).toBe(same);
  });

  it('a missing document is never the same', () => {
    expect(sameDocumentContent(mergeDayDocument(day('20240301', []), null, 'me', 2), null)).toBe(false);
  });
});

describe('roomDayAccepted', () => {
  const now = Date.UTC(2026, 11, 15, 12);
  const day = (extra = {}) => ({ entries: [], revokedRequestIds: [], goal: 2000, legacyTotal: 0, ...extra });
  const entries = (n: number) =>
    Array.from({ length: n }, (_, i) => ({ amount: 250, timestamp: '2026-12-15T09:00:00+01:00', requestId: `r${i}`, type: 'water' }));

  it.each([
    ['20000101', day(), true],
    ['20240229', day(), true],
    ['20261216', day(), true],
    ['20261217', day(), false],
    ['19991231', day(), false],
    ['20230229', day(), false],
    ['20261301', day(), false],
    ['2026121', day(), false],
    ['20261214', day({ entries: entries(2000), revokedRequestIds: ['x'.repeat(160)] }), true],
    ['20261214', day({ entries: entries(2001) }), false],
    ['20261214', day({ revokedRequestIds: ['x'.repeat(161)] }), false],
    ['20261214', day({ goal: 2 ** 53 - 1 }), false],
    ['20261214', day({ legacyTotal: -1 }), false],
  ])('%s %#: %s', (key, d, accepted) => {
    expect(roomDayAccepted(key, d, now)).toBe(accepted);
  });
});
