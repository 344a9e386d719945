// The reminder settings two paired devices share (the room's `config`), read from
// "config_store.json", and the difference a join would take over.
import { isSharedQuickAmount } from '../drinks/amounts';
import { loadStore, STORE_FILES } from '../platform/store';

export interface SharedConfig {
  gap?: string;
  gold?: string;
  timeStart?: string;
  timeEnd?: string;
  weekdays?: number[];
  quickAmounts?: number[];
  isSound?: boolean;
}

export const SHARED_KEYS = ['gap', 'gold', 'timeStart', 'timeEnd', 'weekdays', 'quickAmounts', 'isSound'] as const;

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

export function extractSharedConfig(alert: unknown, general: unknown): SharedConfig {
  const out: SharedConfig = {};
  const a = isObject(alert) ? alert : {};
  const g = isObject(general) ? general : {};
  for (const key of ['gap', 'gold', 'timeStart', 'timeEnd'] as const) if (typeof a[key] === 'string') out[key] = a[key] as string;
  if (Array.isArray(a.weekdays) && a.weekdays.every((d) => Number.isInteger(d) && d >= 0 && d <= 6)) out.weekdays = [...(a.weekdays as number[])];
  if (Array.isArray(a.quickAmounts)) {
    const amounts = a.quickAmounts.filter(isSharedQuickAmount);
    if (amounts.length > 0) out.quickAmounts = amounts;
  }
  if (typeof g.isSound === 'boolean') out.isSound = g.isSound;
  return out;
}

export async function readSharedConfig(): Promise<SharedConfig> {
  try {
    const store = await loadStore(STORE_FILES.config, { autoSave: false });
    const entries = new Map(await store.entries());
    return extractSharedConfig(entries.get('alert'), entries.get('general'));
  } catch {
    return {};
  }
}

// Each shared key the remote holds whose value differs from the local one (a key missing
// locally differs), with the remote value.
export function diffSharedConfig(local: SharedConfig, remote: unknown): SharedConfig {
  const out: Record<string, unknown> = {};
  if (!isObject(remote)) return out;
  const l = local as Record<string, unknown>;
  for (const key of SHARED_KEYS) {
    if (!(key in remote) || remote[key] === undefined) continue;
    if (JSON.stringify(remote[key]) !== JSON.stringify(l[key])) out[key] = remote[key];
  }
  return out as SharedConfig;
}

// The remote settings that pass the rules the core applies to settings restored from the cloud
// (the ranges the settings pages offer); anything else from the other device is left out.
const decimalIn = (v: unknown, low: number, high: number): boolean => typeof v === 'string' && /^\d{1,6}$/.test(v) && Number(v) >= low && Number(v) <= high;
const isTime = (v: unknown): boolean => typeof v === 'string' && /^([01]\d|2[0-3]):[0-5]\d$/.test(v);
const nonEmptyIntegers = (v: unknown, rule: (n: number) => boolean): v is number[] =>
  Array.isArray(v) && v.length > 0 && v.every((n) => Number.isInteger(n) && n >= 0 && rule(n as number));

export function validRemoteConfig(remote: unknown): SharedConfig {
  const out: SharedConfig = {};
  if (!isObject(remote)) return out;
  if (decimalIn(remote.gap, 10, 60)) out.gap = remote.gap as string;
  if (decimalIn(remote.gold, 1000, 4000)) out.gold = remote.gold as string;
  if (isTime(remote.timeStart)) out.timeStart = remote.timeStart as string;
  if (isTime(remote.timeEnd)) out.timeEnd = remote.timeEnd as string;
  if (nonEmptyIntegers(remote.weekdays, (n) => n <= 6)) out.weekdays = [...remote.weekdays];
  if (nonEmptyIntegers(remote.quickAmounts, isSharedQuickAmount)) out.quickAmounts = [...remote.quickAmounts];
  if (typeof remote.isSound === 'boolean') out.isSound = remote.isSound;
  return out;
}

// The stored `alert` and `general` sections with the valid remote values written in, each only
// when it changes; null when neither does.
export function mergeSharedConfig(
  alert: unknown,
  general: unknown,
  remote: unknown,
): { alert?: Record<string, unknown>; general?: Record<string, unknown> } | null {
  const valid = validRemoteConfig(remote);
  const a: Record<string, unknown> = { ...(isObject(alert) ? alert : {}) };
  const g: Record<string, unknown> = { ...(isObject(general) ? general : {}) };
  let alertChanged = false;
  for (const key of ['gap', 'gold', 'timeStart', 'timeEnd', 'weekdays', 'quickAmounts'] as const) {
    if (valid[key] === undefined) continue;
    if (JSON.stringify(a[key]) !== JSON.stringify(valid[key])) alertChanged = true;
    a[key] = valid[key];
  }
  const generalChanged = valid.isSound !== undefined && g.isSound !== valid.isSound;
  if (generalChanged) g.isSound = valid.isSound;
  if (!alertChanged && !generalChanged) return null;
  return { ...(alertChanged ? { alert: a } : {}), ...(generalChanged ? { general: g } : {}) };
}
