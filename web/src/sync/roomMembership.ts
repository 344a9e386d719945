// The room's records in the cloud database as the device sync provider reads and writes them: a
// new room with its invite, a new invite code, the join by code, the counts of the merge preview,
// leaving a room (its last member closes it), and the leaves that could not be done at once, kept
// as clean-ups and finished, as the same user, at a later connection.
import {
  type DocumentData,
  type DocumentSnapshot,
  type DocumentReference,
  type Firestore,
  arrayUnion,
  collection,
  deleteDoc,
  doc,
  getDoc,
  getDocFromServer,
  getDocs,
  runTransaction,
  serverTimestamp,
  updateDoc,
  writeBatch,
} from 'firebase/firestore';
import * as lite from 'firebase/firestore/lite';
import { liteDbOf } from '../cloud/account/liteDb';
import { localExportPages } from './localExport';
import { parsePresence } from './presence';
import type { PrimaryClock } from './primaryDevice';
import { newRoomCode, normalizeRoomCode } from './roomCodes';
import { diffSharedConfig, readSharedConfig, type SharedConfig } from './sharedConfig';
import { loadPendingCleanups, type PendingCleanup, savePendingCleanups, parseRoom, type DeviceRole, type RoomRecord, type RoomSlots } from './syncStore';

// Retries of background writes, and of clean-ups: 60 s, doubling, at most 600 s.
export const RETRY_START_MS = 60_000;
export const RETRY_MAX_MS = 600_000;
const DELETE_CHUNK = 400;
// Day documents per read of the merge preview.
const PREVIEW_PAGE = 500;
// A room its last member has left: no members, no code, never deleted (a room created again under
// its id would read whatever the clean-up left behind).
const CLOSED_ROOM = { members: [], slots: { desktop: '', mobile: '' }, inviteCode: '', joinCode: '', closed: true };
export const CREATE_ATTEMPTS = 5;

export interface MergePreview {
  remoteDays: number;
  remoteEntries: number;
  localDays: number;
  localEntries: number;
  configDiff: SharedConfig;
}

export const fail = (code: string): Error => new Error(code);

export interface DayDocument {
  id: string;
  data: DocumentData;
}

// Up to `size` of a room's day documents in id order after the id `after` (from the first for null).
export type DayPageReader = (after: string | null, size: number) => Promise<DayDocument[]>;

// Every day document of a room, in id order, in pages of at most `size`.
export async function* roomDayPages(read: DayPageReader, size: number): AsyncGenerator<DayDocument[]> {
  let after: string | null = null;
  for (;;) {
    const page = await read(after, size);
    if (page.length > 0) yield page;
    if (page.length < size) return;
    after = page[page.length - 1]!.id;
  }
}

export function errorCode(error: unknown): string {
  const code = (error as { code?: unknown } | null)?.code;
  return typeof code === 'string' ? code : '';
}

export function removeFromSlots(slots: RoomSlots, uid: string): RoomSlots {
  return { desktop: slots.desktop === uid ? '' : slots.desktop, mobile: slots.mobile === uid ? '' : slots.mobile };
}

// What the provider gives: the clock, the databases and who we are.
export interface RoomMembershipHost {
  clock: PrimaryClock;
  // The database of a room's project (slot 0, the invites' project, without a room id).
  getDb(roomId?: string): Firestore;
  // The signed-in uid, or empty while there is none.
  uid(): string;
}

// A joined room as the join read it: the room, its document's data and its id.
export interface JoinedRoom {
  roomId: string;
  room: RoomRecord;
  data: DocumentData | undefined;
}

export class RoomMembership {
  private cleanupTimer: unknown = null;
  private cleanupDelay = RETRY_START_MS;
  private cleaning: Promise<boolean> | null = null;

  constructor(private readonly host: RoomMembershipHost) {}

  // Creates the room and the invite of its code in one transaction, only when both ids are free;
  // false when one is taken (a room the caller may not read counts as taken).
  async createRoomWithInvite(room: RoomRecord, data: DocumentData): Promise<boolean> {
    const db = this.host.getDb(room.roomId);
    if (db !== this.host.getDb()) throw fail('FIREBASE_NOT_READY');
    const roomRef = doc(db, 'rooms', room.roomId);
    const inviteRef = doc(db, 'invites', room.inviteCode);
    try {
      return await runTransaction(db, async (tx) => {
        if ((await tx.get(roomRef)).exists() || (await tx.get(inviteRef)).exists()) return false;
        tx.set(roomRef, data);
        tx.set(inviteRef, { roomId: room.roomId, ownerUid: this.host.uid(), createdAt: serverTimestamp() });
        return true;
      });
    } catch (error) {
      if (errorCode(error) === 'permission-denied') {
        // Either the id belongs to someone else's room, or the rules refuse the write itself.
        const free = await getDocFromServer(roomRef).then(
          (s) => !s.exists(),
          () => false,
        );
        if (free) throw error;
        return false;
      }
      throw error;
    }
  }

