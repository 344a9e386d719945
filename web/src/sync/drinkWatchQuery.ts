// The drink listener's query and the messages between the page and the thread that runs it: the
// room's day documents in write-time and id order, from a point on, a window of them at a time.
import { type DocumentData, type Firestore, Timestamp, collection, documentId, limit, orderBy, query, startAfter, where } from 'firebase/firestore';
import type { CloudEmulators, CloudProjectConfig } from '../cloud/account/config';

// What the exchange takes of a listener's news (a database snapshot has this shape).
export interface DrinkChange {
  type: 'added' | 'modified' | 'removed';
  doc: { id: string; data(): DocumentData; metadata: { hasPendingWrites: boolean } };
}
export interface DrinkSnapshot {
  docChanges(): DrinkChange[];
}

// A write time as it crosses between threads.
export interface WireTime {
  seconds: number;
  nanoseconds: number;
}

// Page -> listener thread.
export type WatchRequest =
  | { kind: 'open'; appName: string; project: CloudProjectConfig; emulators: CloudEmulators | null }
  | { kind: 'watch'; id: number; roomId: string; uid: string; sinceMs: number; after: { id: string; updatedAt: WireTime } | null; docs: number }
  | { kind: 'stop'; id: number };

// Listener thread -> page. A day's `updatedAt` travels as a WireTime.
export interface WireChange {
  type: DrinkChange['type'];
  id: string;
  data: DocumentData;
}
// A snapshot's changes come in parts of at most PART_ENTRIES drinks (a larger day alone), each a
// task of its own for the page to take in; the page acts on them once the last has come.
export type WatchNews = { kind: 'changes'; id: number; changes: WireChange[]; last: boolean } | { kind: 'error'; id: number; code: string; message: string };
export const PART_ENTRIES = 1_000;

// `changes` in parts of at most `entries` drinks (a larger day alone), in order.
export function inParts(changes: WireChange[], entries: number): WireChange[][] {
  const parts: WireChange[][] = [];
  let part: WireChange[] = [];
  let count = 0;
  for (const change of changes) {
    const size = Array.isArray(change.data.entries) ? change.data.entries.length : 0;
    if (part.length > 0 && count + size > entries) {
      parts.push(part);
      part = [];
      count = 0;
    }
    part.push(change);
    count += size;
  }
  parts.push(part);
  return parts;
}

const wireTime = (value: unknown): WireTime | null => {
  const t = value as { seconds?: unknown; nanoseconds?: unknown } | null;
  return typeof t === 'object' && t !== null && typeof t.seconds === 'number' && typeof t.nanoseconds === 'number'
    ? { seconds: t.seconds, nanoseconds: t.nanoseconds }
    : null;
};

// The document as it leaves the listener's thread, and as the page takes it back: its write time
// becomes the database's timestamp again.
export function toWire(data: DocumentData): DocumentData {
  const at = wireTime(data.updatedAt);
  return at ? { ...data, updatedAt: at } : data;
}
export function fromWire(data: DocumentData): DocumentData {
  const at = wireTime(data.updatedAt);
  return at ? { ...data, updatedAt: new Timestamp(at.seconds, at.nanoseconds) } : data;
}
export const wireAfter = (after: { id: string; data: DocumentData } | null): { id: string; updatedAt: WireTime } | null => {
  if (after === null) return null;
  const at = wireTime(after.data.updatedAt);
  return at ? { id: after.id, updatedAt: at } : null;
};

// At most `docs` of the room's day documents in write-time and id order: those written after
// `sinceMs` (the server's clock; from the first for 0), or with `after`, those past that document.
// Every write of a day stamps `updatedAt` with the server's time (the rules hold it).
export function drinkWatchQuery(db: Firestore, roomId: string, sinceMs: number, after: { id: string; updatedAt: unknown } | null, docs: number) {
  const drinks = collection(db, 'rooms', roomId, 'drink');
  const at = (value: unknown): unknown => {
    const wire = value instanceof Timestamp ? null : wireTime(value);
    return wire ? new Timestamp(wire.seconds, wire.nanoseconds) : value;
  };
  const from = after !== null ? [startAfter(at(after.updatedAt), after.id)] : sinceMs > 0 ? [where('updatedAt', '>', Timestamp.fromMillis(sinceMs))] : [];
  return query(drinks, orderBy('updatedAt'), orderBy(documentId()), ...from, limit(docs));
}
