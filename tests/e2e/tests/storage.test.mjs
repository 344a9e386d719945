import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { withSession } from '../harness.mjs';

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