  // Gives the room a new invite code: the invite and the room's `inviteCode` (with `change`, the
  // room fields this write changes besides, worked out from the room as the transaction reads it)
  // in one transaction, the old code's invite deleted with them; the rules accept an invite only as
  // the code its room shows. Returns the new code and the fields written.
  async renewCode(roomId: string, change: (room: RoomRecord) => DocumentData = () => ({})): Promise<{ code: string; fields: DocumentData }> {
    const invites = this.host.getDb();
    const db = this.host.getDb(roomId);
    if (invites !== db) throw fail('FIREBASE_NOT_READY');
    const roomRef = doc(db, 'rooms', roomId);
    for (let attempt = 0; attempt < CREATE_ATTEMPTS; attempt++) {
      const code = newRoomCode();
      const ref = doc(db, 'invites', code);
      const done = await runTransaction(db, async (tx) => {
        const room = parseRoom((await tx.get(roomRef)).data());
        if (!room) throw fail('ROOM_INVALID');
        if ((await tx.get(ref)).exists()) return null;
        const old = room.inviteCode && room.inviteCode !== code ? doc(db, 'invites', room.inviteCode) : null;
        const oldExists = old ? (await tx.get(old)).exists() : false;
        const fields = { ...change(room), inviteCode: code };
        tx.set(ref, { roomId, ownerUid: this.host.uid(), createdAt: serverTimestamp() });
        tx.update(roomRef, fields);
        if (old && oldExists) tx.delete(old);
        return { code, fields };
      });
      if (done) return done;
    }
    throw fail('CODE_COLLISION');
  }

  // Joins the room of an invite code in the slot of `role`: ROOM_NOT_FOUND, ROOM_FULL,
  // SAME_ACCOUNT, ROOM_INVALID or NETWORK_UNAVAILABLE when it cannot, leaving nothing behind.
  async join(code: string, role: DeviceRole): Promise<JoinedRoom> {
    const c = normalizeRoomCode(code);
    const uid = this.host.uid();
    let invite: DocumentSnapshot;
    try {
      invite = await getDocFromServer(doc(this.host.getDb(), 'invites', c));
    } catch {
      throw fail('NETWORK_UNAVAILABLE');
    }
    const roomId = invite.exists() ? String(invite.data()?.roomId ?? '') : '';
    if (!roomId) throw fail('ROOM_NOT_FOUND');
    const db = this.host.getDb(roomId);
    const ref = doc(db, 'rooms', roomId);

    // A room that already lists this user was made by another device signed in to the same
    // account: both would be one member, and each would wait for the other for good.
    const readable = await getDocFromServer(ref).then(
      (s) => parseRoom(s.data()),
      () => null,
    );
    if (readable?.members.includes(uid)) throw fail('SAME_ACCOUNT');

    // One write joins: the own uid into `members`, the code as `joinCode` and the own role's slot.
    // The rules refuse it as a whole, so nothing of the room changes, when that slot holds another
    // member, the room has its two members or the code is no longer the room's.
    try {
      await updateDoc(ref, { members: arrayUnion(uid), joinCode: c, [`slots.${role}`]: uid });
    } catch (error) {
      const why = errorCode(error);
      if (why === 'not-found') throw fail('ROOM_NOT_FOUND');
      if (why === 'permission-denied') throw fail((await this.joinRefusedByFullRoom(c, ref)) ? 'ROOM_FULL' : 'ROOM_NOT_FOUND');
      throw error;
    }
    const leave = async (): Promise<void> => {
      try {
        const now = parseRoom((await getDoc(ref)).data());
        if (!now) return;
        await updateDoc(ref, { members: now.members.filter((m) => m !== uid), slots: removeFromSlots(now.slots, uid), joinCode: '' });
      } catch {
        // The room refuses or is gone: nothing of ours is left to undo.
      }
    };
    // Joined. Clearing the code is tidying only: the room's other member clears it as well.
    await updateDoc(ref, { joinCode: '' }).catch(() => undefined);

    const snap = await getDoc(ref);
    const data = snap.data();
    const room = parseRoom(data);
    if (!room) {
      await leave();
      throw fail('ROOM_INVALID');
    }
    try {
      const presences = await getDocs(collection(db, 'rooms', roomId, 'presence'));
      const taken = presences.docs.some((p) => {
        if (p.id === uid || !room.members.includes(p.id)) return false;
        return parsePresence(p.id, p.data())?.role === role;
      });
      if (taken) {
        await leave();
        throw fail('ROOM_FULL');
      }
    } catch (error) {
      if (error instanceof Error && error.message === 'ROOM_FULL') throw error;
      // Presences that cannot be read do not hold the join back.
    }
    return { roomId, room, data };
  }

