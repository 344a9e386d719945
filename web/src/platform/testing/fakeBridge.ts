// A stand-in for the host's bridge (window.__ZAVO_IPC__) in unit tests: answers commands from
// handlers, keeps store files in memory (announcing "store://change" like the host), logs every
// call and can push events.
import type { ZavoBridge } from '../ipc';

export type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeCall {
  name: string;
  args: Record<string, unknown>;
}

export const FAKE_DATA_DIR = '/home/user/.local/share/com.zavo.app';

export class FakeBridge {
  readonly calls: FakeCall[] = [];
  readonly stores = new Map<string, Map<string, unknown>>();
  private readonly handlers = new Map<string, Handler>();
  private readonly subscribers = new Set<(name: string, payload: string) => void>();

  readonly bridge: ZavoBridge = {
    call: async (name, argsJson) => {
      const args = JSON.parse(argsJson) as Record<string, unknown>;
      this.calls.push({ name, args });
      const handler = this.handlers.get(name) ?? this.defaultHandler(name);
      try {
        const value = await handler(args);
        return { ok: true, payload: JSON.stringify(value === undefined ? null : value) };
      } catch (error) {
        const text = error instanceof Error ? error.message : error;
        return { ok: false, payload: JSON.stringify(text) };
      }
    },
    subscribe: (handler) => {
      this.subscribers.add(handler);
      return () => this.subscribers.delete(handler);
    },
  };

  // Answers `name` with `fn`'s value; a throw (or a rejected promise) becomes the rejection.
  handle(name: string, fn: Handler): this {
    this.handlers.set(name, fn);
    return this;
  }

  // Answers `name` with a rejection text.
  reject(name: string, text: string): this {
    return this.handle(name, () => {
      throw text;
    });
  }

  callsOf(name: string): Array<Record<string, unknown>> {
    return this.calls.filter((c) => c.name === name).map((c) => c.args);
  }

  names(): string[] {
    return this.calls.map((c) => c.name);
  }

  // Delivers an event the way the host does: after the current task, JSON round trip.
  emit(event: string, payload: unknown = null): void {
    const text = JSON.stringify(payload);
    for (const s of [...this.subscribers]) s(event, text);
  }

  storeOf(file: string): Map<string, unknown> {
    let store = this.stores.get(file);
    if (!store) {
      store = new Map();
      this.stores.set(file, store);
    }
    return store;
  }

  // Puts a value into a store file without announcing it (the state found at start-up).
  seed(file: string, key: string, value: unknown): this {
    this.storeOf(file).set(key, structuredClone(value));
    return this;
  }

  // Changes days of the drink history the way the core does: the values go into the store file and
  // one "drink-history-changed" names them (null: the day is removed).
  changeDrinkDays(days: Record<string, unknown>): void {
    const history = this.storeOf('drink_history_store.json');
    for (const [key, value] of Object.entries(days)) {
      if (value === null) history.delete(key);
      else history.set(key, structuredClone(value));
    }
    this.emit('drink-history-changed', { days });
  }

  reset(): void {
    this.calls.length = 0;
    this.stores.clear();
    this.handlers.clear();
  }

  private defaultHandler(name: string): Handler {
    switch (name) {
      case 'plugin:store|load':
        return (args) => {
          this.storeOf(String(args.path));
          return null;
        };
      case 'plugin:store|get':
        return (args) => {
          const store = this.storeOf(String(args.path));
          const key = String(args.key);
          return store.has(key) ? { exists: true, value: store.get(key) } : { exists: false, value: null };
        };
      case 'plugin:store|set':
        return (args) => {
          const path = String(args.path);
          this.storeOf(path).set(String(args.key), args.value);
          const payload = { path: `${FAKE_DATA_DIR}/${path}`, key: args.key, value: args.value };
          queueMicrotask(() => this.emit('store://change', payload));
          return null;
        };
      case 'plugin:store|delete':
        return (args) => this.storeOf(String(args.path)).delete(String(args.key));
      case 'plugin:store|keys':
        return (args) => [...this.storeOf(String(args.path)).keys()];
      case 'plugin:store|entries':
        return (args) => [...this.storeOf(String(args.path))];
      case 'plugin:store|save':
        return () => null;
      default:
        return () => {
          throw `Command ${name} not found`;
        };
    }
  }
}

let shared: FakeBridge | null = null;

// Installs the fake bridge (one per test file, reset on every call) and the OS global.
export function installFakeBridge(platform = 'linux'): FakeBridge {
  if (!shared) shared = new FakeBridge();
  shared.reset();
  window.__ZAVO_IPC__ = shared.bridge;
  window.__ZAVO_OS__ = { platform };
  return shared;
}

export function removeFakeBridge(): void {
  delete window.__ZAVO_IPC__;
  delete window.__ZAVO_OS__;
}
