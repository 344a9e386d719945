// Local backup on the real binary: export through the real save dialog, then import that file
// into a fresh profile through the real open dialog.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { LIMIT, call, clickButton, closeHelper, dayKey, fullDaysHistory, goToRoute, typeInDialog, waitUntil, withSession } from '../harness.mjs';

// The core's dialog titles in English.
const SAVE_DIALOG = 'Back up drink history';
const OPEN_DIALOG = 'Choose a drink history backup';

function dataDir(s) {
  return path.join(s.dirs.data, 'com.zavo.app');
}

function seedProfile(s, history) {
  const dir = dataDir(s);
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'config_store.json'), JSON.stringify({ language: 'en-US', alert: { gold: '1500' } }, null, 2));
  if (history) fs.writeFileSync(path.join(dir, 'drink_history_store.json'), JSON.stringify(history, null, 2));
}

function readHistory(s) {
  try {
    return JSON.parse(fs.readFileSync(path.join(dataDir(s), 'drink_history_store.json'), 'utf8'));
  } catch {
    return undefined;
  }
}

async function openRoute(page, route, selector) {
  await goToRoute(page, route);
  await page.waitForSelector(selector, { timeout: LIMIT });
}

function waitForText(page, role, text) {
  return page.waitForFunction(
    (r, t) => [...document.querySelectorAll(`[role="${r}"]`)].some((e) => e.textContent === t),
    { timeout: LIMIT, polling: 'mutation' },
    role,
    text,
  );
}

// Types a file name into the open dialog (its name field has the focus) and presses Return.
async function pickInOpenDialog(s, name) {
  await typeInDialog(s, OPEN_DIALOG, { text: name });
  await waitUntil(() => s.run(closeHelper, ['--describe', OPEN_DIALOG]).status !== 0, 'the open dialog to close');
}

// A fresh profile that previews `backup` from the file `name` on the data page; answers the page
// once the preview shows, with no error in its place.
async function previewFile(s, backup, name) {
  seedProfile(s, null);
  fs.writeFileSync(path.join(s.dirs.home, name), JSON.stringify(backup, null, 2));
  const page = await s.startApp(['--silent']);
  await openRoute(page, '/setting/data/', '[data-page="data"]');
  await clickButton(page, 'Choose backup file');
  await pickInOpenDialog(s, name);
  await page.waitForSelector('[data-import-preview], [role="alert"]', { timeout: LIMIT });
  assert.equal(await page.$eval('[role="alert"]', (e) => e.textContent).catch(() => null), null);
  return page;
}

// The days a note names: by their keys, by their dates in the page's language, and each reason
// that names no date below them (a wrong date's own reason names it).
const refusedNote = (page, sel) =>
  page.$eval(sel, (e) => ({
    keys: e.dataset.refusedDays,
    text: e.querySelector('p').textContent,
    reasons: [...e.querySelectorAll('[data-refused-reason]')].map((r) => r.textContent),
  }));

function findBackup(dirs) {
  for (const dir of dirs) {
    const name = fs.existsSync(dir) && fs.readdirSync(dir).find((f) => /^zavo-drink-backup-\d{8}\.json$/.test(f));
    if (name) return path.join(dir, name);
  }
  return null;
}

