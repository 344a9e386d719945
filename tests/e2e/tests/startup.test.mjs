import assert from 'node:assert/strict';
import { test } from 'node:test';
import net from 'node:net';
import path from 'node:path';
import { call, closeHelper, freePort, productBinary, waitUntil, withSession, zavoBinary } from '../harness.mjs';

test('a start with --silent keeps main hidden while its page has loaded', () =>
  withSession(async (s) => {
    const page = await s.startApp(['--silent']);
    assert.equal(await s.visibility(), 'hidden');
    const facts = await page.evaluate(() => ({
      url: location.href,
      debug: window.__ZAVO_DEBUG_BUILD__,
      sideload: window.__ZAVO_SIDELOAD__,
      platform: window.__ZAVO_OS__ && window.__ZAVO_OS__.platform,
      title: document.title,
    }));
    // "main" loads setting/ and moves between the settings routes inside the page.
    assert.ok(facts.url.startsWith('zavo://app/setting/'), facts.url);
    assert.deepEqual({ debug: facts.debug, sideload: facts.sideload, platform: facts.platform },
                     { debug: false, sideload: false, platform: 'linux' });
    // Only the one window exists, and no window loads "/".
    const pages = (await s.browser.targets()).filter((t) => t.type() === 'page').map((t) => t.url());
    assert.equal(pages.length, 1);
    assert.ok(pages[0].startsWith('zavo://app/setting/'), pages[0]);
  }));

test('a start without --silent shows main: 760 x 540, fixed size, with a taskbar button', () =>
  withSession(async (s) => {
    const page = await s.startApp([]);
    await s.waitForVisibility('visible');
    assert.deepEqual(await page.evaluate(() => [window.innerWidth, window.innerHeight]), [760, 540]);
    const probe = s.run(closeHelper, ['--describe', 'Zavo Zur']);
    assert.equal(probe.status, 0, probe.stderr);
    const [line] = probe.stdout.trim().split('\n');
    // A normal window shown to the user belongs in the taskbar.
    assert.doesNotMatch(line, /_NET_WM_STATE_SKIP_TASKBAR/);
    assert.match(line, / min=760x540 max=760x540$/);
  }));

test('the route pages load from the embedded origin; unknown paths get the root page', () =>
  withSession(async (s) => {
    const page = await s.startApp(['--silent']);
    for (const [route, testId] of [
      ['reminder/', 'route-reminder'],
      ['widget/', 'route-widget'],
      ['setting', 'route-setting'],
    ]) {
      await page.goto(`zavo://app/${route}`, { waitUntil: 'load' });
      await page.waitForSelector(`[data-testid="${testId}"]`, { timeout: 60_000 });
    }
    const response = await page.goto('zavo://app/no/such/page', { waitUntil: 'load' });
    assert.equal(response.status(), 200);
    assert.equal(await page.evaluate(() => document.querySelector('[data-testid^="route-"]')), null);
    assert.equal(page.url(), 'zavo://app/no/such/page');
  }));

test('a second launch ends with 0 and shows main', () =>
  withSession(async (s) => {
    await s.startApp(['--silent']);
    const second = s.launch([]);
    assert.deepEqual(await second.waitForExit(), { code: 0, signal: null });
    await s.waitForVisibility('visible');
    assert.ok(s.app.running);
  }));

test('a second launch with --silent leaves main hidden', () =>
  withSession(async (s) => {
    const page = await s.startApp(['--silent']);
    await page.evaluate(() => {
      window.__shownAt = [];
      document.addEventListener('visibilitychange', () => {
        if (document.visibilityState === 'visible') window.__shownAt.push(performance.now());
      });
    });
    const second = s.launch(['--silent']);
    assert.deepEqual(await second.waitForExit(), { code: 0, signal: null });
    // A later launch without the flag shows the window; it must be the first to do so.
    const mark = await page.evaluate(() => performance.now());
    const third = s.launch(['--other']);
    assert.deepEqual(await third.waitForExit(), { code: 0, signal: null });
    await s.waitForVisibility('visible');
    const shownAt = await page.evaluate(() => window.__shownAt);
    assert.equal(shownAt.length, 1);
    assert.ok(shownAt[0] > mark, 'main was shown before the launch without --silent');
  }));

