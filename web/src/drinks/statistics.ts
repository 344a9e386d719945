// The statistics page's calculations and the drink-history CSV: pure functions over stored day
// values, each day normalized by normalizeDayRecord.
import { DAY_KEY_PATTERN, DRINK_TYPES, formatDayKey, normalizeDayRecord, todayKey, toNonNegativeNumber, type DrinkType } from './model';

export { lastNDays, normalizeDayRecord, todayKey } from './model';

export interface DayStat {
  key: string;
  date: Date;
  total: number;
  goal: number;
  completed: boolean;
  hasHistoricalGoal: boolean;
}

export type TimeBucketKey = 'overnight' | 'morning' | 'afternoon' | 'evening';

// Their names are dictionary texts, looked up by key where they are shown.
export const TIME_BUCKETS: ReadonlyArray<{ key: TimeBucketKey; range: string }> = [
  { key: 'overnight', range: '00:00\u201306:00' },
  { key: 'morning', range: '06:00\u201312:00' },
  { key: 'afternoon', range: '12:00\u201318:00' },
  { key: 'evening', range: '18:00\u201324:00' },
];

export interface TimeBucket {
  key: TimeBucketKey;
  range: string;
  amount: number;
  count: number;
  percentage: number;
}

export interface TypeBucket {
  type: DrinkType;
  amount: number;
  count: number;
  percentage: number;
}

export interface DrinkPattern {
  totalEntries: number;
  totalAmount: number;
  timeBuckets: TimeBucket[];
  typeBuckets: TypeBucket[];
  intervalCount: number;
  averageIntervalMinutes: number | null;
  medianIntervalMinutes: number | null;
  shortestIntervalMinutes: number | null;
  longestIntervalMinutes: number | null;
}

export interface ReminderTotals {
  completed: number;
  confirmed: number;
  skipped: number;
  timedOut: number;
  displaySeconds: number;
}

export const CSV_HEADER_KEYS = {
  date: 'settings.statistics.csv.date',
  total: 'settings.statistics.csv.total',
  goal: 'settings.statistics.csv.goal',
  reached: 'settings.statistics.csv.reached',
  amount: 'settings.statistics.csv.amount',
  time: 'settings.statistics.csv.time',
  type: 'settings.statistics.csv.type',
  yes: 'settings.statistics.csv.yes',
  no: 'settings.statistics.csv.no',
} as const;

// Nearest integer, halves going up.
export function roundHalfUp(value: number): number {
  return Math.round(value);
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null;
}

export function buildDayStats(dates: readonly Date[], values: readonly unknown[], fallbackGoal: unknown): DayStat[] {
  const fallback = toNonNegativeNumber(fallbackGoal);
  return dates.map((date, index) => {
    const value = values[index];
    const record = normalizeDayRecord(value, fallback);
    const goal = record.goal > 0 ? record.goal : fallback;
    return {
      key: todayKey(date),
      date,
      total: record.total,
      goal,
      completed: goal > 0 && record.total >= goal,
      hasHistoricalGoal: isObject(value) && toNonNegativeNumber(value.goal) > 0,
    };
  });
}

function percentOf(amount: number, total: number): number {
  return total > 0 ? roundHalfUp((amount / total) * 100) : 0;
}

export function analyzeDrinkPattern(days: ReadonlyArray<readonly [string, unknown]>, fallbackGoal: unknown): DrinkPattern {
  const buckets = TIME_BUCKETS.map((b) => ({ ...b, amount: 0, count: 0, percentage: 0 }));
  const keys = new Set(days.map(([key]) => key));
  const timesByDay = new Map<string, number[]>();
  const types = new Map<DrinkType, { amount: number; count: number }>();

  for (const [key, value] of days) {
    if (!DAY_KEY_PATTERN.test(key)) continue;
    for (const entry of normalizeDayRecord(value, fallbackGoal).entries) {
      const ms = Date.parse(entry.timestamp);
      if (Number.isNaN(ms)) continue;
      const at = new Date(ms);
      const ownKey = todayKey(at);
      if (!keys.has(ownKey)) continue;
      const h = at.getHours();
      const bucket = buckets[h < 6 ? 0 : h < 12 ? 1 : h < 18 ? 2 : 3]!;
      bucket.amount += entry.amount;
      bucket.count += 1;
      const perType = types.get(entry.type) ?? { amount: 0, count: 0 };
      perType.amount += entry.amount;
      perType.count += 1;
      types.set(entry.type, perType);
      const times = timesByDay.get(ownKey);
      if (times) times.push(ms);
      else timesByDay.set(ownKey, [ms]);
    }
  }

  const intervals: number[] = [];
  for (const times of timesByDay.values()) {
    times.sort((a, b) => a - b);
    for (let i = 1; i < times.length; i += 1) {
      const minutes = (times[i]! - times[i - 1]!) / 60000;
      if (minutes > 0) intervals.push(minutes);
    }
  }

  const totalAmount = buckets.reduce((sum, b) => sum + b.amount, 0);
  const totalEntries = buckets.reduce((sum, b) => sum + b.count, 0);
  for (const bucket of buckets) bucket.percentage = percentOf(bucket.amount, totalAmount);
  const typeBuckets: TypeBucket[] = [...types]
    .map(([type, { amount, count }]) => ({ type, amount, count, percentage: percentOf(amount, totalAmount) }))
    .sort((a, b) => b.amount - a.amount);

  intervals.sort((a, b) => a - b);
  const n = intervals.length;
  const median = n === 0 ? null : n % 2 === 1 ? intervals[(n - 1) / 2]! : (intervals[n / 2 - 1]! + intervals[n / 2]!) / 2;
  return {
    totalEntries,
    totalAmount,
    timeBuckets: buckets,
    typeBuckets,
    intervalCount: n,
    averageIntervalMinutes: n === 0 ? null : intervals.reduce((sum, v) => sum + v, 0) / n,
    medianIntervalMinutes: median,
    shortestIntervalMinutes: n === 0 ? null : intervals[0]!,
    longestIntervalMinutes: n === 0 ? null : intervals[n - 1]!,
  };
}

