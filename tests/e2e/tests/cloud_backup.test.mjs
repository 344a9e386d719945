// Cloud backup on the real binary against the Firestore and Auth emulators: profile A signs in
// with Google (this test plays the browser), records drinks and backs up; the account's document
// in the emulator holds them. Profile B (a fresh data folder, same account) restores and its
// history page shows A's days. Another device's later backup adds a day to the cloud copy; B
// then records a drink through a reminder notification with automatic backup on, and the cloud
// copy keeps all of A's days, that day and B's drink. Delete removes the document.
// A drink id one computer uses on another date is left out of the cloud copy alone. A history at
// the bound is too large for the cloud copy: the page says so and the program runs on.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { cloudEmulators, cloudEnv, emulatorDocuments, newGoogleAccount, signInWithGoogle, startFakeGoogle, storedUser, waitForAnonymousUser } from '../cloud.mjs';
import { LIMIT, buildRoot, call, clickButton, dayKey, goToRoute, waitUntil, withSession } from '../harness.mjs';

const notifyServer = path.join(buildRoot, 'tests', 'e2e', 'zavo_notify_server');

// ---- the program ----------------------------------------------------------------------------

const dataDir = (s) => path.join(s.dirs.data, 'com.zavo.app');

function seedProfile(s, history) {
  fs.mkdirSync(dataDir(s), { recursive: true });
  const config = { language: 'en-US', alert: { gold: '1500', gap: '30' }, general: { isFullScreen: false, isSound: false } };
  fs.writeFileSync(path.join(dataDir(s), 'config_store.json'), JSON.stringify(config, null, 2));
  if (history) fs.writeFileSync(path.join(dataDir(s), 'drink_history_store.json'), JSON.stringify(history, null, 2));
}

function readHistory(s) {
  try {
    return JSON.parse(fs.readFileSync(path.join(dataDir(s), 'drink_history_store.json'), 'utf8'));
  } catch {
    return undefined; // not written yet, or between the write and the rename
  }
}

// Waits for an element of `selector` reading `text`; a timeout tells what the cloud card showed.
async function waitForText(page, selector, text) {
  try {
    await page.waitForFunction((sel, t) => [...document.querySelectorAll(sel)].some((e) => e.textContent === t), { timeout: LIMIT, polling: 100 }, selector, text);
  } catch (error) {
    const card = await page.$eval('[data-cloud-backup-card]', (e) => e.innerText).catch(() => '(no card)');
    error.message += `\nwaiting for ${selector} to read "${text}"; the card showed:\n${card}`;
    throw error;
  }
}

// Clicks a button of the cloud backup card (or of `scope`) once it is there and enabled.
const pressButton = (page, label, scope = '[data-cloud-backup-card]') => clickButton(page, label, scope);

// Opens the confirmation of a card action and confirms it.
async function confirmAction(page, label) {
  await pressButton(page, label);
  await pressButton(page, label, '[role="dialog"]');
}

async function openDataPage(page) {
  await goToRoute(page, '/setting/data/');
  await page.waitForSelector('[data-cloud-backup-card]', { timeout: LIMIT });
}

// Signs in with Google on the data page; answers the uid once the card shows the account.
async function signIn(s, page, google, account) {
  await openDataPage(page);
  await waitForAnonymousUser(page);
  await signInWithGoogle(s, page, google);
  await waitForText(page, '[data-cloud="account"]', `Signed in as ${account.email}`);
  const user = await waitUntil(async () => {
    const u = await storedUser(page);
    return u && !u.anonymous ? u : null;
  }, 'the signed-in user');
  return user.uid;
}

const day = (key, amounts, prefix) => ({
  schemaVersion: 1,
  goal: 1500,
  total: amounts.reduce((a, b) => a + b, 0),
  entries: amounts.map((amount, i) => ({
    amount,
    timestamp: `${key.slice(0, 4)}-${key.slice(4, 6)}-${key.slice(6, 8)}T09:1${i}:00+00:00`,
    type: 'water',
    requestId: `manual:${prefix}-${i}`,
  })),
});

