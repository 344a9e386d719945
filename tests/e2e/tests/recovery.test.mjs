// With renderers in processes of their own (ZAVO_ENGINE_SEPARATE_PROCESSES=1), a renderer that is
// killed is noticed by the program, logged, and its page loaded again with its bridge to the core;
// the main process (tray, timer, reminders) carries on. In the default one-process engine the
// pages run inside the program's process: a page's fault ends it, and its supervising parent
// starts it again.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { LIMIT, call, dataDir, dayKey, descendants, englishConfig, renderers, setOneMinuteInterval, waitUntil, withSession, writeConfig } from '../harness.mjs';

const labels = (node) => (node.children ?? []).map((c) => c.label ?? c.type);
const child = (node, label) => node.children.find((c) => c.label === label);

test('a killed renderer: the program logs it, loads the page again with its bridge, tray and timer keep working', () =>
  withSession(async (s) => {
    const dir = dataDir(s);
    writeConfig(s, englishConfig({ gap: '30', general: { isFullScreen: true, isSound: false, isCountDown: true } }));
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
    // A fresh DevTools connection: the old one still knows the crashed target.
    const page = await s.reconnect('the page loaded again');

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
    s.clickTray(service, child(child(menu, 'Add a drink'), '+200 ml').id);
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
// process of its own, and it draws without OpenGL, so no GL driver is loaded. The one process
// above it is the supervising parent, which only waits.
test('the default engine runs without processes of its own and without a GL driver', () =>
  withSession(async (s) => {
    const page = await s.startApp(['--silent']);
    assert.equal((await call(page, 'plugin:app|version')).ok, true);
    const below = descendants(s.app.proc.pid);
    assert.equal(below.length, 1, 'the supervising parent has the program as its only child');
    assert.equal(fs.readFileSync(`/proc/${s.app.proc.pid}/comm`, 'utf8'), 'zavo-supervisor\n');
    assert.deepEqual(descendants(below[0]), []);
    const maps = fs.readFileSync(`/proc/${below[0]}/maps`, 'utf8');
    assert.match(maps, /libQt6WebEngineCore/);
    assert.doesNotMatch(maps, /libLLVM|_dri\.so|libGLX_mesa/);
  }));

// The page-local flag that the settings tour was seen, once the engine has written it to disk
// (a later start then stays on the general page and keeps a one-minute interval).
async function markTourSeen(s, page) {
  await page.evaluate(() => window.localStorage.setItem('zavo:desktop-onboarding-seen', '1'));
  const holds = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const file = path.join(dir, entry.name);
      if (entry.isDirectory() ? holds(file) : entry.isFile() && fs.readFileSync(file).includes('desktop-onboarding-seen')) return true;
    }
    return false;
  };
  await waitUntil(() => holds(s.root), 'the page\'s local storage on disk');
}

// In the default one-process engine a page's fault ends the program's process; its supervising
// parent starts it again with --silent. Each fault is followed until the successor is back in the
// tray and records a drink from it; the last one brings the timer's next reminder.
test('a crashed page and a runaway page: the successor is back in the tray, records drinks and reminds', () =>
  withSession(async (s) => {
    const dir = dataDir(s);
    const { alert } = writeConfig(s, englishConfig({ general: { isFullScreen: true, isSound: false, isCountDown: true, fullScreenScope: 'all' } }));
    await s.startTrayWatcher();
    let page = await s.startApp(['--silent']);
    await page.waitForSelector('[data-desktop-onboarding="gap"]', { timeout: LIMIT });
    await markTourSeen(s, page);
    // A one-minute interval, set once the window has left the tour's page (it offers 10 minutes
    // and up).
    await setOneMinuteInterval(page, alert);
    await s.trayService();
    const file = path.join(dir, 'drink_history_store.json');
    const total = () => {
      if (!fs.existsSync(file)) return 0;
      try {
        return JSON.parse(fs.readFileSync(file, 'utf8'))[dayKey()]?.total ?? 0;
      } catch {
        return -1; // between the write and the rename
      }
    };

    const faults = [
      ['a crashed page', async (p) => (await p.target().createCDPSession()).send('Page.crash').catch(() => {})],
      [
        'a page allocating without bound',
        (p) =>
          p.evaluate(() => {
            setTimeout(() => {
              const kept = [];
              for (;;) kept.push(new Array(100_000).fill(Math.random()));
            }, 0);
          }),
      ],
    ];
    let restartedAt = 0;
    for (const [index, [what, fault]] of faults.entries()) {
      const faultAt = Date.now();
      await fault(page);
      const restarts = index + 1;
      await s.app.waitForOutput('stderr', new RegExp(`the program ended on signal [^\\n]*restart ${restarts} of at most 3`));
      restartedAt = Date.now();
      // Back in the tray: the successor's item registered with the watcher.
      const registered = () => s.watcher.stdout.match(/^registered \S+$/gm) ?? [];
      await waitUntil(() => registered().length > restarts, 'the successor\'s tray item');
      const service = registered().pop().slice('registered '.length);
      console.log(`${what}: back in the tray ${Date.now() - faultAt} ms after the fault`);
      assert.ok(s.app.running, 'the supervising parent lives on');

      // A drink from the successor's tray menu, clicked once. The page may build that menu again
      // while it loads; a click on the menu it replaced still records.
      page = await s.reconnect('the successor\'s main page');
      const before = await waitUntil(() => total() >= 0 && { ml: total() }, 'the history file').then((t) => t.ml);
      const menu = await waitUntil(() => {
        const state = s.readTray(service);
        return child(state.menu, 'Add a drink') && state.menu;
      }, 'the tray menu of the successor');
      s.clickTray(service, child(child(menu, 'Add a drink'), '+200 ml').id);
      await waitUntil(() => total() === before + 200, 'the tray drink on disk');
    }

    // The timer of the last successor brings the next reminder a minute after its start.
    const target = await s.browser.waitForTarget((t) => t.type() === 'page' && t.url().startsWith('zavo://app/reminder/'), { timeout: 150_000 });
    const reminder = await target.page();
    await s.waitForVisibility('visible', reminder);
    console.log(`the next reminder showed ${Date.now() - restartedAt} ms after the last restart`);
    assert.equal(total(), 400);
  }));
