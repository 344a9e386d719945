// The notification road on the real binary with a notification server of the tests' own on the
// session's bus: with full screen off an elapsed interval shows a notification, its drink button
// records the drink and the reminder history counts it; the reminder settings page reads the
// permission state and sends the test notification. Debian's dunst shows that a reminder stays
// until answered and that an open statistics page counts its answer; without any server the
// reminder comes full screen.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { LIMIT, buildRoot, call, dataDir, dayKey, goToRoute, nextEvent, readStoreKey, seedReminderConfig, startWindowManager, waitUntil, withSession } from '../harness.mjs';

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

// The first start opens the tour on the reminder settings page, which offers 10 minutes and up
// only; one minute is set through the store once the window has left that page, and the timer
// starts over.
async function remindEveryMinute(s, page) {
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
}

test('notification road: the interval shows a notification whose drink button records the drink', () =>
  withSession(async (s) => {
    const server = await startServer(s);
    seedReminderConfig(s, { fullScreen: false });
    const page = await s.startApp(['--silent']);
    const today = dayKey();

    await remindEveryMinute(s, page);

    const note = await shown(server, 'Time for a drink', 150_000);
    assert.match(note.body, /^0 \/ 1,500 ml · 0%\n.+/);
    assert.deepEqual(note.actions, ['default', 'Open', 'drink-50', '+50 ml', 'drink-100', '+100 ml', 'drink-200', '+200 ml', 'drink-300', '+300 ml', 'skip', 'Later']);
    assert.equal(note.hints['desktop-entry'], 'com.zavo.app');
    // It stays until the user answers it.
    assert.equal(note.expire_timeout, 0);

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

// Debian's dunst on the session's display, with a 2 s time-out for every notification that asks
// for the server's own, and a menu program that records the context menu dunst offers and picks
// the entry `pick` matches.
async function startDunst(s, pick) {
  const menuSeen = path.join(s.root, 'dunst-menu.txt');
  const menu = path.join(s.root, 'dunst-menu.sh');
  fs.writeFileSync(menu, `#!/bin/sh\ncat > '${menuSeen}.tmp'\nmv '${menuSeen}.tmp' '${menuSeen}'\ngrep -m1 -e '${pick}' '${menuSeen}'\n`, { mode: 0o755 });
  const config = path.join(s.root, 'dunstrc');
  const urgencies = ['low', 'normal', 'critical'].map((u) => `[urgency_${u}]\n    timeout = 2\n`).join('');
  fs.writeFileSync(config, `[global]\n    dmenu = ${menu}\n    idle_threshold = 0\n${urgencies}`);
  const dunst = s.launch(['-conf', config], {}, 'dunst');
  await waitUntil(() => s.run('dunstctl', ['count', 'displayed']).status === 0, 'dunst on the bus');
  return { dunst, menuSeen };
}

const displayed = (s) => Number(s.run('dunstctl', ['count', 'displayed']).stdout.trim());

test('real dunst: the reminder outlasts the server time-out, its menu names every action, and a drink from it counts', () =>
  withSession(async (s) => {
    const { menuSeen } = await startDunst(s, '^#+200 ml ');
    seedReminderConfig(s, { fullScreen: false });
    const page = await s.startApp(['--silent']);
    const today = dayKey();

    assert.equal((await call(page, 'send_desktop_reminder_notification', { amounts: [200, 300] })).ok, true);
    await waitUntil(() => displayed(s) === 1, 'the reminder on screen');
    // An ordinary notification (the test one) goes after dunst's 2 s; the reminder stays, and
    // nothing counts it as answered.
    assert.equal((await call(page, 'send_desktop_test_notification')).ok, true);
    await waitUntil(() => displayed(s) === 2, 'the test notification beside the reminder');
    await waitUntil(() => displayed(s) === 1, 'the test notification timing out');
    assert.equal(readStoreKey(s, 'reminder_history_store.json', today), undefined);

    // dunst's context menu lists every action with its label; the user picks +200 ml.
    assert.equal(s.run('dunstctl', ['context']).status, 0);
    const day = await waitUntil(() => readStoreKey(s, 'drink_history_store.json', today)?.total === 200 && readStoreKey(s, 'drink_history_store.json', today), 'the drink in the history file');
    assert.equal(day.entries.length, 1);
    // (dunst lists them in an order of its own.)
    const menu = fs.readFileSync(menuSeen, 'utf8').split('\n').filter(Boolean);
    assert.deepEqual(
      menu.map((line) => line.replace(/ \[\d+,/, ' [')).sort(),
      ['#+200 ml (Time for a drink) [drink-200]', '#+300 ml (Time for a drink) [drink-300]', '#Later (Time for a drink) [skip]', '#Open (Time for a drink) [default]'],
    );
    const summary = await waitUntil(() => readStoreKey(s, 'reminder_history_store.json', today), 'the reminder history');
    assert.equal(summary.confirmed, 1);
    assert.equal(summary.skipped, 0);
    // Answered, it leaves the screen.
    await waitUntil(() => displayed(s) === 0, 'the answered reminder taken down');
  }));

test('a reminder the server lets expire counts as timed out, never as skipped', () =>
  withSession(async (s) => {
    const server = await startServer(s);
    seedReminderConfig(s, { fullScreen: false });
    const page = await s.startApp(['--silent']);
    const today = dayKey();
    assert.equal((await call(page, 'send_desktop_reminder_notification', { amounts: [200] })).ok, true);
    const note = await shown(server, 'Time for a drink');
    serverDo(s, 'close', note.id, 1); // expired
    const summary = await waitUntil(() => readStoreKey(s, 'reminder_history_store.json', today), 'the reminder history');
    assert.deepEqual({ completed: summary.completed, skipped: summary.skipped, timedOut: summary.timedOut }, { completed: 1, skipped: 0, timedOut: 1 });
  }));

test('no notification server: the reminder comes full screen, and the reminder page says why', () =>
  withSession(async (s) => {
    await startWindowManager(s);
    seedReminderConfig(s, { fullScreen: false });
    const page = await s.startApp([]);
    await goToRoute(page, '/setting/reminder/');
    await page.waitForSelector('[data-desktop-onboarding="goal"]', { timeout: LIMIT });
    // The first start's tour is skipped, so the screenshots show the page itself.
    await page.waitForSelector('[data-testid="desktop-onboarding"]', { timeout: LIMIT });
    await page.click('[data-testid="desktop-onboarding"] button[aria-label="Skip the tour"]');
    await page.waitForFunction(() => !document.querySelector('[data-testid="desktop-onboarding"]'), { timeout: LIMIT, polling: 'mutation' });

    // The card in each language, looked at by eye when ZAVO_E2E_SCREENSHOTS names a folder.
    const shots = process.env.ZAVO_E2E_SCREENSHOTS ?? path.join(s.root, 'screenshots');
    fs.mkdirSync(shots, { recursive: true });
    const titles = {
      'en-US': 'Notifications are unavailable on this desktop',
      'de-DE': 'Benachrichtigungen sind auf diesem Desktop nicht verfügbar',
      'ja-JP': 'このデスクトップでは通知を利用できません',
      'zh-CN': '此桌面无法使用系统通知',
    };
    for (const [language, title] of Object.entries(titles)) {
      assert.equal((await call(page, 'plugin:store|set', { path: 'config_store.json', key: 'language', value: language })).ok, true);
      await page.waitForFunction((t) => document.querySelector('[data-testid="notification-card"]')?.textContent.includes(t), { timeout: LIMIT, polling: 'mutation' }, title);
      await page.evaluate(() => document.fonts.ready);
      const file = path.join(shots, `reminder-no-notifications-${language}.png`);
      await page.$eval('[data-testid="notification-card"]', (card) => card.scrollIntoView({ block: 'center' }));
      await page.screenshot({ path: file });
      assert.ok(fs.statSync(file).size > 10_000, `${file} holds a rendered page`);
    }

    // The reminder the timer would send as a notification opens the full-screen reminder.
    assert.equal((await call(page, 'send_desktop_reminder_notification', { amounts: [200] })).ok, true);
    const target = await s.browser.waitForTarget((t) => t.type() === 'page' && t.url() === 'zavo://app/reminder/?label=reminder_0', { timeout: LIMIT });
    const reminder = await target.page();
    await reminder.waitForSelector('[data-testid="reminder-drink-200"]', { timeout: LIMIT });
    await reminder.click('[data-testid="reminder-drink-200"]');
    const today = dayKey();
    await waitUntil(() => readStoreKey(s, 'drink_history_store.json', today)?.total === 200, 'the drink in the history file');
    const log = fs.readFileSync(path.join(s.dirs.state, 'com.zavo.app', 'logs', 'notification.log'), 'utf8');
    assert.match(log, /reminder shown full screen instead: no notification could be shown/);
  }));

// A slow run may see more intervals than two: whatever number came, every reminder that left the
// screen is counted once, the ones replaced unanswered as timed out, and one is on screen.
test('two intervals unanswered leave one reminder on dunst, and the first counts as timed out', () =>
  withSession(async (s) => {
    await startDunst(s, '^#Later ');
    seedReminderConfig(s, { fullScreen: false });
    const page = await s.startApp(['--silent']);
    const today = dayKey();
    await remindEveryMinute(s, page);

    const log = path.join(s.dirs.state, 'com.zavo.app', 'logs', 'notification.log');
    const sent = () => (fs.existsSync(log) ? fs.readFileSync(log, 'utf8').match(/reminder notification sent/g)?.length ?? 0 : 0);
    const history = () => readStoreKey(s, 'reminder_history_store.json', today) ?? { completed: 0, confirmed: 0, skipped: 0, timedOut: 0 };
    // A moment at which the sent reminders, the one on screen and the history agree (read twice, so
    // no reminder came in between).
    const settled = (check) => {
      const before = sent();
      const shownNow = displayed(s);
      const counted = history();
      return sent() === before && check(before, shownNow, counted) && { sent: before, shown: shownNow, counted };
    };
    await waitUntil(() => sent() >= 1 && displayed(s) === 1, 'the first reminder on dunst', 150_000);
    await waitUntil(() => sent() >= 2, 'the second interval', 150_000);
    const unanswered = await waitUntil(
      () => settled((n, shown, h) => shown === 1 && h.completed === n - 1),
      'the replaced reminders counted',
    );
    assert.deepEqual(
      { completed: unanswered.counted.completed, timedOut: unanswered.counted.timedOut, skipped: unanswered.counted.skipped, confirmed: unanswered.counted.confirmed },
      { completed: unanswered.sent - 1, timedOut: unanswered.sent - 1, skipped: 0, confirmed: 0 },
    );

    // The one on screen is the latest reminder, still answered as usual.
    assert.equal(s.run('dunstctl', ['context']).status, 0);
    const answered = await waitUntil(
      () => settled((n, shown, h) => h.skipped === 1 && h.completed === n - shown),
      'the reminder on screen answered',
    );
    assert.ok(answered.shown <= 1, `${answered.shown} reminders on dunst`);
    assert.deepEqual(
      { completed: answered.counted.completed, confirmed: answered.counted.confirmed, skipped: answered.counted.skipped, timedOut: answered.counted.timedOut },
      { completed: answered.sent - answered.shown, confirmed: 0, skipped: 1, timedOut: answered.sent - answered.shown - 1 },
    );
  }));

test('from the build folder every notification carries an icon the server can load', () =>
  withSession(async (s) => {
    const server = await startServer(s);
    seedReminderConfig(s, { fullScreen: false });
    const page = await s.startApp(['--silent']);
    assert.equal((await call(page, 'send_desktop_reminder_notification', { amounts: [200] })).ok, true);
    assert.equal((await call(page, 'send_desktop_test_notification')).ok, true);
    for (const summary of ['Time for a drink', 'Notifications work']) {
      const note = await shown(server, summary);
      assert.ok(note.icon, `${summary}: no icon that loads (app_icon or image hints)`);
      assert.ok(note.icon.width >= 48 && note.icon.width === note.icon.height, `${summary}: icon ${JSON.stringify(note.icon)}`);
      assert.ok(note.icon.opaque > (note.icon.width * note.icon.height) / 4, `${summary}: icon ${JSON.stringify(note.icon)}`);
    }
  }));

test('real dunst: the open statistics page follows the reminder outcomes when a notification is answered', () =>
  withSession(async (s) => {
    await startWindowManager(s);
    await startDunst(s, '^#+200 ml ');
    seedReminderConfig(s, { fullScreen: false });
    const today = dayKey();
    fs.writeFileSync(path.join(dataDir(s), 'reminder_history_store.json'), JSON.stringify({ [today]: { completed: 2, confirmed: 0, skipped: 1, timedOut: 1, displaySeconds: 40 } }));
    const page = await s.startApp([]);
    await (await page.waitForSelector('button[aria-label="Skip the tour"]', { timeout: LIMIT })).click();
    await goToRoute(page, '/setting/statistics/');

    // The counts of the page's reminder outcomes, as numbers.
    const outcomes = () =>
      page.evaluate(() => Object.fromEntries([...document.querySelectorAll('[data-reminder]')].map((e) => [e.dataset.reminder, Number.parseInt(e.querySelector('dd').textContent, 10)])));
    const waitOutcomes = async (what, expected) => {
      let last;
      await waitUntil(async () => {
        last = await outcomes();
        return ['completed', 'confirmed', 'skipped', 'timedOut'].every((key) => last[key] === expected[key]);
      }, what).catch((error) => {
        throw new Error(`${what}: the page shows ${JSON.stringify(last)} (${error.message})`);
      });
    };
    await waitOutcomes('the stored outcomes', { completed: 2, confirmed: 0, skipped: 1, timedOut: 1 });

    // The reminder answered with a drink from dunst's menu, while the page stays open.
    assert.equal((await call(page, 'send_desktop_reminder_notification', { amounts: [200] })).ok, true);
    await waitUntil(() => displayed(s) === 1, 'the reminder on screen');
    assert.equal(s.run('dunstctl', ['context']).status, 0);
    await waitUntil(() => readStoreKey(s, 'reminder_history_store.json', today)?.confirmed === 1, 'the answer in the reminder history');
    await waitOutcomes('the answered reminder', { completed: 3, confirmed: 1, skipped: 1, timedOut: 1 });

    // The section in each language, looked at by eye when ZAVO_E2E_SCREENSHOTS names a folder.
    const shots = process.env.ZAVO_E2E_SCREENSHOTS ?? path.join(s.root, 'screenshots');
    fs.mkdirSync(shots, { recursive: true });
    const titles = { 'en-US': 'Reminder outcomes', 'de-DE': 'Erinnerungsergebnisse', 'ja-JP': 'リマインダーの結果', 'zh-CN': '提醒结果' };
    for (const [language, title] of Object.entries(titles)) {
      assert.equal((await call(page, 'plugin:store|set', { path: 'config_store.json', key: 'language', value: language })).ok, true);
      await page.waitForFunction((t) => document.querySelector('[data-reminders] h2')?.textContent === t, { timeout: LIMIT, polling: 'mutation' }, title);
      await waitOutcomes(`the outcomes in ${language}`, { completed: 3, confirmed: 1, skipped: 1, timedOut: 1 });
      await page.evaluate(() => document.fonts.ready);
      await page.$eval('[data-reminders]', (section) => section.scrollIntoView({ block: 'center' }));
      const file = path.join(shots, `statistics-reminder-outcomes-${language}.png`);
      await page.screenshot({ path: file });
      assert.ok(fs.statSync(file).size > 10_000, `${file} holds a rendered page`);
    }
  }));
