// This device's drink days as the core hands them over (sync_export_changed_days): the days
// changed since a cursor of an earlier answer, or the whole history, a page at a time.
import { call } from '../platform/commands';
import { readSyncDays, type SyncDay } from './drinkDays';

export interface ChangedDays {
  cursor: string;
  full: boolean;
  days: SyncDay[];
  removed: string[];
}

export function readChangedDays(value: unknown): ChangedDays {
  const v = (typeof value === 'object' && value !== null ? value : {}) as Record<string, unknown>;
  return {
    cursor: typeof v.cursor === 'string' ? v.cursor : '',
    full: v.full !== false,
    days: readSyncDays(v.days),
    removed: Array.isArray(v.removed) ? v.removed.filter((k): k is string => typeof k === 'string') : [],
  };
}

// The day key after which the page that follows `value` (an answer as the core gives it) is asked
// for: its last day's, or null when no page follows.
function nextAfter(value: unknown): string | null {
  const v = (typeof value === 'object' && value !== null ? value : {}) as { more?: unknown; days?: unknown };
  if (v.more !== true || !Array.isArray(v.days)) return null;
  for (let i = v.days.length - 1; i >= 0; i--) {
    const day = v.days[i] as { dateKey?: unknown } | null;
    if (typeof day === 'object' && day !== null && typeof day.dateKey === 'string') return day.dateKey;
  }
  return null;
}

// The answer for `cursor` (null: the whole history), then each page that follows it, as the core
// gives them (`readChangedDays` reads one). Before a page is asked for, `between` runs (the
// caller's turn of the page); false stops the reading.
export async function* localExportPages(cursor: string | null, between: () => Promise<boolean>): AsyncGenerator<unknown> {
  let answer = await call('sync_export_changed_days', { cursor });
  for (;;) {
    yield answer;
    const after = nextAfter(answer);
    if (after === null || !(await between())) return;
    answer = await call('sync_export_changed_days', { after });
  }
}
