// The room provider against the real Firestore and Auth emulators (tests/cloud/run.sh starts
// them and sets ZAVO_TEST_FIRESTORE_PORT / ZAVO_TEST_AUTH_PORT; without them this file is
// skipped). The provider runs as this page's anonymous user; the other device is played with
// the plain database client under an anonymous user of its own.
import {
  arrayUnion,
  collection,
  deleteDoc,
  disableNetwork,
  doc,
  enableNetwork,
  getCountFromServer,
  getDoc,
  getDocsFromCache,
  serverTimestamp,
  setDoc,
  updateDoc,
  writeBatch,
  type QuerySnapshot,
} from 'firebase/firestore';
import { getCloudDb } from '../cloud/account/cloudDb';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { installFakeBridge, type FakeBridge } from '../platform/testing/fakeBridge';
import { emulatorDevice, type Device } from './testing/emulatorDevice';

const firestorePort = Number(process.env.ZAVO_TEST_FIRESTORE_PORT);
const authPort = Number(process.env.ZAVO_TEST_AUTH_PORT);
const project = `demo-prov-${process.pid}`;
// The Node database client reaches the emulator over gRPC, and the emulator's listen stream now and
// then garbles its framing ("Received message larger than max"); the client then waits its longest
// reconnect delay (30 to 90 s) before it listens again, and the provider sees the room's changes
// after that. Every wait here allows for one such break.
const WAIT_LIMIT = 150_000;

// The emulator closes idle connections. A browser sends a request once more when the kept-alive
// connection it reused turns out closed before any answer; Node's fetch fails it ("other side
// closed"). Here every request (the lite database client's reads and this file's own, all with
// text bodies) is sent once more in that case, as the program's web engine does.
const nodeFetch = globalThis.fetch;
globalThis.fetch = async (input: RequestInfo | URL, init?: RequestInit): Promise<Response> => {
  try {
    return await nodeFetch(input, init);
  } catch (error) {
    if ((error as { cause?: { code?: string } }).cause?.code !== 'UND_ERR_SOCKET') throw error;
    return nodeFetch(input, init);
  }
};

type Provider = import('./firebaseSyncProvider').FirebaseSyncProvider;
type SyncState = import('./firebaseSyncProvider').SyncState;

