// The statistics page's calculations and the drink-history CSV: pure functions over stored day
// values, each day normalized by normalizeDayRecord.
import { DAY_KEY_PATTERN, DRINK_TYPES, formatDayKey, normalizeDayRecord, todayKey, toNonNegativeNumber, type DrinkType } from './model';
import { storedDayRecord } from './storedDays';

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
    const record = storedDayRecord(value, fallback);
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

// A stored day's drinks as the pattern counts them, worked out once per stored value: those whose
// time falls on the day itself summed by time of day and by type, with their sorted times and the
// intervals between them; those whose time falls on another day ("strays") one by one.
interface Stray {
  at: number;
  day: string;
  bucket: number;
  amount: number;
  type: DrinkType;
}

interface DayDrinks {
  buckets: Array<{ amount: number; count: number }>;
  types: Map<DrinkType, { amount: number; count: number }>;
  times: number[];
  intervals: number[];
  strays: Stray[];
}

const dayDrinksCache = new WeakMap<object, { key: string; drinks: DayDrinks }>();

function bucketOf(at: Date): number {
  const h = at.getHours();
  return h < 6 ? 0 : h < 12 ? 1 : h < 18 ? 2 : 3;
}

// Minutes between each two sorted times that differ.
function intervalsOf(times: readonly number[]): number[] {
  const out: number[] = [];
  for (let i = 1; i < times.length; i += 1) {
    const minutes = (times[i]! - times[i - 1]!) / 60000;
    if (minutes > 0) out.push(minutes);
  }
  return out;
}

function dayDrinks(key: string, value: unknown): DayDrinks {
  const cached = typeof value === 'object' && value !== null ? dayDrinksCache.get(value) : undefined;
  if (cached && cached.key === key) return cached.drinks;
  const drinks: DayDrinks = { buckets: TIME_BUCKETS.map(() => ({ amount: 0, count: 0 })), types: new Map(), times: [], intervals: [], strays: [] };
  for (const entry of storedDayRecord(value, 0).entries) {
    const ms = Date.parse(entry.timestamp);
    if (Number.isNaN(ms)) continue;
    const at = new Date(ms);
    const day = todayKey(at);
    if (day !== key) {
      drinks.strays.push({ at: ms, day, bucket: bucketOf(at), amount: entry.amount, type: entry.type });
      continue;
    }
    const bucket = drinks.buckets[bucketOf(at)]!;
    bucket.amount += entry.amount;
    bucket.count += 1;
    const perType = drinks.types.get(entry.type) ?? { amount: 0, count: 0 };
    perType.amount += entry.amount;
    perType.count += 1;
    drinks.types.set(entry.type, perType);
    drinks.times.push(ms);
  }
  drinks.times.sort((a, b) => a - b);
  drinks.intervals = intervalsOf(drinks.times);
  if (typeof value === 'object' && value !== null) dayDrinksCache.set(value, { key, drinks });
  return drinks;
}

// Each drink counts on the day its time falls on, when that day is one of `days`; the intervals
// are those between the drinks of one such day.
export function analyzeDrinkPattern(days: ReadonlyArray<readonly [string, unknown]>): DrinkPattern {
  const buckets = TIME_BUCKETS.map((b) => ({ ...b, amount: 0, count: 0, percentage: 0 }));
  const keys = new Set(days.map(([key]) => key));
  const types = new Map<DrinkType, { amount: number; count: number }>();
  const addType = (type: DrinkType, amount: number, count: number) => {
    const perType = types.get(type) ?? { amount: 0, count: 0 };
    perType.amount += amount;
    perType.count += count;
    types.set(type, perType);
  };
  const ownByDay = new Map<string, DayDrinks>();
  const straysByDay = new Map<string, number[]>();

  for (const [key, value] of days) {
    if (!DAY_KEY_PATTERN.test(key)) continue;
    const drinks = dayDrinks(key, value);
    drinks.buckets.forEach((own, i) => {
      buckets[i]!.amount += own.amount;
      buckets[i]!.count += own.count;
    });
    for (const [type, own] of drinks.types) addType(type, own.amount, own.count);
    if (drinks.times.length > 0) ownByDay.set(key, drinks);
    for (const stray of drinks.strays) {
      if (!keys.has(stray.day)) continue;
      buckets[stray.bucket]!.amount += stray.amount;
      buckets[stray.bucket]!.count += 1;
      addType(stray.type, stray.amount, 1);
      const times = straysByDay.get(stray.day);
      if (times) times.push(stray.at);
      else straysByDay.set(stray.day, [stray.at]);
    }
  }

  const parts: number[][] = [];
  for (const [key, drinks] of ownByDay) if (!straysByDay.has(key)) parts.push(drinks.intervals);
  for (const [key, strays] of straysByDay) parts.push(intervalsOf([...(ownByDay.get(key)?.times ?? []), ...strays].sort((a, b) => a - b)));
  const intervals = new Float64Array(parts.reduce((n, part) => n + part.length, 0));
  let filled = 0;
  for (const part of parts) {
    intervals.set(part, filled);
    filled += part.length;
  }
  intervals.sort();

  const totalAmount = buckets.reduce((sum, b) => sum + b.amount, 0);
  const totalEntries = buckets.reduce((sum, b) => sum + b.count, 0);
  for (const bucket of buckets) bucket.percentage = percentOf(bucket.amount, totalAmount);
  const typeBuckets: TypeBucket[] = [...types]
    .map(([type, { amount, count }]) => ({ type, amount, count, percentage: percentOf(amount, totalAmount) }))
    .sort((a, b) => b.amount - a.amount);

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
