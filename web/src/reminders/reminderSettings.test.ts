// The reminder page's rules: loading the stored plan, the time slots of the active hours, and the
// changes each control stores.
import { describe, expect, it } from 'vitest';
import {
  alertChange,
  endSlots,
  gapChoices,
  generalChange,
  loadAlert,
  pageGeneralFrom,
  slotLabel,
  startChanges,
  TIME_SLOTS,
  toggleWeekday,
} from './reminderSettings';

describe('loading the plan', () => {
  it.each([
    ['a choice stays', { gap: '30' }, '30', null],
    ['a text that is no choice stays as it is', { gap: '120' }, '120', null],
    ['a number that is a choice becomes its text', { gap: 45 }, '45', '45'],
    ['a number that is no choice becomes its text', { gap: 15 }, '15', '15'],
    ['a text the core cannot read shows its default, unwritten', { gap: 'soon' }, '20', null],
    ['a missing gap shows the default', {}, '20', null],
    ['an empty gap is left alone', { gap: '' }, '', null],
  ])('%s', (_, stored, shown, written) => {
    const { alert, storeGap } = loadAlert(stored);
    expect(alert.gap).toBe(shown);
    expect(storeGap).toBe(written);
  });

  it('offers a stored interval that is none of its choices beside them', () => {
    expect(gapChoices('120')).toEqual(['10', '20', '30', '45', '60', '120']);
    expect(gapChoices('15')).toEqual(['10', '15', '20', '30', '45', '60']);
    expect(gapChoices('30')).toEqual(['10', '20', '30', '45', '60']);
    expect(gapChoices('')).toEqual(['10', '20', '30', '45', '60']);
  });

  it('keeps stored keys the page does not show and fills the rest from the defaults', () => {
    const { alert } = loadAlert({ gold: '2500', quickAmounts: [10, 20, 30, 40], extra: true });
    expect(alert).toMatchObject({ gold: '2500', gap: '20', timeStart: '09:00', timeEnd: '18:00', quickAmounts: [10, 20, 30, 40], extra: true });
    expect(alert.weekdays).toEqual([0, 1, 2, 3, 4, 5, 6]);
  });

  it('reads missing delivery switches the way the core does', () => {
    expect(pageGeneralFrom(undefined)).toEqual({ isCountDown: true, isFullScreen: true, fullScreenScope: 'all', isSound: true, whitelistBehavior: 'notify' });
    expect(pageGeneralFrom({ isCountDown: false, isFullScreen: false, fullScreenScope: 'primary', isSound: false, whitelistBehavior: 'pause' })).toEqual({
      isCountDown: false,
      isFullScreen: false,
      fullScreenScope: 'primary',
      isSound: false,
      whitelistBehavior: 'pause',
    });
    expect(pageGeneralFrom({ fullScreenScope: 'left', whitelistBehavior: 'x' })).toMatchObject({ fullScreenScope: 'all', whitelistBehavior: 'notify' });
  });
});

describe('time slots', () => {
  it('are 48 half hours and the end of the day', () => {
    expect(TIME_SLOTS).toHaveLength(49);
    expect(TIME_SLOTS.slice(0, 3)).toEqual(['00:00', '00:30', '01:00']);
    expect(TIME_SLOTS.slice(-2)).toEqual(['23:30', '00:00']);
  });

  it('offer as end every slot after the start, then the end of the day', () => {
    const ends = endSlots('09:00');
    expect(ends[0]).toBe('09:30');
    expect(ends.slice(-2)).toEqual(['23:30', '00:00']);
    expect(ends).toHaveLength(30);
    expect(endSlots('23:30')).toEqual(['00:00']);
  });

  it.each([
    [
      '18:00',
      '18:00',
      [
        ['timeEnd', '18:30'],
        ['timeStart', '18:00'],
      ],
    ],
    [
      '23:30',
      '18:00',
      [
        ['timeEnd', '00:00'],
        ['timeStart', '23:30'],
      ],
    ],
    ['23:30', '00:00', [['timeStart', '23:30']]],
    ['08:00', '18:00', [['timeStart', '08:00']]],
  ])('start %s with end %s', (start, end, changes) => {
    expect(startChanges(start, end)).toEqual(changes);
  });

  it.each([
    ['00:00', 'en-US', '12:00 AM'],
    ['12:00', 'en-US', '12:00 PM'],
    ['13:30', 'en-US', '1:30 PM'],
    ['09:30', 'en-US', '9:30 AM'],
    ['13:30', 'zh-CN', '13:30'],
  ])('%s in %s reads %s', (slot, locale, label) => {
    expect(slotLabel(slot, locale)).toBe(label);
  });
});

describe('plan and delivery changes', () => {
  it('weekdays toggle in click order, unsorted', () => {
    expect(toggleWeekday(toggleWeekday([], 3), 1)).toEqual([3, 1]);
    expect(toggleWeekday([0, 1, 2, 3, 4, 5, 6], 6)).toEqual([0, 1, 2, 3, 4, 5]);
  });

  it.each([
    [alertChange('gold', '1500', '2000'), { key: 'goal_ml', from: '1500', to: '2000', reschedule: true }],
    [alertChange('weekdays', [0, 1, 2, 3, 4, 5, 6], [0, 1, 2, 3, 4, 5]), { key: 'weekdays', from: '0,1,2,3,4,5,6', to: '0,1,2,3,4,5', reschedule: true }],
    [alertChange('gap', undefined, '10'), { key: 'gap', from: 'none', to: '10', reschedule: true }],
    [alertChange('timeStart', '09:00', '10:00'), { key: 'timeStart', from: '09:00', to: '10:00', reschedule: true }],
    [generalChange('isSound', true, false), { key: 'is_sound', from: 'true', to: 'false', reschedule: false }],
    [generalChange('isCountDown', true, false), { key: 'countdown', from: 'true', to: 'false', reschedule: false }],
    [generalChange('isFullScreen', false, true), { key: 'is_full_screen', from: 'false', to: 'true', reschedule: false }],
    [generalChange('fullScreenScope', 'all', 'primary'), { key: 'full_screen_scope', from: 'all', to: 'primary', reschedule: false }],
  ])('setting_changed payload %#', (payload, expected) => {
    expect(payload).toEqual(expected);
  });
});
