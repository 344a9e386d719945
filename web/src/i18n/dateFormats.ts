// Dates and times as a user reads them in a language. Building a formatter loads and resolves the
// language's data, which takes milliseconds in the pages' engine, and the sync card and the tray
// menu format again on every change of the sync state: each formatter is made once.
import { formatClock } from './figures';

// "09:05" or "9:05 AM" for an instant, in the device's time zone, in the language's clock.
export function formatTimeOfDay(ms: number, locale: string): string {
  const date = new Date(ms);
  return formatClock(date.getHours(), date.getMinutes(), locale);
}

// The weekday of an instant as the language writes it inside a sentence ("next Sunday", "el
// próximo domingo", "le prochain dimanche"): lower case where the language writes it so, unlike a
// weekday standing alone as a label.
const weekdayFormats = new Map<string, Intl.DateTimeFormat>();

export function formatWeekdayInSentence(ms: number, locale: string): string {
  let format = weekdayFormats.get(locale);
  if (!format) {
    format = new Intl.DateTimeFormat(locale, { weekday: 'long' });
    weekdayFormats.set(locale, format);
  }
  return format.format(new Date(ms));
}

// The calendar date of an instant in UTC ("Dec 14, 2026", "14.12.2026", "2026/12/14"): a day
// given as an instant of it in UTC needs no time zone, so the formatter of a language is made once.
const dayFormats = new Map<string, Intl.DateTimeFormat>();

export function formatUtcDay(date: Date, locale: string): string {
  let format = dayFormats.get(locale);
  if (!format) {
    format = new Intl.DateTimeFormat(locale, { dateStyle: 'medium', timeZone: 'UTC' });
    dayFormats.set(locale, format);
  }
  return format.format(date);
}

// The first day of the week where the language is spoken (0 Sunday … 6 Saturday), from the
// engine's locale data; Sunday where the engine has none.
export function firstDayOfWeek(locale: string): number {
  try {
    const info = new Intl.Locale(locale) as Intl.Locale & { getWeekInfo?: () => { firstDay: number }; weekInfo?: { firstDay: number } };
    const firstDay = info.getWeekInfo?.().firstDay ?? info.weekInfo?.firstDay;
    if (firstDay !== undefined && firstDay >= 1 && firstDay <= 7) return firstDay % 7;
  } catch {
    // A tag the engine does not know.
  }
  return 0;
}
