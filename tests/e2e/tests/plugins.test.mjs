import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { LIMIT, call, dataDir, englishConfig, nextEvent, sniHost, waitUntil, withSession, writeConfig } from '../harness.mjs';

test('refused and unsupported plugin keys answer their texts', () =>
  withSession(async (s) => {
    const page = await s.startApp(['--silent']);
    const cases = [
      ['plugin:window|internal_toggle_maximize', {}, 'Command plugin:window|internal_toggle_maximize not allowed by ACL'],
      ['plugin:fs|read_file', { path: '/etc/passwd' }, 'Command plugin:fs|read_file not allowed by ACL'],
      ['plugin:opener|open_url', { url: 'file:///etc/passwd' }, 'Not allowed to open url file:///etc/passwd'],
      ['plugin:store|load', { path: '../config_store.json' }, /^Not allowed to open store \.\.\/config_store\.json/],
      ['plugin:store|load', { path: 'other.json' }, /^Not allowed to open store other\.json/],
      // The release build has no manifest address and no key: nothing is fetched.
      ['plugin:updater|check', {}, 'updates are not configured in this build'],
      ['plugin:window|title', {}, 'plugin:window|title is not supported by this program'],
      ['plugin:event|emit', { event: 'timer-complete', payload: { reason: 'timer' } }, /reserved for the application/],
      ['plugin:event|emit', { event: 'store://change', payload: {} }, /reserved for the application/],
      ['plugin:event|emit', { event: 'countdown', payload: 0 }, /reserved for the application/],
      ['plugin:event|emit_to', { target: 'reminder_0', event: 'countdown', payload: 0 }, /reserved for the application/],
      ['get_thing', JSON.parse('{}'), 'Command get_thing not found'],
      ['x'.repeat(5000), {}, `Command ${'x'.repeat(128)}… not found`],
    ];
    for (const [name, args, expected] of cases) {
      const r = await call(page, name, args);
      assert.equal(r.ok, false, name);
      if (expected instanceof RegExp) assert.match(r.value, expected, name);
      else assert.equal(r.value, expected, name);
    }
    // In scope: handed to the system's opener (this session's records what it gets).
    assert.deepEqual(await call(page, 'plugin:opener|open_url', { url: 'https://example.org/zavo?q=1' }), { ok: true, value: null });
    await waitUntil(() => s.openedUrls().includes('https://example.org/zavo?q=1'), 'the opener to get the address');
    assert.deepEqual(await call(page, 'plugin:app|version', {}), { ok: true, value: '0.6.5' });
  }));

test('a page store write lands on disk and announces the change to the other windows', () =>
  withSession(async (s) => {
    // Full-screen reminders on, the timer far away: call_reminder opens "reminder_0".
    const dir = dataDir(s);
    writeConfig(s, englishConfig({ gap: '120', general: { isFullScreen: true, fullScreenScope: 'all', isSound: false } }));
    const page = await s.startApp(['--silent']);
    assert.deepEqual(await call(page, 'call_reminder'), { ok: true, value: true });
    const reminder = await s.pageAt('zavo://app/reminder/?label=reminder_0');
    await reminder.waitForFunction(() => !!window.__ZAVO_IPC__, { timeout: LIMIT });

    // The reminder window's grant: the store yes, "main"-only keys no.
    assert.deepEqual(await call(reminder, 'plugin:window|unminimize', {}), {
      ok: false,
      value: 'Command plugin:window|unminimize not allowed by ACL',
    });
    assert.equal((await call(reminder, 'plugin:store|load', { path: 'config_store.json' })).ok, true);

    assert.deepEqual(await call(page, 'plugin:store|load', { path: 'config_store.json', autoSave: false }), { ok: true, value: null });
    const inReminder = await nextEvent(reminder, 'store://change', '(v) => v.key === "e2eKey"');
    const inMain = await nextEvent(page, 'store://change', '(v) => v.key === "e2eKey"');
    assert.deepEqual(await call(page, 'plugin:store|set', { path: 'config_store.json', key: 'e2eKey', value: { n: 7 } }), { ok: true, value: null });
    for (const seen of [await inReminder(), await inMain()]) {
      assert.deepEqual(seen.value, { n: 7 });
      assert.match(seen.path, /config_store\.json$/);
    }
    assert.deepEqual(await call(reminder, 'plugin:store|get', { path: 'config_store.json', key: 'e2eKey' }), {
      ok: true,
      value: { exists: true, value: { n: 7 } },
    });
    assert.deepEqual(await call(page, 'plugin:store|save', { path: 'config_store.json' }), { ok: true, value: null });
    assert.deepEqual(JSON.parse(fs.readFileSync(path.join(dir, 'config_store.json'), 'utf8')).e2eKey, { n: 7 });
  }));

