#!/usr/bin/env node
// Idle memory: the whole process tree (main process plus web-engine processes) 60 s after the
// hidden main page has loaded, against the baseline program in the same run.
// usage: node bench/host_idle_memory.mjs [idle seconds]
import fs from 'node:fs';
import { Session, zavoBinary } from '../tests/e2e/harness.mjs';
import { baselineOptions, buildBaseline, treeMemory } from './host_common.mjs';

const idleSeconds = Number(process.argv[2] ?? 60);

async function measure(args, options) {
  // `options` may depend on the session (its DevTools port).
  const session = await Session.start();
  try {
    await session.startApp(args, typeof options === 'function' ? options(session) : options);
    session.browser.disconnect();
    session.browser = null;
    await new Promise((resolve) => setTimeout(resolve, idleSeconds * 1000));
    return treeMemory(session.app.proc.pid);
  } finally {
    await session.close();
  }
}

const baseline = buildBaseline();
process.on('exit', () => fs.rmSync(baseline, { force: true }));
const [zavo, base] = await Promise.all([
  measure(['--silent'], { binary: zavoBinary }),
  measure([], (session) => baselineOptions(baseline, session)),
]);
const mib = (kib) => (kib / 1024).toFixed(1);
console.log(`idle after ${idleSeconds} s: zavo ${zavo.processes} processes, RSS ${mib(zavo.rssKiB)} MiB, PSS ${mib(zavo.pssKiB)} MiB`);
console.log(`            baseline ${base.processes} processes, RSS ${mib(base.rssKiB)} MiB, PSS ${mib(base.pssKiB)} MiB`);
console.log(`ratio zavo/baseline: RSS ${(zavo.rssKiB / base.rssKiB).toFixed(2)}, PSS ${(zavo.pssKiB / base.pssKiB).toFixed(2)}`);
