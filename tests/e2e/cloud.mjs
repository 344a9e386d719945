// Cloud pieces for the end-to-end tests: the program's settings for the emulators and a fake
// Google (authorization and token endpoints on 127.0.0.1), the cloud user a page keeps, and the
// whole "Continue with Google" flow with this test playing the browser.
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import { once } from 'node:events';
import path from 'node:path';
import { cloudEmulators } from '../cloud/emulators.mjs';
import { LIMIT, dayKey, goToRoute, waitUntil } from './harness.mjs';

export { cloudEmulators };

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
export async function startFakeGoogle(account) {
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
export function storedUser(page) {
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

export function clickButton(page, label) {
  return page.evaluate((text) => {
    const button = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === text && !b.disabled);
    if (!button) return false;
    button.click();
    return true;
  }, label);
}

export const hasButton = (page, label) =>
  page.evaluate((text) => [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === text), label);

// Clicks the enabled button labelled `label` in the open dialog; false when there is none yet.
export function clickInDialog(page, label) {
  return page.evaluate((want) => {
    const button = [...document.querySelectorAll('[role="dialog"] button')].find((b) => b.textContent.trim() === want && !b.disabled);
    if (!button) return false;
    button.click();
    return true;
  }, label);
}

// The sync page, once its card is shown.
export async function openSyncPage(page) {
  await goToRoute(page, '/setting/sync/');
  await page.waitForSelector('[data-sync-card]', { timeout: LIMIT });
}

// A Google account of its own for one test.
export function newGoogleAccount(name = 'ann') {
  const n = `${process.pid}.${Date.now()}.${Math.floor(Math.random() * 1e6)}`;
  return { sub: `1${n.replace(/\./g, '')}`, email: `${name}.${n}@example.com` };
}

// The program's environment for a project of the emulators and the fake Google.
export function cloudEnv(bed, projectId, google) {
  return {
    ZAVO_CLOUD_EMULATORS: bed.appEnv(projectId),
    ZAVO_TEST_GOOGLE_AUTH_URL: `http://127.0.0.1:${google.port}/o/oauth2/v2/auth`,
    ZAVO_TEST_GOOGLE_TOKEN_URL: `http://127.0.0.1:${google.port}/token`,
  };
}

// Waits for the page's anonymous cloud user and answers it.
export function waitForAnonymousUser(page, what = 'the anonymous cloud user') {
  return waitUntil(async () => {
    const u = await storedUser(page);
    return u?.anonymous ? u : null;
  }, what);
}

// Clicks "Continue with Google" (an English page) and plays the browser: opens the address the
// program handed to the opener and follows the redirect to its listener. Answers the
// authorization URL once the browser saw the success page.
export async function signInWithGoogle(session, page, google) {
  const before = session.openedUrls().length;
  assert.equal(await clickButton(page, 'Continue with Google'), true, 'the Google sign-in button');
  const authUrl = await waitUntil(
    () => session.openedUrls().slice(before).find((u) => u.startsWith(`http://127.0.0.1:${google.port}/o/oauth2/v2/auth?`)),
    'the browser to be asked to open the authorization page',
  );
  const authorize = await fetch(authUrl, { redirect: 'manual' });
  assert.equal(authorize.status, 302);
  const callback = await fetch(authorize.headers.get('location'));
  assert.equal(callback.status, 200);
  // The browser's last page is in the program's language.
  assert.match(await callback.text(), /<p>Signed in\. You can close this page and return to Zavo\.<\/p>/);
  return authUrl;
}

// Makes `account` a user of the Auth emulator before any program signs in with it, as a
// Google account first used on another computer is.
export async function createGoogleUser(bed, account) {
  const answer = await fetch(`http://127.0.0.1:${bed.authPort}/identitytoolkit.googleapis.com/v1/accounts:signInWithIdp?key=demo-api-key`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ postBody: `id_token=${idToken(account.sub, account.email)}&providerId=google.com`, requestUri: 'http://localhost', returnSecureToken: true }),
  });
  const body = await answer.text();
  assert.equal(answer.status, 200, body);
  return JSON.parse(body).localId;
}

// The account card showing the signed-in account.
export function waitForAccountCard(page, email) {
  return page.waitForSelector(`a[href="/setting/data/"][title="${email}"]`, { timeout: LIMIT });
}

// Pairs two running instances through their sync pages (English): A creates a room, B joins
// with A's code and confirms the merge; answers once both list two devices.
export async function pairInstances(pageA, pageB) {
  await goToRoute(pageA, '/setting/sync/');
  await waitUntil(() => clickButton(pageA, 'Create a pairing code'), 'the create button on A');
  const codeEl = await pageA.waitForSelector('[data-sync-invite-code]', { timeout: LIMIT });
  const code = await codeEl.evaluate((el) => el.textContent.trim());
  await goToRoute(pageB, '/setting/sync/');
  await waitUntil(() => clickButton(pageB, 'Already have a code? Join here'), 'the join link on B');
  const field = await pageB.waitForSelector('[data-sync-code-input]', { timeout: LIMIT });
  await field.type(code);
  await waitUntil(() => clickButton(pageB, 'Join'), 'the join button on B');
  await pageB.waitForSelector('[data-sync-merge]', { timeout: LIMIT });
  await waitUntil(() => clickButton(pageB, 'Start merging'), 'the merge confirmation on B');
  const confirmedAt = Date.now();
  for (const page of [pageA, pageB]) {
    await waitUntil(async () => (await page.$$eval('[data-sync-device]', (els) => els.length)) === 2, 'two devices on both sync pages');
  }
  return { code, confirmedAt };
}

