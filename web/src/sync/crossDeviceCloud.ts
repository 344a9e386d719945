// The cross-device session's view of the cloud database (crossDeviceSession.ts): the room, its
// presences and today's drink document read, listened to and written, with the real database
// client behind it (the page tests give their own), and the database's errors sorted into the
// kinds the sync card names.
import { type DocumentData, type Firestore, collection, doc, getDocFromServer, onSnapshot, runTransaction, serverTimestamp, setDoc } from 'firebase/firestore';
import { ensureCloudUid, getCloudAuth, isCloudConfigured } from '../cloud/account/cloudAccount';
import { getCloudDb } from '../cloud/account/cloudDb';
import type { CrossDeviceError } from './crossDeviceToday';

export type Unsubscribe = () => void;
type OnError = (error: unknown) => void;

// The session's view of the cloud database (the real one below; the page tests give their own).
export interface SessionCloud {
  // Signs in when needed and answers the own uid; fails with "NOT_CONFIGURED".
  init(): Promise<string>;
  readRoom(roomId: string): Promise<DocumentData | null>;
  // Reads a day document and writes what `merge` makes of it, in one transaction: a write of
  // the other device in between makes it read and merge again. `merge` answering null writes
  // nothing. Answers whether it wrote.
  updateDrink(roomId: string, dateKey: string, merge: (remote: DocumentData | null) => DocumentData | null | Promise<DocumentData | null>): Promise<boolean>;
  writePresence(roomId: string, uid: string, data: DocumentData): Promise<void>;
  listenRoom(roomId: string, onData: (data: DocumentData | null) => void, onError: OnError): Unsubscribe;
  listenPresence(roomId: string, onDocs: (docs: Array<{ id: string; data: DocumentData }>) => void, onError: OnError): Unsubscribe;
  listenDrink(roomId: string, dateKey: string, onData: (data: DocumentData | null) => void, onError: OnError): Unsubscribe;
}

// Written fields carry the server's time; the fake clouds of the tests get a marker they can see.
export function firestoreCloud(): SessionCloud {
  let db: Firestore | null = null;
  const handle = (): Firestore => {
    if (!db) throw new Error('NOT_CONFIGURED');
    return db;
  };
  return {
    async init() {
      if (!isCloudConfigured()) throw new Error('NOT_CONFIGURED');
      await ensureCloudUid();
      const user = getCloudAuth()?.currentUser;
      const database = getCloudDb();
      if (!user || !database) throw new Error('NOT_CONFIGURED');
      db = database;
      return user.uid;
    },
    async readRoom(roomId) {
      const snap = await getDocFromServer(doc(handle(), 'rooms', roomId));
      return snap.exists() ? snap.data() : null;
    },
    async updateDrink(roomId, dateKey, merge) {
      const db = handle();
      const ref = doc(db, 'rooms', roomId, 'drink', dateKey);
      return runTransaction(db, async (tx) => {
        const snap = await tx.get(ref);
        const next = await merge(snap.exists() ? snap.data() : null);
        if (!next) return false;
        tx.set(ref, { ...next, updatedAt: serverTimestamp() });
        return true;
      });
    },
    async writePresence(roomId, uid, data) {
      await setDoc(doc(handle(), 'rooms', roomId, 'presence', uid), { ...data, lastSeen: serverTimestamp() });
    },
    listenRoom(roomId, onData, onError) {
      return onSnapshot(doc(handle(), 'rooms', roomId), (snap) => onData(snap.exists() ? snap.data() : null), onError);
    },
    listenPresence(roomId, onDocs, onError) {
      return onSnapshot(collection(handle(), 'rooms', roomId, 'presence'), (snap) => onDocs(snap.docs.map((d) => ({ id: d.id, data: d.data() }))), onError);
    },
    listenDrink(roomId, dateKey, onData, onError) {
      return onSnapshot(doc(handle(), 'rooms', roomId, 'drink', dateKey), (snap) => onData(snap.exists() ? snap.data() : null), onError);
    },
  };
}

export function errorCode(error: unknown): string {
  const code = (error as { code?: unknown } | null)?.code;
  return typeof code === 'string' ? code : '';
}

export function classifyError(error: unknown): CrossDeviceError {
  const code = errorCode(error);
  const offline = typeof navigator !== 'undefined' && navigator.onLine === false;
  if (code === 'unavailable' || code === 'deadline-exceeded' || offline) return 'NETWORK';
  if (code.startsWith('auth/')) return 'AUTH';
  if (code === 'permission-denied') return 'PERMISSION';
  return 'GENERIC';
}
