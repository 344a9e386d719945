#!/usr/bin/env node
// One drink between two paired program instances through the Firestore and Auth emulators, at
// several history sizes (one drink a day for YEARS years, taken in by B through the first sync):
// per drink, the time until it is in the other instance's history file, the sender's longest page
// task (a 'longtask' observer in the page) and the bytes its page sent and received over the
// bridge (counted at the page's channel transport); and the first sync's time (A creating the
// room until every day is in B's history file) with each page's longest task meanwhile. After one warm-up drink each way, DRINKS
// drinks each way; medians per history size, and each as a ratio to the smallest size.
// usage: node bench/sync_paired_drink.mjs [years,...] [drinks]   (default 1,10,30 and 3)
// ZAVO_BENCH_BINARY runs another build of the program (the e2e binary by default).
import fs from 'node:fs';
import { startCloudEmulators } from '../tests/cloud/emulators.mjs';
import { call, goToRoute, LIMIT, Session, waitUntil, zavoBinary } from '../tests/e2e/harness.mjs';
import { oneDrinkADay, pairInstances, seed } from '../tests/e2e/cloud.mjs';
import { median } from './host_common.mjs';

const YEARS = (process.argv[2] ?? '1,10,30').split(',').map(Number);
const DRINKS = Number(process.argv[3] ?? 3);
const binary = process.env.ZAVO_BENCH_BINARY || zavoBinary;

const readHistory = (file) => {
  try {
    return JSON.parse(fs.readFileSync(file, 'utf8'));
  } catch {
    return null; // between a write and its rename
  }
};
const holds = (file, predicate) => {
  const h = readHistory(file);
  return h !== null && predicate(h);
};
// Days a room can hold: from 2000-01-01 on (a 30-year history begins before).
const roomDays = (h) => Object.keys(h).filter((k) => /^\d{8}$/.test(k) && k >= '20000101').length;
const hasEntry = (id) => (h) => Object.values(h).some((d) => Array.isArray(d?.entries) && d.entries.some((e) => e.requestId === id));

// Counters in the page: the longest task since the last reset, and the bridge's bytes each way.
async function instrument(page) {
  await page.evaluate(() => {
    if (window.__bench) return;
    const stats = (window.__bench = { longest: 0, sent: 0, received: 0 });
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) stats.longest = Math.max(stats.longest, e.duration);
    }).observe({ type: 'longtask', buffered: false });
    const t = window.qt.webChannelTransport;
    const send = t.send;
    t.send = (message) => {
      stats.sent += String(message).length;
      return send.call(t, message);
    };
    const receive = t.onmessage;
    t.onmessage = (message) => {
      const data = message?.data;
      stats.received += typeof data === 'string' ? data.length : JSON.stringify(data ?? null).length;
      return receive.call(t, message);
    };
  });
}
const resetStats = (page) =>
  page.evaluate(() => {
    Object.assign(window.__bench, { longest: 0, sent: 0, received: 0 });
  });
const readStats = (page) => page.evaluate(() => ({ ...window.__bench }));

