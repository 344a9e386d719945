// The history and statistics pages on the real binary with a real history file.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { LIMIT, closeHelper, waitUntil, withSession } from '../harness.mjs';

function dayKey(date) {
  const pad = (n) => String(n).padStart(2, '0');
  return `${date.getFullYear()}${pad(date.getMonth() + 1)}${pad(date.getDate())}`;
}

// The data folder as a returning user has it: settings in English and a history file.
function seedData(s, history) {
  const dir = path.join(s.dirs.data, 'com.zavo.app');
  fs.mkdirSync(dir, { recursive: true });
  const config = { language: 'en-US', alert: { gold: '1500', gap: '20', quickAmounts: [50, 100, 200, 300] } };
  fs.writeFileSync(path.join(dir, 'config_store.json'), JSON.stringify(config, null, 2));
  fs.writeFileSync(path.join(dir, 'drink_history_store.json'), JSON.stringify(history, null, 2));
  return path.join(dir, 'drink_history_store.json');
}

function readDay(file, key) {
  try {
    return JSON.parse(fs.readFileSync(file, 'utf8'))[key];
  } catch {
    return undefined; // between the core's write and rename
  }
}

async function openRoute(s, route, selector) {
  const page = await s.startApp(['--silent']);
  await page.evaluate((to) => {
    window.history.pushState(null, '', to);
    window.dispatchEvent(new PopStateEvent('popstate'));
  }, route);
  await page.waitForSelector(selector, { timeout: LIMIT });
  return page;
}

async function clickButton(page, text, scope = 'body') {
  const handle = await page.waitForFunction(
    (label, within) =>
      [...document.querySelectorAll(`${within} button`)].find((b) => b.textContent.trim() === label && !b.disabled) ?? null,
    { timeout: LIMIT, polling: 'mutation' },
    text,
    scope,
  );
  // A DOM click: the window may be hidden (started with --silent).
  await handle.evaluate((button) => button.click());
}

test('history page: a drink recorded and undone reaches the history file', () =>
  withSession(async (s) => {
    const today = new Date();
    const yesterday = dayKey(new Date(today.getFullYear(), today.getMonth(), today.getDate() - 1));
    const file = seedData(s, { [yesterday]: 750 });
    const page = await openRoute(s, '/setting/history/', `[data-day="${yesterday}"]`);
    const key = await page.evaluate(() => {
      const d = new Date();
      return `${d.getFullYear()}${String(d.getMonth() + 1).padStart(2, '0')}${String(d.getDate()).padStart(2, '0')}`;
    });

    await clickButton(page, '+200ml');
    await page.waitForFunction(() => document.querySelector('[data-testid="today-amount"]')?.textContent === '200 ml of 1500 ml', { timeout: LIMIT, polling: 'mutation' });
    const recorded = await waitUntil(() => readDay(file, key)?.total === 200 && readDay(file, key), 'the drink in the file');
    assert.equal(recorded.entries.length, 1);
    assert.equal(recorded.entries[0].amount, 200);
    const id = recorded.entries[0].requestId;
    assert.match(id, /^manual:[0-9a-f-]{36}$/);
    assert.equal(readDay(file, yesterday), 750);

    await page.$eval(`[data-day="${key}"] summary`, (summary) => summary.click());
    await clickButton(page, 'Undo', `[data-day="${key}"]`);
    await clickButton(page, 'Confirm', `[data-day="${key}"]`);
    await page.waitForFunction(() => document.querySelector('[data-testid="undo-status"]')?.textContent === 'Undone. Statistics have been reloaded.', {
      timeout: LIMIT,
      polling: 'mutation',
    });
    const undone = await waitUntil(() => readDay(file, key)?.total === 0 && readDay(file, key), 'the undo in the file');
    assert.deepEqual(undone.entries, []);
    assert.ok(undone.revokedRequestIds.includes(id), JSON.stringify(undone));
    assert.equal(await page.$eval('[data-testid="today-amount"]', (e) => e.textContent), '0 ml of 1500 ml');
  }));

test('statistics page: figures of a real history file', () =>
  withSession(async (s) => {
    const now = new Date();
    const keys = [0, 1, 2].map((back) => dayKey(new Date(now.getFullYear(), now.getMonth(), now.getDate() - back)));
    seedData(s, {
      [keys[0]]: { total: 1600, goal: 1500, entries: [] },
      [keys[1]]: { total: 1500, goal: 1500, entries: [] },
      [keys[2]]: 300,
    });
    const page = await openRoute(s, '/setting/statistics/', '[data-stats-panel]');
    const card = (name) => page.$eval(`[data-summary="${name}"] [data-value]`, (e) => e.textContent);
    assert.equal(await card('today'), '1600 ml');
    assert.equal(await card('average'), `${Math.round((1600 + 1500 + 300) / 7)} ml`);
    assert.equal(await card('completed'), '2 days');
    assert.equal(await page.$$eval('[data-bar]', (bars) => bars.length), 7);
  }));

// The core's save dialog title in English.
const CSV_DIALOG = 'Export drink records';

function findExport(dirs) {
  for (const dir of dirs) {
    const name = fs.existsSync(dir) && fs.readdirSync(dir).find((f) => /^zavo-drink-history-\d{8}\.csv$/.test(f));
    if (name) return path.join(dir, name);
  }
  return null;
}

test('statistics page: the CSV export goes through the save dialog byte for byte', () =>
  withSession(async (s) => {
    seedData(s, {
      20240501: {
        total: 600,
        goal: 2000,
        entries: [
          { amount: 300, timestamp: '2024-05-01T09:15:00+02:00', type: 'tea', requestId: 'manual:a' },
          // A drink merged from another device whose time text would run as a formula.
          { amount: 300, timestamp: '=1+1', type: 'lemonade', requestId: 'sync:b' },
        ],
      },
      20240430: 1800,
    });
    const page = await openRoute(s, '/setting/statistics/', '[data-stats-panel]');
    await clickButton(page, 'Export CSV');
    await waitUntil(() => s.run(closeHelper, ['--describe', CSV_DIALOG]).status === 0, 'the save dialog');
    // The dialog proposes zavo-drink-history-<date>.csv in the working folder; Return saves it.
    assert.equal(s.run(closeHelper, ['--return', CSV_DIALOG]).status, 0);
    const file = await waitUntil(() => findExport([s.root, s.dirs.home]), 'the exported file');
    await page.waitForFunction(() => document.body.textContent.includes('Drink history exported'), { timeout: LIMIT, polling: 'mutation' });
    const expected =
      '\uFEFF"Date","Daily total (ml)","Daily goal (ml)","Goal reached","Drink amount (ml)","Recorded at (ISO)","Drink type"\r\n' +
      '"2024-04-30","1800","1500","Yes","","",""\r\n' +
      '"2024-05-01","600","2000","No","300","2024-05-01T09:15:00+02:00","Tea"\r\n' +
      '"2024-05-01","600","2000","No","300","\'=1+1","Water"\r\n';
    assert.deepEqual([...fs.readFileSync(file)], [...Buffer.from(expected, 'utf8')]);
  }));
