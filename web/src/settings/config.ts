// The pages' access to "config_store.json", plus two small companions:
// the clock-time formatter and the window event "zavo:refresh".
import { clampToRecordRange } from '../drinks/amounts';
import { formatClock } from '../i18n/figures';
import { STORE_FILES, loadStore, type Store } from '../platform/store';

export const CLOUD_APP_NAME = 'zavo-sync';

export const DEFAULT_QUICK_AMOUNTS: readonly number[] = Object.freeze([50, 100, 200, 300]);

export interface AlertSection {
  gold: string;
  gap: string;
  weekdays: number[];
  timeStart: string;
  timeEnd: string;
  whitelist_apps: string[];
  quickAmounts: number[];
  [key: string]: unknown;
}

export const DEFAULT_ALERT: Readonly<AlertSection> = Object.freeze({
  gold: '1500',
  gap: '20',
  weekdays: [0, 1, 2, 3, 4, 5, 6],
  timeStart: '09:00',
  timeEnd: '18:00',
  whitelist_apps: [],
  quickAmounts: [...DEFAULT_QUICK_AMOUNTS],
});

// The daily goal of a stored `alert` section as the core reads it: `gold` as decimal text or a
// whole number; a missing, unreadable or zero goal is the default goal.
export function goalFromAlert(alert: unknown): number {
  const gold = isObject(alert) ? (alert as Record<string, unknown>).gold : undefined;
  let goal = Number.NaN;
  if (typeof gold === 'string' && /^\+?\d+$/.test(gold)) goal = Number(gold);
  else if (typeof gold === 'number' && Number.isSafeInteger(gold) && gold >= 0) goal = gold;
  return Number.isSafeInteger(goal) && goal > 0 ? goal : Number(DEFAULT_ALERT.gold);
}

export const GAP_OPTIONS = ['10', '20', '30', '45', '60'] as const;
export const GOAL_OPTIONS = ['1000', '1500', '2000', '2500', '3000', '3500', '4000'] as const;

export type Section = Record<string, unknown>;

function openConfig(): Promise<Store> {
  return loadStore(STORE_FILES.config, { autoSave: false });
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null;
}

// The stored section laid over the defaults (one level deep); the defaults when it is no object or
// the store cannot be read. Never rejects.
export async function readConfigSection<T extends Section>(section: string, defaults: T): Promise<T> {
  try {
    const store = await openConfig();
    const stored = await store.get(section);
    if (isObject(stored)) return { ...defaults, ...(stored as Section) } as T;
    return { ...defaults };
  } catch (error) {
    console.error(`Reading the settings section ${section} failed:`, error);
    return { ...defaults };
  }
}

export async function writeConfigSection(section: string, value: Section): Promise<void> {
  const store = await openConfig();
  await store.set(section, value);
  await store.save();
}

export interface GeneralSettings extends Section {
  isFullScreen: boolean;
  fullScreenScope: 'all' | 'primary';
}

export async function readGeneralSettings(): Promise<GeneralSettings> {
  const store = await openConfig();
  const stored = await store.get('general');
  const section: Section = isObject(stored) && !Array.isArray(stored) ? stored : {};
  return {
    ...section,
    isFullScreen: section.isFullScreen !== false,
    fullScreenScope: section.fullScreenScope === 'primary' ? 'primary' : 'all',
  };
}

// One queue per section: a change waits for the previous one of this window, then reads the
// section afresh, so two quick changes both reach the file.
const sectionQueues = new Map<string, Promise<unknown>>();

export function updateConfigSection(section: string, change: (stored: Section) => Section): Promise<Section> {
  const previous = sectionQueues.get(section) ?? Promise.resolve();
  const next = previous
    .catch(() => undefined)
    .then(async () => {
      const store = await openConfig();
      const stored = await store.get(section);
      const current: Section = isObject(stored) && !Array.isArray(stored) ? { ...stored } : {};
      const updated = change(current);
      await store.set(section, updated);
      await store.save();
      return updated;
    });
  sectionQueues.set(section, next);
  void next
    .finally(() => {
      if (sectionQueues.get(section) === next) sectionQueues.delete(section);
    })
    .catch(() => undefined);
  return next;
}

// Four whole amounts in stored order, each brought into the range a drink may record, or the
// defaults.
export function normalizeQuickAmounts(value: unknown): number[] {
  if (!Array.isArray(value)) return [...DEFAULT_QUICK_AMOUNTS];
  const amounts = value
    .map((item) => (typeof item === 'number' ? Math.round(item) : Number.NaN))
    .filter((n) => Number.isFinite(n))
    .map(clampToRecordRange);
  return amounts.length === 4 ? amounts : [...DEFAULT_QUICK_AMOUNTS];
}

export function distinctAmounts(amounts: number[]): number[] {
  return [...new Set(amounts)];
}

export function formatClockTime(ms: number | null | undefined, fallback: string, locale: string): string {
  if (!ms) return fallback;
  const date = new Date(ms);
  if (Number.isNaN(date.getTime())) return fallback;
  return formatClock(date.getHours(), date.getMinutes(), locale);
}

export const REFRESH_EVENT = 'zavo:refresh';

export function dispatchRefresh(): void {
  window.dispatchEvent(new Event(REFRESH_EVENT));
}

export function onRefresh(callback: () => void): () => void {
  const listener = () => callback();
  window.addEventListener(REFRESH_EVENT, listener);
  return () => window.removeEventListener(REFRESH_EVENT, listener);
}
