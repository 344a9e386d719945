// The room provider's rooms against the real Firestore and Auth emulators (tests/cloud/run.sh
// starts them; without their ports this file is skipped): creating, joining, removing, leaving
// and the clean-ups left for later, and the cross-device session's day write. The provider runs
// as this page's anonymous user; the other device is played with the plain database client under
// an anonymous user of its own (testing/providerOnEmulators.ts).
import { arrayUnion, deleteDoc, disableNetwork, doc, enableNetwork, getDoc, serverTimestamp, setDoc, updateDoc, writeBatch } from 'firebase/firestore';
import { getCloudDb } from '../cloud/account/cloudDb';
import { beforeAll, describe, expect, it } from 'vitest';
import type { FakeBridge } from '../platform/testing/fakeBridge';
import type { Device } from './testing/emulatorDevice';
import { onEmulators, providerOnEmulators, WAIT_LIMIT } from './testing/providerOnEmulators';

const project = `demo-prov-${process.pid}`;

type Provider = import('./firebaseSyncProvider').FirebaseSyncProvider;

describe.skipIf(!onEmulators)('room provider on the emulators', { timeout: WAIT_LIMIT + 60_000 }, () => {
  const { parts, anotherDevice, adminRead, adminPatch, stateReached, otherRoom, storedRoom, roomDoc } = providerOnEmulators(project);
  let provider: Provider;
  let bridge: FakeBridge;
  let other: Device;
  beforeAll(() => {
    ({ provider, bridge, other } = parts());
  });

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
    await storedRoom('GONER234', 'GONEC234');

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
    await storedRoom('SLOWR234', 'SLOWC234');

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
});
