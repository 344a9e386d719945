// The room provider on the real Firestore and Auth emulators, as the provider's emulator test files
// share it (tests/cloud/run.sh starts the emulators and sets ZAVO_TEST_FIRESTORE_PORT /
// ZAVO_TEST_AUTH_PORT; without them those files are skipped): the provider as this page's
// anonymous user, the other device as the plain database client under an anonymous user of its
// own, the emulator's own view past the rules, and a room the other device made.
import { doc, getDoc, serverTimestamp, setDoc } from 'firebase/firestore';
import { afterAll, beforeAll } from 'vitest';
import { installFakeBridge, type FakeBridge } from '../../platform/testing/fakeBridge';
import type { FirebaseSyncProvider, SyncState } from '../firebaseSyncProvider';
import { emulatorDevice, type Device } from './emulatorDevice';

export const firestorePort = Number(process.env.ZAVO_TEST_FIRESTORE_PORT);
export const authPort = Number(process.env.ZAVO_TEST_AUTH_PORT);
export const onEmulators = firestorePort > 0 && authPort > 0;
// The Node database client reaches the emulator over gRPC, and the emulator's listen stream now and
// then garbles its framing ("Received message larger than max"); the client then waits its longest
// reconnect delay (30 to 90 s) before it listens again, and the provider sees the room's changes
// after that. Every wait here allows for one such break.
export const WAIT_LIMIT = 150_000;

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

// Sets up the provider and the other device for the describe block it is called in, in the
// emulators' project `project`. The provider, the fake bridge and the other device are read
// through `parts()` once the block's first beforeAll has run.
export function providerOnEmulators(project: string) {
  let provider: FirebaseSyncProvider;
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

  // What this device's history gives the upload unless a test gives its own: one day of two drinks.
  const ownDaysAsAtStart = () =>
    bridge.handle('sync_export_changed_days', () => ({ cursor: '1.1', full: true, days: [{ dateKey: '20240501', entries: [{}, {}] }], removed: [] }));

  beforeAll(async () => {
    window.__ZAVO_CLOUD_EMULATORS__ = {
      auth: { host: '127.0.0.1', port: authPort },
      firestore: { host: '127.0.0.1', port: firestorePort },
      projectId: project,
    };
    bridge = installFakeBridge();
    bridge.handle('sync_desktop_state', () => ({ available: true, reason: 'active', nextReminderAt: 0, remoteReminderAt: 0 }));
    ownDaysAsAtStart();
    bridge.handle('sync_set_suppressed', () => null);
    bridge.handle('sync_set_remote_reminder', () => null);
    const { FirebaseSyncProvider } = await import('../firebaseSyncProvider');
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

  // A room the other device made with this page as its second member, kept in this page's store as
  // a start finds it.
  async function storedRoom(roomId: string, inviteCode: string): Promise<void> {
    const uid = provider.getState().deviceId;
    await otherRoom(roomId, inviteCode, { desktop: '', mobile: other.uid }, 'mobile');
    await adminPatch(`rooms/${roomId}`, { members: [other.uid, uid], slots: { desktop: uid, mobile: other.uid } });
    bridge.seed('sync_store.json', 'room', {
      roomId,
      inviteCode,
      members: [other.uid, uid],
      primaryUid: other.uid,
      primaryEpoch: 1,
      timezone: 'UTC',
      marketingOptIn: false,
      slots: { desktop: uid, mobile: other.uid },
    });
  }

  const roomDoc = async (roomId: string) => (await getDoc(doc(other.db, 'rooms', roomId))).data();

  return {
    parts: () => ({ provider, bridge, other }),
    documentsUrl,
    anotherDevice,
    adminRead,
    adminPatch,
    stateReached,
    otherRoom,
    storedRoom,
    ownDaysAsAtStart,
    roomDoc,
  };
}