test('cloud backup: A backs up, B restores and keeps every cloud day on its automatic backup, delete removes the copy', async () => {
  const bed = await cloudEmulators();
  const project = bed.projectId('backup');
  const db = emulatorDocuments(bed, project);
  const account = newGoogleAccount('bea');
  const google = await startFakeGoogle(account);
  const now = new Date();
  const back = (n) => dayKey(new Date(now.getFullYear(), now.getMonth(), now.getDate() - n));
  const today = dayKey(now);
  const [older, old, laterDevice] = [back(3), back(2), back(9)];
  let uid;

  try {
    // 1. A: two past days on disk, two drinks today, then "Back up now".
    let historyA;
    await withSession(async (a) => {
      seedProfile(a, { [older]: day(older, [300, 200], 'a-older'), [old]: 650 });
      const page = await a.startApp(['--silent'], { env: cloudEnv(bed, project, google) });
      uid = await signIn(a, page, google, account);
      for (const [amount, id] of [[250, 'manual:a-today-1'], [400, 'manual:a-today-2']]) {
        const recorded = await call(page, 'record_drink', { amount, requestId: id });
        assert.equal(recorded.ok, true, JSON.stringify(recorded.value));
      }
      await waitForText(page, '[data-cloud="info"] p', 'No backup in the cloud yet.');
      await pressButton(page, 'Back up now');
      await waitForText(page, '[role="status"]', 'Backed up to the cloud.');
      await waitForText(page, '[data-cloud="info"] p', '3 days / 4 drinks, 1,800 ml in total in the cloud');
      historyA = await waitUntil(() => {
        const h = readHistory(a);
        return h?.[today]?.entries?.length === 2 && Object.keys(h).length === 3 ? h : null;
      }, "A's history on disk");
    });

    const cloudA = await db.get(`users/${uid}`);
    assert.equal(cloudA.format, 'zavo-cloud-backup');
    assert.equal(cloudA.version, 1);
    assert.deepEqual(cloudA.drinkHistory, historyA);
    assert.deepEqual(cloudA.summary, { days: 3, entries: 4, amount: 1800, reminderDays: 0, configKeys: 4, firstDate: older, lastDate: today });
    assert.equal(typeof cloudA.updatedAt, 'number');
    assert.deepEqual(cloudA.config.alert, { gap: '30', gold: '1500' });

    // 2. B: a fresh data folder, the same account.
    await withSession(async (b) => {
      const notifications = b.launch(['serve'], {}, notifyServer);
      await notifications.waitForOutput('stdout', /server ready/);
      seedProfile(b, null);
      const page = await b.startApp(['--silent'], { env: cloudEnv(bed, project, google) });
      assert.equal(await signIn(b, page, google, account), uid);

      await waitForText(page, '[data-cloud="info"] p', '3 days / 4 drinks, 1,800 ml in total in the cloud');
      await confirmAction(page, 'Restore from cloud');
      await waitForText(page, '[role="status"]', 'Restore complete: 3 days added.');
      const restored = await waitUntil(() => {
        const h = readHistory(b);
        return h && Object.keys(h).length === 3 ? h : null;
      }, 'the restored history');
      assert.deepEqual(restored, historyA);
      await goToRoute(page, '/setting/history/');
      await page.waitForSelector(`[data-day="${older}"]`, { timeout: LIMIT });
      for (const key of [older, old, today]) assert.ok(await page.$(`[data-day="${key}"]`), `history shows ${key}`);

      // Another device of the account backs up a day that B does not have.
      const cloud = await db.get(`users/${uid}`);
      const otherDay = day(laterDevice, [500], 'other-device');
      await db.put(`users/${uid}`, { ...cloud, drinkHistory: { ...cloud.drinkHistory, [laterDevice]: otherDay } });

      // Automatic backup on; a drink through the reminder notification's button.
      await openDataPage(page);
      const toggle = await page.waitForSelector('[data-cloud="auto-backup"]:not([disabled])', { timeout: LIMIT });
      await toggle.evaluate((element) => element.click());
      await waitUntil(async () => (await call(page, 'plugin:store|get', { path: 'cloud_backup_store.json', key: 'enabled' })).value?.value === true, 'automatic backup stored as on');
      assert.equal((await call(page, 'send_desktop_reminder_notification', { amounts: [150] })).ok, true);
      const [line] = await notifications.waitForOutput('stdout', /^\{.*"drink-150".*\}$/m);
      const note = JSON.parse(line);
      const acted = b.run(notifyServer, ['action', String(note.id), 'drink-150']);
      assert.equal(acted.status, 0, acted.stderr);
      const todayB = await waitUntil(() => readHistory(b)?.[today]?.entries.length === 3 && readHistory(b)[today], "B's drink on disk");

      // About 20 seconds later the cloud copy holds A's days, the other device's day and B's drink.
      const after = await waitUntil(async () => {
        const d = await db.get(`users/${uid}`);
        return d?.drinkHistory?.[today]?.entries?.length === 3 ? d : null;
      }, "B's automatic backup", 90_000);
      assert.deepEqual(after.drinkHistory, { ...historyA, [today]: todayB, [laterDevice]: otherDay });
      assert.equal(after.summary.days, 4);
      assert.equal(after.summary.amount, 1800 + 150 + 500);
      // The page stores the time once the write is confirmed to it, a moment after the server has it.
      const storedBackupAt = async () => (await call(page, 'plugin:store|get', { path: 'cloud_backup_store.json', key: 'lastBackupAt' })).value?.value;
      await waitUntil(async () => (await storedBackupAt()) === after.updatedAt, 'the backup time stored by the page').catch(async (error) => {
        throw new Error(`${error.message}: stored ${await storedBackupAt()}, cloud ${after.updatedAt}`);
      });

      // Delete removes the document.
      await confirmAction(page, 'Delete cloud backup');
      await waitForText(page, '[role="status"]', 'Cloud backup deleted.');
      await waitForText(page, '[data-cloud="info"] p', 'No backup in the cloud yet.');
      assert.equal(await db.get(`users/${uid}`), null);
    });
  } finally {
    await google.close();
  }
});

