// Today's drinking against the daily goal as the store files hold it, for the views that show
// it outside the pages of the settings window (the desktop widget and the tray ring).
import { loadStore, STORE_FILES } from '../platform/store';
import { goalFromAlert, type Section } from '../settings/config';
import { readRemoteTodayAmount } from '../sync/syncFacade';
import { normalizeDayRecord, todayKey } from './model';

export interface TodayProgress {
  // The settings' `alert` and `general` sections; empty when missing or not objects.
  alert: Section;
  general: Section;
  goal: number;
  // This device's total of today, and what the paired device recorded today.
  localTotal: number;
  remoteTotal: number;
}

const sectionOf = (value: unknown): Section => (typeof value === 'object' && value !== null ? (value as Section) : {});

// Failures of the stores reach the caller.
export async function readTodayProgress(): Promise<TodayProgress> {
  const [config, history] = await Promise.all([loadStore(STORE_FILES.config, { autoSave: false }), loadStore(STORE_FILES.drink_history, { autoSave: false })]);
  const key = todayKey();
  const [alertValue, generalValue, day] = await Promise.all([config.get<unknown>('alert'), config.get<unknown>('general'), history.get<unknown>(key)]);
  const alert = sectionOf(alertValue);
  const general = sectionOf(generalValue);
  const goal = goalFromAlert(alert);
  const localTotal = normalizeDayRecord(day, goal).total;
  const remoteTotal = await readRemoteTodayAmount(key);
  return { alert, general, goal, localTotal, remoteTotal };
}
