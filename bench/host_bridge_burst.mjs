#!/usr/bin/env node
// A burst of bridge calls: `count` record_drink calls from two windows (the main window and the
// desktop widget) at once, half of the request ids sent by both, as fast as the pages can send
// them. Prints the time it took, how many drinks were stored (each distinct id exactly once), and
// how much the program grew: its peak resident memory (VmHWM) over its resident memory before.
// usage: node bench/host_bridge_burst.mjs [count, default 5000]
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { LIMIT, Session, call, dayKey, descendants, waitUntil } from '../tests/e2e/harness.mjs';

const count = Number(process.argv[2] ?? 5000);
const mib = (kib) => (kib / 1024).toFixed(1);

// The program's own process: the supervising parent's one child.
function programPid(session) {
  const [pid] = descendants(session.app.proc.pid);
  return pid ?? session.app.proc.pid;
}

function status(pid, field) {
  return Number(fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(new RegExp(`^${field}:\\s+(\\d+)`, 'm'))[1]);
}

const session = await Session.start();
try {
  const dir = path.join(session.dirs.data, 'com.zavo.app');
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(
    path.join(dir, 'config_store.json'),
    JSON.stringify({ language: 'en-US', alert: { gold: '1500', gap: '60', weekdays: [0, 1, 2, 3, 4, 5, 6], timeStart: '00:00', timeEnd: '00:00' } }),
  );
  const main = await session.startApp(['--silent']);
  assert.equal((await call(main, 'set_desktop_widget', { enabled: true })).ok, true);
  const widget = await session.pageAt((u) => u.startsWith('zavo://app/widget/'));
  await widget.waitForSelector('[data-testid="route-widget"]', { timeout: LIMIT });
  const pid = programPid(session);
  // Settle, then take the resident size before the burst.
  await new Promise((resolve) => setTimeout(resolve, 8000));
  const before = status(pid, 'VmRSS');
  const hwmBefore = status(pid, 'VmHWM');
  const distinct = count / 2;
  const send = (page, first) =>
    page.evaluate(
      async (n, start) => {
        const calls = [];
        for (let i = 0; i < n; i += 1) {
          const id = `burst-${(start + i) % n}`;
          calls.push(window.__ZAVO_IPC__.call('record_drink', JSON.stringify({ amount: 10, requestId: id })));
        }
        const results = await Promise.all(calls);
        return results.filter((r) => !r.ok).length;
      },
      distinct,
      first,
    );
  // The program's resident size, sampled while the burst runs (it may not live to the end).
  let peak = before;
  const sampler = setInterval(() => {
    try {
      peak = Math.max(peak, status(pid, 'VmRSS'));
    } catch {
      /* ended */
    }
  }, 100);
  const started = Date.now();
  let failed;
  try {
    failed = await Promise.all([send(main, 0), send(widget, Math.floor(distinct / 2))]);
  } catch (error) {
    clearInterval(sampler);
    const log = session.app.stderr.split('\n').filter((l) => /zavo: the program ended|Fatal|out of memory|OOM/i.test(l));
    console.log(`bridge burst: the program ended ${((Date.now() - started) / 1000).toFixed(1)} s into ${count} record_drink calls (${error.message.split('\n')[0]}); resident before ${mib(before)} MiB, highest sampled ${mib(peak)} MiB, grew by ${mib(peak - before)} MiB`);
    for (const line of log) console.log(`  ${line}`);
    process.exitCode = 1;
    throw error;
  }
  clearInterval(sampler);
  const seconds = (Date.now() - started) / 1000;
  const hwm = status(pid, 'VmHWM');
  const file = path.join(dir, 'drink_history_store.json');
  const day = await waitUntil(() => {
    try {
      const d = JSON.parse(fs.readFileSync(file, 'utf8'))[dayKey()];
      return d?.entries?.length === distinct && d;
    } catch {
      return false;
    }
  }, 'the drinks on disk');
  const ids = new Set(day.entries.map((e) => e.requestId));
  console.log(`bridge burst: ${count} record_drink calls from two windows (${distinct} distinct ids, each sent twice) in ${seconds.toFixed(1)} s; failed calls: ${failed[0] + failed[1]}; stored ${day.entries.length} entries, ${ids.size} distinct, total ${day.total} ml`);
  console.log(`  program resident before ${mib(before)} MiB, peak ${mib(Math.max(hwm, hwmBefore))} MiB (peak before the burst ${mib(hwmBefore)} MiB): grew by ${mib(hwm - before)} MiB (highest sampled ${mib(peak)} MiB)`);
  console.log(`  load average ${os.loadavg().map((l) => l.toFixed(1)).join(' ')} on ${os.cpus().length} cores`);
} finally {
  await session.close();
}
