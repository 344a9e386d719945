#!/usr/bin/env node
// How soon the program follows what the user does, against its targets: an open history or
// statistics page shows a drink within 1 s of the drink being asked for (from the desktop widget,
// a full-screen reminder and a notification's button), and the desktop widget is hidden within 3 s
// of the session locking. The program (test build, driven over DevTools) runs pinned to two cores
// in one session; each figure is the median of its rounds.
// usage: node bench/host_page_follow.mjs [rounds, default 5]
import os from 'node:os';
import path from 'node:path';
import { LIMIT, buildRoot, call, englishConfig, waitUntil, withSession, writeConfig, zavoBinary } from '../tests/e2e/harness.mjs';
import { PAGES, openPage } from '../tests/e2e/pages_today.mjs';
import { median, must, openReminder } from './host_common.mjs';

const rounds = Number(process.argv[2] ?? 5);
const cores = '0,1';
const SHOWN_TARGET_MS = 1_000;
const HIDDEN_TARGET_MS = 3_000;
const notifyServer = path.join(buildRoot, 'tests', 'e2e', 'zavo_notify_server');

const notifications = (server) => [...server.stdout.matchAll(/^\{.*"summary":"Time for a drink".*\}$/gm)].map((m) => JSON.parse(m[0]));
const verdict = (ms, target) => `${ms} ms against ${target} ms: ${ms <= target ? 'met' : 'NOT met'}`;

const load = os.loadavg().map((l) => l.toFixed(1)).join(' ');
const shown = {};
const hidden = [];
await withSession(async (s) => {
  const server = s.launch(['serve'], {}, notifyServer);
  await server.waitForOutput('stdout', /server ready/);
  writeConfig(s, englishConfig({ general: { isDesktopWidget: true, isFullScreen: true, fullScreenScope: 'all', isCountDown: true, isSound: false } }));
  await s.startFakeLogind();
  const main = await s.startApp(['-c', cores, zavoBinary, '--silent'], { binary: 'taskset', env: s.logindEnv() });
  const widget = await s.pageAt((u) => u.startsWith('zavo://app/widget/'));
  await widget.waitForSelector('[data-testid="widget-drink-100"]', { timeout: LIMIT });
  await s.waitForVisibility('visible', widget);

  // Each answers the moment the drink was asked for, and the amount.
  let reminder = null;
  const sources = {
    widget: async () => {
      const at = Date.now();
      await widget.click('[data-testid="widget-drink-100"]');
      return [at, 100];
    },
    'full-screen reminder': async () => {
      reminder = await openReminder(s, main);
      await reminder.waitForSelector('[data-testid="reminder-drink-200"]', { visible: true, timeout: LIMIT });
      const at = Date.now();
      await reminder.click('[data-testid="reminder-drink-200"]');
      return [at, 200];
    },
    notification: async () => {
      const before = notifications(server).length;
      await must(main, 'send_desktop_reminder_notification', { amounts: [50, 100, 200, 300] });
      const note = await waitUntil(() => notifications(server)[before], 'the reminder notification');
      const at = Date.now();
      const r = s.run(notifyServer, ['action', String(note.id), 'drink-50']);
      if (r.status !== 0) throw new Error(`the notification's button: ${r.stderr}`);
      return [at, 50];
    },
  };

  let total = 0;
  for (const name of Object.keys(PAGES)) {
    await openPage(main, name, total);
    for (const [source, act] of Object.entries(sources)) {
      const key = `${source} on the ${name} page`;
      shown[key] = [];
      for (let i = 0; i < rounds; i += 1) {
        const [at, amount] = await act();
        total += amount;
        await main.waitForFunction(`(${PAGES[name].today})() === ${total}`, { timeout: LIMIT, polling: 'mutation' });
        shown[key].push(Date.now() - at);
        // The reminder's window goes before the next one is called (past the daily goal it stays to
        // celebrate until it is closed).
        if (reminder) {
          const session = (await call(main, 'get_reminder_session')).value;
          if (session) await call(main, 'hide_reminder_windows', { outcome: 'confirmed', expectedSession: session });
          await reminder.waitForFunction(() => document.visibilityState === 'hidden', { timeout: LIMIT });
          reminder = null;
        }
      }
    }
  }

  for (let i = 0; i < rounds; i += 1) {
    const gone = s.waitForVisibility('hidden', widget);
    await s.setSessionLocked(true);
    const at = Date.now();
    await gone;
    hidden.push(Date.now() - at);
    await s.setSessionLocked(false);
    await s.waitForVisibility('visible', widget);
  }
});

console.log(`pinned to cores ${cores}, ${rounds} rounds; load average before ${load}, after ${os.loadavg().map((l) => l.toFixed(1)).join(' ')} on ${os.cpus().length} cores`);
for (const [key, ms] of Object.entries(shown)) {
  console.log(`  a drink from the ${key}: ${ms.join(', ')} ms; median ${verdict(median(ms), SHOWN_TARGET_MS)}`);
}
console.log(`  the widget hidden after the lock: ${hidden.join(', ')} ms; median ${verdict(median(hidden), HIDDEN_TARGET_MS)}`);