test("cloud backup: a drink id this computer uses on another date drops only that drink from the cloud copy's day", async () => {
  const bed = await cloudEmulators();
  const project = bed.projectId('backup-ids');
  const db = emulatorDocuments(bed, project);
  const account = newGoogleAccount('cid');
  const google = await startFakeGoogle(account);
  const now = new Date();
  const back = (n) => dayKey(new Date(now.getFullYear(), now.getMonth(), now.getDate() - n));
  const [cloudDay, localDay] = [back(4), back(3)];
  try {
    // A backs up a day of two drinks.
    let uid;
    await withSession(async (a) => {
      seedProfile(a, { [cloudDay]: day(cloudDay, [300, 200], 'shared') });
      const page = await a.startApp(['--silent'], { env: cloudEnv(bed, project, google) });
      uid = await signIn(a, page, google, account);
      await pressButton(page, 'Back up now');
      await waitForText(page, '[role="status"]', 'Backed up to the cloud.');
    });
    // B holds the first of those drinks on another date (a time-zone change moved it) and backs up.
    await withSession(async (b) => {
      const moved = day(localDay, [300], 'shared');
      seedProfile(b, { [localDay]: moved });
      const page = await b.startApp(['--silent'], { env: cloudEnv(bed, project, google) });
      await signIn(b, page, google, account);
      await waitForText(page, '[data-cloud="info"] p', '1 day / 2 drinks, 500 ml in total in the cloud');
      await pressButton(page, 'Back up now');
      await waitForText(page, '[role="status"]', 'Backed up to the cloud.');
      const cloud = await db.get(`users/${uid}`);
      assert.deepEqual(cloud.drinkHistory[localDay], moved);
      const kept = day(cloudDay, [300, 200], 'shared');
      assert.deepEqual(cloud.drinkHistory[cloudDay], { ...kept, total: 200, entries: [kept.entries[1]] });
      assert.deepEqual(cloud.summary.days, 2);
    });
  } finally {
    await google.close();
  }
});

