// The normalized form of a stored day, worked out once per value a page holds: when one day
// changes, the other days' figures and lines are taken as they were instead of being read again
// drink by drink. Stored values are never changed in place (a change brings a new value), and the
// records answered here are shared: callers copy before they change one.
import { normalizeDayRecord, toNonNegativeNumber, type PageDayRecord } from './model';

const records = new WeakMap<object, PageDayRecord>();

// normalizeDayRecord(value, fallbackGoal).
export function storedDayRecord(value: unknown, fallbackGoal: unknown): PageDayRecord {
  if (typeof value !== 'object' || value === null) return normalizeDayRecord(value, fallbackGoal);
  let record = records.get(value);
  if (!record) {
    record = normalizeDayRecord(value, 0);
    records.set(value, record);
  }
  if (record.goal > 0) return record;
  const fallback = toNonNegativeNumber(fallbackGoal);
  return fallback > 0 ? { ...record, goal: fallback } : record;
}
