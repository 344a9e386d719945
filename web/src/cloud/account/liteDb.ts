// The database through the client's lite build, for long reads: each query is one request
// answered straight from the server, and nothing read is kept. The full client keeps every
// document it has read and works over all it keeps in a collection on each later query of it
// (thousands of day documents made each page of a first sync cost hundreds of milliseconds).
import type { FirebaseApp } from 'firebase/app';
import type { Firestore } from 'firebase/firestore';
import { type Firestore as LiteFirestore, connectFirestoreEmulator, getFirestore } from 'firebase/firestore/lite';
import { cloudEmulators } from './config';

const readers = new WeakMap<FirebaseApp, LiteFirestore>();

// The lite client of the database `db` belongs to (the same project, user and emulator).
export function liteDbOf(db: Firestore): LiteFirestore {
  let reader = readers.get(db.app);
  if (!reader) {
    reader = getFirestore(db.app);
    const emulators = cloudEmulators();
    if (emulators) connectFirestoreEmulator(reader, emulators.firestore.host, emulators.firestore.port);
    readers.set(db.app, reader);
  }
  return reader;
}
