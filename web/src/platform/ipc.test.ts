// The bridge to the core: commands carry their arguments as one JSON object and answer or reject
// clearly, and events reach their listeners until unlistened, whatever one listener does.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { BRIDGE_MISSING, invoke, listen, type ZavoBridge } from './ipc';

// A bridge whose host answers from a table and can push events.
function fakeBridge(answers: Record<string, { ok: boolean; payload: string }>) {
  const calls: Array<[string, string]> = [];
  const subscribers = new Set<(name: string, payload: string) => void>();
  const bridge: ZavoBridge = {
    call: async (name, argsJson) => {
      calls.push([name, argsJson]);
      return answers[name] ?? { ok: false, payload: JSON.stringify(`Command ${name} not found`) };
    },
    subscribe: (handler) => {
      subscribers.add(handler);
      return () => subscribers.delete(handler);
    },
  };
  const push = (name: string, payload: string) => {
    for (const s of subscribers) s(name, payload);
  };
  return { bridge, calls, subscribers, push };
}

describe('invoke', () => {
  afterEach(() => {
    delete window.__ZAVO_IPC__;
  });

  it('sends the arguments as one JSON object and resolves with the parsed answer', async () => {
    const fake = fakeBridge({ get_settings: { ok: true, payload: '{"gold":2000}' }, quit: { ok: true, payload: 'null' } });
    window.__ZAVO_IPC__ = fake.bridge;
    await expect(invoke('get_settings', { dayKey: '2024-05-01' })).resolves.toEqual({ gold: 2000 });
    await expect(invoke('quit')).resolves.toBeNull();
    expect(fake.calls).toEqual([
      ['get_settings', '{"dayKey":"2024-05-01"}'],
      ['quit', '{}'],
    ]);
  });

  it('rejects with the rejection text', async () => {
    window.__ZAVO_IPC__ = fakeBridge({}).bridge;
    await expect(invoke('nosuch')).rejects.toBe('Command nosuch not found');
  });

  it('rejects clearly when the page has no bridge', async () => {
    await expect(invoke('get_settings')).rejects.toThrow(BRIDGE_MISSING);
  });
});

describe('listen', () => {
  let fake: ReturnType<typeof fakeBridge>;
  beforeEach(() => {
    fake = fakeBridge({});
    window.__ZAVO_IPC__ = fake.bridge;
  });
  afterEach(() => {
    delete window.__ZAVO_IPC__;
  });

  it('delivers events of its name until unlistened, and detaches when nobody listens', async () => {
    const changes = vi.fn();
    const other = vi.fn();
    const stop = await listen('store://change', changes);
    const stopOther = await listen('timer-complete', other);
    expect(fake.subscribers.size).toBe(1);

    fake.push('store://change', '{"path":"config_store.json","key":"language","value":"de-DE"}');
    expect(changes).toHaveBeenCalledWith({
      event: 'store://change',
      payload: { path: 'config_store.json', key: 'language', value: 'de-DE' },
    });
    expect(other).not.toHaveBeenCalled();

    stop();
    fake.push('store://change', '{}');
    expect(changes).toHaveBeenCalledTimes(1);
    stopOther();
    expect(fake.subscribers.size).toBe(0);
  });

  it('keeps delivering to other handlers when one throws or a payload is malformed', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const good = vi.fn();
    const stopBad = await listen('tick', () => {
      throw new Error('boom');
    });
    const stopGood = await listen('tick', good);
    fake.push('tick', 'not json');
    fake.push('tick', '7');
    expect(good).toHaveBeenCalledTimes(1);
    expect(good).toHaveBeenCalledWith({ event: 'tick', payload: 7 });
    stopBad();
    stopGood();
  });
});
