// Device sync across changes of the cloud account, with two real instances on the Firestore and
// Auth emulators: signing in as an account that already exists and signing out unlink this
// computer cleanly, and pairing again works; two computers, or two devices of one account, are
// refused at once with the reason.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  clickButton,
  clickInDialog,
  cloudEmulators,
  cloudEnv,
  createGoogleUser,
  hasButton,
  newGoogleAccount,
  openSyncPage,
  pairInstances,
  signInWithGoogle,
  startFakeGoogle,
  storedUser,
  waitForAnonymousUser,
} from '../cloud.mjs';
import { goToRoute, LIMIT, storedValue, waitUntil, withSession } from '../harness.mjs';

const text = (page, selector) => page.$eval(selector, (el) => el.textContent.trim()).catch(() => null);
const count = (page, selector) => page.$$eval(selector, (els) => els.length);
const storedRoom = (page) => storedValue(page, 'sync_store.json', 'room');
const UNLINKED = /Device sync was unlinked because this computer's cloud account changed/;

// B shows its code while alone; A (on its sync page, without a room) joins with it.
async function joinAgain(pageA, pageB) {
  const code = await text(pageB, '[data-sync-invite-code]');
  await waitUntil(() => clickButton(pageA, 'Already have a code? Join here'), 'the join link on A');
  const field = await pageA.waitForSelector('[data-sync-code-input]', { timeout: LIMIT });
  await field.type(code);
  await waitUntil(() => clickButton(pageA, 'Join'), 'the join button on A');
  await pageA.waitForSelector('[data-sync-merge]', { timeout: LIMIT });
  await waitUntil(() => clickButton(pageA, 'Start merging'), 'the merge confirmation on A');
  for (const page of [pageA, pageB]) {
    await waitUntil(async () => (await count(page, '[data-sync-device]')) === 2, 'two devices on both sync pages again');
  }
}

// B, the room's remaining member, lists no other device, holds one member and shows its code.
async function aloneAgain(pageB) {
  await pageB.waitForSelector('[data-sync-invite-code]', { timeout: LIMIT });
  await waitUntil(async () => (await storedRoom(pageB))?.members.length === 1, 'B alone in its stored room');
  assert.equal(await count(pageB, '[data-sync-device]'), 0);
}

test('signing in as an existing account and signing out leave the room first; pairing again works', async () => {
  const bed = await cloudEmulators();
  const project = bed.projectId('syncacct');
  const account = newGoogleAccount('pat');
  // The account was first used on another computer: signing in switches this page's user.
  const existingUid = await createGoogleUser(bed, account);
  const google = await startFakeGoogle(account);
  try {
    await withSession(async (a) => {
      await withSession(async (b) => {
        const pageA = await a.startApp([], { env: cloudEnv(bed, project, google) });
        const pageB = await b.startApp([], { env: { ZAVO_CLOUD_EMULATORS: `${bed.appEnv(project)},role=mobile` } });
        const anonymousA = await waitForAnonymousUser(pageA);
        await pairInstances(pageA, pageB);

        // The sidebar's sign-in and the data page say before sign-in what it does to the pairing.
        await pageA.waitForSelector('[data-account-signin-sync]', { timeout: LIMIT });
        await goToRoute(pageA, '/setting/data/');
        await pageA.waitForSelector('[data-cloud-signin-sync]', { timeout: LIMIT });
        await signInWithGoogle(a, pageA, google);
        await waitUntil(async () => (await storedUser(pageA))?.uid === existingUid, 'A signed in as the existing account');
        await aloneAgain(pageB);
        assert.equal((await storedRoom(pageB)).members.includes(anonymousA.uid), false);
        await openSyncPage(pageA);
        await waitUntil(async () => UNLINKED.test((await text(pageA, '[data-sync-error]')) ?? ''), 'the unlinked line on A');
        assert.equal(await storedRoom(pageA), null);

        await joinAgain(pageA, pageB);

        // Sign-out: the confirmation says device sync is unlinked; afterwards B is alone again.
        await goToRoute(pageA, '/setting/data/');
        await waitUntil(() => clickButton(pageA, 'Sign out'), 'the sign-out button');
        await pageA.waitForSelector('[role="dialog"] [data-cloud-signout-sync]', { timeout: LIMIT });
        await waitUntil(() => clickInDialog(pageA, 'Sign out'), 'the sign-out confirmation');
        await waitUntil(() => hasButton(pageA, 'Continue with Google'), 'A signed out');
        const after = await waitForAnonymousUser(pageA, 'a fresh anonymous user on A');
        assert.notEqual(after.uid, existingUid);
        await aloneAgain(pageB);
        assert.equal((await storedRoom(pageB)).members.includes(existingUid), false);
        await openSyncPage(pageA);
        await waitUntil(async () => UNLINKED.test((await text(pageA, '[data-sync-error]')) ?? ''), 'the unlinked line on A after sign-out');
        // Unpaired, the sidebar's sign-in warns of nothing; paired again, it warns at once.
        assert.equal(await count(pageA, '[data-account-signin-sync]'), 0);

        await joinAgain(pageA, pageB);
        await pageA.waitForSelector('[data-account-signin-sync]', { timeout: LIMIT });
      });
    });
  } finally {
    await google.close();
  }
});

