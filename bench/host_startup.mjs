#!/usr/bin/env node
// Start-up to loaded page: time from spawning the process until the main window's page (hidden
// start with --silent) has rendered its route, against the baseline program in the same run.
// usage: node bench/host_startup.mjs [rounds]   (needs a build and tests/e2e/node_modules)
import fs from 'node:fs';
import { Session, zavoBinary } from '../tests/e2e/harness.mjs';
import { baselineOptions, buildBaseline, median } from './host_common.mjs';

const rounds = Number(process.argv[2] ?? 7);

async function measure(args, options) {
  // `options` may depend on the session (its DevTools port).
  const session = await Session.start();
  try {
    const started = performance.now();
    await session.startApp(args, typeof options === 'function' ? options(session) : options);
    return performance.now() - started;
  } finally {
    await session.close();
  }
}

const baseline = buildBaseline();
process.on('exit', () => fs.rmSync(baseline, { force: true }));
const zavo = [];
const base = [];
for (let i = 0; i < rounds; i++) {
  // Alternate so drift affects both alike.
  base.push(await measure([], (session) => baselineOptions(baseline, session)));
  zavo.push(await measure(['--silent'], { binary: zavoBinary }));
}
const z = median(zavo);
const b = median(base);
console.log(`start-up to loaded page, median of ${rounds}: zavo ${z.toFixed(0)} ms, baseline ${b.toFixed(0)} ms, ratio ${(z / b).toFixed(2)}`);