// A launch must never be lost to an instance that does not take it: one that hangs is named and
// the launch ends with an error, and what it says holds once the instance runs again (the launch
// it did not take is not acted on then); where the instance that held the lock went away without
// an answer (a teardown that took the connection, or a socket nobody serves), the launch runs itself.
test('a second launch while the running instance hangs says so and ends with an error, and is not acted on once the instance runs again, which takes launches again', () =>
  withSession(async (s) => {
    const page = await s.startApp(['--silent']);
    await page.evaluate(() => {
      window.__shownAt = [];
      document.addEventListener('visibilitychange', () => {
        if (document.visibilityState === 'visible') window.__shownAt.push(performance.now());
      });
    });
    const holder = s.programPid();
    process.kill(holder, 'SIGSTOP');
    try {
      const second = s.launch([]);
      const exit = await second.waitForExit();
      assert.notEqual(exit.code, 0, `the launch ended with ${JSON.stringify(exit)} and said: ${second.stderr}`);
      assert.match(second.stderr, new RegExp(`the running instance \\(process ${holder}\\) does not answer; this launch was not handed to it`));
    } finally {
      process.kill(holder, 'SIGCONT');
    }
    // Taken after the connection of the launch that failed: by its answer, that one was dealt with.
    const third = s.launch(['--silent']);
    assert.deepEqual(await third.waitForExit(), { code: 0, signal: null });
    const mark = await page.evaluate(() => performance.now());
    const fourth = s.launch([]);
    assert.deepEqual(await fourth.waitForExit(), { code: 0, signal: null });
    await s.waitForVisibility('visible');
    const shownAt = await page.evaluate(() => window.__shownAt);
    assert.equal(shownAt.length, 1);
    assert.ok(shownAt[0] > mark, 'the main window was shown by the launch that was reported as not handed over');
  }));

test('a second launch whose instance goes away without an answer runs in its place', () =>
  withSession(async (s) => {
    const lock = path.join(s.dirs.runtime, 'com.zavo.app-sim');
    const socket = path.join(s.dirs.runtime, 'com.zavo.app-sic');
    // Holds the lock and the socket, takes one connection and ends without a word.
    const holder = s.launch(
      ['--exclusive', lock, process.execPath, '-e',
       `const srv = require('net').createServer((c) => c.once('data', () => process.exit(0)));
        srv.listen(${JSON.stringify(socket)}, () => console.log('listening'));`],
      {},
      'flock',
    );
    await holder.waitForOutput('stdout', /listening/);
    const second = s.launch([]);
    await holder.waitForExit();
    await second.waitForOutput('stderr', /DevTools listening/);
    s.app = second;
    const page = await s.reconnect('the main page of the launch that took over');
    await s.waitForVisibility('visible', page);
  }));

// Running instances of earlier versions act on a launch as they read it: with an acknowledgement,
// or (older still) closing the connection without a word. Either way the launch was taken and ends
// with 0, and does not run a second instance.
for (const [what, answer] of [
  ['acknowledges it', "c.end('ZAVO-OK\\n')"],
  ['closes without a word', 'c.destroy()'],
]) {
  test(`a second launch ends with 0 when a running instance of an earlier version takes it and ${what}`, () =>
    withSession(async (s) => {
      const lock = path.join(s.dirs.runtime, 'com.zavo.app-sim');
      const socket = path.join(s.dirs.runtime, 'com.zavo.app-sic');
      const holder = s.launch(
        ['--exclusive', lock, process.execPath, '-e',
         `require('net').createServer((c) => c.once('data', () => { console.log('took'); ${answer}; }))
            .listen(${JSON.stringify(socket)}, () => console.log('listening'));`],
        {},
        'flock',
      );
      await holder.waitForOutput('stdout', /listening/);
      const second = s.launch([]);
      assert.deepEqual(await second.waitForExit(), { code: 0, signal: null }, second.stderr);
      assert.match(holder.stdout, /took/);
      assert.doesNotMatch(second.stderr, /DevTools listening/);
    }));
}

test('SIGTERM ends the program with status 0', () =>
  withSession(async (s) => {
    await s.startApp(['--silent']);
    s.browser.disconnect();
    process.kill(s.app.proc.pid, 'SIGTERM');
    assert.deepEqual(await s.app.waitForExit(), { code: 0, signal: null });
  }));

