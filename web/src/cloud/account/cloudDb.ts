// The database handle of the window's cloud application: Cloud Firestore (default database), or
// the local emulator when the host named one. Null when the cloud is not configured.
import { type Firestore, connectFirestoreEmulator, getFirestore } from 'firebase/firestore';
import { getCloudApp } from './cloudAccount';
import { cloudEmulators } from './config';

let db: Firestore | null = null;

export function getCloudDb(): Firestore | null {
  const cloud = getCloudApp();
  if (!cloud) return null;
  if (!db) {
    db = getFirestore(cloud);
    const emulators = cloudEmulators();
    if (emulators) connectFirestoreEmulator(db, emulators.firestore.host, emulators.firestore.port);
  }
  return db;
}
