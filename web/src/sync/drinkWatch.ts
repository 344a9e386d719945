// The drink listener run on a thread of its own (drinkWatch.worker.ts) where the page can start
// one: the page then only takes in the changes it is handed.
import { CLOUD_APP_NAME } from '../cloud/account/cloudAccount';
import { cloudEmulators, projectConfig } from '../cloud/account/config';
import type { DayDocument } from './roomMembership';
import { type DrinkChange, type DrinkSnapshot, type WatchNews, type WatchRequest, fromWire, wireAfter } from './drinkWatchQuery';

let worker: Worker | null = null;
let failed = false;
let nextId = 1;
interface Watcher {
  next: (snap: DrinkSnapshot) => void;
  error: (error: Error & { code: string }) => void;
  // Listens on the page instead, answering its stop.
  onPage: () => () => void;
  // The changes of the snapshot coming in, until its last part.
  parts: DrinkChange[];
}
const watchers = new Map<number, Watcher>();
// The stops of the listeners moved to the page, by id.
const movedToPage = new Map<number, () => void>();

// Ends the thread for good: its listeners go on, listening on the page.
function giveUp(thread: Worker): void {
  if (worker !== thread) return;
  worker = null;
  failed = true;
  thread.terminate();
  const moved = [...watchers.entries()];
  watchers.clear();
  for (const [id, w] of moved) {
    try {
      movedToPage.set(id, w.onPage());
    } catch (error) {
      w.error(Object.assign(new Error(error instanceof Error ? error.message : String(error)), { code: 'unavailable' }));
    }
  }
}

function listenerThread(): Worker | null {
  if (worker || failed) return worker;
  if (typeof Worker === 'undefined') {
    failed = true;
    return null;
  }
  try {
    worker = new Worker(new URL('./drinkWatch.worker.ts', import.meta.url), { type: 'module' });
  } catch {
    failed = true;
    return null;
  }
  const thread = worker;
  thread.onmessage = (event: MessageEvent<WatchNews>) => {
    const news = event.data;
    const watcher = watchers.get(news.id);
    if (!watcher) return;
    if (news.kind === 'error') {
      // The thread could not sign in as the page's user: the page listens itself from now on.
      if (news.code === 'unauthenticated') giveUp(thread);
      else {
        watchers.delete(news.id);
        watcher.error(Object.assign(new Error(news.message), { code: news.code }));
      }
      return;
    }
    for (const c of news.changes) {
      const data = fromWire(c.data);
      watcher.parts.push({ type: c.type, doc: { id: c.id, data: () => data, metadata: { hasPendingWrites: false } } });
    }
    if (!news.last) return;
    const changes = watcher.parts;
    watcher.parts = [];
    watcher.next({ docChanges: () => changes });
  };
  // The thread's script did not load or failed: the same.
  thread.onerror = (event) => {
    event.preventDefault?.();
    giveUp(thread);
  };
  const open: WatchRequest = { kind: 'open', appName: CLOUD_APP_NAME, project: projectConfig(0), emulators: cloudEmulators() };
  worker.postMessage(open);
  return worker;
}

// Listens on the listener's thread; null where there is none (the caller listens on the page with
// `onPage`, which is also where the listener goes on should the thread fail or not be signed in as
// the page's user).
export function watchDrinksOffPage(
  roomId: string,
  uid: string,
  sinceMs: number,
  after: DayDocument | null,
  docs: number,
  next: (snap: DrinkSnapshot) => void,
  error: (error: Error & { code: string }) => void,
  onPage: () => () => void,
): (() => void) | null {
  const from = wireAfter(after);
  if (after !== null && from === null) return null;
  const thread = listenerThread();
  if (!thread) return null;
  const id = nextId++;
  watchers.set(id, { next, error, onPage, parts: [] });
  const request: WatchRequest = { kind: 'watch', id, roomId, uid, sinceMs, after: from, docs };
  thread.postMessage(request);
  return () => {
    if (watchers.delete(id)) {
      const stop: WatchRequest = { kind: 'stop', id };
      thread.postMessage(stop);
    }
    const moved = movedToPage.get(id);
    movedToPage.delete(id);
    moved?.();
  };
}