test('backup: export through the save dialog, import into a fresh profile through the open dialog', async () => {
  const now = new Date();
  const keys = [1, 2, 3].map((back) => dayKey(new Date(now.getFullYear(), now.getMonth(), now.getDate() - back)));
  const at = (key) => `${key.slice(0, 4)}-${key.slice(4, 6)}-${key.slice(6, 8)}T09:15:00+00:00`;
  const history = {
    [keys[0]]: {
      schemaVersion: 1,
      total: 500,
      goal: 1500,
      entries: [
        { amount: 300, timestamp: at(keys[0]), type: 'tea', requestId: 'manual:e2e-1' },
        { amount: 200, timestamp: at(keys[0]), type: 'water', requestId: 'manual:e2e-2' },
      ],
      revokedRequestIds: ['manual:e2e-0'],
    },
    [keys[1]]: { schemaVersion: 1, total: 800, goal: 2000, entries: [{ amount: 800, timestamp: at(keys[1]), type: 'water' }] },
    [keys[2]]: 650,
  };

  // 1. Export from a profile with three days.
  let backupBytes;
  await withSession(async (s) => {
    seedProfile(s, history);
    const page = await s.startApp(['--silent']);
    await openRoute(page, '/setting/data/', '[data-page="data"]');
    await clickButton(page, 'Export JSON backup');
    await waitUntil(() => s.run(closeHelper, ['--describe', SAVE_DIALOG]).status === 0, 'the save dialog');
    // The dialog proposes zavo-drink-backup-<date>.json in the user's home; Return saves it.
    assert.equal(s.run(closeHelper, ['--return', SAVE_DIALOG]).status, 0);
    const file = await waitUntil(() => findBackup([s.dirs.home]), 'the backup file');
    // The notice says where the file went.
    await page.waitForFunction(
      (name) =>
        [...document.querySelectorAll('[role="status"]')].some(
          (e) => e.textContent.startsWith('Drink history backup saved. Saved to /') && e.textContent.endsWith(`/${name}`),
        ),
      { timeout: LIMIT, polling: 'mutation' },
      path.basename(file),
    );
    backupBytes = fs.readFileSync(file);
    const document = JSON.parse(backupBytes.toString('utf8'));
    assert.deepEqual(Object.keys(document), ['format', 'version', 'exportedAt', 'drinkHistory']);
    assert.equal(document.format, 'zavo-drink-backup');
    assert.deepEqual(document.drinkHistory, history);
  });

  // 2. Import it into a fresh profile.
  await withSession(async (s) => {
    seedProfile(s, null);
    // The open dialog starts in the user's documents folder, or home when there is none.
    fs.writeFileSync(path.join(s.dirs.home, 'moved.json'), backupBytes);
    fs.writeFileSync(path.join(s.dirs.home, 'notes.json'), '{"shopping": ["water"]}');
    const page = await s.startApp(['--silent']);
    await openRoute(page, '/setting/data/', '[data-page="data"]');

    await clickButton(page, 'Choose backup file');
    await pickInOpenDialog(s, 'moved.json');
    await page.waitForSelector('[data-import-preview]', { timeout: LIMIT });
    const text = (sel) => page.$eval(sel, (e) => e.textContent);
    assert.equal(await text('[data-preview="records"]'), '3 days / 3 drinks');
    assert.equal(await text('[data-preview="new"]'), '3 days / 1,950 ml');
    assert.equal(await text('[data-preview="skipped"]'), '0 days will be skipped');

    await clickButton(page, 'Import missing dates');
    await waitForText(page, 'status', 'Import finished: 3 new days, 1,950 ml total; 0 existing dates skipped.');
    const stored = await waitUntil(() => readHistory(s), 'the history file');
    assert.deepEqual(stored, history);

    await openRoute(page, '/setting/history/', `[data-day="${keys[0]}"]`);
    for (const key of keys) assert.ok(await page.$(`[data-day="${key}"]`), key);

    // The same file again adds nothing.
    await openRoute(page, '/setting/data/', '[data-page="data"]');
    await clickButton(page, 'Choose backup file');
    await pickInOpenDialog(s, 'moved.json');
    await page.waitForFunction(() => document.body.textContent.includes('All dates already exist. Nothing to import.'), {
      timeout: LIMIT,
      polling: 'mutation',
    });
    assert.equal(await text('[data-preview="new"]'), '0 days / 0 ml');
    assert.equal(await page.$$eval('[data-import-preview] button', (b) => b.map((x) => x.disabled)).then((d) => d[0]), true);

    // A file that is not a backup gets its error on the page.
    await clickButton(page, 'Choose backup file');
    await pickInOpenDialog(s, 'notes.json');
    await waitForText(page, 'alert', 'This file is not a valid Zavo JSON backup');
    assert.equal(await page.$('[data-import-preview]'), null);
    assert.deepEqual(readHistory(s), history);

    // A named pipe is refused at once, and the button can be used again.
    execFileSync('mkfifo', [path.join(s.dirs.home, 'pipe.json')]);
    await clickButton(page, 'Choose backup file');
    await pickInOpenDialog(s, 'pipe.json');
    await waitForText(page, 'alert', 'This is not a regular file. Choose a backup file.');
    await clickButton(page, 'Choose backup file');
    await waitUntil(() => s.run(closeHelper, ['--describe', OPEN_DIALOG]).status === 0, 'the open dialog again');
    assert.equal(s.run(closeHelper, [OPEN_DIALOG]).status, 0);
    await waitForText(page, 'status', 'File selection canceled.');
    assert.deepEqual(readHistory(s), history);
  });
});

