// The drink listener on its own thread, as the page sees it: the watch it asks for, the changes it
// is handed (write times as the database's timestamps again), its stop, and the page listening
// itself where there is no thread or the thread fails.
import { Timestamp } from 'firebase/firestore';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DrinkSnapshot, WatchNews, WatchRequest } from './drinkWatchQuery';

// A stand-in for the thread: what the page posts to it, and news it sends back.
class ThreadStandIn {
  static made: ThreadStandIn[] = [];
  posted: WatchRequest[] = [];
  terminated = false;
  onmessage: ((event: { data: WatchNews }) => void) | null = null;
  onerror: ((event: { message: string; preventDefault(): void }) => void) | null = null;
  constructor() {
    ThreadStandIn.made.push(this);
  }
  postMessage(request: WatchRequest): void {
    this.posted.push(structuredClone(request));
  }
  terminate(): void {
    this.terminated = true;
  }
  send(news: WatchNews): void {
    this.onmessage?.({ data: structuredClone(news) });
  }
}

async function load(withThread = true) {
  vi.resetModules();
  ThreadStandIn.made = [];
  if (withThread) vi.stubGlobal('Worker', ThreadStandIn);
  else vi.stubGlobal('Worker', undefined);
  return import('./drinkWatch');
}

function listener() {
  const snaps: DrinkSnapshot[] = [];
  const errors: string[] = [];
  const pageStops: number[] = [];
  let onPageCalls = 0;
  return {
    snaps,
    errors,
    pageStops,
    onPageCalls: () => onPageCalls,
    next: (snap: DrinkSnapshot) => snaps.push(snap),
    error: (e: Error & { code: string }) => errors.push(e.code),
    onPage: () => {
      const n = ++onPageCalls;
      return () => pageStops.push(n);
    },
  };
}

const afterDoc = { id: '20240301', data: { updatedAt: new Timestamp(1_700_000_000, 5), entries: [] } };

