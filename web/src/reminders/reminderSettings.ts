// The reminder settings page's model: its copies of the `alert` and `general` sections, the
// choices it offers, the half-hour time slots and the `setting_changed` payloads.
import { formatStoredClock } from '../i18n/figures';
import { DEFAULT_ALERT, type AlertSection } from '../settings/config';

export const PAGE_GOAL_OPTIONS = ['1000', '1500', '2000', '2500', '3000', '3500', '4000'] as const;
export const PAGE_GAP_OPTIONS = ['10', '20', '30', '45', '60'] as const;
export const FALLBACK_GAP = '20';

// "00:00", "00:30" … "23:30", then "00:00" again for the end of the day.
export const TIME_SLOTS: readonly string[] = Object.freeze([
  ...Array.from({ length: 48 }, (_, i) => `${String(Math.floor(i / 2)).padStart(2, '0')}:${i % 2 ? '30' : '00'}`),
  '00:00',
]);
export const END_OF_DAY = '00:00';

export interface PageGeneral {
  isCountDown: boolean;
  isFullScreen: boolean;
  fullScreenScope: 'all' | 'primary';
  isSound: boolean;
  whitelistBehavior: 'notify' | 'pause';
}

export type GeneralField = keyof PageGeneral;

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

// The stored `general` as the page shows it. A missing countdown or full-screen switch reads on,
// as the core's settings reader takes it.
export function pageGeneralFrom(stored: unknown): PageGeneral {
  const g = isObject(stored) ? stored : {};
  return {
    isCountDown: g.isCountDown !== false,
    isFullScreen: g.isFullScreen !== false,
    fullScreenScope: g.fullScreenScope === 'primary' ? 'primary' : 'all',
    isSound: g.isSound !== false,
    whitelistBehavior: g.whitelistBehavior === 'pause' ? 'pause' : 'notify',
  };
}

export interface AlertLoad {
  // The page's copy: the stored section over `DEFAULT_ALERT`, with `gap` as the interval the core
  // keeps to.
  alert: AlertSection;
  // The `gap` text to store when the stored value is a number (the core reads the interval from
  // text only); the value itself never changes by loading the page.
  storeGap: string | null;
}

// An interval as the core reads it: decimal digits.
const GAP_TEXT = /^\+?\d+$/;

export function loadAlert(stored: unknown): AlertLoad {
  const section = isObject(stored) ? stored : {};
  const alert = { ...DEFAULT_ALERT, weekdays: [...DEFAULT_ALERT.weekdays], ...section } as AlertSection;
  const gap = section.gap;
  let storeGap: string | null = null;
  if (typeof gap === 'number' && Number.isSafeInteger(gap) && gap >= 0) {
    storeGap = String(gap);
    alert.gap = storeGap;
  } else if (gap !== undefined && gap !== null && gap !== '' && !(typeof gap === 'string' && GAP_TEXT.test(gap))) {
    // The core uses its default for an interval it cannot read; so does the page, without writing.
    alert.gap = FALLBACK_GAP;
  }
  return { alert, storeGap };
}

// The intervals the page offers: its choices, and a stored interval that is none of them (an older
// version's or a hand edit's), so that showing the page keeps it.
export function gapChoices(gap: string): string[] {
  const choices: string[] = [...PAGE_GAP_OPTIONS];
  if (GAP_TEXT.test(gap) && !choices.includes(gap)) {
    choices.push(gap);
    choices.sort((a, b) => Number(a) - Number(b));
  }
  return choices;
}

const ALERT_KEYS: Record<string, string> = { gold: 'goal_ml', gap: 'gap', weekdays: 'weekdays' };
const GENERAL_KEYS: Record<GeneralField, string> = {
  isCountDown: 'countdown',
  isFullScreen: 'is_full_screen',
  isSound: 'is_sound',
  whitelistBehavior: 'whitelist_behavior',
  fullScreenScope: 'full_screen_scope',
};

export function valueText(value: unknown): string {
  if (value === undefined || value === null) return 'none';
  if (Array.isArray(value)) return value.join(',');
  return String(value);
}

export interface SettingChanged {
  key: string;
  from: string;
  to: string;
  reschedule: boolean;
}

export function alertChange(field: string, from: unknown, to: unknown): SettingChanged {
  return { key: ALERT_KEYS[field] ?? field, from: valueText(from), to: valueText(to), reschedule: true };
}

export function generalChange(field: GeneralField, from: unknown, to: unknown): SettingChanged {
  return { key: GENERAL_KEYS[field], from: valueText(from), to: valueText(to), reschedule: false };
}

// Day `day` leaves the list when in it, else joins at its end.
export function toggleWeekday(weekdays: readonly number[], day: number): number[] {
  return weekdays.includes(day) ? weekdays.filter((d) => d !== day) : [...weekdays, day];
}

export const START_SLOTS: readonly string[] = TIME_SLOTS.slice(0, 48);

// Every slot after the start, then the end of the day.
export function endSlots(start: string): string[] {
  return [...START_SLOTS.filter((slot) => slot > start), END_OF_DAY];
}

// The plan changes that choosing `start` makes, in order.
export function startChanges(start: string, end: string): Array<['timeStart' | 'timeEnd', string]> {
  if (start >= end && end !== END_OF_DAY) {
    const next = TIME_SLOTS[TIME_SLOTS.indexOf(start) + 1] ?? END_OF_DAY;
    return [
      ['timeEnd', next],
      ['timeStart', start],
    ];
  }
  return [['timeStart', start]];
}

export function slotLabel(slot: string, locale: string): string {
  return formatStoredClock(slot, locale);
}
