// The core's one event for a changed drink history, "drink-history-changed": whoever wrote the
// history (a drink from any window, a reminder, a notification, an undo, an import, a restore, a
// merge from the paired device), the event carries each changed day of "drink_history_store.json"
// with its new value, null for a day that was removed. Pages that show drinks follow it instead of
// reading the store again.
import { listen, type UnlistenFn } from '../platform/event';

export const DRINK_HISTORY_CHANGED_EVENT = 'drink-history-changed';

// Day key -> the stored value (a day record or a legacy total), null when the day is gone.
export type ChangedDays = Record<string, unknown>;

// Calls `callback` with the changed days of each event; the answer stops listening.
export function onDrinkHistoryChanged(callback: (days: ChangedDays) => void): () => void {
  let stopped = false;
  let stop: UnlistenFn | null = null;
  listen<{ days?: unknown } | null>(DRINK_HISTORY_CHANGED_EVENT, ({ payload }) => {
    const days = payload?.days;
    if (!stopped && days && typeof days === 'object' && !Array.isArray(days)) callback(days as ChangedDays);
  })
    .then((unlisten) => {
      if (stopped) unlisten();
      else stop = unlisten;
    })
    .catch((error: unknown) => console.warn('Following the drink history failed:', error));
  return () => {
    stopped = true;
    stop?.();
  };
}

// `days` (pairs of day key and stored value, as a page read them) with the changed ones put in.
export function withChangedDays(days: Array<[string, unknown]>, changed: ChangedDays): Array<[string, unknown]> {
  let touched = false;
  const next = days.map((pair): [string, unknown] => {
    if (!Object.hasOwn(changed, pair[0])) return pair;
    touched = true;
    const value = changed[pair[0]];
    return [pair[0], value === null ? undefined : value];
  });
  return touched ? next : days;
}
