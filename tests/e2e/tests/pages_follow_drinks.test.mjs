// The open history and statistics pages of the main window follow every drink within a second,
// wherever it was recorded: the desktop widget, a full-screen reminder, a notification's button,
// and a merge of the paired device's days (two instances, the cloud emulators).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { cloudEmulators, pairInstances, seed } from '../cloud.mjs';
import { LIMIT, buildRoot, call, dayKey, englishConfig, goToRoute, readStoreKey, waitUntil, withSession, writeConfig } from '../harness.mjs';

const notifyServer = path.join(buildRoot, 'tests', 'e2e', 'zavo_notify_server');
// How soon an open page shows a drink.
const SHOWN_MS = 1_000;

// Today's amount as each page shows it (NaN while the page shows none).
const PAGES = {
  history: {
    route: '/setting/history/',
    today: () => Number.parseInt(document.querySelector('[data-testid="today-amount"]')?.textContent ?? '', 10),
  },
  statistics: {
    route: '/setting/statistics/',
    today: () => Number.parseInt(document.querySelector('[data-summary="today"] [data-value]')?.textContent ?? '', 10),
  },
};

async function openPage(page, name, total) {
  await goToRoute(page, PAGES[name].route);
  await page.waitForFunction(`(${PAGES[name].today})() === ${total}`, { timeout: LIMIT, polling: 'mutation' });
}

// Runs `act`, which answers the moment the drink was asked for, and answers how long after that
// moment the open page `name` showed today's `total`.
async function shownAfter(page, name, total, act) {
  const started = await act();
  await page
    .waitForFunction(`(${PAGES[name].today})() === ${total}`, { timeout: 5 * SHOWN_MS, polling: 'mutation' })
    .catch(async () => {
      const shown = await page.evaluate(`(${PAGES[name].today})()`);
      throw new Error(`the ${name} page still shows ${shown} ml instead of ${total} ml`);
    });
  return Date.now() - started;
}

function notifications(server) {
  return [...server.stdout.matchAll(/^\{.*"summary":"Time for a drink".*\}$/gm)].map((m) => JSON.parse(m[0]));
}

test('open history and statistics pages show drinks from the widget, a full-screen reminder and a notification', () =>
  withSession(async (s) => {
    const server = s.launch(['serve'], {}, notifyServer);
    await server.waitForOutput('stdout', /server ready/);
    writeConfig(s, englishConfig({ general: { isDesktopWidget: true, isFullScreen: true, fullScreenScope: 'all', isCountDown: true, isSound: false } }));
    const main = await s.startApp(['--silent']);
    const widget = await s.pageAt((u) => u.startsWith('zavo://app/widget/'));
    await widget.waitForSelector('[data-testid="widget-drink-100"]', { timeout: LIMIT });

    const fromWidget = (amount) => async () => {
      const at = Date.now();
      await widget.click(`[data-testid="widget-drink-${amount}"]`);
      return at;
    };
    const fromReminder = (amount) => async () => {
      assert.equal((await call(main, 'call_reminder')).value, true);
      const target = await s.browser.waitForTarget((t) => t.type() === 'page' && t.url().includes('/reminder/'), { timeout: LIMIT });
      const reminder = await target.page();
      await reminder.waitForSelector(`[data-testid="reminder-drink-${amount}"]`, { visible: true, timeout: LIMIT });
      const at = Date.now();
      await reminder.click(`[data-testid="reminder-drink-${amount}"]`);
      return at;
    };
    const fromNotification = (amount) => async () => {
      const before = notifications(server).length;
      assert.equal((await call(main, 'send_desktop_reminder_notification', { amounts: [50, 100, 200, 300] })).ok, true);
      const note = await waitUntil(() => notifications(server)[before], 'the reminder notification');
      const at = Date.now();
      const r = s.run(notifyServer, ['action', String(note.id), `drink-${amount}`]);
      assert.equal(r.status, 0, r.stderr);
      return at;
    };

    let total = 0;
    for (const name of ['history', 'statistics']) {
      await openPage(main, name, total);
      for (const [source, act, amount] of [
        ['widget', fromWidget, 100],
        ['full-screen reminder', fromReminder, 200],
        ['notification', fromNotification, 50],
      ]) {
        total += amount;
        const took = await shownAfter(main, name, total, act(amount));
        console.log(`# a drink from the ${source} on the ${name} page: ${took} ms`);
        assert.ok(took <= SHOWN_MS, `${source} on ${name}: ${took} ms`);
      }
    }
    assert.equal(readStoreKey(s, 'drink_history_store.json', dayKey()).total, total);
  }));

test('open history and statistics pages show a day merged from the paired device', () =>
  withSession((a) =>
    withSession(async (b) => {
      const bed = await cloudEmulators();
      const project = bed.projectId('pages');
      const config = { language: 'en-US', alert: { gold: '2000' } };
      const fileA = seed(a, { 'config_store.json': config });
      const fileB = seed(b, { 'config_store.json': config });
      const pageA = await a.startApp([], { env: { ZAVO_CLOUD_EMULATORS: bed.appEnv(project) } });
      const pageB = await b.startApp([], { env: { ZAVO_CLOUD_EMULATORS: `${bed.appEnv(project)},role=mobile` } });
      await pairInstances(pageA, pageB);
      const today = dayKey();
      const heldBy = (file, id) => {
        try {
          return (JSON.parse(fs.readFileSync(file, 'utf8'))[today]?.entries ?? []).some((e) => e.requestId === id);
        } catch {
          return false; // between a write and its rename
        }
      };

      let total = 0;
      for (const [n, name] of ['history', 'statistics'].entries()) {
        await openPage(pageA, name, total);
        // B's drink reaches A through the exchange; the time counts from the merge on A's disk.
        const id = `b-${n}`;
        assert.equal((await call(pageB, 'record_drink', { amount: 300, requestId: id })).ok, true);
        total += 300;
        await waitUntil(() => heldBy(fileA, `manual:${id}`), `B's drink ${id} merged into A's history`);
        const took = await shownAfter(pageA, name, total, async () => Date.now());
        console.log(`# a merged drink on A's ${name} page: ${took} ms after the merge`);
        assert.ok(took <= SHOWN_MS, `merged drink on ${name}: ${took} ms`);
        assert.ok(heldBy(fileB, `manual:${id}`));
      }
    })));
