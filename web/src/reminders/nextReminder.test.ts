// When the next reminder comes: clock times, active hours, the estimate of the next reminder and
// whether reminders are paused now.
import { describe, expect, it } from 'vitest';
import { describeNextReminder, estimateNextReminder, inClockRange, isPausedNow, parseClockMinutes, type ReminderSchedule } from './nextReminder';

const base: ReminderSchedule = {
  gap: 60,
  weekdays: undefined,
  timeStart: '09:00',
  timeEnd: '18:00',
  quietEnabled: false,
  quietStart: '22:00',
  quietEnd: '08:00',
  isPaused: false,
  goal: 2000,
  todayTotal: 0,
};

// 2026-12-11 is a Friday, 2026-12-13 a Sunday (local time).
const at = (day: number, h: number, m: number) => new Date(2026, 11, day, h, m, 0, 0);

describe('parseClockMinutes', () => {
  it.each([
    ['09:30', 570],
    ['7', 420],
    ['abc', 540],
    ['', 540],
    [null, 540],
    ['25:70', 23 * 60 + 59],
    [' +8:5x', 485],
    ['-3:10', 10],
    ['12:', 720],
    ['8:abc', 480],
  ])('%s → %i', (text, minutes) => {
    expect(parseClockMinutes(text)).toBe(minutes);
  });
});

describe('inClockRange', () => {
  it.each([
    [600, 540, 1080, true],
    [1080, 540, 1080, true],
    [1081, 540, 1080, false],
    [1400, 1320, 120, true],
    [60, 1320, 120, true],
    [600, 1320, 120, false],
    [0, 600, 600, true],
  ])('%i in %i..%i is %s', (m, start, end, inside) => {
    expect(inClockRange(m, start, end)).toBe(inside);
  });
});

describe('estimateNextReminder', () => {
  const text = (schedule: Partial<ReminderSchedule>, now: Date) => describeNextReminder(estimateNextReminder({ ...base, ...schedule }, now), 'zh-CN', now);

  it.each<[string, Partial<ReminderSchedule>, Date, ReturnType<typeof describeNextReminder>]>([
    ['inside the window', {}, at(11, 10, 15), { kind: 'today', time: '11:15' }],
    ['after the window: tomorrow', {}, at(11, 17, 30), { kind: 'later', weekday: null, time: '09:00' }],
    ['before the window: today at its start', {}, at(11, 6, 0), { kind: 'today', time: '09:00' }],
    ['quiet hours and the window end', { quietEnabled: true, timeEnd: '23:00' }, at(11, 21, 30), { kind: 'later', weekday: null, time: '09:00' }],
    ['quiet hours off', { timeEnd: '23:00' }, at(11, 21, 30), { kind: 'today', time: '22:30' }],
    ['window wrapping midnight', { timeStart: '22:00', timeEnd: '02:00', gap: 20 }, at(11, 23, 30), { kind: 'today', time: '23:50' }],
    ['wrapping window past midnight', { timeStart: '22:00', timeEnd: '02:00', gap: 45 }, at(11, 23, 30), { kind: 'later', weekday: null, time: '00:15' }],
    ['Monday only, on a Friday', { weekdays: [1] }, at(11, 10, 0), { kind: 'later', weekday: 1, time: '09:00' }],
    ['Monday only, on a Sunday', { weekdays: [1] }, at(13, 10, 0), { kind: 'later', weekday: null, time: '09:00' }],
    ['gap 0 counts as one minute', { gap: 0 }, at(11, 10, 0), { kind: 'today', time: '10:01' }],
    ['gap 1000 counts as 720', { gap: 1000, timeEnd: '23:59' }, at(11, 9, 0), { kind: 'today', time: '21:00' }],
    ['gap not a number counts as 30', { gap: 'often' }, at(11, 10, 0), { kind: 'today', time: '10:30' }],
    ['paused', { isPaused: true }, at(11, 10, 0), { kind: 'paused' }],
    ['goal reached', { todayTotal: 2000 }, at(11, 10, 0), { kind: 'goalReached' }],
    ['no goal never counts as reached', { goal: undefined, todayTotal: 5000 }, at(11, 10, 0), { kind: 'today', time: '11:00' }],
    ['no allowed weekday ever', { weekdays: [9] }, at(11, 10, 0), { kind: 'none' }],
  ])('%s', (_what, schedule, now, expected) => {
    expect(text(schedule, now)).toEqual(expected);
  });

  it('keeps the seconds of now', () => {
    const now = new Date(2026, 11, 11, 10, 0, 42, 0);
    const estimate = estimateNextReminder(base, now);
    expect(estimate.kind === 'time' && estimate.date.getSeconds()).toBe(42);
  });
});

describe('isPausedNow', () => {
  it.each([
    [{ isPaused: false, pausedUntil: 0 }, false],
    [{ isPaused: true, pausedUntil: null }, true],
    [{ isPaused: true, pausedUntil: 0 }, true],
    [{ isPaused: true, pausedUntil: 2_000 }, true],
    [{ isPaused: true, pausedUntil: 500 }, false],
  ])('%o → %s', (pause, paused) => {
    expect(isPausedNow(pause, 1_000)).toBe(paused);
  });
});