async function oneSize(bed, years) {
  const project = `demo-pair-${years}y-${process.pid}`;
  const appEnv = `auth=127.0.0.1:${bed.authPort},firestore=127.0.0.1:${bed.firestorePort},project=${project}`;
  const days = years * 365;
  const a = await Session.start();
  const b = await Session.start();
  try {
    const fileA = seed(a, { 'config_store.json': { language: 'en-US' }, 'drink_history_store.json': oneDrinkADay(days, 'hist') });
    const fileB = seed(b, { 'config_store.json': { language: 'en-US' } });
    const pageA = await a.startApp([], { binary, env: { ZAVO_CLOUD_EMULATORS: appEnv } });
    const pageB = await b.startApp([], { binary, env: { ZAVO_CLOUD_EMULATORS: `${appEnv},role=mobile` } });
    for (const page of [pageA, pageB]) {
      await goToRoute(page, '/setting/sync/');
      await instrument(page);
    }
    const started = performance.now();
    await pairInstances(pageA, pageB);
    const shared = roomDays(oneDrinkADay(days, 'count'));
    await waitUntil(() => holds(fileB, (h) => roomDays(h) >= shared), `all ${shared} days from 2000 on B`, 30 * LIMIT);
    const firstSyncMs = performance.now() - started;
    const firstSyncLongest = { a: (await readStats(pageA)).longest, b: (await readStats(pageB)).longest };
    // The echo of the first sync settles.
    await new Promise((r) => setTimeout(r, 15_000));

    const results = [];
    let n = 0;
    for (let round = 0; round <= DRINKS; round++) {
      for (const [from, to, fileTo, name] of [
        [pageA, pageB, fileB, 'A->B'],
        [pageB, pageA, fileA, 'B->A'],
      ]) {
        const id = `bench-${years}-${++n}`;
        await resetStats(from);
        await resetStats(to);
        const at = performance.now();
        const r = await call(from, 'record_drink', { amount: 250, requestId: id });
        if (!r.ok) throw new Error(`record_drink: ${JSON.stringify(r.value)}`);
        let arrivalMs = Infinity;
        try {
          await waitUntil(() => holds(fileTo, hasEntry(`manual:${id}`)), `drink ${id} ${name}`, 3 * LIMIT);
          arrivalMs = performance.now() - at;
        } catch (error) {
          console.log(`# ${error.message}`);
        }
        // The sender's and receiver's work after the arrival: the echo's upload included.
        await new Promise((r) => setTimeout(r, 8_000));
        const sender = await readStats(from);
        const receiver = await readStats(to);
        if (round > 0) results.push({ arrivalMs, longestMs: sender.longest, senderBytes: sender.sent + sender.received, receiverBytes: receiver.sent + receiver.received });
        console.log(
          `#   ${years} y ${name}${round === 0 ? ' (warm-up)' : ''}: arrival ${arrivalMs.toFixed(0)} ms, sender's longest task ${sender.longest.toFixed(0)} ms, bridge bytes sender ${sender.sent + sender.received}, receiver ${receiver.sent + receiver.received}`,
        );
      }
    }
    return {
      years,
      firstSyncMs,
      firstSyncLongest,
      arrivalMs: median(results.map((r) => r.arrivalMs)),
      longestMs: median(results.map((r) => r.longestMs)),
      longestMaxMs: Math.max(...results.map((r) => r.longestMs)),
      senderBytes: median(results.map((r) => r.senderBytes)),
      receiverBytes: median(results.map((r) => r.receiverBytes)),
    };
  } finally {
    await a.close();
    await b.close();
  }
}

const bed = await startCloudEmulators();
process.on('exit', () => bed.kill());
try {
  const rows = [];
  for (const years of YEARS) {
    const row = await oneSize(bed, years);
    rows.push(row);
    console.log(
      `${years} y: first sync ${(row.firstSyncMs / 1000).toFixed(1)} s (longest page task A ${row.firstSyncLongest.a.toFixed(0)} ms, B ${row.firstSyncLongest.b.toFixed(0)} ms); per drink (median): arrival ${row.arrivalMs.toFixed(0)} ms, sender's longest task ${row.longestMs.toFixed(0)} ms (max ${row.longestMaxMs.toFixed(0)}), bridge bytes sender ${row.senderBytes}, receiver ${row.receiverBytes}`,
    );
  }
  const base = rows[0];
  for (const row of rows.slice(1)) {
    const ratio = (k) => (base[k] > 0 ? (row[k] / base[k]).toFixed(2) : 'n/a');
    console.log(`ratio ${row.years} y / ${base.years} y: arrival ${ratio('arrivalMs')}x, longest task ${ratio('longestMs')}x, bridge bytes sender ${ratio('senderBytes')}x, receiver ${ratio('receiverBytes')}x`);
  }
} finally {
  await bed.stop();
}
