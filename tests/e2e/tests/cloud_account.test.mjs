// The cloud account on the real binary against the Auth and Firestore emulators: an anonymous
// user at start, "Continue with Google" through the loopback browser flow (a fake authorization
// server of this test; the browser is this test, following the redirect the program opened),
// the Auth emulator accepting the Google credential, the account card showing it, sign-out.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  clickButton,
  cloudEmulators,
  cloudEnv,
  hasButton,
  newGoogleAccount,
  signInWithGoogle,
  startFakeGoogle,
  storedUser,
  waitForAccountCard,
  waitForAnonymousUser,
} from '../cloud.mjs';
import { goToRoute, waitUntil, withSession } from '../harness.mjs';

const pageHasText = (page, text) => page.evaluate((t) => document.body.textContent.includes(t), text);
const clickable = (page, label) =>
  page.evaluate((text) => [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === text && !b.disabled), label);

test('the account card signs in with Google through the browser and the Auth emulator, and signs out', async () => {
  const bed = await cloudEmulators();
  const account = newGoogleAccount();
  const google = await startFakeGoogle(account);
  try {
    await withSession(async (s) => {
      const page = await s.startApp([], { env: cloudEnv(bed, bed.projectId('account'), google) });
      // Anonymous first: the card offers Google sign-in.
      await waitUntil(() => hasButton(page, 'Continue with Google'), 'the Google sign-in button');
      const anonymous = await waitForAnonymousUser(page);

      const authUrl = await signInWithGoogle(s, page, google);
      const q = new URL(authUrl).searchParams;
      assert.equal(q.get('client_id'), 'zavo-loopback-test-client');
      assert.equal(q.get('scope'), 'openid email profile');
      assert.equal(q.get('prompt'), 'select_account');
      assert.equal(q.get('code_challenge_method'), 'S256');
      assert.match(q.get('redirect_uri'), /^http:\/\/127\.0\.0\.1:\d+$/);

      // The card shows the Google account, which kept the anonymous user's uid.
      await waitForAccountCard(page, account.email);
      assert.deepEqual(await storedUser(page), { uid: anonymous.uid, anonymous: false, email: account.email });
      assert.equal(google.tokenRequests.length, 1);
      assert.equal(google.tokenRequests[0].client_secret, 'zavo-loopback-test-secret');
      const cached = await page.evaluate(() => localStorage.getItem('zavo:cloud-account'));
      assert.deepEqual(JSON.parse(cached), { uid: anonymous.uid, email: account.email });

      // Sign-out (the data page's cloud card, after its confirmation) leaves a fresh anonymous
      // user and the card offers Google sign-in again.
      await goToRoute(page, '/setting/data/');
      await waitUntil(() => clickButton(page, 'Sign out'), 'the sign-out button of the cloud card');
      await waitUntil(
        () =>
          page.evaluate(() => {
            const button = [...document.querySelectorAll('[role="dialog"] button')].find((b) => b.textContent.trim() === 'Sign out');
            button?.click();
            return Boolean(button);
          }),
        'the sign-out confirmation',
      );
      await waitUntil(() => hasButton(page, 'Continue with Google'), 'the Google sign-in button after sign-out');
      const after = await waitForAnonymousUser(page, 'a fresh anonymous user');
      assert.notEqual(after.uid, anonymous.uid);
      assert.equal(await page.evaluate(() => localStorage.getItem('zavo:cloud-account')), null);
    });
  } finally {
    await google.close();
  }
});

test('a sign-in left unfinished in the browser says where to finish, and Cancel closes the listener', async () => {
  const bed = await cloudEmulators();
  const google = await startFakeGoogle(newGoogleAccount());
  try {
    await withSession(async (s) => {
      const page = await s.startApp([], { env: cloudEnv(bed, bed.projectId('account-cancel'), google) });
      await waitUntil(() => hasButton(page, 'Continue with Google'), 'the Google sign-in button');
      const before = s.openedUrls().length;
      assert.equal(await clickButton(page, 'Continue with Google'), true);
      // The browser opened the page, and the user leaves it unfinished.
      const authUrl = await waitUntil(
        () => s.openedUrls().slice(before).find((u) => u.startsWith(`http://127.0.0.1:${google.port}/`)),
        'the authorization page to be opened',
      );
      const redirect = new URL(authUrl).searchParams.get('redirect_uri');
      await waitUntil(() => pageHasText(page, 'Finish signing in with your browser.'), 'the hint to finish in the browser');

      assert.equal(await clickButton(page, 'Cancel'), true);
      await waitUntil(() => clickable(page, 'Continue with Google'), 'the sign-in button again');
      // The listener is gone: the browser finishing now reaches nothing.
      await assert.rejects(fetch(`${redirect}/?state=late&code=late`));
      const text = await page.evaluate(() => document.body.textContent);
      assert.ok(!text.includes('Finish signing in with your browser.'));
      assert.doesNotMatch(text, /google_|aud=|cid=/);
      assert.equal(google.tokenRequests.length, 0);
    });
  } finally {
    await google.close();
  }
});
