// When the next reminder is likely to come, from the reminder settings: the daily window (which
// may wrap past midnight), the chosen weekdays and quiet hours. The core's timer knows no quiet
// hours, so this is an estimate for display only.
import { formatClock } from '../i18n/figures';

export interface ReminderSchedule {
  gap: unknown;
  weekdays?: unknown;
  timeStart?: string | null;
  timeEnd?: string | null;
  quietEnabled: boolean;
  quietStart?: string | null;
  quietEnd?: string | null;
  isPaused: boolean;
  goal: unknown;
  todayTotal: number;
}

export type NextReminderEstimate = { kind: 'paused' } | { kind: 'goalReached' } | { kind: 'none' } | { kind: 'time'; date: Date };

export type NextReminderText =
  { kind: 'paused' } | { kind: 'goalReached' } | { kind: 'none' } | { kind: 'today'; time: string } | { kind: 'later'; weekday: number | null; time: string };

const MINUTES_PER_DAY = 1440;
const SEARCH_LIMIT_MINUTES = 8 * MINUTES_PER_DAY;

export function isPausedNow(pause: { isPaused: boolean; pausedUntil?: number | null }, nowMs: number = Date.now()): boolean {
  if (!pause.isPaused) return false;
  const until = pause.pausedUntil ?? 0;
  return until <= 0 || nowMs < until;
}

// Leading whitespace and one sign skipped, then the longest run of digits; NaN without digits.
function lenientInt(text: string): number {
  const match = /^\s*([+-]?)(\d+)/.exec(text);
  if (!match) return Number.NaN;
  const value = Number.parseInt(match[2] ?? '', 10);
  return match[1] === '-' ? -value : value;
}

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

// Minutes after midnight of "HH:MM"; 09:00 when the hour has no digits.
export function parseClockMinutes(text: string | null | undefined): number {
  const [hourPart = '', minutePart = ''] = (text ?? '').split(':');
  const hour = lenientInt(hourPart);
  if (Number.isNaN(hour)) return 540;
  const minute = lenientInt(minutePart);
  return 60 * clamp(hour, 0, 23) + (Number.isNaN(minute) ? 0 : clamp(minute, 0, 59));
}

// Both ends included; end <= start wraps midnight (start = end is the whole day).
export function inClockRange(m: number, start: number, end: number): boolean {
  if (end <= start) return m >= start || m <= end;
  return start <= m && m <= end;
}

function stepMinutes(gap: unknown): number {
  const value = Number(gap);
  if (!Number.isFinite(value)) return 30;
  return clamp(Math.trunc(value), 1, 720);
}

function allowedWeekdays(weekdays: unknown): Set<number> {
  if (Array.isArray(weekdays) && weekdays.length > 0) return new Set(weekdays.map((d) => Number(d)));
  return new Set([0, 1, 2, 3, 4, 5, 6]);
}

export function estimateNextReminder(schedule: ReminderSchedule, now: Date = new Date()): NextReminderEstimate {
  if (schedule.isPaused) return { kind: 'paused' };
  const goal = Number(schedule.goal);
  if (goal > 0 && schedule.todayTotal >= goal) return { kind: 'goalReached' };
  const step = stepMinutes(schedule.gap);
  const days = allowedWeekdays(schedule.weekdays);
  const start = parseClockMinutes(schedule.timeStart);
  const end = parseClockMinutes(schedule.timeEnd);
  const quietStart = parseClockMinutes(schedule.quietStart);
  const quietEnd = parseClockMinutes(schedule.quietEnd);

  const candidate = new Date(now.getTime());
  candidate.setMinutes(candidate.getMinutes() + step);
  for (let counter = step; counter < SEARCH_LIMIT_MINUTES; counter += step) {
    const m = candidate.getHours() * 60 + candidate.getMinutes();
    const inWindow = inClockRange(m, start, end);
    const quiet = schedule.quietEnabled && inClockRange(m, quietStart, quietEnd);
    if (days.has(candidate.getDay()) && inWindow && !quiet) return { kind: 'time', date: candidate };
    if (inWindow) {
      candidate.setMinutes(candidate.getMinutes() + step);
    } else {
      if (m >= start) candidate.setDate(candidate.getDate() + 1);
      candidate.setHours(Math.floor(start / 60), start % 60);
    }
  }
  return { kind: 'none' };
}

function sameDay(a: Date, b: Date): boolean {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

export function describeNextReminder(estimate: NextReminderEstimate, locale: string, now: Date = new Date()): NextReminderText {
  if (estimate.kind !== 'time') return estimate;
  const at = estimate.date;
  const time = formatClock(at.getHours(), at.getMinutes(), locale);
  if (sameDay(at, now)) return { kind: 'today', time };
  const tomorrow = new Date(now.getTime());
  tomorrow.setDate(tomorrow.getDate() + 1);
  return { kind: 'later', weekday: sameDay(at, tomorrow) ? null : at.getDay(), time };
}