const REMINDER_KEYS = ['completed', 'confirmed', 'skipped', 'timedOut', 'displaySeconds'] as const;

export function sumReminderOutcomes(summaries: readonly unknown[]): ReminderTotals {
  const totals: ReminderTotals = { completed: 0, confirmed: 0, skipped: 0, timedOut: 0, displaySeconds: 0 };
  for (const summary of summaries) {
    if (!isObject(summary)) continue;
    for (const key of REMINDER_KEYS) {
      const value = (summary as Record<string, unknown>)[key];
      if (typeof value === 'number' && Number.isSafeInteger(value) && value >= 0) totals[key] += value;
    }
  }
  return totals;
}

export type CsvTranslate = (key: string) => string;

// A text cell that a spreadsheet would read as a formula gets a leading apostrophe; the values of a
// normal export never start with these characters.
function csvCell(value: string | number): string {
  if (typeof value === 'number') return `"${value}"`;
  const first = value.charCodeAt(0);
  // "=" "+" "-" "@"
  const text = first === 61 || first === 43 || first === 45 || first === 64 ? `'${value}` : value;
  return `"${text.includes('"') ? text.replace(/"/g, '""') : text}"`;
}

// The words of the drink-history CSV in the page's language, for the core, which writes the CSV
// of the stored history itself (`save_drink_history_csv` {texts}) in the form buildDrinkHistoryCsv
// defines: the column titles, "reached" and "not reached", every drink type's name and the goal of
// a day without its own.
export interface DrinkHistoryCsvTexts {
  columns: string[];
  yes: string;
  no: string;
  types: Record<DrinkType, string>;
  goal: number;
}

export function drinkHistoryCsvTexts(fallbackGoal: unknown, translate: CsvTranslate): DrinkHistoryCsvTexts {
  const k = CSV_HEADER_KEYS;
  return {
    columns: [k.date, k.total, k.goal, k.reached, k.amount, k.time, k.type].map((key) => translate(key)),
    yes: translate(k.yes),
    no: translate(k.no),
    types: Object.fromEntries(DRINK_TYPES.map((type) => [type, translate(`drink.type.${type}`)])) as Record<DrinkType, string>,
    goal: toNonNegativeNumber(fallbackGoal),
  };
}

export function buildDrinkHistoryCsv(pairs: ReadonlyArray<readonly [string, unknown]>, fallbackGoal: unknown, translate: CsvTranslate): string {
  const tr = translate;
  const header = [
    CSV_HEADER_KEYS.date,
    CSV_HEADER_KEYS.total,
    CSV_HEADER_KEYS.goal,
    CSV_HEADER_KEYS.reached,
    CSV_HEADER_KEYS.amount,
    CSV_HEADER_KEYS.time,
    CSV_HEADER_KEYS.type,
  ];
  const rows: string[] = [header.map((key) => csvCell(tr(key))).join(',')];
  const yes = csvCell(tr(CSV_HEADER_KEYS.yes));
  const no = csvCell(tr(CSV_HEADER_KEYS.no));
  const typeCells = new Map<string, string>();
  const days = pairs.filter(([key]) => DAY_KEY_PATTERN.test(key)).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
  for (const [key, value] of days) {
    const record = normalizeDayRecord(value, fallbackGoal);
    const reached = record.goal > 0 && record.total >= record.goal;
    const day = `${csvCell(formatDayKey(key))},${csvCell(record.total)},${csvCell(record.goal)},${reached ? yes : no}`;
    if (record.entries.length === 0) {
      rows.push(`${day},"","",""`);
      continue;
    }
    for (const entry of record.entries) {
      let typeCell = typeCells.get(entry.type);
      if (typeCell === undefined) {
        typeCell = csvCell(tr(`drink.type.${entry.type}`));
        typeCells.set(entry.type, typeCell);
      }
      rows.push(`${day},${csvCell(entry.amount)},${csvCell(entry.timestamp)},${typeCell}`);
    }
  }
  return `\uFEFF${rows.join('\r\n')}\r\n`;
}
