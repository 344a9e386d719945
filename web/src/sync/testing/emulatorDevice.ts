// A device of the emulator tests: the plain database client of an app of its own, connected to the
// Firestore and Auth emulators and signed in as an anonymous user of its own.
import { deleteApp, initializeApp } from 'firebase/app';
import { connectAuthEmulator, getAuth, signInAnonymously } from 'firebase/auth';
import { connectFirestoreEmulator, getFirestore, type Firestore } from 'firebase/firestore';

export type Device = { db: Firestore; uid: string; close: () => Promise<void> };

export async function emulatorDevice(name: string, project: string, ports: { firestore: number; auth: number }): Promise<Device> {
  const app = initializeApp({ apiKey: 'demo-api-key', projectId: project, appId: `1:0:web:${name}` }, name);
  const auth = getAuth(app);
  connectAuthEmulator(auth, `http://127.0.0.1:${ports.auth}`, { disableWarnings: true });
  const db = getFirestore(app);
  connectFirestoreEmulator(db, '127.0.0.1', ports.firestore);
  const { user } = await signInAnonymously(auth);
  return { db, uid: user.uid, close: () => deleteApp(app) };
}
