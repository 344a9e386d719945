#!/usr/bin/env node
// What the page-out of read-only file mappings costs the first reminder after an idle spell: the
// program (test build, driven over DevTools) runs pinned to two cores, idles until its memory trim
// has run, then a reminder is called from the main page and timed until its window's page is
// visible; a second reminder right after it is timed too. Rounds alternate between the program
// with the page-out and without it (ZAVO_TEST_NO_PAGE_OUT=1), each a fresh start, in one run.
// usage: node bench/host_reminder_latency.mjs [rounds per mode, default 3] [idle seconds, default 30]
import os from 'node:os';
import { Session, zavoBinary } from '../tests/e2e/harness.mjs';
import { closeReminder, median, must, openReminder, seedReminderSettings } from './host_common.mjs';

const rounds = Number(process.argv[2] ?? 3);
const idleSeconds = Number(process.argv[3] ?? 30);
const cores = '0,1';
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Milliseconds from call_reminder to the reminder page being visible.
async function timeReminder(s, main) {
  const started = Date.now();
  const page = await openReminder(s, main);
  const ms = Date.now() - started;
  await closeReminder(main, page, 'skipped', await must(main, 'get_reminder_session'));
  return ms;
}

async function round(pageOut) {
  const s = await Session.start();
  try {
    seedReminderSettings(s);
    const env = pageOut ? {} : { ZAVO_TEST_NO_PAGE_OUT: '1' };
    const main = await s.startApp(['-c', cores, zavoBinary, '--silent'], { binary: 'taskset', env });
    await sleep(idleSeconds * 1000);
    const first = await timeReminder(s, main);
    const second = await timeReminder(s, main);
    return { first, second };
  } finally {
    await s.close();
  }
}

const load = os.loadavg().map((l) => l.toFixed(1)).join(' ');
const results = { on: [], off: [] };
for (let i = 0; i < rounds; i += 1) {
  for (const mode of i % 2 === 0 ? ['on', 'off'] : ['off', 'on']) results[mode].push(await round(mode === 'on'));
}
console.log(`first reminder after ${idleSeconds} s idle, pinned to cores ${cores}; load average before ${load}, after ${os.loadavg().map((l) => l.toFixed(1)).join(' ')} on ${os.cpus().length} cores`);
for (const mode of ['on', 'off']) {
  const r = results[mode];
  console.log(`  page-out ${mode.padEnd(3)}: first ${r.map((x) => x.first).join(', ')} ms (median ${median(r.map((x) => x.first))}); right after ${r.map((x) => x.second).join(', ')} ms`);
}
const delay = median(results.on.map((x) => x.first)) - median(results.off.map((x) => x.first));
console.log(`delay of the page-out on the first reminder (median against median): ${delay} ms; keep the page-out only under 500 ms: ${delay < 500 ? 'kept' : 'NOT under 500 ms'}`);
