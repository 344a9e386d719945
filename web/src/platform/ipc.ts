// The pages' way into the core: named commands with one JSON object of arguments, and events.
// The host injects the bridge client (window.__ZAVO_IPC__) into every page of the app origin
// before the page's own scripts run.

export interface BridgeResult {
  ok: boolean;
  payload: string;
}

export interface ZavoBridge {
  call(name: string, argsJson: string): Promise<BridgeResult>;
  subscribe(handler: (name: string, payloadJson: string) => void): () => void;
}

declare global {
  interface Window {
    __ZAVO_IPC__?: ZavoBridge;
  }
}

export interface ZavoEvent<T> {
  event: string;
  payload: T;
}

export type EventHandler<T> = (event: ZavoEvent<T>) => void;
export type UnlistenFn = () => void;

export const BRIDGE_MISSING = 'the Zavo bridge is not available on this page';

function bridge(): ZavoBridge {
  const found = typeof window === 'undefined' ? undefined : window.__ZAVO_IPC__;
  if (!found) throw new Error(BRIDGE_MISSING);
  return found;
}

function parsePayload(text: string): unknown {
  return text === '' ? null : JSON.parse(text);
}

// Resolves with the command's answer; rejects with its rejection (usually a text).
export async function invoke<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  const result = await bridge().call(name, JSON.stringify(args));
  const value = parsePayload(result.payload);
  if (!result.ok) throw value;
  return value as T;
}

const handlers = new Map<string, Set<EventHandler<unknown>>>();
let detach: (() => void) | null = null;

function deliver(name: string, payloadJson: string): void {
  const set = handlers.get(name);
  if (!set || set.size === 0) return;
  let payload: unknown;
  try {
    payload = parsePayload(payloadJson);
  } catch (error) {
    console.error(`event ${name}: malformed payload`, error);
    return;
  }
  for (const handler of [...set]) {
    try {
      handler({ event: name, payload });
    } catch (error) {
      console.error(`event ${name}: handler failed`, error);
    }
  }
}

export function unlisten<T>(event: string, handler: EventHandler<T>): void {
  const set = handlers.get(event);
  if (!set) return;
  set.delete(handler as EventHandler<unknown>);
  if (set.size === 0) handlers.delete(event);
  if (handlers.size === 0 && detach) {
    detach();
    detach = null;
  }
}

// Calls `handler` for every event of this name, to this window or to all.
export async function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  const b = bridge();
  if (!detach) detach = b.subscribe(deliver);
  let set = handlers.get(event);
  if (!set) {
    set = new Set();
    handlers.set(event, set);
  }
  set.add(handler as EventHandler<unknown>);
  return () => unlisten(event, handler);
}
