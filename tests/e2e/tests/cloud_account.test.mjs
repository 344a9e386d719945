// The cloud account on the real binary against the Auth and Firestore emulators: an anonymous
// user at start, "Continue with Google" through the loopback browser flow (a fake authorization
// server of this test; the browser is this test, following the redirect the program opened),
// the Auth emulator accepting the Google credential, the account card showing it, sign-out.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import http from 'node:http';
import { once } from 'node:events';
import { test } from 'node:test';
import { cloudEmulators } from '../../cloud/emulators.mjs';
import { LIMIT, waitUntil, withSession } from '../harness.mjs';

const base64url = (data) => Buffer.from(data).toString('base64url');

// An unsigned Google ID token; the Auth emulator takes those for google.com.
function idToken(sub, email) {
  const now = Math.floor(Date.now() / 1000);
  const header = base64url(JSON.stringify({ alg: 'none', typ: 'JWT' }));
  const payload = base64url(
    JSON.stringify({ iss: 'https://accounts.google.com', aud: 'zavo-loopback-test-client', sub, email, email_verified: true, iat: now, exp: now + 3600 }),
  );
  return `${header}.${payload}.`;
}

// The authorization endpoint redirects straight back with a code; the token endpoint checks
// the PKCE verifier and the redirect address before it answers the ID token.
async function startFakeGoogle(account) {
  const grants = new Map();
  const tokenRequests = [];
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    if (req.method === 'GET' && url.pathname === '/o/oauth2/v2/auth') {
      const q = url.searchParams;
      const code = `4/${crypto.randomUUID()}`;
      grants.set(code, { challenge: q.get('code_challenge'), redirect: q.get('redirect_uri'), method: q.get('code_challenge_method') });
      res.writeHead(302, { Location: `${q.get('redirect_uri')}/?state=${encodeURIComponent(q.get('state'))}&code=${encodeURIComponent(code)}&scope=email%20openid` });
      res.end();
      return;
    }
    if (req.method === 'POST' && url.pathname === '/token') {
      let body = '';
      req.setEncoding('utf8').on('data', (d) => (body += d));
      req.on('end', () => {
        const form = new URLSearchParams(body);
        tokenRequests.push(Object.fromEntries(form));
        const grant = grants.get(form.get('code'));
        const verified =
          grant &&
          grant.method === 'S256' &&
          crypto.createHash('sha256').update(form.get('code_verifier') ?? '').digest('base64url') === grant.challenge &&
          form.get('redirect_uri') === grant.redirect &&
          form.get('grant_type') === 'authorization_code';
        res.writeHead(verified ? 200 : 400, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify(verified ? { id_token: idToken(account.sub, account.email), access_token: 'unused' } : { error: 'invalid_grant' }));
      });
      return;
    }
    res.writeHead(404).end();
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const { port } = server.address();
  return { port, tokenRequests, close: () => new Promise((resolve) => server.close(resolve)) };
}

// The cloud user the page's authentication client keeps (IndexedDB, else local storage).
function storedUser(page) {
  return page.evaluate(
    () =>
      new Promise((resolve) => {
        const fromLocal = () => {
          for (let i = 0; i < localStorage.length; i++) {
            const key = localStorage.key(i);
            if (key.startsWith('firebase:authUser:')) return JSON.parse(localStorage.getItem(key));
          }
          return null;
        };
        const pick = (u) => (u ? { uid: u.uid, anonymous: u.isAnonymous, email: u.email ?? null } : null);
        const open = indexedDB.open('firebaseLocalStorageDb');
        open.onerror = () => resolve(pick(fromLocal()));
        open.onupgradeneeded = () => open.transaction.abort();
        open.onsuccess = () => {
          const db = open.result;
          if (!db.objectStoreNames.contains('firebaseLocalStorage')) {
            db.close();
            resolve(pick(fromLocal()));
            return;
          }
          const all = db.transaction('firebaseLocalStorage', 'readonly').objectStore('firebaseLocalStorage').getAll();
          all.onsuccess = () => {
            db.close();
            const hit = all.result.find((r) => String(r.fbase_key).startsWith('firebase:authUser:'));
            resolve(pick(hit ? hit.value : fromLocal()));
          };
          all.onerror = () => {
            db.close();
            resolve(pick(fromLocal()));
          };
        };
      }),
  );
}