// Writes the store files `files` (name -> value) into the instance's data folder before it
// starts; answers the path of its drink history file.
export function seed(s, files) {
  const dir = path.join(s.dirs.data, 'com.zavo.app');
  fs.mkdirSync(dir, { recursive: true });
  for (const [name, value] of Object.entries(files)) fs.writeFileSync(path.join(dir, name), JSON.stringify(value));
  return path.join(dir, 'drink_history_store.json');
}

// RFC 3339 with the local offset, as the desktop writes its entries.
function localStamp(d) {
  const pad = (n) => String(Math.abs(n)).padStart(2, '0');
  const off = -d.getTimezoneOffset();
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T${pad(d.getHours())}:${pad(d.getMinutes())}:00${off < 0 ? '-' : '+'}${pad(Math.trunc(off / 60))}:${pad(off % 60)}`;
}

// A drink history of one 250 ml drink a day at noon for the `days` days before today (request
// ids manual:<tag>-<n>).
export function oneDrinkADay(days, tag) {
  const history = {};
  const now = new Date();
  for (let back = 1; back <= days; back++) {
    const d = new Date(now.getFullYear(), now.getMonth(), now.getDate() - back, 12, 0);
    history[dayKey(d)] = {
      schemaVersion: 1,
      total: 250,
      goal: 2000,
      entries: [{ amount: 250, timestamp: localStamp(d), requestId: `manual:${tag}-${back}`, type: 'water' }],
      revokedRequestIds: [],
    };
  }
  return history;
}

// ---- documents in the Firestore emulator through its REST interface, as the emulator's owner
// (the rules are not asked)

function encode(v) {
  if (v === null) return { nullValue: null };
  if (v instanceof Date) return { timestampValue: v.toISOString() };
  if (Array.isArray(v)) return { arrayValue: { values: v.map(encode) } };
  if (typeof v === 'object') return { mapValue: { fields: encodeFields(v) } };
  if (typeof v === 'boolean') return { booleanValue: v };
  if (typeof v === 'number') return Number.isInteger(v) ? { integerValue: String(v) } : { doubleValue: v };
  return { stringValue: String(v) };
}
const encodeFields = (o) => Object.fromEntries(Object.entries(o).map(([k, v]) => [k, encode(v)]));

function decode(v) {
  if ('nullValue' in v) return null;
  if ('booleanValue' in v) return v.booleanValue;
  if ('integerValue' in v) return Number(v.integerValue);
  if ('doubleValue' in v) return v.doubleValue;
  if ('stringValue' in v) return v.stringValue;
  if ('timestampValue' in v) return new Date(v.timestampValue);
  if ('arrayValue' in v) return (v.arrayValue.values ?? []).map(decode);
  if ('mapValue' in v) return decodeFields(v.mapValue.fields ?? {});
  throw new Error(`unexpected Firestore value ${JSON.stringify(v)}`);
}
const decodeFields = (f) => Object.fromEntries(Object.entries(f).map(([k, v]) => [k, decode(v)]));

// get(path) answers the document as plain values (Dates for timestamps), null when it does not
// exist; put(path, data) writes the given fields; list(path) answers a collection's documents.
export function emulatorDocuments(bed, project) {
  const base = `http://127.0.0.1:${bed.firestorePort}/v1/projects/${project}/databases/(default)/documents`;
  const headers = { Authorization: 'Bearer owner', 'Content-Type': 'application/json' };
  return {
    async put(docPath, data) {
      const r = await fetch(`${base}/${docPath}`, { method: 'PATCH', headers, body: JSON.stringify({ fields: encodeFields(data) }) });
      if (!r.ok) throw new Error(`writing ${docPath}: ${r.status} ${await r.text()}`);
    },
    // The documents of a collection: [{id, updateTime, data}].
    async list(collectionPath) {
      const out = [];
      let pageToken = '';
      do {
        const r = await fetch(`${base}/${collectionPath}?pageSize=300${pageToken ? `&pageToken=${encodeURIComponent(pageToken)}` : ''}`, { headers });
        if (!r.ok) throw new Error(`listing ${collectionPath}: ${r.status} ${await r.text()}`);
        const body = await r.json();
        for (const d of body.documents ?? []) out.push({ id: d.name.split('/').pop(), updateTime: d.updateTime, data: decodeFields(d.fields ?? {}) });
        pageToken = body.nextPageToken ?? '';
      } while (pageToken);
      return out;
    },
    async get(docPath) {
      const r = await fetch(`${base}/${docPath}`, { headers });
      if (r.status === 404) return null;
      if (!r.ok) throw new Error(`reading ${docPath}: ${r.status} ${await r.text()}`);
      return decodeFields((await r.json()).fields ?? {});
    },
  };
}
