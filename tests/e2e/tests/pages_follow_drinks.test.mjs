// The open history and statistics pages of the main window follow every drink without a reload,
// wherever it was recorded: the desktop widget, a full-screen reminder and a notification's button
// (a merge of the paired device's days: cloud_sync_pages.test.mjs). The pages reload by themselves
// only when the date changes, so a page that shows the drink within the generous limit followed
// it; how soon it does is bench/host_page_follow.mjs's figure.
import assert from 'node:assert/strict';
import path from 'node:path';
import { test } from 'node:test';
import { LIMIT, buildRoot, call, dayKey, englishConfig, readStoreKey, waitUntil, withSession, writeConfig } from '../harness.mjs';
import { PAGES, openPage } from '../pages_today.mjs';

const notifyServer = path.join(buildRoot, 'tests', 'e2e', 'zavo_notify_server');

// Runs `act`, which answers the moment the drink was asked for, and answers how long after that
// moment the open page `name` showed today's `total`.
async function shownAfter(page, name, total, act) {
  const started = await act();
  await page
    .waitForFunction(`(${PAGES[name].today})() === ${total}`, { timeout: LIMIT, polling: 'mutation' })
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
      }
    }
    assert.equal(readStoreKey(s, 'drink_history_store.json', dayKey()).total, total);
  }));
