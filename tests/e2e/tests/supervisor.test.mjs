// The supervising parent on the real binary: TERM, INT and HUP sent to it end it and the program at
// every moment (running, starting up, being started again after a crash), the program runs with
// no signal ignored, and past the restart limit the parent stops and tells the user on the desktop.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { LIMIT, buildRoot, descendants, waitUntil, withSession } from '../harness.mjs';

const notifyServer = path.join(buildRoot, 'tests', 'e2e', 'zavo_notify_server');

// A process's state letter; null once it is gone.
function state(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3);
  } catch {
    return null;
  }
}

const signalMask = (pid, field) => BigInt(`0x${fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(new RegExp(`^${field}:\\s*([0-9a-f]+)$`, 'm'))[1]}`);
const bit = (signal) => 1n << BigInt(signal - 1);

// The program's process once the parent has started one other than `not`.
const programOf = (s, not = null) =>
  waitUntil(() => {
    const pid = s.programPid();
    return pid !== s.app.proc.pid && pid !== not && state(pid) !== null && state(pid) !== 'Z' && pid;
  }, 'the program under its parent');

// Starts the program and answers once its tray item is registered (the program is starting up:
// its tray is there, its pages are still loading).
async function startUntilTray(s, args = ['--silent'], env = {}) {
  await s.startTrayWatcher();
  const before = (s.watcher.stdout.match(/^registered /gm) ?? []).length;
  s.app = s.launch(args, env);
  await waitUntil(() => (s.watcher.stdout.match(/^registered /gm) ?? []).length > before, 'the tray item');
}

const moments = {
  // Running for a while, its main page loaded.
  steady: async (s) => {
    await s.startApp(['--silent']);
    const program = s.programPid();
    // Nothing ignored that a terminal's Ctrl-C or Ctrl-\ should reach.
    const ignored = signalMask(program, 'SigIgn');
    assert.equal(ignored & (bit(2) | bit(3)), 0n, `SIGINT and SIGQUIT not ignored (SigIgn ${ignored.toString(16)})`);
    return { orderly: true };
  },
  // The tray is there, the pages are not.
  'start-up': async (s) => {
    await startUntilTray(s);
    return { orderly: true };
  },
  // The program crashed; the signal comes while the parent starts it again.
  restart: async (s) => {
    await startUntilTray(s);
    const crashed = await programOf(s);
    process.kill(crashed, 'SIGSEGV');
    await waitUntil(() => state(crashed) === null || state(crashed) === 'Z', 'the crashed program to end', LIMIT);
    return { orderly: false };
  },
};

for (const [moment, reach] of Object.entries(moments)) {
  for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
    test(`${signal} to the parent at ${moment}: the parent and the program end`, () =>
      withSession(async (s) => {
        // An outside program that takes its time: the parent must not depend on any.
        fs.writeFileSync(path.join(s.dirs.bin, 'date'), '#!/bin/sh\nsleep 3\nexec /bin/date "$@"\n', { mode: 0o755 });
        const { orderly } = await reach(s);
        const parent = s.app.proc.pid;
        const below = descendants(parent);
        process.kill(parent, signal);
        const exit = await s.app.waitForExit();
        if (orderly) assert.deepEqual(exit, { code: 0, signal: null }, 'the program quit in order and the parent with it');
        await waitUntil(() => below.every((pid) => state(pid) === null), 'every process of the program to end');
      }));
  }
}

test('past three restarts within a minute the parent stops, without any outside program, and tells the desktop why', () =>
  withSession(async (s) => {
    const server = s.launch(['serve'], {}, notifyServer);
    await server.waitForOutput('stdout', /server ready/);
    // No PATH the parent could look anything up in.
    s.app = s.launch(['--silent'], { PATH: s.dirs.bin });
    let program = null;
    for (let run = 1; run <= 4; run += 1) {
      program = await programOf(s, program);
      process.kill(program, 'SIGSEGV');
      if (run < 4) await s.app.waitForOutput('stderr', new RegExp(`restart ${run} of at most 3 within a minute`));
    }
    const exit = await s.app.waitForExit(30_000);
    assert.deepEqual(exit, { code: 128 + 11, signal: null });
    assert.equal((s.app.stderr.match(/starting it again/g) ?? []).length, 3);
    assert.match(s.app.stderr, /ended on signal 11 after 3 restarts within a minute; it is not started again/);
    const [json] = await server.waitForOutput('stdout', /^\{.*"summary":"Zavo stopped".*\}$/m);
    assert.match(JSON.parse(json).body, /^Zavo ended unexpectedly 4 times within a minute .*reminders are off/);
  }));
