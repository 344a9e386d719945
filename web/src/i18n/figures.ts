// How a figure reads in each interface language: whole numbers, a day's progress as a percentage,
// a time of day and a length of time. The core writes the same figures in its notifications and
// tray texts by the same rules (core/app/figures.cpp), so a notification and a page never tell
// one figure two ways. The forms are written out here rather than asked of the engine's locale
// data, which differs from one engine build to the next.

const NO_BREAK_SPACE = '\u00a0';
const NARROW_NO_BREAK_SPACE = '\u202f';

interface FigureForm {
  groupSeparator: string;
  // The shortest number written with a separator.
  minGroupedDigits: number;
  beforePercent: string;
  clock: { twelveHour: false; padHour: boolean } | { twelveHour: true; am: string; pm: string; periodFirst: boolean; gap: string };
}

const H23 = { twelveHour: false, padHour: true } as const;
const H23_UNPADDED = { twelveHour: false, padHour: false } as const;

// The periods of the twelve-hour clocks are written as escapes: 上午/下午 (zh-TW), 오전/오후 (ko-KR).
const FORMS: Record<string, FigureForm> = {
  'zh-CN': { groupSeparator: ',', minGroupedDigits: 4, beforePercent: '', clock: H23 },
  'zh-TW': {
    groupSeparator: ',',
    minGroupedDigits: 4,
    beforePercent: '',
    clock: { twelveHour: true, am: '\u4e0a\u5348', pm: '\u4e0b\u5348', periodFirst: true, gap: '' },
  },
  'en-US': { groupSeparator: ',', minGroupedDigits: 4, beforePercent: '', clock: { twelveHour: true, am: 'AM', pm: 'PM', periodFirst: false, gap: ' ' } },
  'es-ES': { groupSeparator: '.', minGroupedDigits: 5, beforePercent: NO_BREAK_SPACE, clock: H23_UNPADDED },
  'pt-BR': { groupSeparator: '.', minGroupedDigits: 4, beforePercent: '', clock: H23 },
  'ja-JP': { groupSeparator: ',', minGroupedDigits: 4, beforePercent: '', clock: H23_UNPADDED },
  'de-DE': { groupSeparator: '.', minGroupedDigits: 4, beforePercent: NO_BREAK_SPACE, clock: H23 },
  'fr-FR': { groupSeparator: NARROW_NO_BREAK_SPACE, minGroupedDigits: 4, beforePercent: NO_BREAK_SPACE, clock: H23 },
  'ko-KR': {
    groupSeparator: ',',
    minGroupedDigits: 4,
    beforePercent: '',
    clock: { twelveHour: true, am: '\uc624\uc804', pm: '\uc624\ud6c4', periodFirst: true, gap: ' ' },
  },
};

function formOf(locale: string): FigureForm {
  return FORMS[locale] ?? FORMS['en-US']!;
}

// The share of the goal drunk, in whole percent: rounded down, so 100 only once the goal is
// reached (a goal of 0 counts as reached).
export function progressPercent(total: number, goal: number): number {
  if (!(total < goal)) return 100;
  return Math.max(0, Math.min(99, Math.floor((total * 100) / goal)));
}

// Digits grouped by thousands as the language writes them: "3,000", "3.000", "3 000"; Spanish
// leaves four digits whole. Figures are shown whole; a fraction is rounded.
export function formatNumber(value: number, locale: string): string {
  if (!Number.isFinite(value)) return String(value);
  const whole = Math.round(value);
  const digits = String(Math.abs(whole));
  const sign = whole < 0 ? '-' : '';
  const form = formOf(locale);
  if (digits.length < form.minGroupedDigits) return sign + digits;
  let out = '';
  for (let i = 0; i < digits.length; i += 1) {
    if (i > 0 && (digits.length - i) % 3 === 0) out += form.groupSeparator;
    out += digits[i];
  }
  return sign + out;
}

// A whole percentage with the sign placed as the language writes it: "37%", "37 %".
export function formatPercent(percent: number, locale: string): string {
  return `${formatNumber(percent, locale)}${formOf(locale).beforePercent}%`;
}

// A time of day (hour 0..23; 24 for the end of a day) in the language's own clock: "8:05 AM",
// "08:05", "8:05", "上午8:05" (zh-TW).
export function formatClock(hour: number, minute: number, locale: string): string {
  const { digits, period } = clockParts(hour, minute, locale);
  return withPeriod(digits, period, locale);
}

// A time of day as its digits and, in a twelve-hour clock, its day period ("" in the others).
function clockParts(hour: number, minute: number, locale: string): { digits: string; period: string } {
  const { clock } = formOf(locale);
  const mm = String(minute).padStart(2, '0');
  if (!clock.twelveHour) return { digits: `${clock.padHour ? String(hour).padStart(2, '0') : hour}:${mm}`, period: '' };
  return { digits: `${hour % 12 === 0 ? 12 : hour % 12}:${mm}`, period: hour % 24 < 12 ? clock.am : clock.pm };
}

function withPeriod(text: string, period: string, locale: string): string {
  const { clock } = formOf(locale);
  if (!clock.twelveHour || period === '') return text;
  return clock.periodFirst ? `${period}${clock.gap}${text}` : `${text}${clock.gap}${period}`;
}

// "HH:MM" as the settings store a time of day ("24:00" the end of a day), as its digits and
// period in the language's clock; null for anything else.
function storedClockParts(value: string, locale: string): { digits: string; period: string } | null {
  const match = /^(\d{2}):(\d{2})$/.exec(value);
  if (!match) return null;
  const hour = Number(match[1]);
  const minute = Number(match[2]);
  return hour <= 24 && minute < 60 ? clockParts(hour, minute, locale) : null;
}

// "HH:MM" as the settings store a time of day ("24:00" the end of a day), in the language's clock;
// anything else as it is.
export function formatStoredClock(value: string, locale: string): string {
  const parts = storedClockParts(value, locale);
  return parts ? withPeriod(parts.digits, parts.period, locale) : value;
}

// A span of the day between two stored times of day in the language's clock, the day period
// written once where both ends share it: "12:00–6:00 AM", "오후 12:00–6:00", "上午6:00–下午12:00".
export function formatClockRange(from: string, to: string, locale: string): string {
  const [a, b] = [storedClockParts(from, locale), storedClockParts(to, locale)];
  if (a && b && a.period === b.period) return withPeriod(`${a.digits}\u2013${b.digits}`, a.period, locale);
  return `${formatStoredClock(from, locale)}\u2013${formatStoredClock(to, locale)}`;
}

type Translate = (key: string, values?: Record<string, unknown>) => string;

// A length of time from whole seconds: "28 s", "11 min 26 s", "26 min", "1 h 5 min", "2 h", in the
// units of the language's texts; a part that is zero is left out. Seconds count below an hour only.
export function formatDuration(seconds: number, t: Translate): string {
  const whole = Math.max(0, Math.round(seconds));
  if (whole < 60) return t('common.duration.seconds', { seconds: whole });
  if (whole < 3600) {
    const minutes = Math.floor(whole / 60);
    return whole % 60 === 0 ? t('common.duration.minutes', { minutes }) : t('common.duration.minutesSeconds', { minutes, seconds: whole % 60 });
  }
  const hours = Math.floor(whole / 3600);
  const minutes = Math.floor((whole % 3600) / 60);
  return minutes === 0 ? t('common.duration.hours', { hours }) : t('common.duration.hoursMinutes', { hours, minutes });
}
