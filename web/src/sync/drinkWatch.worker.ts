// The drink listener's own thread: a database client of its own, signed in as the page's user
// through the sign-in the page keeps in IndexedDB, that listens to the room's day documents and
// hands each change over as plain data. The client's work on a large change (taking in the
// stream, applying it, updating the listener's view) then never holds the page.
import { initializeApp } from 'firebase/app';
import { type Auth, connectAuthEmulator, indexedDBLocalPersistence, initializeAuth } from 'firebase/auth';
import { type Firestore, connectFirestoreEmulator, initializeFirestore, memoryEagerGarbageCollector, memoryLocalCache, onSnapshot } from 'firebase/firestore';
import { PART_ENTRIES, type WatchNews, type WatchRequest, type WireChange, drinkWatchQuery, inParts, toWire } from './drinkWatchQuery';

// How long a listener waits for this thread's sign-in to be the page's user.
const SIGN_IN_WAIT_MS = 20_000;

const scope = self as unknown as { postMessage(news: WatchNews): void; onmessage: ((e: MessageEvent<WatchRequest>) => void) | null };
let auth: Auth | null = null;
let db: Firestore | null = null;
const stops = new Map<number, () => void>();

const codeOf = (error: unknown): string => {
  const code = (error as { code?: unknown } | null)?.code;
  return typeof code === 'string' ? code : 'unknown';
};

function signedInAs(a: Auth, uid: string): Promise<boolean> {
  return a.authStateReady().then(() => {
    if (a.currentUser?.uid === uid) return true;
    return new Promise<boolean>((resolve) => {
      const timer = setTimeout(() => {
        off();
        resolve(false);
      }, SIGN_IN_WAIT_MS);
      const off = a.onAuthStateChanged((user) => {
        if (user?.uid !== uid) return;
        clearTimeout(timer);
        off();
        resolve(true);
      });
    });
  });
}

async function watch(request: Extract<WatchRequest, { kind: 'watch' }>): Promise<void> {
  const fail = (code: string, message: string) => scope.postMessage({ kind: 'error', id: request.id, code, message });
  if (!auth || !db) return fail('failed-precondition', 'no database');
  const a = auth;
  const database = db;
  // Placeholder until attached: a stop that comes meanwhile cancels the attach.
  let stopped = false;
  stops.set(request.id, () => {
    stopped = true;
  });
  if (!(await signedInAs(a, request.uid))) {
    if (!stopped) fail('unauthenticated', 'not signed in as the room member');
    stops.delete(request.id);
    return;
  }
  if (stopped) return;
  const stop = onSnapshot(
    drinkWatchQuery(database, request.roomId, request.sinceMs, request.after, request.docs),
    (snap) => {
      const changes: WireChange[] = [];
      for (const change of snap.docChanges()) {
        // This client writes nothing, so nothing it holds waits for a write of its own.
        changes.push({ type: change.type, id: change.doc.id, data: change.type === 'removed' ? {} : toWire(change.doc.data()) });
      }
      const parts = inParts(changes, PART_ENTRIES);
      for (const [i, part] of parts.entries()) scope.postMessage({ kind: 'changes', id: request.id, changes: part, last: i === parts.length - 1 });
    },
    (error) => {
      stops.delete(request.id);
      // A refusal while this thread is no longer signed in as the member is the sign-in's, not the
      // room's.
      const code = codeOf(error) === 'permission-denied' && a.currentUser?.uid !== request.uid ? 'unauthenticated' : codeOf(error);
      fail(code, error instanceof Error ? error.message : String(error));
    },
  );
  stops.set(request.id, stop);
}

scope.onmessage = (event) => {
  const request = event.data;
  if (request.kind === 'open') {
    if (db) return;
    const app = initializeApp(request.project, request.appName);
    auth = initializeAuth(app, { persistence: indexedDBLocalPersistence });
    db = initializeFirestore(app, { localCache: memoryLocalCache({ garbageCollector: memoryEagerGarbageCollector() }) });
    if (request.emulators) {
      connectAuthEmulator(auth, `http://${request.emulators.auth.host}:${request.emulators.auth.port}`, { disableWarnings: true });
      connectFirestoreEmulator(db, request.emulators.firestore.host, request.emulators.firestore.port);
    }
  } else if (request.kind === 'watch') {
    void watch(request);
  } else {
    const stop = stops.get(request.id);
    stops.delete(request.id);
    stop?.();
  }
};
