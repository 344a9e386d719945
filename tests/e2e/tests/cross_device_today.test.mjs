// The paired device's drinks of today on the real binary, through the Firestore and Auth
// emulators. The other device (a phone) is played through the emulator's REST interface: its
// room, presence and today's drink document are written as that device would write them.
//
// At the first start the stored room is one the device sync provider cannot load (it carries
// no member list), so the provider holds no room after its restore and the main window runs the
// cross-device today session as its fallback: the phone's drink shows in the widget and the
// history page, and this computer's own drink goes into the shared day document. Opening the
// sync page then lets the provider restore the room (the session stored it in full), and the
// session stands down: the stored remote amount goes to 0, the last figures are deleted and the
// readers show the local amount alone.
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { cloudEmulators, emulatorDocuments, waitForAnonymousUser } from '../cloud.mjs';
import { LIMIT, call, goToRoute, storedValue, waitUntil, withSession } from '../harness.mjs';

const PHONE = 'phone-uid-0001';
const ROOM = 'TDAY2345';

const text = (page, selector) => page.$eval(selector, (el) => el.textContent.trim()).catch(() => null);

async function widgetPage(s) {
  const page = await s.pageAt((u) => u.startsWith('zavo://app/widget/'));
  await page.waitForSelector('[data-testid="route-widget"]', { timeout: LIMIT });
  return page;
}

// The widget's figure, nudged by the refresh signal the pages send after a change.
function widgetTotal(widget, want) {
  return waitUntil(async () => {
    await widget.evaluate(() => window.dispatchEvent(new Event('zavo:refresh')));
    return (await text(widget, '[data-testid="widget-total"]')) === want;
  }, `the widget to show ${want}`);
}

// A room the provider cannot load at start (no member list), with the phone's presence and its
// drink of today in the cloud, and one drink of this computer: the cross-device today session
// takes the room at the next start.
async function fallbackRoom(s) {
  const bed = await cloudEmulators();
  const project = bed.projectId('today');
  const db = emulatorDocuments(bed, project);
  const env = { ZAVO_CLOUD_EMULATORS: bed.appEnv(project) };
  const dir = path.join(s.dirs.data, 'com.zavo.app');
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(
    path.join(dir, 'config_store.json'),
    JSON.stringify({ language: 'en-US', alert: { gold: '1500', gap: '20', quickAmounts: [100, 200, 300] }, general: { isDesktopWidget: true } }),
  );

  // First start: the page's anonymous cloud user, a drink of this computer, and a stored room
  // in a form the provider's loader refuses.
  const page = await s.startApp(['--silent'], { env });
  const { uid } = await waitForAnonymousUser(page);
  const { key, zone } = await page.evaluate(() => {
    const d = new Date();
    const pad = (n) => String(n).padStart(2, '0');
    return { key: `${d.getFullYear()}${pad(d.getMonth() + 1)}${pad(d.getDate())}`, zone: Intl.DateTimeFormat().resolvedOptions().timeZone };
  });
  const mine = await call(page, 'record_drink', { amount: 200, requestId: randomUUID() });
  assert.equal(mine.ok, true, JSON.stringify(mine));
  const slots = { desktop: uid, mobile: PHONE };
  await call(page, 'plugin:store|set', { path: 'sync_store.json', key: 'room', value: { roomId: ROOM, inviteCode: 'CODE2345', timezone: zone, slots } });
  await call(page, 'plugin:store|save', { path: 'sync_store.json' });
  assert.deepEqual(await s.app.stop(), { code: 0, signal: null });

  // The phone's room, presence and today's drink document.
  await db.put(`rooms/${ROOM}`, {
    roomId: ROOM,
    inviteCode: 'CODE2345',
    members: [PHONE, uid],
    primaryUid: PHONE,
    primaryEpoch: 1,
    timezone: zone,
    marketingOptIn: false,
    slots,
    version: 1,
    joinCode: '',
  });
  await db.put(`rooms/${ROOM}/presence/${PHONE}`, { role: 'mobile', platform: 'android', available: true, reason: 'active', lastSeen: new Date(), writerUid: PHONE });
  const phoneDrink = { amount: 300, timestamp: new Date(Date.now() - 60_000).toISOString(), requestId: 'phone-drink-1', type: 'water', tzOffset: 0 };
  await db.put(`rooms/${ROOM}/drink/${key}`, { entries: [phoneDrink], revokedRequestIds: [], goal: 0, legacyTotal: 0, updatedAt: new Date(), writerUid: PHONE });

  return { bed, db, env, uid, key, phoneDrink };
}

