// Client of the host's store group: the shared JSON key-value store files of the data folder.
// Every window and the core share one in-memory instance per file name.
//
//   plugin:store|load  {path: string, autoSave: boolean}  -> null
//       opens or creates the instance; the first opener's options stay (false: save only on
//       request).
//   plugin:store|get   {path: string, key: string}        -> {exists: boolean, value: any}
//   plugin:store|set   {path: string, key: string, value: any} -> null
//       announces "store://change" {path, key, value} to every window (path is the full file path).
//   plugin:store|delete {path: string, key: string}       -> boolean (whether the key was there)
//   plugin:store|keys  {path: string}                     -> string[]
//   plugin:store|entries {path: string}                   -> [key, value][]
//   plugin:store|save  {path: string}                     -> null   (atomic write of the file)
//
// `path` is a bare file name from STORE_FILES; the host refuses anything else.
import { invoke } from './ipc';

export const STORE_FILES = {
  reminder_history: 'reminder_history_store.json',
  config: 'config_store.json',
  drink_history: 'drink_history_store.json',
  sync: 'sync_store.json',
  crossDevice: 'cross_device_today_store.json',
  cloud: 'cloud_backup_store.json',
} as const;

export interface StoreChange {
  path: string;
  key: string;
  value: unknown;
}

export const STORE_CHANGE_EVENT = 'store://change';

export interface Store {
  readonly path: string;
  get<T = unknown>(key: string): Promise<T | undefined>;
  set(key: string, value: unknown): Promise<void>;
  delete(key: string): Promise<void>;
  keys(): Promise<string[]>;
  entries(): Promise<Array<[string, unknown]>>;
  save(): Promise<void>;
}

interface GetAnswer {
  exists: boolean;
  value: unknown;
}

class BridgeStore implements Store {
  constructor(readonly path: string) {}

  async get<T = unknown>(key: string): Promise<T | undefined> {
    const answer = await invoke<GetAnswer | null>('plugin:store|get', { path: this.path, key });
    if (!answer?.exists) return undefined;
    return answer.value as T;
  }

  async set(key: string, value: unknown): Promise<void> {
    await invoke('plugin:store|set', { path: this.path, key, value });
  }

  async delete(key: string): Promise<void> {
    await invoke('plugin:store|delete', { path: this.path, key });
  }

  async keys(): Promise<string[]> {
    const answer = await invoke<unknown>('plugin:store|keys', { path: this.path });
    return Array.isArray(answer) ? answer.filter((k): k is string => typeof k === 'string') : [];
  }

  async entries(): Promise<Array<[string, unknown]>> {
    const answer = await invoke<Array<[string, unknown]> | null>('plugin:store|entries', { path: this.path });
    return Array.isArray(answer) ? answer : [];
  }

  async save(): Promise<void> {
    await invoke('plugin:store|save', { path: this.path });
  }
}

export async function loadStore(path: string, options: { autoSave: boolean } = { autoSave: false }): Promise<Store> {
  await invoke('plugin:store|load', { path, autoSave: options.autoSave });
  return new BridgeStore(path);
}