  // A refused join fails with ROOM_FULL while its invite and its room both still exist (a room
  // that refuses a non-member's read exists); a missing invite or room makes it ROOM_NOT_FOUND.
  private async joinRefusedByFullRoom(code: string, room: DocumentReference): Promise<boolean> {
    const inviteExists = await getDoc(doc(this.host.getDb(), 'invites', code)).then(
      (s) => s.exists(),
      () => false,
    );
    if (!inviteExists) return false;
    return getDocFromServer(room).then(
      (s) => s.exists(),
      () => true,
    );
  }

  // Up to `size` of a room's day documents in id order after `after`, from the server through the
  // lite client (see liteDb.ts): the full client would keep them all and work over them on every
  // later query and change of the room.
  async drinkPage(roomId: string, after: string | null, size: number): Promise<DayDocument[]> {
    const drinks = lite.collection(liteDbOf(this.host.getDb(roomId)), 'rooms', roomId, 'drink');
    const order = [lite.orderBy(lite.documentId()), ...(after === null ? [] : [lite.startAfter(after)]), lite.limit(size)];
    return (await lite.getDocs(lite.query(drinks, ...order))).docs.map((d) => ({ id: d.id, data: d.data() }));
  }

  // A room's day document of `date` (null when there is none), from the server through the lite
  // client.
  async drinkDay(roomId: string, date: string): Promise<DocumentData | null> {
    const snap = await lite.getDoc(lite.doc(liteDbOf(this.host.getDb(roomId)), 'rooms', roomId, 'drink', date));
    return snap.exists() ? snap.data() : null;
  }

  // Up to `size` of a room's day documents written from `from` to `to` (the server's clock, in
  // ms, both included), in the order of their write time and id, after the document `after`, from
  // the server through the lite client.
  async drinksWritten(roomId: string, from: number, to: number, after: DayDocument | null, size: number): Promise<DayDocument[]> {
    const drinks = lite.collection(liteDbOf(this.host.getDb(roomId)), 'rooms', roomId, 'drink');
    const bounds = [
      lite.where('updatedAt', '>=', lite.Timestamp.fromMillis(from)),
      lite.where('updatedAt', '<=', lite.Timestamp.fromMillis(to)),
      lite.orderBy('updatedAt'),
      lite.orderBy(lite.documentId()),
    ];
    const start = after === null ? [] : [lite.startAfter(after.data.updatedAt, after.id)];
    return (await lite.getDocs(lite.query(drinks, ...bounds, ...start, lite.limit(size)))).docs.map((d) => ({ id: d.id, data: d.data() }));
  }

  async readMergePreview(room: RoomRecord, remoteConfig: unknown): Promise<MergePreview> {
    let remoteDays = 0;
    let remoteEntries = 0;
    try {
      // Page by page, the page given back between reads: a long history never blocks it.
      for await (const page of roomDayPages((after, size) => this.drinkPage(room.roomId, after, size), PREVIEW_PAGE)) {
        remoteDays += page.length;
        for (const day of page) {
          const entries = day.data.entries;
          if (Array.isArray(entries)) remoteEntries += entries.length;
        }
        await new Promise((resolve) => setTimeout(resolve, 0));
      }
    } catch {
      remoteDays = 0;
      remoteEntries = 0;
    }
    let localDays = 0;
    let localEntries = 0;
    try {
      // The whole local history a page at a time (in one answer a long one is megabytes for the
      // page to take in at once), the page given back between.
      const pages = localExportPages(null, async () => {
        await new Promise((resolve) => setTimeout(resolve, 0));
        return true;
      });
      for await (const answer of pages) {
        const days = (answer as { days?: unknown } | null)?.days;
        if (!Array.isArray(days)) continue;
        localDays += days.length;
        for (const day of days) {
          const entries = (day as { entries?: unknown } | null)?.entries;
          if (Array.isArray(entries)) localEntries += entries.length;
        }
      }
    } catch {
      localDays = 0;
      localEntries = 0;
    }
    let configDiff: SharedConfig = {};
    try {
      configDiff = diffSharedConfig(await readSharedConfig(), remoteConfig);
    } catch {
      configDiff = {};
    }
    return { remoteDays, remoteEntries, localDays, localEntries, configDiff };
  }