test('backup: days and drinks out of bound are left out and named, and today still takes drinks', async () => {
  const now = new Date();
  const today = dayKey(now);
  const yesterday = dayKey(new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1));
  const at = (key) => `${key.slice(0, 4)}-${key.slice(4, 6)}-${key.slice(6, 8)}T09:15:00+00:00`;
  const drink = (key, amount, id) => ({ amount, timestamp: at(key), type: 'water', requestId: id });
  // Today's total is 2^53 - 211 ml, so that the whole file adds up to 2^53 - 1 (the most an import
  // took before the bound), and one more drink of 250 ml would pass 2^53. JSON.stringify keeps
  // such numbers exact.
  const huge = 2 ** 53 - 211;
  const backup = {
    format: 'zavo-drink-backup',
    version: 1,
    exportedAt: '2026-01-02T10:00:00+00:00',
    drinkHistory: {
      '19991231': 10,
      [yesterday]: { schemaVersion: 1, total: 100, goal: 1500, entries: [drink(yesterday, 100, 'manual:y')] },
      [today]: { schemaVersion: 1, total: huge, goal: 1500, entries: [drink(today, 300, 'manual:t'), drink(today, huge - 300, 'peer:huge')] },
      '99991231': { schemaVersion: 1, total: 100, goal: 1500, entries: [drink('20260101', 100, 'manual:f')] },
    },
  };

  await withSession(async (s) => {
    const page = await previewFile(s, backup, 'odd.json');
    const text = (sel) => page.$eval(sel, (e) => e.textContent);
    assert.equal(await text('[data-preview="records"]'), '2 days / 2 drinks');
    assert.equal(await text('[data-preview="new"]'), '2 days / 400 ml');
    const refused = await refusedNote(page, '[data-preview="refused"]');
    assert.equal(refused.keys, `19991231 ${today} 99991231`);
    assert.match(refused.text, /^These days cannot be imported in whole or in part and are left out: Dec 31, 9999; .+; Dec 31, 1999$/);
    assert.deepEqual(refused.reasons, ['Backup contains an invalid drink amount']);

    await clickButton(page, 'Import missing dates');
    await waitForText(page, 'status', 'Import finished: 2 new days, 400 ml total; 0 existing dates skipped.');
    // After the import the page names the same days, as the preview did.
    assert.deepEqual(await refusedNote(page, '[data-import-result="refused"]'), refused);
    const stored = await waitUntil(() => readHistory(s), 'the history file');
    assert.deepEqual(Object.keys(stored).sort(), [yesterday, today].sort());
    assert.deepEqual(stored[today].entries.map((e) => e.requestId), ['manual:t']);
    assert.equal(stored[today].total, 300);

    // Today's day takes the user's drinks.
    const recorded = await call(page, 'record_drink', { amount: 250, requestId: 'after-import' });
    assert.ok(recorded.ok, JSON.stringify(recorded));
    assert.equal(recorded.value.total, 550);
  });
});

test('backup: a history at the bound is exported and the file is read back whole into a fresh profile', async () => {
  const history = fullDaysHistory(24 * 1024 * 1024);
  const carry = fs.mkdtempSync(path.join(os.tmpdir(), 'zavo-bound-backup-'));
  const file = path.join(carry, 'bound.json');
  await withSession(async (s) => {
    seedProfile(s, null);
    fs.writeFileSync(path.join(dataDir(s), 'drink_history_store.json'), history.text);
    const page = await s.startApp(['--silent']);
    await openRoute(page, '/setting/data/', '[data-page="data"]');
    await clickButton(page, 'Export JSON backup');
    // The backup is made before the save dialog opens: an error shows instead of it.
    await waitUntil(
      async () => s.run(closeHelper, ['--describe', SAVE_DIALOG]).status === 0 || (await page.$eval('[role="alert"]', (e) => e.textContent).catch(() => null)),
      'the save dialog or an error',
    );
    assert.equal(await page.$eval('[role="alert"]', (e) => e.textContent).catch(() => null), null);
    assert.equal(s.run(closeHelper, ['--return', SAVE_DIALOG]).status, 0);
    const saved = await waitUntil(() => findBackup([s.dirs.home]), 'the backup file');
    await page.waitForFunction(() => [...document.querySelectorAll('[role="status"]')].some((e) => e.textContent.startsWith('Drink history backup saved.')), {
      timeout: LIMIT,
      polling: 'mutation',
    });
    fs.copyFileSync(saved, file);
  });
  assert.equal(JSON.stringify(JSON.parse(fs.readFileSync(file, 'utf8')).drinkHistory), history.text);

  await withSession(async (s) => {
    seedProfile(s, null);
    fs.copyFileSync(file, path.join(s.dirs.home, 'bound.json'));
    const page = await s.startApp(['--silent']);
    await openRoute(page, '/setting/data/', '[data-page="data"]');
    await clickButton(page, 'Choose backup file');
    await pickInOpenDialog(s, 'bound.json');
    await page.waitForSelector('[data-import-preview], [role="alert"]', { timeout: LIMIT });
    assert.equal(await page.$eval('[role="alert"]', (e) => e.textContent).catch(() => null), null);
    assert.match(await page.$eval('[data-preview="records"]', (e) => e.textContent), new RegExp(`^${history.days} days / `));
    await clickButton(page, 'Import missing dates');
    await page.waitForFunction(
      (days) => [...document.querySelectorAll('[role="status"]')].some((e) => e.textContent.startsWith(`Import finished: ${days} new days,`)),
      { timeout: LIMIT, polling: 'mutation' },
      history.days,
    );
    assert.equal(fs.readFileSync(path.join(dataDir(s), 'drink_history_store.json'), 'utf8'), history.text);
  });
  fs.rmSync(carry, { recursive: true, force: true });
});