test('cloud backup: a history at the bound is too large for the cloud copy; the page says so and the program runs on', async () => {
  const bed = await cloudEmulators();
  const project = bed.projectId('backup-bound');
  const db = emulatorDocuments(bed, project);
  const account = newGoogleAccount('big');
  const google = await startFakeGoogle(account);
  // Full days of 2,000 drinks before today, as many as the 24 MiB of the bound hold.
  const parts = [];
  let bytes = 2;
  const now = new Date();
  for (let n = 1; ; n++) {
    const key = dayKey(new Date(now.getFullYear(), now.getMonth(), now.getDate() - n));
    const stamp = `${key.slice(0, 4)}-${key.slice(4, 6)}-${key.slice(6)}T08:00:00+00:00`;
    const entries = Array.from({ length: 2000 }, (_, j) => ({ amount: 5, requestId: `manual:big-${key}-${j}`, timestamp: stamp, type: 'water' }));
    const member = `"${key}":${JSON.stringify({ schemaVersion: 1, goal: 1500, total: 10000, entries, revokedRequestIds: [] })}`;
    if (bytes + member.length + 1 > 24 * 1024 * 1024) break;
    bytes += member.length + 1;
    parts.push(member);
  }
  try {
    await withSession(async (s) => {
      seedProfile(s, null);
      fs.writeFileSync(path.join(dataDir(s), 'drink_history_store.json'), `{${parts.reverse().join(',')}}`);
      const page = await s.startApp(['--silent'], { env: cloudEnv(bed, project, google) });
      const uid = await signIn(s, page, google, account);
      await waitForText(page, '[data-cloud="info"] p', 'No backup in the cloud yet.');
      await pressButton(page, 'Back up now');
      await waitForText(page, '[data-cloud="error"]', 'Your data is too large for the cloud. Use a local file backup instead.');
      assert.equal(await db.get(`users/${uid}`), null);
      // The same program answers and records.
      assert.equal(s.app.proc.exitCode, null);
      assert.equal(s.launches.length, 1);
      const drink = await call(page, 'record_drink', { amount: 250, requestId: 'after-cloud-backup' });
      assert.equal(drink.ok, true, JSON.stringify(drink).slice(0, 300));
      await waitForText(page, '[data-cloud="info"] p', 'No backup in the cloud yet.');
    });
  } finally {
    await google.close();
  }
});

test('cloud backup: a restore takes every day and setting it can and names the reminder day and the drink it left out', async () => {
  const bed = await cloudEmulators();
  const project = bed.projectId('backup-odd');
  const db = emulatorDocuments(bed, project);
  const account = newGoogleAccount('odd');
  const google = await startFakeGoogle(account);
  const drinks = day('20240301', [300, 200], 'odd');
  drinks.entries[1].type = 'vodka';
  try {
    await withSession(async (s) => {
      seedProfile(s, null);
      const page = await s.startApp(['--silent'], { env: cloudEnv(bed, project, google) });
      const uid = await signIn(s, page, google, account);
      // A cloud copy an earlier version or another program wrote: a reminder day keyed as no day
      // key is, a drink of a type this program does not know.
      await db.put(`users/${uid}`, {
        format: 'zavo-cloud-backup',
        version: 1,
        exportedAt: '2026-01-02T10:00:00+00:00',
        drinkHistory: { 20240301: drinks, 20240302: day('20240302', [400], 'good') },
        config: { alert: { gap: '45' } },
        reminderHistory: { '2024-01-01': { completed: 1 }, 20240302: { completed: 2 } },
        summary: { days: 2, entries: 3, amount: 900, reminderDays: 2, configKeys: 1, firstDate: '20240301', lastDate: '20240302' },
        updatedAt: Date.now(),
      });
      // The card reads the cloud copy when it opens: away and back.
      await goToRoute(page, '/setting/history/');
      await openDataPage(page);
      await waitForText(page, '[data-cloud="info"] p', '2 days / 3 drinks, 900 ml in total in the cloud');
      for (let attempt = 0; attempt < 2; attempt++) {
        await confirmAction(page, 'Restore from cloud');
        // Again: nothing new, the settings written again, the same days named.
        await waitForText(
          page,
          '[role="status"]',
          attempt === 0
            ? 'Restore complete: 2 days added.'
            : 'Restore complete: 0 days added. 2 days already had drinks on this device and were kept as they are.',
        );
        assert.equal(await page.$('[data-cloud="error"]'), null);
        const note = (sel) =>
          page.$eval(sel, (e) => ({ keys: e.dataset.refusedDays, reasons: [...e.querySelectorAll('[data-refused-reason]')].map((r) => r.textContent) }));
        assert.deepEqual(await note('[data-cloud="refused"]'), { keys: '20240301', reasons: ['Backup contains an unknown drink type'] });
        // The reason of a wrong key names the key itself; it stays in the tooltip.
        assert.deepEqual(await note('[data-cloud="refused-reminders"]'), { keys: '2024-01-01', reasons: [] });
      }
      const history = readHistory(s);
      assert.deepEqual(history['20240301'].entries.map((e) => e.requestId), ['manual:odd-0']);
      assert.deepEqual(history['20240302'], day('20240302', [400], 'good'));
      const stored = (name) => JSON.parse(fs.readFileSync(path.join(dataDir(s), name), 'utf8'));
      assert.deepEqual(stored('reminder_history_store.json'), { 20240302: { completed: 2 } });
      assert.equal(stored('config_store.json').alert.gap, '45');
    });
  } finally {
    await google.close();
  }
});
