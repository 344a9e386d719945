// The notification road on the real binary with a notification server of the tests' own on the
// session's bus: with full screen off an elapsed interval shows a notification, its drink button
// records the drink and the reminder history counts it; the reminder settings page reads the
// permission state and sends the test notification.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { LIMIT, buildRoot, call, dayKey, goToRoute, nextEvent, readStoreKey, seedReminderConfig, waitUntil, withSession } from '../harness.mjs';

const notifyServer = path.join(buildRoot, 'tests', 'e2e', 'zavo_notify_server');

async function startServer(s) {
  const server = s.launch(['serve'], {}, notifyServer);
  await server.waitForOutput('stdout', /server ready/);
  return server;
}

// The first notification shown whose summary is `summary`, as the server printed it.
async function shown(server, summary, ms = LIMIT) {
  const escaped = JSON.stringify(summary).slice(1, -1).replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  const [json] = await server.waitForOutput('stdout', new RegExp(`^\\{.*"summary":"${escaped}".*\\}$`, 'm'), ms);
  return JSON.parse(json);
}

function serverDo(s, ...args) {
  const r = s.run(notifyServer, args.map(String));
  assert.equal(r.status, 0, `notify_server ${args.join(' ')}: ${r.stderr}`);
}

test('notification road: the interval shows a notification whose drink button records the drink', () =>
  withSession(async (s) => {
    const server = await startServer(s);
    seedReminderConfig(s, { fullScreen: false });
    const page = await s.startApp(['--silent']);
    const today = dayKey();

    // The first start opens the tour on the reminder settings page, which offers 10 minutes and
    // up only; one minute is set through the store once the window has left that page.
    await page.waitForSelector('[data-desktop-onboarding="gap"]', { timeout: LIMIT });
    await goToRoute(page, '/setting/');
    await page.waitForFunction(() => document.querySelector('main h1')?.textContent === 'General', { timeout: LIMIT, polling: 'mutation' });
    const alert = { ...readStoreKey(s, 'config_store.json', 'alert'), gap: '1' };
    for (const [name, args] of [
      ['plugin:store|load', { path: 'config_store.json' }],
      ['plugin:store|set', { path: 'config_store.json', key: 'alert', value: alert }],
      ['plugin:store|save', { path: 'config_store.json' }],
      ['reset_timer', {}],
    ]) {
      assert.equal((await call(page, name, args)).ok, true, name);
    }

    const note = await shown(server, 'Time for a drink', 150_000);
    assert.match(note.body, /^0 \/ 1500 ml · 0%\n.+/);
    assert.deepEqual(note.actions, ['default', '', 'drink-50', '+50 ml', 'drink-100', '+100 ml', 'drink-200', '+200 ml', 'drink-300', '+300 ml', 'skip', 'Later']);
    assert.equal(note.hints['desktop-entry'], 'com.zavo.app');

    // A peer that does not own the notifications name cannot record a drink.
    serverDo(s, 'forge', note.id, 'drink-300');
    const recorded = await nextEvent(page, 'zavo:drink-recorded');
    serverDo(s, 'action', note.id, 'drink-200');
    const payload = await recorded();
    assert.equal(payload.total, 200);
    assert.equal(payload.added, true);

    const day = await waitUntil(() => readStoreKey(s, 'drink_history_store.json', today)?.total === 200 && readStoreKey(s, 'drink_history_store.json', today), 'the drink in the history file');
    assert.equal(day.entries.length, 1);
    assert.match(day.entries[0].requestId, /^manual:notification:\d+:200:0$/);
    const summary = await waitUntil(() => readStoreKey(s, 'reminder_history_store.json', today), 'the reminder history');
    assert.equal(summary.confirmed, 1);
    assert.equal(summary.completed, 1);

    const log = fs.readFileSync(path.join(s.dirs.state, 'com.zavo.app', 'logs', 'notification.log'), 'utf8');
    assert.match(log, /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d reminder notification sent \(5 actions\)$/m);
    assert.match(log, /drink from the notification recorded \+200ml, 200ml today/);
  }));

test('reminder settings page: permission state, notification card and test notification', () =>
  withSession(async (s) => {
    seedReminderConfig(s, { fullScreen: false });
    const page = await s.startApp();
    await goToRoute(page, '/setting/reminder/');
    await page.waitForSelector('[data-desktop-onboarding="goal"]', { timeout: LIMIT });

    // No server owns the name: unknown, and the card asks the user to check.
    assert.equal((await call(page, 'get_desktop_notification_state')).value.status, 'unknown');
    await page.waitForSelector('[data-testid="notification-card"]', { timeout: LIMIT });
    // Nothing can show the test notification: the page says it failed, not that it was sent.
    const pressTest = () =>
      page.evaluate(() => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Send test notification').click());
    const toastSays = (text) =>
      page.waitForFunction((t) => [...document.querySelectorAll('[data-sonner-toast]')].some((e) => e.textContent.includes(t)), { timeout: LIMIT, polling: 'mutation' }, text);
    await pressTest();
    await toastSays('Failed to send the test notification');
    assert.equal(await page.evaluate(() => document.body.textContent.includes('Test notification sent')), false);
    assert.equal((await call(page, 'send_desktop_test_notification')).ok, false);

    const server = await startServer(s);
    const state = await call(page, 'get_desktop_notification_state');
    assert.deepEqual(Object.keys(state.value), ['status', 'bundleId', 'settingsUrl']);
    assert.equal(state.value.status, 'granted');
    assert.equal(state.value.bundleId, 'com.zavo.app');

    await pressTest();
    const test = await shown(server, 'Notifications work');
    await toastSays('Test notification sent');
    assert.equal(test.body, 'This is how reminders will look. Seeing this means notifications are working.');
    assert.deepEqual(test.actions, []);

    // A plan change lands in the store over what is there.
    // (The first-start tour lies over the page; the button is pressed through the DOM.)
    await page.evaluate(() => document.querySelector('button[aria-label="Saturday"]').click());
    await waitUntil(() => JSON.stringify(readStoreKey(s, 'config_store.json', 'alert')?.weekdays) === '[0,1,2,3,4,5]', 'the weekdays in the store');
    assert.deepEqual(readStoreKey(s, 'config_store.json', 'alert').quickAmounts, [50, 100, 200, 300]);

    // No desktop settings program in this session: the page shows the Linux hint. The core's
    // error is in the user's language too.
    const opened = await call(page, 'open_desktop_notification_settings');
    assert.equal(opened.ok, false);
    assert.match(opened.value, /^Could not open the notification settings: /);
  }));
