import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { oneDrinkADay, seed } from '../cloud.mjs';
import { call, dayKey, nextEvent, waitUntil, withSession } from '../harness.mjs';

test('local storage lives in the data folder and survives a restart', () =>
  withSession(async (s) => {
    let page = await s.startApp(['--silent']);
    await page.evaluate(() => localStorage.setItem('zavo-theme', 'dark'));
    s.browser.disconnect();
    process.kill(s.app.proc.pid, 'SIGTERM');
    assert.deepEqual(await s.app.waitForExit(), { code: 0, signal: null });
    const webview = path.join(s.dirs.data, 'com.zavo.app', 'webview');
    assert.ok(fs.existsSync(path.join(webview, 'Local Storage')), `no Local Storage in ${webview}`);

    page = await s.startApp(['--silent']);
    assert.equal(await page.evaluate(() => localStorage.getItem('zavo-theme')), 'dark');
  }));

test('losing the X server ends the program with status 1 after writing the pending saves', () =>
  withSession(async (s) => {
    const page = await s.startApp(['--silent']);
    const xvfb = s.children.find((c) => c.name === 'Xvfb');
    // The change waits for its deferred save (100 ms) when the display goes.
    const set = await call(page, 'plugin:store|set', { path: 'config_store.json', key: 'e2eLastWords', value: 42 });
    assert.deepEqual(set, { ok: true, value: null });
    process.kill(xvfb.proc.pid, 'SIGKILL');
    assert.deepEqual(await s.app.waitForExit(), { code: 1, signal: null });
    const saved = JSON.parse(fs.readFileSync(path.join(s.dirs.data, 'com.zavo.app', 'config_store.json'), 'utf8'));
    assert.equal(saved.e2eLastWords, 42);
  }));

test('quitting while a long merge runs: the merge ends and all it merged is in the file before the program exits', () =>
  withSession(async (s) => {
    // A long history, and another device's 400 days of 200 drinks: the merge goes in steps, each
    // writing the file, for a few seconds.
    const file = seed(s, { 'config_store.json': { language: 'en-US' }, 'drink_history_store.json': oneDrinkADay(30 * 365, 'own') });
    const page = await s.startApp(['--silent']);
    const firstStep = await nextEvent(page, 'drink-history-changed', '(p) => Object.values(p.days).some((d) => d?.entries?.some((e) => e.requestId.startsWith("peer:")))');
    const days = [];
    const now = new Date();
    for (let back = 1; back <= 400; back++) {
      const d = new Date(now.getFullYear(), now.getMonth(), now.getDate() - back, 10, 0);
      const entries = [];
      for (let j = 0; j < 200; j++) {
        entries.push({ amount: 50, timestamp: new Date(d.getTime() + j * 60_000).toISOString(), requestId: `peer:${dayKey(d)}-${j}`, type: 'water' });
      }
      days.push({ dateKey: dayKey(d), entries, revokedRequestIds: [], goal: 2000, legacyTotal: 0 });
    }
    // Not awaited: the program is gone before the answer could come.
    await page.evaluate((args) => void window.__ZAVO_IPC__.call('sync_merge_remote_days', args), JSON.stringify({ days }));
    // The quit comes once the first step is in the file, with the rest of the merge still to go.
    await firstStep();
    void call(page, 'quit').catch(() => undefined);
    assert.deepEqual(await s.app.waitForExit(), { code: 0, signal: null });
    assert.doesNotMatch(s.app.stderr, /merge failed/);
    const history = JSON.parse(fs.readFileSync(file, 'utf8'));
    let peer = 0;
    for (const day of Object.values(history)) for (const e of day.entries ?? []) if (e.requestId.startsWith('peer:')) peer++;
    assert.equal(peer, 400 * 200);
  }));

// Every "race-" entry of the history file, over all days.
function raceEntries(file) {
  const history = JSON.parse(fs.readFileSync(file, 'utf8'));
  const ids = [];
  for (const day of Object.values(history)) {
    for (const entry of day?.entries ?? []) if (String(entry.requestId).startsWith("manual:race-")) ids.push(entry.requestId);
  }
  return ids;
}

test("pages cannot change the core's own files; drinks racing page reloads all land", () =>
  withSession(async (s) => {
    const page = await s.startApp(['--silent']);
    const file = path.join(s.dirs.data, 'com.zavo.app', 'drink_history_store.json');
    assert.equal((await call(page, 'plugin:store|load', { path: 'drink_history_store.json', autoSave: true })).ok, true);
    const answers = await page.evaluate(async () => {
      const call = (n, a) => window.__ZAVO_IPC__.call(n, JSON.stringify(a));
      const path = 'drink_history_store.json';
      const drinks = [];
      const writes = [];
      for (let i = 0; i < 200; i += 1) {
        drinks.push(call('record_drink', { amount: 10, requestId: `race-${i}` }));
        writes.push(call('plugin:store|reload', { path }));
      }
      writes.push(call('plugin:store|set', { path, key: '20200101', value: { total: 999999 } }));
      for (const command of ['clear', 'reset', 'save']) writes.push(call(`plugin:store|${command}`, { path }));
      writes.push(call('plugin:store|delete', { path, key: '20200101' }));
      const done = await Promise.all(drinks);
      const refused = await Promise.all(writes);
      return {
        added: done.filter((r) => r.ok && JSON.parse(r.payload).added === true).length,
        failures: done.filter((r) => !r.ok).map((r) => r.payload),
        refusals: [...new Set(refused.map((r) => `${r.ok} ${r.payload}`))],
        first: done[0],
      };
    });
    assert.deepEqual(answers.failures, []);
    assert.equal(answers.added, 200, JSON.stringify(answers.first));
    assert.deepEqual(answers.refusals, [
      'false "Not allowed to change store drink_history_store.json: the program keeps this file itself"',
    ]);
    assert.equal(new Set(raceEntries(file)).size, 200);
    assert.equal(raceEntries(file).length, 200);
    // The page still reads the history.
    const keys = await call(page, 'plugin:store|keys', { path: 'drink_history_store.json' });
    assert.equal(keys.ok, true);
    assert.ok(!keys.value.includes('20200101'));
  }));