describe.skipIf(!(firestorePort > 0 && authPort > 0))('room provider on the emulators', { timeout: WAIT_LIMIT + 60_000 }, () => {
  let provider: Provider;
  let bridge: FakeBridge;
  let other: Device;

  // Another device: the plain database client under an anonymous user of its own.
  const anotherDevice = (name: string): Promise<Device> => emulatorDevice(name, project, { firestore: firestorePort, auth: authPort });

  // The emulator's own view of a document or collection, past the rules ("owner" is its admin):
  // the status and the answer's text, write times included.
  const documentsUrl = () => `http://127.0.0.1:${firestorePort}/v1/projects/${project}/databases/(default)/documents`;
  async function adminRead(path: string): Promise<string> {
    const answer = await fetch(`${documentsUrl()}/${path}`, { headers: { Authorization: 'Bearer owner' } });
    return `${answer.status} ${await answer.text()}`;
  }

  // Sets text, text-list and text-map fields of a document past the rules.
  async function adminPatch(path: string, fields: Record<string, string | string[] | Record<string, string>>): Promise<void> {
    const text = (v: string) => ({ stringValue: v });
    const body = Object.fromEntries(
      Object.entries(fields).map(([k, v]) => [
        k,
        typeof v === 'string'
          ? text(v)
          : Array.isArray(v)
            ? { arrayValue: { values: v.map(text) } }
            : { mapValue: { fields: Object.fromEntries(Object.entries(v).map(([mk, mv]) => [mk, text(mv)])) } },
      ]),
    );
    const mask = Object.keys(fields)
      .map((k) => `updateMask.fieldPaths=${encodeURIComponent(k)}`)
      .join('&');
    const answer = await fetch(`${documentsUrl()}/${path}?${mask}`, {
      method: 'PATCH',
      headers: { Authorization: 'Bearer owner', 'Content-Type': 'application/json' },
      body: JSON.stringify({ fields: body }),
    });
    if (!answer.ok) throw new Error(`admin patch of ${path}: ${answer.status} ${await answer.text()}`);
  }

  beforeAll(async () => {
    window.__ZAVO_CLOUD_EMULATORS__ = {
      auth: { host: '127.0.0.1', port: authPort },
      firestore: { host: '127.0.0.1', port: firestorePort },
      projectId: project,
    };
    bridge = installFakeBridge();
    bridge.handle('sync_desktop_state', () => ({ available: true, reason: 'active', nextReminderAt: 0, remoteReminderAt: 0 }));
    bridge.handle('sync_export_changed_days', () => ({ cursor: '1.1', full: true, days: [{ dateKey: '20240501', entries: [{}, {}] }], removed: [] }));
    bridge.handle('sync_set_suppressed', () => null);
    bridge.handle('sync_set_remote_reminder', () => null);
    const { FirebaseSyncProvider } = await import('./firebaseSyncProvider');
    provider = new FirebaseSyncProvider();
    await provider.initialize();

    other = await anotherDevice('other-device');
  });

  // Resolves once the provider's state satisfies `test`, or fails after `limit` ms with the last
  // state seen.
  function stateReached(test: (state: SyncState) => boolean, limit = WAIT_LIMIT): Promise<void> {
    return new Promise((resolve, reject) => {
      let stop = (): void => undefined;
      const timer = setTimeout(() => {
        stop();
        reject(new Error(`state not reached in ${limit} ms: ${JSON.stringify(provider.getState())}`));
      }, limit);
      stop = provider.subscribe((state) => {
        if (!test(state)) return;
        clearTimeout(timer);
        queueMicrotask(() => stop());
        resolve();
      });
    });
  }

  afterAll(async () => {
    provider?.dispose();
    await other?.close();
  });

  // A room the other device made, with its invite and presence.
  async function otherRoom(roomId: string, inviteCode: string, slots: { desktop: string; mobile: string }, presenceRole: string) {
    await setDoc(doc(other.db, 'rooms', roomId), {
      roomId,
      inviteCode,
      members: [other.uid],
      primaryUid: other.uid,
      primaryEpoch: 1,
      timezone: 'UTC',
      marketingOptIn: false,
      slots,
      config: { gap: '45' },
      version: 1,
      joinCode: '',
    });
    await setDoc(doc(other.db, 'invites', inviteCode), { roomId, ownerUid: other.uid, createdAt: serverTimestamp() });
    await setDoc(doc(other.db, 'rooms', roomId, 'presence', other.uid), {
      role: presenceRole,
      platform: 'ios',
      lastSeen: serverTimestamp(),
      writerUid: other.uid,
    });
  }

  const roomDoc = async (roomId: string) => (await getDoc(doc(other.db, 'rooms', roomId))).data();

  it('two createRoom calls at once make one room, which the last member closes and empties', async () => {
    const [first, second] = await Promise.all([provider.createRoom(), provider.createRoom()]);
    expect(second).toBe(first);
    expect(provider.getState()).toMatchObject({ status: 'waiting', isPrimary: true });
    const db = provider.getDb(first.roomId);
    const room = (await getDoc(doc(db, 'rooms', first.roomId))).data();
    expect(room).toMatchObject({ members: [provider.getState().deviceId], slots: { desktop: provider.getState().deviceId, mobile: '' } });
    expect((await getDoc(doc(db, 'invites', first.inviteCode))).data()?.roomId).toBe(first.roomId);

    const uid = provider.getState().deviceId;
    await setDoc(doc(db, 'rooms', first.roomId, 'drink', '20240501'), { entries: [], updatedAt: serverTimestamp(), writerUid: uid });
    await provider.unbind({ keepCloudData: false });
    expect(provider.getState()).toMatchObject({ status: 'disabled', room: null });
    expect(await adminRead(`rooms/${first.roomId}/drink/20240501`)).toMatch(/^404 /);
    expect(await adminRead(`rooms/${first.roomId}/presence/${uid}`)).toMatch(/^404 /);
    expect(JSON.parse((await adminRead(`rooms/${first.roomId}`)).slice(4)).fields).toMatchObject({
      members: { arrayValue: {} },
      inviteCode: { stringValue: '' },
      closed: { booleanValue: true },
    });
    expect((await getDoc(doc(db, 'invites', first.inviteCode))).exists()).toBe(false);
    // Its id is never handed out again.
    await expect(
      setDoc(doc(other.db, 'rooms', first.roomId), { roomId: first.roomId, members: [other.uid], primaryUid: other.uid, slots: {} }),
    ).rejects.toThrow();
  });

  it('a clean-up the last member could not finish is done at the next start', async () => {
    const { FirebaseSyncProvider } = await import('./firebaseSyncProvider');
    const uid = provider.getState().deviceId;
    // A room this user was left alone in, with a drink day and a presence, and a note that its
    // clean-up is owed (as an unbind that lost its connection leaves it).
    await otherRoom('LEFTR234', 'LEFTC234', { desktop: '', mobile: other.uid }, 'mobile');
    await adminPatch('rooms/LEFTR234', { members: [uid], slots: { desktop: uid, mobile: '' } });
    await setDoc(doc(provider.getDb('LEFTR234'), 'rooms', 'LEFTR234', 'drink', '20240502'), { entries: [], updatedAt: serverTimestamp(), writerUid: uid });
    bridge.seed('sync_store.json', 'pendingCleanups', [
      { roomId: 'LEFTR234', uid },
      { roomId: 'ELSER234', uid: 'someone-else' },
    ]);
    const later = new FirebaseSyncProvider();
    try {
      await later.restore('desktop');
      await expect.poll(() => bridge.storeOf('sync_store.json').get('pendingCleanups') ?? null, { timeout: WAIT_LIMIT }).toBeNull();
      expect(await adminRead('rooms/LEFTR234/drink/20240502')).toMatch(/^404 /);
      expect(await adminRead(`rooms/LEFTR234/presence/${other.uid}`)).toMatch(/^404 /);
      expect(await adminRead('rooms/LEFTR234')).toMatch(/"closed"/);
    } finally {
      later.dispose();
    }
  });

  it('another device of the same account is refused at once with SAME_ACCOUNT', async () => {
    const { FirebaseSyncProvider } = await import('./firebaseSyncProvider');
    const room = await provider.createRoom();
    const twin = new FirebaseSyncProvider();
    try {
      await twin.initialize();
      expect(twin.getState().deviceId).toBe(provider.getState().deviceId);
      const before = await adminRead(`rooms/${room.roomId}`);
      await expect(twin.beginJoin(room.inviteCode)).rejects.toThrow('SAME_ACCOUNT');
      expect(await adminRead(`rooms/${room.roomId}`)).toBe(before);
      expect(twin.getState()).toMatchObject({ room: null, pendingMerge: null });
    } finally {
      twin.dispose();
      await provider.unbind();
    }
  });

  it('removing a device gives the room a new code; a code left by an interrupted join is cleared', async () => {
    const room = await provider.createRoom();
    const uid = provider.getState().deviceId;
    const join = (device: Device, code: string) =>
      updateDoc(doc(device.db, 'rooms', room.roomId), { members: arrayUnion(device.uid), joinCode: code, 'slots.mobile': device.uid });
    // The other device joins and stops before it clears the code; the member clears it.
    await join(other, room.inviteCode);
    await expect.poll(async () => (await roomDoc(room.roomId))?.joinCode, { timeout: WAIT_LIMIT }).toBe('');
    await stateReached((s) => s.room?.members.length === 2);

    await provider.removeDevice(other.uid);
    const now = provider.getState().room!;
    expect(now.members).toEqual([uid]);
    expect(now.inviteCode).not.toBe(room.inviteCode);
    expect((await getDoc(doc(provider.getDb(), 'invites', room.inviteCode))).exists()).toBe(false);
    expect((await getDoc(doc(provider.getDb(), 'invites', now.inviteCode))).data()?.roomId).toBe(room.roomId);
    // The removed device cannot come back with the code it has; with the new one it can.
    await expect(join(other, room.inviteCode)).rejects.toThrow();
    await join(other, now.inviteCode);
    await provider.unbind();
  });

  it('a presence of this role from another member makes the join ROOM_FULL and rolls it back', async () => {
    await otherRoom('FULLR234', 'FZZZC234', { desktop: '', mobile: other.uid }, 'desktop');
    await expect(provider.beginJoin('fzzzc234')).rejects.toThrow('ROOM_FULL');
    expect(await roomDoc('FULLR234')).toMatchObject({ members: [other.uid], slots: { desktop: '', mobile: other.uid } });
    expect(provider.getState().room).toBeNull();
  });

  it('a join the room refuses writes nothing: the room stays byte for byte, no presence appears', async () => {
    const third = await anotherDevice('third-device');
    try {
      // This role's slot held by the other member.
      await otherRoom('HELDR234', 'HDDDC234', { desktop: other.uid, mobile: '' }, 'mobile');
      // Two members already, this role's slot free.
      await otherRoom('TWOMR234', 'TWMMC234', { desktop: '', mobile: other.uid }, 'mobile');
      await updateDoc(doc(third.db, 'rooms', 'TWOMR234'), { members: arrayUnion(third.uid), joinCode: 'TWMMC234' });
      // An invite whose room is gone (the rules make no such invite any more).
      await adminPatch('invites/GNNEC234', { roomId: 'GNNER234', ownerUid: other.uid });

      const cases: Array<[string, string, string, string]> = [
        ['HELDR234', 'HDDD-C234', 'ROOM_FULL', '200'],
        ['TWOMR234', 'twmmc234', 'ROOM_FULL', '200'],
        ['GNNER234', 'GNNEC234', 'ROOM_NOT_FOUND', '404'],
      ];
      for (const [roomId, code, failure, status] of cases) {
        const room = await adminRead(`rooms/${roomId}`);
        const presence = await adminRead(`rooms/${roomId}/presence`);
        expect(room.slice(0, 4), roomId).toBe(`${status} `);
        await expect(provider.beginJoin(code), roomId).rejects.toThrow(failure);
        expect(await adminRead(`rooms/${roomId}`), roomId).toBe(room);
        expect(await adminRead(`rooms/${roomId}/presence`), roomId).toBe(presence);
        expect(provider.getState()).toMatchObject({ room: null, pendingMerge: null });
      }
      const stored = bridge.storeOf('sync_store.json');
      expect([stored.get('room') ?? null, stored.get('pendingJoin') ?? null]).toEqual([null, null]);
    } finally {
      await third.close();
    }
  });

  it('joins with a preview, and a cancelled join leaves no member, slot or presence behind', async () => {
    await otherRoom('OPENR234', 'PPENC234', { desktop: '', mobile: other.uid }, 'mobile');
    await expect(provider.beginJoin('NNPE2345')).rejects.toThrow('ROOM_NOT_FOUND');
    await expect(provider.beginJoin('PPENC23I')).rejects.toThrow('INVALID_CODE');
    const preview = await provider.beginJoin('ppenc234');
    expect(preview).toEqual({ remoteDays: 0, remoteEntries: 0, localDays: 1, localEntries: 2, configDiff: { gap: '45' } });
    const uid = provider.getState().deviceId;
    expect(await roomDoc('OPENR234')).toMatchObject({ members: [other.uid, uid], slots: { desktop: uid, mobile: other.uid }, joinCode: '' });
    await expect.poll(async () => (await getDoc(doc(other.db, 'rooms', 'OPENR234', 'presence', uid))).exists(), { timeout: WAIT_LIMIT }).toBe(true);

    await provider.abortJoin();
    expect(await roomDoc('OPENR234')).toMatchObject({ members: [other.uid], slots: { desktop: '', mobile: other.uid } });
    expect((await getDoc(doc(other.db, 'rooms', 'OPENR234', 'presence', uid))).exists()).toBe(false);
    expect(provider.getState()).toMatchObject({ status: 'disabled', pendingMerge: null });
  });

  it('a member removed by the other device sees REMOVED_BY_PEER', async () => {
    await otherRoom('GONEP234', 'GGNEC234', { desktop: '', mobile: other.uid }, 'mobile');
    await provider.beginJoin('GGNEC234');
    await provider.confirmJoin();
    expect(provider.getState()).toMatchObject({ status: 'synced', pendingMerge: null });
    expect(provider.getState().devices).toHaveLength(2);
    const removed = stateReached((s) => s.room === null && s.error === 'REMOVED_BY_PEER');
    // Removed as the other device removes: a new code in the same write.
    const removal = writeBatch(other.db);
    removal.set(doc(other.db, 'invites', 'GGNED234'), { roomId: 'GONEP234', ownerUid: other.uid, createdAt: serverTimestamp() });
    removal.update(doc(other.db, 'rooms', 'GONEP234'), { members: [other.uid], 'slots.desktop': '', inviteCode: 'GGNED234' });
    await removal.commit();
    // Only the room listener brings the news: no refresh is asked for.
    await removed;
    expect(provider.getState()).toMatchObject({ status: 'disabled', room: null, error: 'REMOVED_BY_PEER' });
    expect(provider.isListening()).toBe(false);
    expect(bridge.storeOf('sync_store.json').get('room') ?? null).toBeNull();
  });

  it('left alone by a device that deleted the code, shows a new code that opens the room', async () => {
    await otherRoom('KEEPR234', 'KEPPC234', { desktop: '', mobile: other.uid }, 'mobile');
    await provider.beginJoin('KEPPC234');
    await provider.confirmJoin();
    const uid = provider.getState().deviceId;
    // The other device leaves as the older form of the unlink does: the invite goes, the code stays.
    await deleteDoc(doc(other.db, 'invites', 'KEPPC234'));
    await updateDoc(doc(other.db, 'rooms', 'KEEPR234'), { members: [uid], 'slots.mobile': '' });
    const code = await expect
      .poll(() => provider.getState().room?.inviteCode, { timeout: WAIT_LIMIT })
      .not.toBe('KEPPC234')
      .then(() => provider.getState().room!.inviteCode);
    expect((await getDoc(doc(provider.getDb(), 'invites', code))).data()?.roomId).toBe('KEEPR234');
    await provider.unbind();
    expect(provider.getState().room).toBeNull();
  });

  it('the cross-device day write merges again when the other device wrote after its read', async () => {
    const { firestoreCloud } = await import('./crossDeviceSession');
    const room = await provider.createRoom();
    await updateDoc(doc(other.db, 'rooms', room.roomId), { members: arrayUnion(other.uid), joinCode: room.inviteCode, 'slots.mobile': other.uid });
    const peerDay = doc(other.db, 'rooms', room.roomId, 'drink', '20240503');
    await setDoc(peerDay, { entries: [{ requestId: 'phone-1' }], updatedAt: serverTimestamp(), writerUid: other.uid });
    const cloud = firestoreCloud();
    await cloud.init();
    const seen: string[][] = [];
    const wrote = await cloud.updateDrink(room.roomId, '20240503', async (remote) => {
      const ids = ((remote?.entries ?? []) as Array<{ requestId: string }>).map((e) => e.requestId);
      seen.push(ids);
      // The other device writes between this read and the write.
      if (seen.length === 1)
        await setDoc(peerDay, { entries: [{ requestId: 'phone-1' }, { requestId: 'phone-2' }], updatedAt: serverTimestamp(), writerUid: other.uid });
      return { entries: [...ids, 'desk-1'].map((requestId) => ({ requestId })), writerUid: provider.getState().deviceId };
    });
    expect(wrote).toBe(true);
    expect(seen).toEqual([['phone-1'], ['phone-1', 'phone-2']]);
    expect(((await getDoc(peerDay)).data()!.entries as Array<{ requestId: string }>).map((e) => e.requestId)).toEqual(['phone-1', 'phone-2', 'desk-1']);
    await provider.unbind();
  });

  it('an unlink without a connection ends at once, and its clean-up is done at the next connection', async () => {
    const { FirebaseSyncProvider } = await import('./firebaseSyncProvider');
    const uid = provider.getState().deviceId;
    await otherRoom('GONER234', 'GONEC234', { desktop: '', mobile: other.uid }, 'mobile');
    await adminPatch('rooms/GONER234', { members: [other.uid, uid], slots: { desktop: uid, mobile: other.uid } });
    const room = {
      roomId: 'GONER234',
      inviteCode: 'GONEC234',
      members: [other.uid, uid],
      primaryUid: other.uid,
      primaryEpoch: 1,
      timezone: 'UTC',
      marketingOptIn: false,
      slots: { desktop: uid, mobile: other.uid },
    };
    bridge.seed('sync_store.json', 'room', room);

    const later = new FirebaseSyncProvider();
    try {
      await later.restore('desktop');
      await expect.poll(() => later.isListening(), { timeout: WAIT_LIMIT }).toBe(true);
      // The window is offline: writes would wait for the connection for good, the unlink must not.
      Object.defineProperty(navigator, 'onLine', { configurable: true, get: () => false });
      let timer: ReturnType<typeof setTimeout> | undefined;
      await Promise.race([
        later.unbind(),
        new Promise((_, reject) => {
          timer = setTimeout(() => reject(new Error('the offline unlink did not end')), 30_000);
        }),
      ]).finally(() => clearTimeout(timer));
      expect(later.getState()).toMatchObject({ status: 'disabled', room: null });
      expect(bridge.storeOf('sync_store.json').get('room') ?? null).toBeNull();
      expect(bridge.storeOf('sync_store.json').get('pendingCleanups')).toEqual([{ roomId: 'GONER234', uid }]);

      // Nothing of the leave has reached the room yet.
      expect(await adminRead('rooms/GONER234')).toContain(uid);

      delete (navigator as { onLine?: boolean }).onLine;
      // What coming online runs (called here: the suite's other provider is the same user).
      expect(await later.finishCleanups()).toBe(true);
      expect(bridge.storeOf('sync_store.json').get('pendingCleanups') ?? null).toBeNull();
      const left = JSON.parse((await adminRead('rooms/GONER234')).slice(4)).fields;
      expect(left.members.arrayValue.values).toEqual([{ stringValue: other.uid }]);
      expect(left.slots.mapValue.fields.desktop).toEqual({ stringValue: '' });
      expect(await adminRead(`rooms/GONER234/presence/${uid}`)).toMatch(/^404 /);
      // The device left behind shows a code that pairs, one this device never showed.
      const code = left.inviteCode.stringValue;
      expect(code).not.toBe('GONEC234');
      expect(JSON.parse((await adminRead(`invites/${code}`)).slice(4)).fields.roomId).toEqual({ stringValue: 'GONER234' });
      expect(await adminRead('invites/GONEC234')).toMatch(/^404 /);
    } finally {
      delete (navigator as { onLine?: boolean }).onLine;
      later.dispose();
    }
  });

  it('an unlink whose writes do not get through stops waiting at its limit and stores the clean-up', async () => {
    const { FirebaseSyncProvider, LEAVE_LIMIT_MS } = await import('./firebaseSyncProvider');
    const uid = provider.getState().deviceId;
    await otherRoom('SLOWR234', 'SLOWC234', { desktop: '', mobile: other.uid }, 'mobile');
    await adminPatch('rooms/SLOWR234', { members: [other.uid, uid], slots: { desktop: uid, mobile: other.uid } });
    const room = {
      roomId: 'SLOWR234',
      inviteCode: 'SLOWC234',
      members: [other.uid, uid],
      primaryUid: other.uid,
      primaryEpoch: 1,
      timezone: 'UTC',
      marketingOptIn: false,
      slots: { desktop: uid, mobile: other.uid },
    };
    bridge.seed('sync_store.json', 'room', room);

    const db = getCloudDb()!;
    // The leave's limit passes at once; every other wait is real.
    const later = new FirebaseSyncProvider({
      now: () => Date.now(),
      setTimeout: (fn, ms) => setTimeout(fn, ms === LEAVE_LIMIT_MS ? 50 : ms),
      clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
      setInterval: (fn, ms) => setInterval(fn, ms),
      clearInterval: (h) => clearInterval(h as ReturnType<typeof setInterval>),
    });
    try {
      await later.restore('desktop');
      await expect.poll(() => later.isListening(), { timeout: WAIT_LIMIT }).toBe(true);
      // The connection is gone while the window still counts as online.
      await disableNetwork(db);
      await later.unbind();
      expect(later.getState()).toMatchObject({ status: 'disabled', room: null });
      expect(bridge.storeOf('sync_store.json').get('pendingCleanups')).toEqual([{ roomId: 'SLOWR234', uid }]);
      await enableNetwork(db);
      // The queued writes and the stored clean-up both end with this user out of the room.
      await expect
        .poll(async () => JSON.parse((await adminRead('rooms/SLOWR234')).slice(4)).fields.members.arrayValue.values, { timeout: WAIT_LIMIT })
        .toEqual([{ stringValue: other.uid }]);
      await expect.poll(() => later.finishCleanups(), { timeout: WAIT_LIMIT }).toBe(true);
      expect(bridge.storeOf('sync_store.json').get('pendingCleanups') ?? null).toBeNull();
    } catch (error) {
      await enableNetwork(db);
      throw error;
    } finally {
      later.dispose();
    }
  });

  // Days the other device wrote over the past day, two minutes apart, one drink each, past the
  // rules (so their write times can be in the past), in one commit.
  async function oldDays(roomId: string, writer: string, keys: string[]): Promise<void> {
    const base = `projects/${project}/databases/(default)/documents`;
    const first = Date.now() - 24 * 3_600_000;
    const writes = keys.map((key, i) => ({
      update: {
        name: `${base}/rooms/${roomId}/drink/${key}`,
        fields: {
          entries: {
            arrayValue: {
              values: [
                {
                  mapValue: {
                    fields: {
                      amount: { integerValue: '250' },
                      timestamp: { stringValue: `${key.slice(0, 4)}-${key.slice(4, 6)}-${key.slice(6)}T09:00:00.000Z` },
                      requestId: { stringValue: `old-${key}` },
                      type: { stringValue: 'water' },
                    },
                  },
                },
              ],
            },
          },
          revokedRequestIds: { arrayValue: {} },
          goal: { integerValue: '0' },
          legacyTotal: { integerValue: '0' },
          writerUid: { stringValue: writer },
          updatedAt: { timestampValue: new Date(first + i * 120_000).toISOString() },
        },
      },
    }));
    const answer = await fetch(`${documentsUrl()}:commit`, {
      method: 'POST',
      headers: { Authorization: 'Bearer owner', 'Content-Type': 'application/json' },
      body: JSON.stringify({ writes }),
    });
    if (!answer.ok) throw new Error(`commit of old days: ${answer.status} ${await answer.text()}`);
  }

  it('a drink after the first sync brings only its day, and a restart listens from the stored stamp', async () => {
    const { FirebaseSyncProvider } = await import('./firebaseSyncProvider');
    const { DayDownload } = await import('./dayDownload');
    const keys = Array.from({ length: 300 }, (_, i) => new Date(Date.UTC(2023, 0, 1) + i * 86_400_000).toISOString().slice(0, 10).replace(/-/g, ''));
    await otherRoom('HISTR234', 'HSTTC234', { desktop: '', mobile: other.uid }, 'mobile');
    await oldDays('HISTR234', other.uid, keys);
    const merged: string[] = [];
    bridge.handle('sync_merge_remote_days', (args) => {
      const days = args.days as Array<{ dateKey: string }>;
      merged.push(...days.map((d) => d.dateKey));
      return { changedDays: days.length, addedEntries: days.length, revokedEntries: 0, rejectedDays: 0, refusedDays: [], coveredDays: [] };
    });
    // The documents each snapshot of the drink listener holds.
    const held: number[] = [];
    const original = DayDownload.prototype.onDrinkSnapshot;
    DayDownload.prototype.onDrinkSnapshot = function (this: InstanceType<typeof DayDownload>, snap) {
      // (Listened to on the page here: a database snapshot.)
      held.push((snap as QuerySnapshot).size);
      return original.call(this, snap);
    };
    const later = new FirebaseSyncProvider();
    try {
      expect(await provider.beginJoin('HSTTC234')).toMatchObject({ remoteDays: 300, remoteEntries: 300 });
      await provider.confirmJoin();
      await expect.poll(() => new Set(merged).size, { timeout: WAIT_LIMIT }).toBe(300);
      // The preview and the first sync read the days past the page's database client, which keeps
      // none of them (it works over all it keeps on each later query and change of the room).
      expect((await getDocsFromCache(collection(getCloudDb()!, 'rooms', 'HISTR234', 'drink'))).size).toBe(0);
      // The other device writes once the drink listener has given its first answer: the emulator
      // answers a listen begun a few ms before a matching commit and pushes that commit over the
      // one stream at once, now and then garbling it, and the client then waits 30-90 s before
      // listening again (more than once in a row on a loaded machine).
      await expect.poll(() => held.length, { timeout: WAIT_LIMIT }).toBeGreaterThan(0);

      const drink = async (key: string, via: Provider = provider) => {
        held.length = 0;
        merged.length = 0;
        await setDoc(doc(other.db, 'rooms', 'HISTR234', 'drink', key), {
          entries: [{ amount: 300, timestamp: `${key.slice(0, 4)}-${key.slice(4, 6)}-${key.slice(6)}T10:00:00.000Z`, requestId: `new-${key}`, type: 'water' }],
          revokedRequestIds: [],
          goal: 0,
          legacyTotal: 0,
          updatedAt: serverTimestamp(),
          writerUid: other.uid,
        });
        try {
          await expect.poll(() => merged.includes(key), { timeout: WAIT_LIMIT }).toBe(true);
        } catch (error) {
          // Seen once in a while on a loaded machine: say where the page's exchange stood.
          const parts = (via as unknown as { exchange: { shared: Record<string, unknown>; download: Record<string, unknown> } }).exchange;
          const [x, down] = [parts.shared, parts.download];
          const size = (m: unknown) => (m as Map<string, unknown>).size;
          const where = {
            downloading: x.downloading,
            uploading: x.uploading,
            incoming: size(x.incoming),
            held: size(x.held),
            snapshots: held.length,
            watchedSince: down.watchedSince,
            listening: down.unwatch !== null,
            stamp: down.stamp,
            listenedFrom: down.listenedFrom,
          };
          throw new Error(`${(error as Error).message}; the exchange: ${JSON.stringify(where)}`);
        }
      };
      await drink('20240601');
      expect(Math.max(...held)).toBeLessThanOrEqual(5);
      expect(merged).toEqual(['20240601']);

      // A restart of this page: the stored room and stamp; the old days are not read again.
      held.length = 0;
      merged.length = 0;
      await later.restore('desktop');
      await expect.poll(() => later.isListening(), { timeout: WAIT_LIMIT }).toBe(true);
      await expect.poll(() => held.length, { timeout: WAIT_LIMIT }).toBeGreaterThan(0);
      await drink('20240602', later);
      expect(Math.max(...held)).toBeLessThanOrEqual(5);
      // Of the old days only what lies within the margin before the stamp may come again: the
      // newest one (they were written two minutes apart), whenever its merge lands.
      expect(merged.filter((k) => k.startsWith('2023') && k !== keys[keys.length - 1])).toEqual([]);
    } finally {
      DayDownload.prototype.onDrinkSnapshot = original;
      later.dispose();
      await provider.unbind({ keepCloudData: true });
    }
  });

  it('a burst of heavy days comes through listeners of a few documents each, the days of one commit included', async () => {
    const { DayDownload } = await import('./dayDownload');
    const { RELISTEN_ENTRIES } = await import('./exchangeLimits');
    await otherRoom('BURST234', 'BRSTC234', { desktop: '', mobile: other.uid }, 'mobile');
    await oldDays('BURST234', other.uid, ['20230101', '20230102']);
    const merged = new Set<string>();
    bridge.handle('sync_merge_remote_days', (args) => {
      const days = args.days as Array<{ dateKey: string }>;
      for (const d of days) merged.add(d.dateKey);
      return { changedDays: days.length, addedEntries: 0, revokedEntries: 0, rejectedDays: 0, refusedDays: [], coveredDays: [] };
    });
    // The drinks each snapshot of the drink listener holds, and the days the listeners brought.
    const heldDrinks: number[] = [];
    const listened = new Set<string>();
    const original = DayDownload.prototype.onDrinkSnapshot;
    DayDownload.prototype.onDrinkSnapshot = function (this: InstanceType<typeof DayDownload>, snap) {
      heldDrinks.push((snap as QuerySnapshot).docs.reduce((n, d) => n + (d.data().entries?.length ?? 0), 0));
      for (const change of snap.docChanges()) listened.add(change.doc.id);
      return original.call(this, snap);
    };
    try {
      await provider.beginJoin('BRSTC234');
      await provider.confirmJoin();
      await expect.poll(() => merged.has('20230101') && merged.has('20230102'), { timeout: WAIT_LIMIT }).toBe(true);
      await expect.poll(() => heldDrinks.length, { timeout: WAIT_LIMIT }).toBeGreaterThan(0);
      // Sixty days of 200 drinks in one commit (one write time for all), then forty light ones.
      const day = (key: string, drinks: number) => ({
        entries: Array.from({ length: drinks }, (_, j) => ({
          amount: 50,
          timestamp: `${key.slice(0, 4)}-${key.slice(4, 6)}-${key.slice(6)}T10:${String(j % 60).padStart(2, '0')}:00.000Z`,
          requestId: `burst-${key}-${j}`,
          type: 'water',
        })),
        revokedRequestIds: [],
        goal: 0,
        legacyTotal: 0,
        updatedAt: serverTimestamp(),
        writerUid: other.uid,
      });
      const keys = (month: number, n: number) =>
        Array.from({ length: n }, (_, i) => new Date(Date.UTC(2024, month, 1) + i * 86_400_000).toISOString().slice(0, 10).replace(/-/g, ''));
      const heavy = keys(0, 60);
      const light = keys(4, 40);
      const batch = writeBatch(other.db);
      for (const key of heavy) batch.set(doc(other.db, 'rooms', 'BURST234', 'drink', key), day(key, 200));
      await batch.commit();
      for (const key of light) await setDoc(doc(other.db, 'rooms', 'BURST234', 'drink', key), day(key, 1));
      await expect.poll(() => [...heavy, ...light].filter((k) => merged.has(k)).length, { timeout: WAIT_LIMIT }).toBe(100);
      // All of them came through the listeners (not the reading a minute later), none of which held
      // more than about a transaction's worth of drinks at once.
      expect([...heavy, ...light].filter((k) => !listened.has(k))).toEqual([]);
      expect(Math.max(...heldDrinks)).toBeLessThanOrEqual(RELISTEN_ENTRIES);
    } finally {
      DayDownload.prototype.onDrinkSnapshot = original;
      await provider.unbind({ keepCloudData: true });
    }
  });

  it('the days written within a span of time are read page by page, each once, ties of one commit included', async () => {
    const { RoomMembership } = await import('./roomMembership');
    const keys = Array.from({ length: 12 }, (_, i) => `202301${String(i + 1).padStart(2, '0')}`);
    await otherRoom('WRITN234', 'WRTNC234', { desktop: '', mobile: other.uid }, 'mobile');
    // Twelve days two minutes apart, then five more written in one commit (one write time).
    await oldDays('WRITN234', other.uid, keys);
    const batch = writeBatch(other.db);
    const tied = Array.from({ length: 5 }, (_, i) => `202302${String(i + 1).padStart(2, '0')}`);
    for (const key of tied)
      batch.set(doc(other.db, 'rooms', 'WRITN234', 'drink', key), {
        entries: [],
        revokedRequestIds: [],
        goal: 0,
        legacyTotal: 0,
        updatedAt: serverTimestamp(),
        writerUid: other.uid,
      });
    await batch.commit();
    const membership = new RoomMembership({ clock: {} as never, getDb: () => other.db, uid: () => other.uid });
    const all = await membership.drinksWritten('WRITN234', 0, Date.now() + 3_600_000, null, 100);
    const at = (d: { data: Record<string, unknown> }) => (d.data.updatedAt as { toMillis: () => number }).toMillis();
    expect(all.map((d) => d.id)).toEqual([...keys, ...tied]);
    // From the fourth day's write to the tied commit's, three at a time.
    const from = at(all[3]!);
    const to = at(all[all.length - 1]!);
    const read: string[] = [];
    let after = null;
    for (;;) {
      const page = await membership.drinksWritten('WRITN234', from, to, after, 3);
      read.push(...page.map((d) => d.id));
      if (page.length < 3) break;
      after = page[page.length - 1]!;
    }
    expect(read).toEqual([...keys.slice(3), ...tied]);
    // Bounds are kept at both ends.
    const middle = await membership.drinksWritten('WRITN234', at(all[2]!), at(all[5]!), null, 100);
    expect(middle.map((d) => d.id)).toEqual(keys.slice(2, 6));
  });

  it('the days that pass through the drink listener are not kept by the database client once it lets them go', async () => {
    const { RELISTEN_DOCS } = await import('./exchangeLimits');
    // This device's 300 days go up into a room whose other member has written nothing: they pass
    // through the listener, which listens to that room whole.
    const keys = Array.from({ length: 300 }, (_, i) => new Date(Date.UTC(2023, 0, 1) + i * 86_400_000).toISOString().slice(0, 10));
    const days = keys.map((date) => ({
      dateKey: date.replace(/-/g, ''),
      entries: [{ amount: 50, timestamp: `${date}T06:00:00.000Z`, requestId: `own-${date}`, type: 'water', tzOffset: 0 }],
      revokedRequestIds: [],
      goal: 2000,
      legacyTotal: 0,
    }));
    bridge.handle('sync_export_changed_days', () => ({ cursor: '3.1', full: true, days, removed: [] }));
    bridge.handle('sync_merge_remote_days', () => ({ changedDays: 0, addedEntries: 0, revokedEntries: 0, rejectedDays: 0, refusedDays: [], coveredDays: [] }));
    await otherRoom('CACHE234', 'CCHTC234', { desktop: '', mobile: other.uid }, 'mobile');
    const roomDays = async () => (await getCountFromServer(collection(other.db, 'rooms', 'CACHE234', 'drink'))).data().count;
    const cached = async () => (await getDocsFromCache(collection(getCloudDb()!, 'rooms', 'CACHE234', 'drink'))).size;
    try {
      await provider.beginJoin('CCHTC234');
      await provider.confirmJoin();
      await expect.poll(roomDays, { timeout: WAIT_LIMIT, interval: 1_000 }).toBe(300);
      // At most the listener's window stays, and nothing once no listener is left.
      await expect.poll(cached, { timeout: WAIT_LIMIT, interval: 1_000 }).toBeLessThanOrEqual(RELISTEN_DOCS);
      await provider.unbind({ keepCloudData: true });
      await expect.poll(cached, { timeout: WAIT_LIMIT, interval: 1_000 }).toBe(0);
    } finally {
      bridge.handle('sync_export_changed_days', () => ({ cursor: '1.1', full: true, days: [{ dateKey: '20240501', entries: [{}, {}] }], removed: [] }));
      await provider.unbind({ keepCloudData: true });
    }
  });

  it('heavy local days go up in transactions the database takes: 400 days of 200 drinks', async () => {
    const keys = Array.from({ length: 400 }, (_, i) => new Date(Date.UTC(2023, 0, 1) + i * 86_400_000).toISOString().slice(0, 10));
    const days = keys.map((date) => ({
      dateKey: date.replace(/-/g, ''),
      entries: Array.from({ length: 200 }, (_, j) => ({
        amount: 50,
        timestamp: `${date}T${String(6 + Math.floor(j / 60)).padStart(2, '0')}:${String(j % 60).padStart(2, '0')}:00.000Z`,
        requestId: `heavy-${date}-${j}`,
        type: 'water',
        tzOffset: 0,
      })),
      revokedRequestIds: [],
      goal: 2000,
      legacyTotal: 0,
    }));
    bridge.handle('sync_export_changed_days', () => ({ cursor: '2.1', full: true, days, removed: [] }));
    await otherRoom('HEAVY234', 'HVYTC234', { desktop: '', mobile: other.uid }, 'mobile');
    const roomDays = async () => (await getCountFromServer(collection(other.db, 'rooms', 'HEAVY234', 'drink'))).data().count;
    try {
      await provider.beginJoin('HVYTC234');
      await provider.confirmJoin();
      await expect.poll(roomDays, { timeout: WAIT_LIMIT, interval: 1_000 }).toBe(400);
      expect(provider.getState().error).toBeFalsy();
    } finally {
      bridge.handle('sync_export_changed_days', () => ({ cursor: '1.1', full: true, days: [{ dateKey: '20240501', entries: [{}, {}] }], removed: [] }));
      await provider.unbind({ keepCloudData: true });
    }
  });

  it('an upload reads the days of each transaction in one request, and a day the other device writes meanwhile keeps both drinks', async () => {
    const keys = Array.from({ length: 450 }, (_, i) => new Date(Date.UTC(2023, 0, 1) + i * 86_400_000).toISOString().slice(0, 10));
    const entry = (date: string, id: string) => ({ amount: 250, timestamp: `${date}T09:00:00.000Z`, requestId: id, type: 'water', tzOffset: 0 });
    const days = keys.map((date) => ({
      dateKey: date.replace(/-/g, ''),
      entries: [entry(date, `mine-${date}`)],
      revokedRequestIds: [],
      goal: 2000,
      legacyTotal: 0,
    }));
    bridge.handle('sync_export_changed_days', () => ({ cursor: '3.1', full: true, days, removed: [] }));
    bridge.handle('sync_merge_remote_days', (args) => ({ changedDays: (args.days as unknown[]).length, rejectedDays: 0, refusedDays: [], coveredDays: [] }));
    await otherRoom('RACER234', 'RACEC234', { desktop: '', mobile: other.uid }, 'mobile');
    const roomDays = async () => (await getCountFromServer(collection(other.db, 'rooms', 'RACER234', 'drink'))).data().count;
    const proto = XMLHttpRequest.prototype;
    const { open, send } = proto;
    try {
      await provider.beginJoin('RACEC234');
      await provider.confirmJoin();
      // The requests this page sends for the room's days; the commit of the second transaction waits
      // until the other device has written one of its days (after this page read it).
      const urls = new WeakMap<XMLHttpRequest, string>();
      let dayReads = 0;
      let raced = false;
      proto.open = function (this: XMLHttpRequest, ...args: Parameters<typeof open>) {
        urls.set(this, String(args[1]));
        return open.apply(this, args);
      } as typeof open;
      proto.send = function (this: XMLHttpRequest, body?: Document | XMLHttpRequestBodyInit | null) {
        const url = urls.get(this) ?? '';
        const days = typeof body === 'string' && body.includes('/rooms/RACER234/drink/');
        if (days && url.includes(':batchGet')) dayReads++;
        if (days && url.includes(':commit') && !raced && (body as string).includes('/drink/20240210"')) {
          raced = true;
          const write = setDoc(doc(other.db, 'rooms', 'RACER234', 'drink', '20240210'), {
            entries: [{ amount: 300, timestamp: '2024-02-10T12:00:00.000Z', requestId: 'theirs-2024-02-10', type: 'water' }],
            revokedRequestIds: [],
            goal: 0,
            legacyTotal: 0,
            updatedAt: serverTimestamp(),
            writerUid: other.uid,
          });
          void write.finally(() => send.call(this, body));
          return;
        }
        return send.call(this, body);
      };
      await expect.poll(roomDays, { timeout: WAIT_LIMIT, interval: 1_000 }).toBe(450);
      await expect.poll(() => provider.getState().syncing, { timeout: WAIT_LIMIT }).toBe(false);
      expect(raced).toBe(true);
      const both = (await getDoc(doc(other.db, 'rooms', 'RACER234', 'drink', '20240210'))).data();
      expect(((both?.entries ?? []) as Array<{ requestId: string }>).map((e) => e.requestId).sort()).toEqual(['mine-2024-02-10', 'theirs-2024-02-10']);
      // Two transactions (400 and 50 days) and the second one's second try.
      expect(dayReads).toBeGreaterThanOrEqual(3);
      expect(dayReads).toBeLessThanOrEqual(4);
      expect(provider.getState().error).toBeFalsy();
    } finally {
      proto.open = open;
      proto.send = send;
      bridge.handle('sync_export_changed_days', () => ({ cursor: '1.1', full: true, days: [{ dateKey: '20240501', entries: [{}, {}] }], removed: [] }));
      await provider.unbind({ keepCloudData: true });
    }
  });

  it('the first upload into a room it made reads nothing, and a day the other device wrote meanwhile refuses the commit and keeps both drinks', async () => {
    const keys = Array.from({ length: 450 }, (_, i) => new Date(Date.UTC(2023, 0, 1) + i * 86_400_000).toISOString().slice(0, 10));
    const entry = (date: string, id: string) => ({ amount: 250, timestamp: `${date}T09:00:00.000Z`, requestId: id, type: 'water', tzOffset: 0 });
    const days = keys.map((date) => ({
      dateKey: date.replace(/-/g, ''),
      entries: [entry(date, `mine-${date}`)],
      revokedRequestIds: [],
      goal: 2000,
      legacyTotal: 0,
    }));
    const merged: string[] = [];
    bridge.handle('sync_export_changed_days', () => ({ cursor: '4.1', full: true, days, removed: [] }));
    bridge.handle('sync_merge_remote_days', (args) => {
      for (const d of args.days as { entries: { requestId: string }[] }[]) merged.push(...d.entries.map((e) => e.requestId));
      return { changedDays: (args.days as unknown[]).length, rejectedDays: 0, refusedDays: [], coveredDays: [] };
    });
    const proto = XMLHttpRequest.prototype;
    const { open, send } = proto;
    // The requests this page sends for the room's days; the first commit holding 2024-02-10 waits
    // until the other device has joined and written that day.
    const urls = new WeakMap<XMLHttpRequest, string>();
    let dayReads = 0;
    let commits = 0;
    let raced: Promise<void> | null = null;
    let roomId = '';
    proto.open = function (this: XMLHttpRequest, ...args: Parameters<typeof open>) {
      urls.set(this, String(args[1]));
      return open.apply(this, args);
    } as typeof open;
    proto.send = function (this: XMLHttpRequest, body?: Document | XMLHttpRequestBodyInit | null) {
      const url = urls.get(this) ?? '';
      // (The upload may begin before createRoom answers: the room is taken from the request.)
      const room = typeof body === 'string' ? /\/rooms\/([^/]+)\/drink\//.exec(body)?.[1] : undefined;
      if (room !== undefined && roomId === '') roomId = room;
      const dayDocs = room !== undefined && room === roomId;
      if (dayDocs && url.includes(':batchGet')) dayReads++;
      if (dayDocs && url.includes(':commit')) commits++;
      if (dayDocs && url.includes(':commit') && raced === null && (body as string).includes('/drink/20240210"')) {
        const roomRef = doc(other.db, 'rooms', roomId);
        raced = (async () => {
          // (Read past the rules: this page's own client waits for the commit held here.)
          const inviteCode = JSON.parse((await adminRead(`rooms/${roomId}`)).slice(4)).fields.inviteCode.stringValue as string;
          await updateDoc(roomRef, { members: arrayUnion(other.uid), joinCode: inviteCode, 'slots.mobile': other.uid });
          await setDoc(doc(roomRef, 'drink', '20240210'), {
            entries: [{ amount: 300, timestamp: '2024-02-10T12:00:00.000Z', requestId: 'theirs-2024-02-10', type: 'water' }],
            revokedRequestIds: [],
            goal: 0,
            legacyTotal: 0,
            updatedAt: serverTimestamp(),
            writerUid: other.uid,
          });
        })();
        void raced.finally(() => send.call(this, body));
        return;
      }
      return send.call(this, body);
    };
    try {
      const created = (await provider.createRoom()).roomId;
      const roomDays = async () => (await getCountFromServer(collection(other.db, 'rooms', roomId, 'drink'))).data().count;
      await expect.poll(() => raced !== null, { timeout: WAIT_LIMIT }).toBe(true);
      expect(roomId).toBe(created);
      await raced;
      await expect.poll(roomDays, { timeout: WAIT_LIMIT, interval: 1_000 }).toBe(450);
      await expect.poll(() => provider.getState().syncing, { timeout: WAIT_LIMIT }).toBe(false);
      const both = (await getDoc(doc(other.db, 'rooms', roomId, 'drink', '20240210'))).data();
      expect(((both?.entries ?? []) as Array<{ requestId: string }>).map((e) => e.requestId).sort()).toEqual(['mine-2024-02-10', 'theirs-2024-02-10']);
      // The other device's drink came into this device's history before its document was replaced.
      expect(merged).toContain('theirs-2024-02-10');
      // Two transactions (400 and 50 days) committed without a read; the refused one ran again
      // and read its documents then.
      expect({ dayReads, commits }).toEqual({ dayReads: 1, commits: 3 });
      expect(provider.getState().error).toBeFalsy();
    } finally {
      proto.open = open;
      proto.send = send;
      bridge.handle('sync_export_changed_days', () => ({ cursor: '1.1', full: true, days: [{ dateKey: '20240501', entries: [{}, {}] }], removed: [] }));
      await provider.unbind({ keepCloudData: true });
    }
  });

  it('a room held after an offline start is restored when the window comes online', async () => {
    const { FirebaseSyncProvider } = await import('./firebaseSyncProvider');
    const uid = provider.getState().deviceId;
    // A room this page never read (so its client holds no copy), with this page as a member.
    await otherRoom('BACKR234', 'BACKC234', { desktop: '', mobile: other.uid }, 'mobile');
    await adminPatch('rooms/BACKR234', { members: [other.uid, uid], slots: { desktop: uid, mobile: other.uid } });
    const room = {
      roomId: 'BACKR234',
      inviteCode: 'BACKC234',
      members: [other.uid, uid],
      primaryUid: other.uid,
      primaryEpoch: 1,
      timezone: 'UTC',
      marketingOptIn: false,
      slots: { desktop: uid, mobile: other.uid },
    };
    bridge.seed('sync_store.json', 'room', room);

    const db = getCloudDb()!;
    const later = new FirebaseSyncProvider();
    try {
      await disableNetwork(db);
      // The start-up restore ends offline: the stored room is shown, nothing listens.
      await later.restore('desktop');
      expect(later.getState()).toMatchObject({ status: 'offline', room: { roomId: 'BACKR234' } });
      expect(later.isListening()).toBe(false);

      await enableNetwork(db);
      window.dispatchEvent(new Event('online'));
      await expect.poll(() => later.isListening(), { timeout: WAIT_LIMIT }).toBe(true);
      expect(later.getState()).toMatchObject({ status: 'synced', room: { roomId: 'BACKR234' } });
      await later.unbind({ keepCloudData: true });
    } catch (error) {
      await enableNetwork(db);
      throw error;
    } finally {
      later.dispose();
    }
  });
});
