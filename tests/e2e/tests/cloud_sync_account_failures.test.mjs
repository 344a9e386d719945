// A change of the cloud account that cannot be completed keeps the pairing: two real instances on
// the Firestore and Auth emulators. A Google sign-in that fails after the link was refused, and a
// sign-in whose leave of the room fails ("LEAVE_FAILED"), both leave this computer's user and its
// room as they were.
import assert from 'node:assert/strict';
import net from 'node:net';
import { once } from 'node:events';
import { test } from 'node:test';
import { cloudEmulators, cloudEnv, createGoogleUser, newGoogleAccount, openSyncPage, pairInstances, signInWithGoogle, startFakeGoogle, storedUser, waitForAnonymousUser } from '../cloud.mjs';
import { goToRoute, storedValue, waitUntil, withSession } from '../harness.mjs';

const storedRoom = (page) => storedValue(page, 'sync_store.json', 'room');
const deviceCount = (page) => page.$$eval('[data-sync-device]', (els) => els.length);
const alerts = (page) => page.$$eval('[role="alert"]', (els) => els.map((el) => el.textContent.trim()));

// A's user and room are unchanged, and B still lists A.
async function pairingKept(pageA, pageB, anonymousA, roomId) {
  const user = await storedUser(pageA);
  assert.equal(user?.uid, anonymousA.uid);
  assert.equal(user?.anonymous, true);
  assert.equal((await storedRoom(pageA))?.roomId, roomId);
  assert.ok((await storedRoom(pageB)).members.includes(anonymousA.uid));
  await openSyncPage(pageB);
  await waitUntil(async () => (await deviceCount(pageB)) === 2, 'B still lists two devices');
}

// Disables a user of the Auth emulator ("owner" is its admin).
async function disableUser(bed, uid) {
  const answer = await fetch(`http://127.0.0.1:${bed.authPort}/identitytoolkit.googleapis.com/v1/projects/demo-zavo/accounts:update`, {
    method: 'POST',
    headers: { Authorization: 'Bearer owner', 'Content-Type': 'application/json' },
    body: JSON.stringify({ localId: uid, disableUser: true }),
  });
  assert.equal(answer.status, 200, await answer.text());
}

// A TCP relay to the Firestore emulator that can be cut, standing in for a network
// that fails only between one instance and the database.
async function relay(port) {
  const sockets = new Set();
  let server = null;
  const open = async () => {
    server = net.createServer((inbound) => {
      const outbound = net.connect(port, '127.0.0.1');
      for (const s of [inbound, outbound]) {
        sockets.add(s);
        s.on('close', () => sockets.delete(s));
        s.on('error', () => s.destroy());
      }
      inbound.pipe(outbound).pipe(inbound);
    });
    server.listen(0, '127.0.0.1');
    await once(server, 'listening');
    return server.address().port;
  };
  const listenPort = await open();
  return {
    port: listenPort,
    async cut() {
      server.close();
      for (const s of sockets) s.destroy();
      await once(server, 'close');
    },
    close() {
      server.close();
      for (const s of sockets) s.destroy();
    },
  };
}

test('a Google sign-in that fails after the link was refused keeps the user and its pairing', async () => {
  const bed = await cloudEmulators();
  const project = bed.projectId('acctfail');
  const account = newGoogleAccount('lee');
  // The account exists (first used elsewhere), so the link is refused, and it is disabled, so the
  // sign-in that would follow fails.
  await disableUser(bed, await createGoogleUser(bed, account));
  const google = await startFakeGoogle(account);
  try {
    await withSession(async (a) => {
      await withSession(async (b) => {
        const pageA = await a.startApp([], { env: cloudEnv(bed, project, google) });
        const pageB = await b.startApp([], { env: { ZAVO_CLOUD_EMULATORS: `${bed.appEnv(project)},role=mobile` } });
        const anonymousA = await waitForAnonymousUser(pageA);
        await pairInstances(pageA, pageB);
        const roomId = (await storedRoom(pageA)).roomId;

        await goToRoute(pageA, '/setting/data/');
        await signInWithGoogle(a, pageA, google);
        await waitUntil(async () => (await alerts(pageA)).includes('Google sign-in failed. Please try again.'), 'the sign-in failure on A');
        await pairingKept(pageA, pageB, anonymousA, roomId);
      });
    });
  } finally {
    await google.close();
  }
});

test('a sign-in whose leave of the room fails (LEAVE_FAILED) changes nothing and says why', async () => {
  const bed = await cloudEmulators();
  const project = bed.projectId('acctleave');
  const account = newGoogleAccount('max');
  await createGoogleUser(bed, account);
  const google = await startFakeGoogle(account);
  const database = await relay(bed.firestorePort);
  try {
    await withSession(async (a) => {
      await withSession(async (b) => {
        const envA = { ...cloudEnv(bed, project, google), ZAVO_CLOUD_EMULATORS: bed.appEnv(project).replace(`firestore=127.0.0.1:${bed.firestorePort}`, `firestore=127.0.0.1:${database.port}`) };
        const pageA = await a.startApp([], { env: envA });
        const pageB = await b.startApp([], { env: { ZAVO_CLOUD_EMULATORS: `${bed.appEnv(project)},role=mobile` } });
        const anonymousA = await waitForAnonymousUser(pageA);
        await pairInstances(pageA, pageB);
        const roomId = (await storedRoom(pageA)).roomId;

        // The database is out of A's reach: its user cannot leave the room, so it stays.
        await database.cut();
        await goToRoute(pageA, '/setting/data/');
        await signInWithGoogle(a, pageA, google);
        const refused = 'Device sync could not be unlinked right now, so the account was not changed. Check the connection and try again.';
        await waitUntil(async () => (await alerts(pageA)).includes(refused), 'the leave failure on A');
        await pairingKept(pageA, pageB, anonymousA, roomId);
      });
    });
  } finally {
    database.close();
    await google.close();
  }
});