test('a FIFO, a link out of the data folder and leftover temporaries do not stop the start', () =>
  withSession(async (s) => {
    const data = path.join(s.dirs.data, 'com.zavo.app');
    fs.mkdirSync(data, { recursive: true });
    execFileSync('mkfifo', [path.join(data, 'config_store.json')]);
    fs.symlinkSync('/dev/zero', path.join(data, 'drink_history_store.json'));
    const old = path.join(data, '.reminder_history_store.json.tmp-99999-0');
    // A fresh file of a writer that is gone goes too; one of a running writer (this test) stays.
    const gone = spawnSync('true').pid; // a process that has ended
    const freshOfGone = path.join(data, `.reminder_history_store.json.tmp-${gone}-1`);
    const fresh = path.join(data, `.reminder_history_store.json.tmp-${process.pid}-1`);
    const foreign = path.join(data, '.reminder_history_store.json.tmp-x');
    // Left by an import, a restore or a sync merge that was killed while writing the history.
    const oldBackup = path.join(data, '.zavo-backup-99999-3.tmp');
    for (const f of [old, freshOfGone, fresh, foreign, oldBackup]) fs.writeFileSync(f, '{"partial": ');
    const twoMinutesAgo = new Date(Date.now() - 120_000);
    for (const f of [old, foreign, oldBackup]) fs.utimesSync(f, twoMinutesAgo, twoMinutesAgo);

    const page = await s.startApp(['--silent']);
    const recorded = await call(page, 'record_drink', { amount: 250, requestId: 'race-after-special' });
    assert.equal(recorded.ok, true, JSON.stringify(recorded));

    const names = fs.readdirSync(data);
    const kept = (prefix) => names.filter((n) => n.startsWith(`${prefix}.corrupt-`)).map((n) => path.join(data, n));
    assert.equal(kept('config_store.json').length, 1, names.join(' '));
    assert.ok(fs.lstatSync(kept('config_store.json')[0]).isFIFO());
    assert.equal(kept('drink_history_store.json').length, 1, names.join(' '));
    assert.equal(fs.readlinkSync(kept('drink_history_store.json')[0]), '/dev/zero');
    assert.ok(fs.lstatSync(path.join(data, 'drink_history_store.json')).isFile());
    assert.deepEqual(raceEntries(path.join(data, 'drink_history_store.json')), ['manual:race-after-special']);
    // Only the temporaries of our own name patterns whose writer is gone (or that are stale) went.
    assert.equal(fs.existsSync(old), false);
    assert.equal(fs.existsSync(freshOfGone), false);
    assert.equal(fs.existsSync(oldBackup), false);
    assert.equal(fs.existsSync(fresh), true);
    assert.equal(fs.existsSync(foreign), true);
  }));

test('a settings change and the analytics opt-out that cannot be saved answer an error and land later', () =>
  withSession(async (s) => {
    const data = path.join(s.dirs.data, 'com.zavo.app');
    const config = path.join(data, 'config_store.json');
    const analytics = path.join(data, 'desktop-analytics.json');
    const page = await s.startApp(['--silent']);
    assert.deepEqual(await call(page, 'analytics_is_enabled'), { ok: true, value: true });
    assert.equal((await call(page, 'plugin:store|load', { path: 'config_store.json', autoSave: false })).ok, true);

    // A folder in a file's place makes its writes fail at the rename, as a full disk would.
    for (const f of [config, analytics]) {
      fs.rmSync(f, { force: true });
      fs.mkdirSync(f);
    }
    assert.equal((await call(page, 'plugin:store|set', { path: 'config_store.json', key: 'e2eKey', value: 1 })).ok, true);
    const saved = await call(page, 'plugin:store|save', { path: 'config_store.json' });
    assert.equal(saved.ok, false);
    assert.match(saved.value, /Is a directory/);
    const optOut = await call(page, 'analytics_set_enabled', { enabled: false });
    assert.equal(optOut.ok, false);
    assert.match(optOut.value, /^analytics setting not saved: /);
    assert.deepEqual(await call(page, 'analytics_is_enabled'), { ok: true, value: false });

    // Once the disk takes writes again, the retries land without any further call.
    for (const f of [config, analytics]) fs.rmdirSync(f);
    await waitUntil(() => fs.existsSync(config) && JSON.parse(fs.readFileSync(config, 'utf8')).e2eKey === 1, 'the setting on disk');
    await waitUntil(() => fs.existsSync(analytics) && JSON.parse(fs.readFileSync(analytics, 'utf8')).enabled === false, 'the opt-out on disk');

    await s.app.stop();
    assert.deepEqual(s.app.exit, { code: 0, signal: null });
    s.browser.disconnect();
    const again = await s.startApp(['--silent']);
    assert.deepEqual(await call(again, 'analytics_is_enabled'), { ok: true, value: false });
  }));