test('cross-device today: the fallback session shows the phone\'s drinks of today, and stands down once the provider holds the room', () =>
  withSession(async (s) => {
    const { db, env, uid, key } = await fallbackRoom(s);

    // Second start: the provider restores nothing, the session takes the room.
    const page = await s.startApp(['--silent'], { env });
    const widget = await widgetPage(s);
    await waitUntil(async () => {
      const today = await storedValue(page, 'cross_device_today_store.json', 'today');
      return today?.dateKey === key && today.remoteAmount === 300;
    }, 'the phone\'s amount of today stored for the readers');
    await widgetTotal(widget, '500 ml');

    await goToRoute(page, '/setting/history/');
    await page.waitForFunction(() => document.querySelector('[data-testid="today-amount"]')?.textContent === '500 ml of 1,500 ml', { timeout: LIMIT, polling: 500 });
    const card = await text(page, '[data-card="today"]');
    assert.match(card, /Includes 300 ml from the other device/);
    // The phone's drink is listed under its platform, from its presence document.
    await waitUntil(async () => /Android/.test((await text(page, `[data-day="${key}"]`)) ?? ''), 'the phone named in today\'s list');
    await waitUntil(async () => (await storedValue(page, 'sync_store.json', 'cardSnapshot'))?.today?.remoteAmount === 300, 'the last figures kept for the next start');

    // In the cloud: this computer's presence and both drinks in the day document, written as ours.
    const presence = await waitUntil(() => db.get(`rooms/${ROOM}/presence/${uid}`), 'this computer\'s presence');
    assert.equal(presence.role, 'desktop');
    assert.equal(presence.platform, 'linux');
    assert.equal(presence.writerUid, uid);
    const day = await waitUntil(async () => {
      const d = await db.get(`rooms/${ROOM}/drink/${key}`);
      return d?.writerUid === uid ? d : null;
    }, 'the day document written by this computer');
    assert.deepEqual(day.entries.map((e) => [e.requestId === 'phone-drink-1' ? 'phone' : 'mine', e.amount]), [['phone', 300], ['mine', 200]]);
    assert.equal(day.goal, 1500);
    // The session kept the room in full, so the provider can load it now.
    assert.deepEqual((await storedValue(page, 'sync_store.json', 'room'))?.members, [PHONE, uid]);

    // The sync page lets the provider restore the room: the session stands down.
    await goToRoute(page, '/setting/sync/');
    await page.waitForSelector('[data-sync-card]', { timeout: LIMIT });
    await waitUntil(async () => {
      const today = await storedValue(page, 'cross_device_today_store.json', 'today');
      return today?.dateKey === '' && today.remoteAmount === 0;
    }, 'the stored remote amount emptied by the stand-down');
    assert.equal(await storedValue(page, 'sync_store.json', 'cardSnapshot'), null);
    assert.equal((await storedValue(page, 'sync_store.json', 'room'))?.roomId, ROOM);
    await widgetTotal(widget, '200 ml');
    await goToRoute(page, '/setting/history/');
    await page.waitForFunction(() => document.querySelector('[data-testid="today-amount"]')?.textContent === '200 ml of 1,500 ml', { timeout: LIMIT, polling: 500 });
    assert.doesNotMatch((await text(page, '[data-card="today"]')) ?? '', /other device/);
  }));

// The peer's write lands between the session's read of today's document and its write of it: the
// test holds the session's write at the browser's network layer (DevTools Fetch domain), writes a
// second phone drink through the emulator meanwhile, and lets the write go. The day keeps both
// sides: the session reads and merges again rather than overwrite what it did not read.
test('cross-device today: a phone drink written while the session\'s write of today is under way is kept', () =>
  withSession(async (s) => {
    const { bed, db, env, uid, key, phoneDrink } = await fallbackRoom(s);
    const page = await s.startApp(['--silent'], { env });
    const dayPath = `rooms/${ROOM}/drink/${key}`;
    await waitUntil(async () => (await db.get(dayPath))?.writerUid === uid, 'the first day document written by this computer');

    // Writes of today's document leave through the write stream or a transaction's commit.
    const cdp = await page.target().createCDPSession();
    const isDayWrite = (request) => {
      if (!/\/Write\/channel|documents:commit/.test(request.url)) return false;
      let body = request.postData ?? '';
      try {
        body = decodeURIComponent(body.replace(/\+/g, ' '));
      } catch {
        // Kept as sent.
      }
      return body.includes(`drink/${key}`);
    };
    const phoneDrink2 = { ...phoneDrink, amount: 250, requestId: 'phone-drink-2', timestamp: new Date().toISOString() };
    let held = false;
    let landed = false;
    let failure = null;
    cdp.on('Fetch.requestPaused', async ({ requestId, request }) => {
      try {
        if (!held && isDayWrite(request)) {
          held = true;
          // The phone adds its drink to the document as it stands now.
          const day = await db.get(dayPath);
          await db.put(dayPath, { ...day, entries: [...day.entries, phoneDrink2], updatedAt: new Date(), writerUid: PHONE });
          landed = true;
        }
        await cdp.send('Fetch.continueRequest', { requestId });
      } catch (error) {
        failure = error;
      }
    });
    await cdp.send('Fetch.enable', { patterns: [{ urlPattern: `http://127.0.0.1:${bed.firestorePort}/*`, requestStage: 'Request' }] });

    const second = randomUUID();
    assert.equal((await call(page, 'record_drink', { amount: 100, requestId: second })).ok, true);
    await waitUntil(() => {
      if (failure) throw failure;
      return landed;
    }, 'the phone\'s write landed while the session\'s write of today was held');
    const day = await waitUntil(async () => {
      const d = await db.get(dayPath);
      return d?.writerUid === uid && d.entries.some((e) => e.requestId.endsWith(second)) ? d : null;
    }, 'the day document written with the second drink');
    await cdp.send('Fetch.disable');
    assert.deepEqual(
      day.entries.map((e) => e.requestId).filter((id) => id.startsWith('phone-')).sort(),
      ['phone-drink-1', 'phone-drink-2'],
    );
    assert.equal(day.entries.length, 4);
    await waitUntil(async () => (await storedValue(page, 'cross_device_today_store.json', 'today'))?.remoteAmount === 550, 'both phone drinks counted for the readers');
  }));