test('a drink recorded and undone from the page shows in the history file', () =>
  withSession(async (s) => {
    const page = await s.startApp(['--silent']);
    const file = path.join(s.dirs.data, 'com.zavo.app', 'drink_history_store.json');
    const recorded = await call(page, 'record_drink', { amount: 250, requestId: 'e2e-drink-1' });
    assert.equal(recorded.ok, true, JSON.stringify(recorded));
    assert.equal(recorded.value.added, true);
    assert.equal(recorded.value.total, 250);
    const day = JSON.parse(fs.readFileSync(file, 'utf8'))[recorded.value.date];
    assert.equal(day.total, 250);
    assert.deepEqual(day.entries.map((e) => e.requestId ?? e.request_id), ['manual:e2e-drink-1']);
    // A retried click counts once.
    const again = await call(page, 'record_drink', { amount: 250, requestId: 'e2e-drink-1' });
    assert.equal(again.value.added, false);
    const undone = await call(page, 'undo_drink', { date: recorded.value.date, requestId: 'manual:e2e-drink-1' });
    assert.deepEqual(undone, { ok: true, value: { total: 0, undone: true } });
    assert.equal(JSON.parse(fs.readFileSync(file, 'utf8'))[recorded.value.date].total, 0);
    const info = await call(page, 'get_app_runtime_info');
    assert.equal(info.ok, true);
    assert.equal(info.value.os_arch, { x64: 'x86_64', arm64: 'aarch64' }[process.arch] ?? info.value.os_arch);
  }));

test('the tray is a StatusNotifierItem whose menu clicks reach the page', () =>
  withSession(async (s) => {
    const watcher = s.launch(['watch'], {}, sniHost);
    await watcher.waitForOutput('stdout', /watcher ready/);
    const page = await s.startApp(['--silent']);
    const [, service] = await watcher.waitForOutput('stdout', /registered (\S+)/);
    const read = () => {
      const r = s.run(sniHost, ['read', service]);
      assert.equal(r.status, 0, r.stdout + r.stderr);
      return JSON.parse(r.stdout);
    };
    // While it counts, the timer writes the tray's title and tooltip every second; paused, it
    // writes them once. That write seen, nothing but this test sets them.
    assert.deepEqual(await call(page, 'pause_timer'), { ok: true, value: null });
    await waitUntil(() => read().title === 'Paused', 'the paused timer\'s tray title');
    const items = [
      { kind: 'item', id: 'hi', text: 'Say hi', enabled: true },
      { kind: 'submenu', text: 'More', items: [{ kind: 'item', id: 'off', text: 'Not now', enabled: false }] },
      { kind: 'separator' },
      { kind: 'quit', text: 'Quit' },
    ];
    assert.equal((await call(page, 'plugin:tray|get_by_id', { id: 'main-tray' })).value, 'main-tray');
    assert.equal((await call(page, 'plugin:tray|set_title', { id: 'main-tray', title: 'E2E title' })).ok, true);
    assert.equal((await call(page, 'plugin:tray|set_tooltip', { id: 'main-tray', tooltip: 'E2E tip' })).ok, true);
    const ring = Array.from({ length: 36 * 36 * 4 }, (_, i) => (i % 4 === 3 ? 255 : 0));
    const image = await call(page, 'plugin:image|new', { rgba: ring, width: 36, height: 36 });
    assert.equal(image.ok, true, JSON.stringify(image));
    assert.equal((await call(page, 'plugin:tray|set_icon_with_as_template', { id: 'main-tray', icon: image.value, asTemplate: true })).ok, true);
    // The page of the main window may attach its own menu meanwhile: attach ours until it shows.
    let state;
    let rid;
    await waitUntil(async () => {
      const menu = await call(page, 'plugin:menu|new', { items });
      assert.equal(menu.ok, true, JSON.stringify(menu));
      rid = menu.value.rid;
      assert.equal((await call(page, 'plugin:tray|set_menu', { id: 'main-tray', menu: rid })).ok, true);
      state = read();
      return state.menu.children[0]?.label === 'Say hi';
    }, 'our menu on the tray item');
    assert.equal(state.title, 'E2E title');
    assert.equal(state.label, 'E2E title');
    assert.equal(state.tooltip, 'E2E tip');
    assert.deepEqual(state.icon, [[36, 36, 36 * 36 * 4]]);
    const [hi, more, separator, quit] = state.menu.children;
    assert.deepEqual(
      [hi.label, more.label, more.children[0].label, more.children[0].enabled, separator.type, quit.label],
      ['Say hi', 'More', 'Not now', false, 'separator', 'Quit'],
    );
    const action = await nextEvent(page, 'menu://action');
    const clicked = s.run(sniHost, ['click', service, String(hi.id)]);
    assert.equal(clicked.status, 0, clicked.stdout + clicked.stderr);
    assert.deepEqual(await action(), { rid, id: 'hi' });
    // The quit item ends the program with status 0.
    assert.equal(s.run(sniHost, ['click', service, String(quit.id)]).status, 0);
    assert.deepEqual(await s.app.waitForExit(), { code: 0, signal: null });
  }));
