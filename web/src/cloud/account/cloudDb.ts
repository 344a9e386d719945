// The database handle of the window's cloud application: Cloud Firestore (default database), or
// the local emulator when the host named one. Null when the cloud is not configured.
import type { FirebaseApp } from 'firebase/app';
import { type Firestore, connectFirestoreEmulator, initializeFirestore, memoryEagerGarbageCollector, memoryLocalCache } from 'firebase/firestore';
import { getCloudApp } from './cloudAccount';
import { cloudEmulators } from './config';

const opened = new Map<FirebaseApp, Firestore>();

// The full database client of an application. Its cache keeps a document only while a listener
// holds it: the client's default keeps every document it has seen (up to 40 MB) and works over
// them on each change, and the pages read anything they need again from the server anyway.
export function openFullDb(app: FirebaseApp): Firestore {
  let full = opened.get(app);
  if (!full) {
    full = initializeFirestore(app, { localCache: memoryLocalCache({ garbageCollector: memoryEagerGarbageCollector() }) });
    const emulators = cloudEmulators();
    if (emulators) connectFirestoreEmulator(full, emulators.firestore.host, emulators.firestore.port);
    opened.set(app, full);
  }
  return full;
}

export function getCloudDb(): Firestore | null {
  const cloud = getCloudApp();
  if (!cloud) return null;
  return openFullDb(cloud);
}