test('backup: a drink or a day the program cannot take is named with its reason, and every other day imports', async () => {
  const at = (key, minute = 0) => `${key.slice(0, 4)}-${key.slice(4, 6)}-${key.slice(6, 8)}T09:${String(minute).padStart(2, '0')}:00+00:00`;
  const drink = (key, id, changes = {}) => ({ amount: 200, timestamp: at(key), type: 'water', requestId: id, ...changes });
  const dayOf = (drinks) => ({ schemaVersion: 1, goal: 1500, total: drinks.reduce((sum, d) => sum + (typeof d.amount === 'number' ? d.amount : 0), 0), entries: drinks });
  const many = Array.from({ length: 2001 }, (_, i) => drink('20240305', `many-${i}`, { amount: 10, timestamp: at('20240305', i % 60) }));
  const backup = {
    format: 'zavo-drink-backup',
    version: 1,
    exportedAt: '2026-01-02T10:00:00+00:00',
    drinkHistory: {
      20240301: dayOf([drink('20240301', 'keep-1'), drink('20240301', 'text-amount', { amount: '250' })]),
      20240302: dayOf([drink('20240302', 'keep-2'), drink('20240302', 'vodka', { type: 'vodka' })]),
      // The id of a drink of the first day, again.
      20240303: dayOf([drink('20240303', 'keep-1'), drink('20240303', 'keep-3')]),
      20240304: dayOf([drink('20240304', 'keep-4'), drink('20240304', 'number-time', { timestamp: 1709542800 })]),
      20240305: dayOf(many),
      20240306: dayOf([drink('20240306', 'keep-6')]),
    },
  };

  await withSession(async (s) => {
    const page = await previewFile(s, backup, 'hand-edited.json');
    const refused = await refusedNote(page, '[data-preview="refused"]');
    assert.deepEqual(refused, {
      keys: '20240301 20240302 20240303 20240304 20240305',
      text: 'These days cannot be imported in whole or in part and are left out: Mar 5, 2024; Mar 4, 2024; Mar 3, 2024; Mar 2, 2024; Mar 1, 2024',
      reasons: [
        'Backup contains an invalid drink amount',
        'Backup contains an unknown drink type',
        'Backup contains duplicate or undone drink IDs',
        'A drink in the backup has no time',
        'More than 2,000 drinks on one day',
      ],
    });
    assert.equal(await page.$eval('[data-preview="new"]', (e) => e.textContent), '5 days / 1,000 ml');

    await clickButton(page, 'Import missing dates');
    await waitForText(page, 'status', 'Import finished: 5 new days, 1,000 ml total; 0 existing dates skipped.');
    assert.deepEqual(await refusedNote(page, '[data-import-result="refused"]'), refused);
    const stored = await waitUntil(() => readHistory(s), 'the history file');
    assert.deepEqual(
      Object.fromEntries(Object.entries(stored).map(([key, day]) => [key, day.entries.map((e) => e.requestId)])),
      { 20240301: ['keep-1'], 20240302: ['keep-2'], 20240303: ['keep-3'], 20240304: ['keep-4'], 20240306: ['keep-6'] },
    );
  });
});