// The program as shipped has no remote debugging at all: not at the tests' port, not from the
// engine's own settings. The test build opens only the tests' port, and inherited settings
// never.
for (const [what, binary, testPort] of [
  ['zavo ignores the test port and inherited remote-debugging settings', productBinary, true],
  ['without the test port, the test build clears inherited remote-debugging settings', zavoBinary, false],
]) {
  test(what, () =>
    withSession(async (s) => {
      const ports = [await freePort(), await freePort(), await freePort(), await freePort()];
      const app = s.launch(
        [`--remote-debugging-port=${ports[2]}`],
        {
          ZAVO_E2E_DEVTOOLS_PORT: testPort ? String(ports[3]) : '',
          QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${ports[0]}`,
          QTWEBENGINE_CHROMIUM_FLAGS: `--remote-debugging-port=${ports[1]}`,
        },
        binary,
      );
      // The window appears once setup has run, long after the engine started.
      await waitUntil(() => app.exit || s.run(closeHelper, ['--describe', 'Zavo Zur']).status === 0, 'the main window');
      assert.ok(app.running, app.stderr);
      for (const port of testPort ? ports : ports.slice(0, 3)) {
        const refused = await new Promise((resolve) => {
          const socket = net.connect(port, '127.0.0.1');
          socket.on('connect', () => {
            socket.destroy();
            resolve(false);
          });
          socket.on('error', () => resolve(true));
        });
        assert.ok(refused, `something listens on ${port}`);
      }
      assert.doesNotMatch(app.stderr, /DevTools listening/);
    }));
}

// The engine unquotes its flag text before it reads switches: a quoted spelling must not open a
// port in the program as shipped either.
test('zavo opens no DevTools port for a quoted remote-debugging switch', () =>
  withSession(async (s) => {
    const port = await freePort();
    const app = s.launch([], { ZAVO_E2E_DEVTOOLS_PORT: '', QTWEBENGINE_CHROMIUM_FLAGS: `"--remote-debugging-port=${port}"` }, productBinary);
    await waitUntil(() => app.exit || s.run(closeHelper, ['--describe', 'Zavo Zur']).status === 0, 'the main window');
    assert.ok(app.running, app.stderr);
    const refused = await new Promise((resolve) => {
      const socket = net.connect(port, '127.0.0.1');
      socket.on('connect', () => {
        socket.destroy();
        resolve(false);
      });
      socket.on('error', () => resolve(true));
    });
    assert.doesNotMatch(app.stderr, /DevTools listening/);
    assert.ok(refused, `something listens on ${port}`);
  }));

test('as root without the sandbox variable the program starts, with one warning line', () =>
  withSession(async (s) => {
    // Root here, or root of a user namespace elsewhere: Chromium refuses its sandbox for both.
    const asRoot = process.getuid() === 0 ? {} : { binary: 'unshare', prefix: ['-r', zavoBinary] };
    const page = await s.startApp([...(asRoot.prefix ?? []), '--silent'], {
      ...(asRoot.binary ? { binary: asRoot.binary } : {}),
      env: { QTWEBENGINE_DISABLE_SANDBOX: undefined },
    });
    assert.equal((await call(page, 'plugin:app|version')).ok, true);
    // The engine's own lines (its switch list, its note on the switch) are not the program's.
    const engine = (l) => l === 'Sandboxing disabled by user.' || /^\s+\*\s/.test(l);
    const warnings = s.app.stderr.split('\n').filter((l) => /sandbox/i.test(l) && !engine(l));
    assert.deepEqual(warnings, ["warning: running as root, so the web engine's sandbox is off (only the program's own pages are shown)"]);
    // The rules on remote content stay: no navigation off the app origin.
    await page.evaluate(() => {
      location.href = 'file:///etc/passwd';
    });
    await call(page, 'plugin:app|version');
    assert.ok(page.url().startsWith('zavo://app/setting/'), page.url());
  }));

test('without a display the program says so in one line and how to run it', () =>
  withSession(async (s) => {
    for (const env of [{ DISPLAY: undefined }, { DISPLAY: ':4321' }]) {
      const app = s.launch(['--silent'], env);
      assert.deepEqual(await app.waitForExit(), { code: 1, signal: null });
      const lines = app.stderr.trim().split('\n');
      assert.equal(lines.length, 1, app.stderr);
      assert.match(lines[0], /display.*xvfb-run -a make run$/);
    }
  }));
