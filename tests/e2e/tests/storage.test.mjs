import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { call, withSession } from '../harness.mjs';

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
