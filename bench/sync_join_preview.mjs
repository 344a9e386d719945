#!/usr/bin/env node
// A join by a device that holds a long history of its own, between two program instances through
// the Firestore and Auth emulators: A creates the room with one day, B (one drink a day for YEARS
// years) types the code and joins; from the click on "Join" until B shows the merge box with its
// counts, B's page's longest main-thread task (a 'longtask' observer: tasks over 50 ms) and the
// time taken, per size, and each as a ratio to the smallest size.
// usage: node bench/sync_join_preview.mjs [years,...] [runs]   (default 1,30 and 3)
// ZAVO_BENCH_BINARY runs another build of the program (the e2e binary by default).
import { startCloudEmulators } from '../tests/cloud/emulators.mjs';
import { goToRoute, LIMIT, Session, waitUntil, zavoBinary } from '../tests/e2e/harness.mjs';
import { clickButton, oneDrinkADay, seed } from '../tests/e2e/cloud.mjs';
import { median } from './host_common.mjs';

const YEARS = (process.argv[2] ?? '1,30').split(',').map(Number);
const RUNS = Number(process.argv[3] ?? 3);
const binary = process.env.ZAVO_BENCH_BINARY || zavoBinary;

const bed = await startCloudEmulators();
process.on('exit', () => bed.kill());

async function joinOnce(years, run) {
  const project = `demo-bench-${process.pid}-${years}-${run}`;
  const appEnv = `auth=127.0.0.1:${bed.authPort},firestore=127.0.0.1:${bed.firestorePort},project=${project}`;
  const days = Math.round(years * 365);
  const a = await Session.start();
  const b = await Session.start();
  try {
    seed(a, { 'config_store.json': { language: 'en-US' }, 'drink_history_store.json': oneDrinkADay(1, 'a') });
    seed(b, { 'config_store.json': { language: 'en-US' }, 'drink_history_store.json': oneDrinkADay(days, 'b') });
    const pageA = await a.startApp([], { binary, env: { ZAVO_CLOUD_EMULATORS: appEnv } });
    const pageB = await b.startApp([], { binary, env: { ZAVO_CLOUD_EMULATORS: `${appEnv},role=mobile` } });
    await goToRoute(pageA, '/setting/sync/');
    await goToRoute(pageB, '/setting/sync/');
    await waitUntil(() => clickButton(pageB, 'Already have a code? Join here'), 'the join link on B');
    await waitUntil(() => clickButton(pageA, 'Create a pairing code'), 'the create button on A');
    const code = await (await pageA.waitForSelector('[data-sync-invite-code]', { timeout: LIMIT })).evaluate((el) => el.textContent.trim());
    await (await pageB.waitForSelector('[data-sync-code-input]', { timeout: LIMIT })).type(code);
    await pageB.evaluate(() => {
      const stats = (window.__benchLongTasks = { longest: 0 });
      new PerformanceObserver((list) => {
        for (const e of list.getEntries()) stats.longest = Math.max(stats.longest, e.duration);
      }).observe({ type: 'longtask' });
    });
    const started = performance.now();
    await waitUntil(() => clickButton(pageB, 'Join'), 'the join button on B');
    const box = await pageB.waitForSelector('[data-sync-merge]', { timeout: LIMIT });
    const previewMs = performance.now() - started;
    const text = await box.evaluate((el) => el.textContent);
    if (!text.includes(`this device ${days} on ${days} days`)) throw new Error(`B's counts are not its ${days} days: ${text}`);
    // A task still running when the box appeared is reported once it ends.
    await new Promise((r) => setTimeout(r, 1_000));
    const { longest } = await pageB.evaluate(() => window.__benchLongTasks);
    console.log(`#   ${years} y run ${run + 1}: preview ${previewMs.toFixed(0)} ms, B's longest task ${longest.toFixed(0)} ms`);
    return { previewMs, longestMs: longest };
  } finally {
    await a.close();
    await b.close();
  }
}

try {
  const rows = [];
  for (const years of YEARS) {
    const results = [];
    for (let run = 0; run < RUNS; run++) results.push(await joinOnce(years, run));
    const row = {
      years,
      previewMs: median(results.map((r) => r.previewMs)),
      longestMs: median(results.map((r) => r.longestMs)),
      longestMaxMs: Math.max(...results.map((r) => r.longestMs)),
    };
    rows.push(row);
    console.log(`${years} y: preview (median) ${row.previewMs.toFixed(0)} ms, B's longest task (median) ${row.longestMs.toFixed(0)} ms (max ${row.longestMaxMs.toFixed(0)})`);
  }
  const base = rows[0];
  // A longest task of 0 means none over 50 ms: the ratio is taken against 50 ms then.
  const ratio = (row, key) => (Math.max(row[key], 50) / Math.max(base[key], 50)).toFixed(2);
  for (const row of rows.slice(1)) console.log(`ratio ${row.years} y / ${base.years} y: preview ${(row.previewMs / base.previewMs).toFixed(2)}x, longest task ${ratio(row, 'longestMs')}x`);
} finally {
  await bed.stop();
}