  // Leaves `room` as the current user: its presence and its place in members and slots; the last
  // member deletes the room's records and closes it. That clean-up always throws when it fails;
  // `strict` makes every other step throw as well instead of being left to the other member.
  async leaveRoom(room: RoomRecord, { keepInvite, strict }: { keepInvite: boolean; strict: boolean }): Promise<void> {
    const uid = this.host.uid();
    const db = this.host.getDb(room.roomId);
    const roomRef = doc(db, 'rooms', room.roomId);
    const step = async (work: Promise<unknown>): Promise<void> => {
      try {
        await work;
      } catch (error) {
        if (strict) throw error;
      }
    };
    let current = room;
    try {
      const snap = await getDocFromServer(roomRef);
      const fresh = parseRoom(snap.data());
      // Gone, closed, or this user is no longer in it: nothing is left to leave.
      if (!snap.exists() || (fresh && !fresh.members.includes(uid))) return;
      if (fresh) current = fresh;
    } catch (error) {
      if (errorCode(error) === 'permission-denied') return;
      if (strict) throw error;
      // Otherwise decide by the room as last seen.
    }
    const others = current.members.filter((m) => m !== uid);
    const code = current.inviteCode;
    const deleteInvite = (): Promise<void> => (code ? step(deleteDoc(doc(this.host.getDb(), 'invites', code))) : Promise.resolve());
    if (others.length === 0) {
      await deleteInvite();
      // Drink days and presences first (nobody could delete them once the room is closed).
      await this.deleteCollection(db, room.roomId, 'drink');
      await this.deleteCollection(db, room.roomId, 'presence');
      await updateDoc(roomRef, CLOSED_ROOM);
    } else {
      await step(deleteDoc(doc(db, 'rooms', room.roomId, 'presence', uid)));
      const leave = (r: RoomRecord) => ({ members: r.members.filter((m) => m !== uid), slots: removeFromSlots(r.slots, uid) });
      // The device left behind keeps showing a code that pairs: the old one (this device's new
      // user may pair again with it), or a new one in the same write, the old invite deleted with it.
      await step(keepInvite ? updateDoc(roomRef, leave(current)) : this.renewCode(room.roomId, leave));
    }
  }

  private async deleteCollection(db: Firestore, roomId: string, name: string): Promise<void> {
    const all = await getDocs(collection(db, 'rooms', roomId, name));
    for (let i = 0; i < all.docs.length; i += DELETE_CHUNK) {
      const batch = writeBatch(db);
      for (const d of all.docs.slice(i, i + DELETE_CHUNK)) batch.delete(d.ref);
      await batch.commit();
    }
  }

  // ---- clean-ups left for later

  async rememberCleanup(roomId: string): Promise<void> {
    const pending = await loadPendingCleanups();
    if (!pending.some((p) => p.roomId === roomId && p.uid === this.host.uid())) pending.push({ roomId, uid: this.host.uid() });
    await savePendingCleanups(pending);
    this.scheduleCleanups();
  }

  private scheduleCleanups(): void {
    if (this.cleanupTimer !== null) return;
    const wait = this.cleanupDelay;
    this.cleanupDelay = Math.min(this.cleanupDelay * 2, RETRY_MAX_MS);
    this.cleanupTimer = this.host.clock.setTimeout(() => {
      this.cleanupTimer = null;
      void this.finishCleanups();
    }, wait);
  }

  // Finishes the clean-ups this user left unfinished; true when none is left. Retried with a
  // growing wait, at start and whenever the window comes online, until each is done.
  finishCleanups(): Promise<boolean> {
    if (!this.cleaning) {
      this.cleaning = this.finishCleanupsOnce().finally(() => {
        this.cleaning = null;
      });
    }
    return this.cleaning;
  }

  private async finishCleanupsOnce(): Promise<boolean> {
    let pending: PendingCleanup[];
    try {
      pending = await loadPendingCleanups();
    } catch {
      return false;
    }
    if (pending.length === 0 || !this.host.uid()) return pending.length === 0;
    const left = [];
    for (const entry of pending) {
      // Another user's room can never be left by this one; it stays closed to everyone else.
      if (entry.uid !== this.host.uid()) continue;
      const stub = {
        roomId: entry.roomId,
        inviteCode: '',
        members: [this.host.uid()],
        primaryUid: this.host.uid(),
        primaryEpoch: 0,
        timezone: '',
        marketingOptIn: false,
        slots: { desktop: '', mobile: '' },
      } as RoomRecord;
      try {
        await this.leaveRoom(stub, { keepInvite: false, strict: true });
      } catch {
        left.push(entry);
      }
    }
    await savePendingCleanups(left).catch(() => undefined);
    if (left.length > 0) this.scheduleCleanups();
    else this.cleanupDelay = RETRY_START_MS;
    return left.length === 0;
  }
}