describe('the drink listener thread', () => {
  beforeEach(() => {
    (window as { __ZAVO_CLOUD_EMULATORS__?: unknown }).__ZAVO_CLOUD_EMULATORS__ = {
      auth: { host: '127.0.0.1', port: 9099 },
      firestore: { host: '127.0.0.1', port: 8080 },
      projectId: 'demo-zavo',
    };
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    delete (window as { __ZAVO_CLOUD_EMULATORS__?: unknown }).__ZAVO_CLOUD_EMULATORS__;
  });

  it('opens once, asks for the watch, hands the changes over as a snapshot and stops', async () => {
    const { watchDrinksOffPage } = await load();
    const l = listener();
    const stop = watchDrinksOffPage('room1', 'uid-a', 0, afterDoc, 20, l.next, l.error, l.onPage);
    expect(stop).not.toBeNull();
    const second = listener();
    watchDrinksOffPage('room1', 'uid-a', 1_000, null, 5, second.next, second.error, second.onPage);
    expect(ThreadStandIn.made).toHaveLength(1);
    const thread = ThreadStandIn.made[0]!;
    const [open, watch] = thread.posted;
    expect(open).toMatchObject({ kind: 'open', appName: 'zavo-sync', project: { projectId: 'demo-zavo' }, emulators: { firestore: { port: 8080 } } });
    expect(watch).toEqual({
      kind: 'watch',
      id: expect.any(Number),
      roomId: 'room1',
      uid: 'uid-a',
      sinceMs: 0,
      after: { id: '20240301', updatedAt: { seconds: 1_700_000_000, nanoseconds: 5 } },
      docs: 20,
    });
    const id = (watch as { id: number }).id;
    const entries = [{ requestId: 'p1', amount: 200 }];
    // One snapshot in two parts: the page acts on it once the last has come.
    thread.send({
      kind: 'changes',
      id,
      changes: [{ type: 'added', id: '20240302', data: { entries, writerUid: 'phone', updatedAt: { seconds: 1_700_000_100, nanoseconds: 0 } } }],
      last: false,
    });
    expect(l.snaps).toHaveLength(0);
    thread.send({ kind: 'changes', id, changes: [{ type: 'removed', id: '20240301', data: {} }], last: true });
    expect(l.snaps).toHaveLength(1);
    expect(second.snaps).toHaveLength(0);
    const [added, removed] = l.snaps[0]!.docChanges();
    expect(added!.type).toBe('added');
    expect(added!.doc.id).toBe('20240302');
    expect(added!.doc.metadata.hasPendingWrites).toBe(false);
    const data = added!.doc.data();
    expect(data.updatedAt).toBeInstanceOf(Timestamp);
    expect((data.updatedAt as Timestamp).toMillis()).toBe(1_700_000_100_000);
    expect(data.entries).toEqual(entries);
    expect(removed).toMatchObject({ type: 'removed', doc: { id: '20240301' } });

    stop!();
    expect(thread.posted.at(-1)).toEqual({ kind: 'stop', id });
    // News still on its way for a stopped listener goes nowhere.
    thread.send({ kind: 'changes', id, changes: [{ type: 'added', id: '20240303', data: {} }], last: true });
    thread.send({ kind: 'error', id, code: 'permission-denied', message: 'no' });
    expect(l.snaps).toHaveLength(1);
    expect(l.errors).toEqual([]);
    expect(l.onPageCalls()).toBe(0);
  });

  it('passes the database refusal on, and moves every listener to the page when the thread cannot serve', async () => {
    for (const failure of ['unauthenticated', 'script'] as const) {
      const { watchDrinksOffPage } = await load();
      const [refused, a, b] = [listener(), listener(), listener()];
      watchDrinksOffPage('room1', 'uid-a', 0, null, 20, refused.next, refused.error, refused.onPage);
      const stopA = watchDrinksOffPage('room1', 'uid-a', 0, null, 20, a.next, a.error, a.onPage)!;
      watchDrinksOffPage('room1', 'uid-a', 0, null, 20, b.next, b.error, b.onPage);
      const thread = ThreadStandIn.made[0]!;
      const ids = thread.posted.filter((r) => r.kind === 'watch').map((r) => (r as { id: number }).id);
      // A refusal of the room by the database is the listener's own error.
      thread.send({ kind: 'error', id: ids[0]!, code: 'permission-denied', message: 'Missing or insufficient permissions.' });
      expect(refused.errors).toEqual(['permission-denied']);
      expect(refused.onPageCalls()).toBe(0);

      if (failure === 'unauthenticated') thread.send({ kind: 'error', id: ids[1]!, code: 'unauthenticated', message: 'not signed in' });
      else thread.onerror?.({ message: 'failed to load', preventDefault: () => undefined });
      expect(thread.terminated).toBe(true);
      // Neither listener sees an error: each goes on on the page.
      expect([a.errors, b.errors, a.onPageCalls(), b.onPageCalls()]).toEqual([[], [], 1, 1]);
      stopA();
      expect(a.pageStops).toEqual([1]);
      // Later listeners listen on the page at once.
      const c = listener();
      expect(watchDrinksOffPage('room1', 'uid-a', 0, null, 20, c.next, c.error, c.onPage)).toBeNull();
      expect(ThreadStandIn.made).toHaveLength(1);
    }
  });

  it('splits a snapshot into parts of at most so many drinks, a larger day alone', async () => {
    const { inParts } = await import('./drinkWatchQuery');
    const day = (id: string, drinks: number) => ({
      type: 'added' as const,
      id,
      data: { entries: Array.from({ length: drinks }, (_, i) => ({ requestId: `${id}-${i}` })) },
    });
    const sizes = (drinks: number[]) =>
      inParts(
        drinks.map((n, i) => day(`d${i}`, n)),
        1_000,
      ).map((part) => part.map((c) => c.data.entries.length));
    expect(sizes([])).toEqual([[]]);
    expect(sizes([200, 200, 200, 200, 200, 200])).toEqual([[200, 200, 200, 200, 200], [200]]);
    expect(sizes([300, 2_000, 0, 999, 1])).toEqual([[300], [2_000], [0, 999, 1]]);
  });

  it('leaves the listening to the page without a thread or where the start has no write time', async () => {
    const l = listener();
    expect((await load(false)).watchDrinksOffPage('room1', 'uid-a', 0, null, 20, l.next, l.error, l.onPage)).toBeNull();
    const { watchDrinksOffPage } = await load();
    expect(watchDrinksOffPage('room1', 'uid-a', 0, { id: '20240301', data: { updatedAt: null } }, 20, l.next, l.error, l.onPage)).toBeNull();
  });
});
