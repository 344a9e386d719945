// When the next reminder is likely to come. While the core's timer counts, its due time is the
// answer, moved on only for what the timer does not know (quiet hours, a day outside the chosen
// weekdays, the end of the daily window). Otherwise an estimate from the reminder settings: the
// daily window (which may wrap past midnight), the chosen weekdays and quiet hours.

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

// `at`: the instant, ms since the epoch.
export type NextReminderText =
  { kind: 'paused' } | { kind: 'goalReached' } | { kind: 'none' } | { kind: 'today'; at: number } | { kind: 'later'; weekday: number | null; at: number };

const MINUTES_PER_DAY = 1440;
const SEARCH_LIMIT_MS = 8 * MINUTES_PER_DAY * 60_000;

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

// Whether the timer counts at `seconds` after midnight in the window from `start` to `end`
// (minutes): the end's own minute counts only at its first second, as in the core; an end of
// 00:00 is midnight; an end before the start wraps midnight.
function inReminderHours(seconds: number, start: number, end: number): boolean {
  const from = start * 60;
  const to = end * 60;
  if (end <= start) return seconds >= from || seconds <= to;
  return from <= seconds && seconds <= to;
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

// `due`: the core timer's next reminder (ms since the epoch) while it counts; without it the
// next one is one interval from `now`.
export function estimateNextReminder(schedule: ReminderSchedule, now: Date = new Date(), due?: number): NextReminderEstimate {
  if (schedule.isPaused) return { kind: 'paused' };
  const goal = Number(schedule.goal);
  if (goal > 0 && schedule.todayTotal >= goal) return { kind: 'goalReached' };
  const step = stepMinutes(schedule.gap);
  const stepMs = step * 60_000;
  const days = allowedWeekdays(schedule.weekdays);
  const start = parseClockMinutes(schedule.timeStart);
  const end = parseClockMinutes(schedule.timeEnd);
  const quietStart = parseClockMinutes(schedule.quietStart);
  const quietEnd = parseClockMinutes(schedule.quietEnd);

  // Whole intervals in absolute time, so that a clock change on the way moves nothing.
  const candidate = new Date(due !== undefined && due > 0 ? due : now.getTime() + stepMs);
  const limit = now.getTime() + SEARCH_LIMIT_MS;
  while (candidate.getTime() < limit) {
    const m = candidate.getHours() * 60 + candidate.getMinutes();
    const inWindow = inReminderHours(m * 60 + candidate.getSeconds(), start, end);
    const quiet = schedule.quietEnabled && inClockRange(m, quietStart, quietEnd);
    if (days.has(candidate.getDay()) && inWindow && !quiet) return { kind: 'time', date: candidate };
    if (inWindow) {
      candidate.setTime(candidate.getTime() + stepMs);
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

export function describeNextReminder(estimate: NextReminderEstimate, now: Date = new Date()): NextReminderText {
  if (estimate.kind !== 'time') return estimate;
  const at = estimate.date;
  if (sameDay(at, now)) return { kind: 'today', at: at.getTime() };
  const tomorrow = new Date(now.getTime());
  tomorrow.setDate(tomorrow.getDate() + 1);
  return { kind: 'later', weekday: sameDay(at, tomorrow) ? null : at.getDay(), at: at.getTime() };
}
