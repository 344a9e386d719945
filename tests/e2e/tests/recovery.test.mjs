// With renderers in processes of their own (ZAVO_ENGINE_SEPARATE_PROCESSES=1), a renderer that is
// killed is noticed by the program, logged, and its page loaded again with its bridge to the core;
// the main process (tray, timer, reminders) carries on. In the default one-process engine the
// pages run inside the program's process, so there is no renderer process to lose on its own.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import puppeteer from 'puppeteer-core';
import { call, dayKey, descendants, renderers, waitUntil, withSession } from '../harness.mjs';

const labels = (node) => (node.children ?? []).map((c) => c.label ?? c.type);
const child = (node, label) => node.children.find((c) => c.label === label);

test('a killed renderer: the program logs it, loads the page again with its bridge, tray and timer keep working', () =>
  withSession(async (s) => {
    const dir = path.join(s.dirs.data, 'com.zavo.app');
    fs.mkdirSync(dir, { recursive: true });
    const config = {
      language: 'en-US',
      alert: { gold: '1500', gap: '30', weekdays: [0, 1, 2, 3, 4, 5, 6], timeStart: '00:00', timeEnd: '00:00', quickAmounts: [50, 100, 200, 300] },
      general: { isFullScreen: true, isSound: false, isCountDown: true },
    };
    fs.writeFileSync(path.join(dir, 'config_store.json'), JSON.stringify(config, null, 2));
    await s.startTrayWatcher();
    await s.startApp(['--silent'], { env: { ZAVO_ENGINE_SEPARATE_PROCESSES: '1' } });
    const pid = s.app.proc.pid;
    const service = await s.trayService();
    await waitUntil(() => labels(s.readTray(service).menu).includes('Add a drink'), 'the tray menu');

    const before = renderers(pid);
    assert.ok(before.length >= 1, 'the page runs in a renderer process of its own');
    for (const renderer of before) process.kill(renderer, 'SIGKILL');

    await s.app.waitForOutput('stderr', /window main: the page's renderer (was killed|crashed|ended abnormally) .*reloading zavo:\/\/app\//);
    assert.ok(s.app.running, 'the program lives on');
    // The page is back in a new renderer.
    await waitUntil(() => renderers(pid).some((r) => !before.includes(r)), 'a new renderer');
    s.browser.disconnect();
    // A fresh DevTools connection: the old one still knows the crashed target.
    const page = await waitUntil(async () => {
      try {
        s.browser = await puppeteer.connect({ browserURL: `http://127.0.0.1:${s.port}`, defaultViewport: null });
        const p = await s.pageAt((u) => u.startsWith('zavo://app/setting/'));
        await p.waitForSelector('[data-testid="route-setting"]', { timeout: 5000 });
        return p;
      } catch {
        s.browser?.disconnect();
        s.browser = null;
        return null;
      }
    }, 'the page loaded again');

    // The bridge works in the new renderer: a command reaches the core and answers.
    assert.equal(await page.evaluate(() => typeof window.__ZAVO_IPC__), 'object');
    assert.equal((await call(page, 'plugin:app|version')).ok, true);

    // The timer in the main process goes on counting in the tray title.
    const first = s.readTray(service).title;
    await waitUntil(() => {
      const title = s.readTray(service).title;
      return title !== first && /\u2236/.test(title);
    }, 'the tray countdown to move on');

    // The tray menu, rebuilt by the reloaded page, still records a drink.
    const menu = await waitUntil(() => {
      const state = s.readTray(service);
      return child(state.menu, 'Add a drink') && state.menu;
    }, 'the tray menu after the reload');
    s.clickTray(service, child(child(menu, 'Add a drink'), '+200ml').id);
    const file = path.join(dir, 'drink_history_store.json');
    await waitUntil(() => {
      try {
        return JSON.parse(fs.readFileSync(file, 'utf8'))[dayKey()]?.total === 200;
      } catch {
        return false; // not written yet
      }
    }, 'the tray drink on disk');
    assert.ok(s.app.running, 'the program lives on');
  }));

// The default engine runs the pages inside the program's own process: no renderer, zygote or GPU
// process of its own, and it draws without OpenGL, so no GL driver is loaded. (A renderer fault
// there is a fault of the program: it ends, as any crash.)
test('the default engine runs without processes of its own and without a GL driver', () =>
  withSession(async (s) => {
    const page = await s.startApp(['--silent']);
    assert.equal((await call(page, 'plugin:app|version')).ok, true);
    assert.deepEqual(descendants(s.app.proc.pid), []);
    const maps = fs.readFileSync(`/proc/${s.app.proc.pid}/maps`, 'utf8');
    assert.match(maps, /libQt6WebEngineCore/);
    assert.doesNotMatch(maps, /libLLVM|_dri\.so|libGLX_mesa/);
  }));