test('two computers, and two devices of one account, are refused at once with the reason', async () => {
  const bed = await cloudEmulators();
  const project = bed.projectId('syncpair');
  const account = newGoogleAccount('kim');
  const google = await startFakeGoogle(account);
  try {
    await withSession(async (a) => {
      await withSession(async (b) => {
        const pageA = await a.startApp([], { env: cloudEnv(bed, project, google) });
        const pageB = await b.startApp([], { env: cloudEnv(bed, project, google) });
        // Before any code is typed, the page says what pairs with what.
        for (const page of [pageA, pageB]) {
          await openSyncPage(page);
          assert.equal(await text(page, '[data-sync-pairing-rule]'), 'Device sync pairs one computer with one phone.');
        }
        await waitUntil(() => clickButton(pageA, 'Create a pairing code'), 'the create button on A');
        await pageA.waitForSelector('[data-sync-invite-code]', { timeout: LIMIT });
        const code = await text(pageA, '[data-sync-invite-code]');

        const join = async () => {
          await waitUntil(() => clickButton(pageB, 'Already have a code? Join here').then((ok) => ok || hasButton(pageB, 'Join')), 'the join form on B');
          const field = await pageB.waitForSelector('[data-sync-code-input]', { timeout: LIMIT });
          await field.evaluate((el) => el.select());
          await pageB.keyboard.press('Backspace');
          await field.type(code);
          await waitUntil(() => clickButton(pageB, 'Join'), 'the join button on B');
          return waitUntil(() => text(pageB, '[data-sync-error]'), 'the join error on B');
        };
        // Two computers without sign-in.
        assert.match(await join(), /Device sync pairs one computer with one phone, so two computers cannot be paired/);

        // Both signed in to one Google account: the second sees why at once, not a wait.
        for (const [session, page] of [[a, pageA], [b, pageB]]) {
          await goToRoute(page, '/setting/data/');
          await signInWithGoogle(session, page, google);
          await waitUntil(async () => (await storedUser(page))?.anonymous === false, 'a signed-in page');
        }
        assert.equal((await storedUser(pageA)).uid, (await storedUser(pageB)).uid);
        await openSyncPage(pageA);
        await pageA.waitForSelector('[data-sync-invite-code]', { timeout: LIMIT });
        await openSyncPage(pageB);
        assert.match(await join(), /signed in to the same Google account/);
        assert.equal(await storedRoom(pageB), null);
        assert.equal(await count(pageB, '[data-sync-merge]'), 0);
        assert.equal((await storedRoom(pageA)).members.length, 1);
      });
    });
  } finally {
    await google.close();
  }
});
