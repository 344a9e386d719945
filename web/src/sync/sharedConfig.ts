// The reminder settings two paired devices share (the room's `config`), read from
// "config_store.json", and the difference a join would take over.
import { loadStore } from '../platform/store';
import { STORE_FILES } from '../settings/config';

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
    const amounts = a.quickAmounts.filter((n): n is number => Number.isInteger(n) && n >= 10 && n <= 2000 && n % 10 === 0);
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
