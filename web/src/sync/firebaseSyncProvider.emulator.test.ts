// The room provider against the real Firestore and Auth emulators (tests/cloud/run.sh starts
// them and sets ZAVO_TEST_FIRESTORE_PORT / ZAVO_TEST_AUTH_PORT; without them this file is
// skipped). The provider runs as this page's anonymous user; the other device is played with
// the plain database client under an anonymous user of its own.
import { deleteApp, initializeApp } from 'firebase/app';
import { connectAuthEmulator, getAuth, signInAnonymously } from 'firebase/auth';
import { connectFirestoreEmulator, disableNetwork, doc, enableNetwork, getDoc, getFirestore, serverTimestamp, setDoc, updateDoc, type Firestore } from 'firebase/firestore';
import { getCloudDb } from '../cloud/cloudDb';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { installFakeBridge, type FakeBridge } from '../platform/testing/fakeBridge';

const firestorePort = Number(process.env.ZAVO_TEST_FIRESTORE_PORT);
const authPort = Number(process.env.ZAVO_TEST_AUTH_PORT);
const project = `demo-prov-${process.pid}`;

type Provider = import('./firebaseSyncProvider').FirebaseSyncProvider;

describe.skipIf(!(firestorePort > 0 && authPort > 0))('room provider on the emulators', () => {
  let provider: Provider;
  let bridge: FakeBridge;
  let other: { db: Firestore; uid: string; close: () => Promise<void> };

  beforeAll(async () => {
    window.__ZAVO_CLOUD_EMULATORS__ = {
      auth: { host: '127.0.0.1', port: authPort },
      firestore: { host: '127.0.0.1', port: firestorePort },
      projectId: project,
    };
    bridge = installFakeBridge();
    bridge.handle('sync_desktop_state', () => ({ available: true, reason: 'active', nextReminderAt: 0, remoteReminderAt: 0 }));
    bridge.handle('sync_export_local_days', () => [{ dateKey: '20240501', entries: [{}, {}] }]);
    bridge.handle('sync_set_suppressed', () => null);
    bridge.handle('sync_set_remote_reminder', () => null);
    const { FirebaseSyncProvider } = await import('./firebaseSyncProvider');
    provider = new FirebaseSyncProvider();
    await provider.initialize();

    const app = initializeApp({ apiKey: 'demo-api-key', projectId: project, appId: '1:0:web:other' }, 'other-device');
    const auth = getAuth(app);
    connectAuthEmulator(auth, `http://127.0.0.1:${authPort}`, { disableWarnings: true });
    const db = getFirestore(app);
    connectFirestoreEmulator(db, '127.0.0.1', firestorePort);
    const { user } = await signInAnonymously(auth);
    other = { db, uid: user.uid, close: () => deleteApp(app) };
  });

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
    await setDoc(doc(other.db, 'rooms', roomId, 'presence', other.uid), { role: presenceRole, platform: 'ios', lastSeen: serverTimestamp(), writerUid: other.uid });
  }

  const roomDoc = async (roomId: string) => (await getDoc(doc(other.db, 'rooms', roomId))).data();

  it('two createRoom calls at once make one room, which the last member takes away with its records', async () => {
    const [first, second] = await Promise.all([provider.createRoom(), provider.createRoom()]);
    expect(second).toBe(first);
    expect(provider.getState()).toMatchObject({ status: 'waiting', isPrimary: true });
    const db = provider.getDb(first.roomId);
    const room = (await getDoc(doc(db, 'rooms', first.roomId))).data();
    expect(room).toMatchObject({ members: [provider.getState().deviceId], slots: { desktop: provider.getState().deviceId, mobile: '' } });
    expect((await getDoc(doc(db, 'invites', first.inviteCode))).data()?.roomId).toBe(first.roomId);

    const uid = provider.getState().deviceId;
    await setDoc(doc(db, 'rooms', first.roomId, 'drink', '20240501'), { entries: [], writerUid: uid });
    await provider.unbind({ keepCloudData: false });
    expect(provider.getState()).toMatchObject({ status: 'disabled', room: null });
    expect((await getDoc(doc(db, 'rooms', first.roomId))).exists()).toBe(false);
    expect((await getDoc(doc(db, 'invites', first.inviteCode))).exists()).toBe(false);
    // Recreated by someone else, the id holds no old drink day.
    await setDoc(doc(db, 'rooms', first.roomId), { roomId: first.roomId, inviteCode: 'X', members: [uid], primaryUid: uid, slots: {} });
    expect((await getDoc(doc(db, 'rooms', first.roomId, 'drink', '20240501'))).exists()).toBe(false);
  });

  it('a presence of this role from another member makes the join ROOM_FULL and rolls it back', async () => {
    await otherRoom('FULLR234', 'FZZZC234', { desktop: '', mobile: other.uid }, 'desktop');
    await expect(provider.beginJoin('fzzzc234')).rejects.toThrow('ROOM_FULL');
    expect(await roomDoc('FULLR234')).toMatchObject({ members: [other.uid], slots: { desktop: '', mobile: other.uid } });
    expect(provider.getState().room).toBeNull();
  });

  it('another member in this role\'s slot makes the join ROOM_FULL without taking the slot', async () => {
    await otherRoom('HELDR234', 'HDDDC234', { desktop: other.uid, mobile: '' }, 'mobile');
    await expect(provider.beginJoin('HDDD-C234')).rejects.toThrow('ROOM_FULL');
    expect(await roomDoc('HELDR234')).toMatchObject({ members: [other.uid], slots: { desktop: other.uid, mobile: '' } });
  });

  it('joins with a preview, and a cancelled join leaves no member, slot or presence behind', async () => {
    await otherRoom('OPENR234', 'PPENC234', { desktop: '', mobile: other.uid }, 'mobile');
    await expect(provider.beginJoin('NNPE2345')).rejects.toThrow('ROOM_NOT_FOUND');
    await expect(provider.beginJoin('PPENC23I')).rejects.toThrow('INVALID_CODE');
    const preview = await provider.beginJoin('ppenc234');
    expect(preview).toEqual({ remoteDays: 0, remoteEntries: 0, localDays: 1, localEntries: 2, configDiff: { gap: '45' } });
    const uid = provider.getState().deviceId;
    expect(await roomDoc('OPENR234')).toMatchObject({ members: [other.uid, uid], slots: { desktop: uid, mobile: other.uid }, joinCode: '' });
    await expect.poll(async () => (await getDoc(doc(other.db, 'rooms', 'OPENR234', 'presence', uid))).exists()).toBe(true);

    await provider.abortJoin();
    expect(await roomDoc('OPENR234')).toMatchObject({ members: [other.uid], slots: { desktop: '', mobile: other.uid } });
    expect((await getDoc(doc(other.db, 'rooms', 'OPENR234', 'presence', uid))).exists()).toBe(false);
    expect(provider.getState()).toMatchObject({ status: 'disabled', pendingMerge: null });
  });

  // Skipped for now: the emulator's listener streams sometimes reset under load and the removal is
  // then not seen in time (seen once in a full run). To be made event-proof and re-enabled.
  it.skip('a member removed by the other device sees REMOVED_BY_PEER', async () => {
    await otherRoom('GONER234', 'GGNEC234', { desktop: '', mobile: other.uid }, 'mobile');
    await provider.beginJoin('GGNEC234');
    await provider.confirmJoin();
    expect(provider.getState()).toMatchObject({ status: 'synced', pendingMerge: null });
    await expect.poll(() => provider.getState().devices.length).toBe(2);
    await setDoc(doc(other.db, 'rooms', 'GONER234'), { ...(await roomDoc('GONER234')), members: [other.uid], slots: { desktop: '', mobile: other.uid } });
    // The room listener or the server refresh (the listener streams of the Node client can break
    // on the emulator; the refresh is a plain read) finds the own uid gone.
    await expect
      .poll(async () => {
        await provider.refreshRoomFromServer();
        return provider.getState().room;
      })
      .toBeNull();
    expect(provider.getState().status).toBe('disabled');
  });

  it('a room held after an offline start is restored when the window comes online', async () => {
    const { FirebaseSyncProvider } = await import('./firebaseSyncProvider');
    const uid = provider.getState().deviceId;
    // A room this page never read (so its client holds no copy), with this page as a member.
    await otherRoom('BACKR234', 'BACKC234', { desktop: '', mobile: other.uid }, 'mobile');
    await updateDoc(doc(other.db, 'rooms', 'BACKR234'), { members: [other.uid, uid], 'slots.desktop': uid });
    const room = { roomId: 'BACKR234', inviteCode: 'BACKC234', members: [other.uid, uid], primaryUid: other.uid, primaryEpoch: 1, timezone: 'UTC', marketingOptIn: false, slots: { desktop: uid, mobile: other.uid } };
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
      await expect.poll(() => later.isListening(), { timeout: 30_000 }).toBe(true);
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