function clickButton(page, label) {
  return page.evaluate((text) => {
    const button = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === text && !b.disabled);
    if (!button) return false;
    button.click();
    return true;
  }, label);
}

const hasButton = (page, label) =>
  page.evaluate((text) => [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === text), label);

test('the account card signs in with Google through the browser and the Auth emulator, and signs out', async () => {
  const bed = await cloudEmulators();
  const account = { sub: `1${Date.now()}${process.pid}`, email: `ann.${process.pid}.${Date.now()}@example.com` };
  const google = await startFakeGoogle(account);
  try {
    await withSession(async (s) => {
      const page = await s.startApp([], {
        env: {
          ZAVO_CLOUD_EMULATORS: bed.appEnv(bed.projectId('account')),
          ZAVO_TEST_GOOGLE_AUTH_URL: `http://127.0.0.1:${google.port}/o/oauth2/v2/auth`,
          ZAVO_TEST_GOOGLE_TOKEN_URL: `http://127.0.0.1:${google.port}/token`,
        },
      });
      // Anonymous first: the card offers Google sign-in.
      await waitUntil(() => hasButton(page, 'Continue with Google'), 'the Google sign-in button');
      const anonymous = await waitUntil(async () => {
        const u = await storedUser(page);
        return u?.anonymous ? u : null;
      }, 'the anonymous cloud user');

      assert.equal(await clickButton(page, 'Continue with Google'), true);
      const authUrl = await waitUntil(
        () => s.openedUrls().find((u) => u.startsWith(`http://127.0.0.1:${google.port}/o/oauth2/v2/auth?`)),
        'the browser to be asked to open the authorization page',
      );
      const q = new URL(authUrl).searchParams;
      assert.equal(q.get('client_id'), 'zavo-loopback-test-client');
      assert.equal(q.get('scope'), 'openid email profile');
      assert.equal(q.get('prompt'), 'select_account');
      assert.match(q.get('redirect_uri'), /^http:\/\/127\.0\.0\.1:\d+$/);

      // The browser: the authorization page redirects to the program's one-shot listener.
      const authorize = await fetch(authUrl, { redirect: 'manual' });
      assert.equal(authorize.status, 302);
      const callback = await fetch(authorize.headers.get('location'));
      assert.equal(callback.status, 200);
      assert.match(await callback.text(), /登录完成/);

      // The card shows the Google account, which kept the anonymous user's uid.
      await page.waitForSelector(`a[href="/setting/data/"][title="${account.email}"]`, { timeout: LIMIT });
      const linked = await storedUser(page);
      assert.deepEqual(linked, { uid: anonymous.uid, anonymous: false, email: account.email });
      assert.equal(google.tokenRequests.length, 1);
      assert.equal(google.tokenRequests[0].client_secret, 'zavo-loopback-test-secret');
      const cached = await page.evaluate(() => localStorage.getItem('zavo:cloud-account'));
      assert.deepEqual(JSON.parse(cached), { uid: anonymous.uid, email: account.email });

      // Sign-out leaves a fresh anonymous user and the card offers Google sign-in again.
      await page.evaluate(() => window.__zavoCloudAccountTest.signOut());
      await waitUntil(() => hasButton(page, 'Continue with Google'), 'the Google sign-in button after sign-out');
      const after = await waitUntil(async () => {
        const u = await storedUser(page);
        return u?.anonymous ? u : null;
      }, 'a fresh anonymous user');
      assert.notEqual(after.uid, anonymous.uid);
      assert.equal(await page.evaluate(() => localStorage.getItem('zavo:cloud-account')), null);
    });
  } finally {
    await google.close();
  }
});
