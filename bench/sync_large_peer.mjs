#!/usr/bin/env node
// A large peer: two paired program instances through the Firestore and Auth emulators, B holding
// one drink a day for YEARS years (uploaded to the room first); then the peer writes PEER_DAYS
// days of PEER_DRINKS drinks each into the room (through the emulator's REST interface as its
// owner, under A's user) and B merges them. Per history size: the time until all of them are in
// B's history file (when the first version of the file holding them all was written), B's longest
// page task meanwhile, the longest wait of a bridge call B's page makes every 200 ms meanwhile, the
// peak PSS of B's whole process tree (sampled every 100 ms, and bounded from above by the tree's
// peak resident size, which the kernel keeps), and the time a drink recorded on A afterwards takes to reach
// B's history file (measured the same way): once right after the merge (split
// into the time until it is in the room, which holds A's upload delay of up to 5 s begun by
// whatever change came before, and the time from there to B), and the median of LATER drinks
// once the room has been quiet for 10 s (B writes its own drinks back into the peer's days, and A
// merges them), each recorded when nothing else is under way, so each waits the whole upload
// delay. The merge time and the later drinks as a ratio to the first (smallest) history size of
// the run.
// The peer begins SETTLE seconds after B's own days are all in the room (B's listener still holds
// its own upload for a minute after it; from 70 s on it has let it go).
// usage: node bench/sync_large_peer.mjs [years,...] [days] [drinks] [settle] [later]   (default 1,30 400 200 15 3)
// ZAVO_BENCH_BINARY runs another build of the program (the e2e binary by default).
import fs from 'node:fs';
import { startCloudEmulators } from '../tests/cloud/emulators.mjs';
import { call, LIMIT, Session, storedValue, waitUntil, zavoBinary } from '../tests/e2e/harness.mjs';
import { oneDrinkADay, pairInstances, seed } from '../tests/e2e/cloud.mjs';
import { resetTreePeakRss, treePeakRss, treePssByProcess } from './host_common.mjs';

const YEARS = (process.argv[2] ?? '1,30').split(',').map(Number);
const PEER_DAYS = Number(process.argv[3] ?? 400);
const PEER_DRINKS = Number(process.argv[4] ?? 200);
const SETTLE_S = Number(process.argv[5] ?? 15);
const LATER = Number(process.argv[6] ?? 3);
const binary = process.env.ZAVO_BENCH_BINARY || zavoBinary;
const OWNER = { Authorization: 'Bearer owner', 'Content-Type': 'application/json' };

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// Until a version of the history file holds `count` entries whose request id passes `test`: the
// wall-clock time that version was written (its modification time, so the answer does not depend
// on how often the file is looked at or how long it takes to read). The file is read only when it
// changed, each version through one open descriptor (a newer one may replace it meanwhile).
async function savedWith(file, test, count, what, ms) {
  const deadline = Date.now() + ms;
  let seen = -1;
  while (Date.now() <= deadline) {
    let fd = null;
    try {
      fd = fs.openSync(file, 'r');
      const { mtimeMs } = fs.fstatSync(fd);
      if (mtimeMs !== seen) {
        seen = mtimeMs;
        let n = 0;
        for (const day of Object.values(JSON.parse(fs.readFileSync(fd, 'utf8')) ?? {})) for (const e of day?.entries ?? []) if (test(String(e.requestId))) n++;
        if (n >= count) return mtimeMs;
      }
    } catch {
      seen = -1; // not there yet, or cut short: read again
    } finally {
      if (fd !== null) fs.closeSync(fd);
    }
    await sleep(100);
  }
  throw new Error(`timed out after ${ms} ms waiting for ${what}`);
}
// The peer's drinks a history file holds, and on how many days.
function peerHeld(file) {
  try {
    let drinks = 0;
    let days = 0;
    for (const day of Object.values(JSON.parse(fs.readFileSync(file, 'utf8')) ?? {})) {
      const n = (day?.entries ?? []).filter((e) => String(e.requestId).startsWith('peer:')).length;
      drinks += n;
      if (n > 0) days++;
    }
    return `${drinks} drinks on ${days} days`;
  } catch (error) {
    return `unreadable (${error.message})`;
  }
}
const dateKey = (d) => `${d.getFullYear()}${String(d.getMonth() + 1).padStart(2, '0')}${String(d.getDate()).padStart(2, '0')}`;

// How many day documents the room holds.
async function roomDayCount(base, roomId) {
  let n = 0;
  let token = '';
  do {
    const r = await fetch(`${base}/rooms/${roomId}/drink?pageSize=1000&mask.fieldPaths=goal${token ? `&pageToken=${token}` : ''}`, { headers: OWNER });
    const page = await r.json();
    n += (page.documents ?? []).length;
    token = page.nextPageToken ?? '';
  } while (token);
  return n;
}

// The peer's days: PEER_DAYS days before today, PEER_DRINKS drinks each (midday, one a minute),
// written as `writer` at the server's time, 20 documents a commit.
async function writePeerDays(base, project, roomId, writer) {
  const name = `projects/${project}/databases/(default)/documents/rooms/${roomId}/drink`;
  const now = new Date();
  const all = [];
  for (let back = 1; back <= PEER_DAYS; back++) {
    const d = new Date(now.getFullYear(), now.getMonth(), now.getDate() - back, 10, 0);
    const values = [];
    for (let j = 0; j < PEER_DRINKS; j++) {
      const t = new Date(d.getTime() + j * 60_000);
      values.push({
        mapValue: {
          fields: {
            amount: { integerValue: '50' },
            timestamp: { stringValue: t.toISOString() },
            requestId: { stringValue: `peer:${dateKey(d)}-${j}` },
            type: { stringValue: 'water' },
          },
        },
      });
    }
    all.push({
      update: {
        name: `${name}/${dateKey(d)}`,
        fields: {
          entries: { arrayValue: { values } },
          revokedRequestIds: { arrayValue: {} },
          goal: { integerValue: '2000' },
          legacyTotal: { integerValue: '0' },
          writerUid: { stringValue: writer },
        },
      },
      updateTransforms: [{ fieldPath: 'updatedAt', setToServerValue: 'REQUEST_TIME' }],
    });
  }
  for (let i = 0; i < all.length; i += 20) {
    const r = await fetch(`${base}:commit`, { method: 'POST', headers: OWNER, body: JSON.stringify({ writes: all.slice(i, i + 20) }) });
    if (!r.ok) throw new Error(`peer write: ${r.status} ${await r.text()}`);
  }
}

// The newest write time in the room (as the server's text), by one query.
async function newestWrite(base, roomId) {
  const query = {
    structuredQuery: {
      from: [{ collectionId: 'drink' }],
      select: { fields: [{ fieldPath: 'updatedAt' }] },
      orderBy: [{ field: { fieldPath: 'updatedAt' }, direction: 'DESCENDING' }],
      limit: 1,
    },
  };
  const r = await fetch(`${base}/rooms/${roomId}:runQuery`, { method: 'POST', headers: OWNER, body: JSON.stringify(query) });
  const [first] = await r.json();
  return first?.document?.fields?.updatedAt?.timestampValue ?? '';
}

// Until no day of the room has been written for `quietMs`.
async function roomQuiet(base, roomId, quietMs = 10_000) {
  const deadline = Date.now() + 10 * LIMIT;
  let last = await newestWrite(base, roomId);
  let since = Date.now();
  while (Date.now() - since < quietMs) {
    if (Date.now() > deadline) throw new Error('timed out waiting for the room to be quiet');
    await sleep(1000);
    const now = await newestWrite(base, roomId);
    if (now !== last) {
      last = now;
      since = Date.now();
    }
  }
}

// A drink recorded on A: the time until it is in the room's day document, and until it is in B's
// history file.
async function laterDrink(pageA, base, roomId, fileB, id) {
  const today = dateKey(new Date());
  const at = performance.now();
  const atWall = Date.now();
  if (!(await call(pageA, 'record_drink', { amount: 250, requestId: id })).ok) throw new Error('record_drink failed');
  let roomMs = Infinity;
  let arrivalMs = Infinity;
  const inRoom = (async () => {
    while (performance.now() - at < 5 * LIMIT) {
      const r = await fetch(`${base}/rooms/${roomId}/drink/${today}`, { headers: OWNER });
      if (r.ok && (await r.text()).includes(`manual:${id}`)) {
        roomMs = performance.now() - at;
        return;
      }
      await sleep(50);
    }
  })();
  try {
    arrivalMs = (await savedWith(fileB, (r) => r === `manual:${id}`, 1, `the drink ${id} on B`, 5 * LIMIT)) - atWall;
  } catch (error) {
    console.log(`# ${error.message}`);
  }
  await inRoom;
  return { roomMs, arrivalMs };
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted.length ? sorted[Math.floor((sorted.length - 1) / 2)] : Infinity;
};

// In B's page: the longest task, and a cheap bridge call every 200 ms with its longest wait.
async function watchPage(page) {
  await page.evaluate(() => {
    const stats = (window.__bench = { longest: 0, longestCall: 0, calls: 0, stop: false });
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) stats.longest = Math.max(stats.longest, e.duration);
    }).observe({ type: 'longtask', buffered: false });
    (async () => {
      while (!stats.stop) {
        const t = performance.now();
        await window.__ZAVO_IPC__.call('plugin:store|get', JSON.stringify({ path: 'config_store.json', key: 'language' }));
        stats.longestCall = Math.max(stats.longestCall, performance.now() - t);
        stats.calls++;
        await new Promise((r) => setTimeout(r, 200));
      }
    })();
  });
}

async function oneSize(bed, years) {
  const project = `demo-peer-${years}y-${process.pid}`;
  const appEnv = `auth=127.0.0.1:${bed.authPort},firestore=127.0.0.1:${bed.firestorePort},project=${project}`;
  const base = `http://127.0.0.1:${bed.firestorePort}/v1/projects/${project}/databases/(default)/documents`;
  const days = years * 365;
  const a = await Session.start();
  const b = await Session.start();
  try {
    const fileA = seed(a, { 'config_store.json': { language: 'en-US' } });
    const fileB = seed(b, { 'config_store.json': { language: 'en-US' }, 'drink_history_store.json': oneDrinkADay(days, 'hist') });
    const pageA = await a.startApp([], { binary, env: { ZAVO_CLOUD_EMULATORS: appEnv } });
    const pageB = await b.startApp([], { binary, env: { ZAVO_CLOUD_EMULATORS: `${appEnv},role=mobile` } });
    await pairInstances(pageA, pageB);
    const roomId = (await storedValue(pageA, 'sync_store.json', 'room'))?.roomId;
    const uidA = (await storedValue(pageA, 'sync_store.json', 'room'))?.primaryUid;
    // B's history is in the room, and the echo settles.
    // The room holds days from 2000-01-01 on.
    const shared = Object.keys(oneDrinkADay(days, 'count')).filter((k) => k >= '20000101').length;
    await waitUntil(async () => (await roomDayCount(base, roomId)) >= shared, `B's ${shared} days from 2000 in the room`, 30 * LIMIT);
    await sleep(SETTLE_S * 1000);

    await watchPage(pageB);
    const pid = b.app.proc.pid;
    let peakPss = 0;
    let peakRows = [];
    let sampling = true;
    // PSS sampled every 100 ms (each pass over the tree's smaps_rollup takes a few ms, and walks
    // the program's memory map while it runs, so not more often); the longest gap between two
    // samples is reported, and the kernel's peak resident sizes since here bound the peak from
    // above however short it was.
    let samples = 0;
    let longestGap = 0;
    resetTreePeakRss(pid);
    const sampler = (async () => {
      let last = performance.now();
      while (sampling) {
        const rows = treePssByProcess(pid);
        const now = performance.now();
        longestGap = Math.max(longestGap, now - last);
        last = now;
        samples++;
        const pss = rows.reduce((sum, r) => sum + r.pssKiB, 0);
        if (pss > peakPss) {
          peakPss = pss;
          peakRows = rows;
        }
        await sleep(100);
      }
    })();
    const started = performance.now();
    const startedAt = Date.now();
    await writePeerDays(base, project, roomId, uidA);
    const writtenMs = performance.now() - started;
    let mergeMs = Infinity;
    try {
      const drinks = PEER_DAYS * PEER_DRINKS;
      mergeMs = (await savedWith(fileB, (id) => id.startsWith('peer:'), drinks, `the peer's ${drinks} drinks on B`, 20 * LIMIT)) - startedAt;
    } catch (error) {
      console.log(`# ${error.message}`);
      // A never holds the peer's days that B's history lacked: they are written under A's user,
      // and B, taking them whole, writes none of them back. So A stops at the days B held.
      console.log(`# the peer's drinks held: B ${peerHeld(fileB)} (${fileB}); A ${peerHeld(fileA)} (${fileA})`);
    }
    // A later drink from A, right after the merge.
    const right = await laterDrink(pageA, base, roomId, fileB, `later-${years}`);
    sampling = false;
    await sampler;
    const peakRssBound = treePeakRss(pid);
    const stats = await pageB.evaluate(() => {
      window.__bench.stop = true;
      return { ...window.__bench };
    });
    // Later drinks once all is quiet.
    const settled = [];
    for (let i = 0; i < LATER; i++) {
      await roomQuiet(base, roomId);
      const drink = await laterDrink(pageA, base, roomId, fileB, `settled-${years}-${i}`);
      console.log(`#   ${years} y: a later drink once the room was quiet: in the room after ${drink.roomMs.toFixed(0)} ms, on B after ${drink.arrivalMs.toFixed(0)} ms`);
      settled.push(drink.arrivalMs);
    }
    return {
      years,
      writtenMs,
      mergeMs,
      right,
      laterMs: median(settled),
      longestMs: stats.longest,
      longestCallMs: stats.longestCall,
      calls: stats.calls,
      peakPssMiB: peakPss / 1024,
      peakRssBoundMiB: peakRssBound / 1024,
      samples,
      longestGap,
      peakBy: peakRows.map((r) => `${r.kind} ${(r.pssKiB / 1024).toFixed(0)}`).join(', '),
      fileMiB: fs.statSync(fileB).size / 1048576,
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
      `${years} y history, peer ${PEER_DAYS} x ${PEER_DRINKS} after ${SETTLE_S} s: written in ${(row.writtenMs / 1000).toFixed(1)} s, all on B after ${(row.mergeMs / 1000).toFixed(1)} s; B's longest page task ${row.longestMs.toFixed(0)} ms, longest bridge call wait ${row.longestCallMs.toFixed(0)} ms (${row.calls} calls); peak PSS ${row.peakPssMiB.toFixed(0)} MiB (${row.peakBy}; ${row.samples} samples, at most ${row.longestGap.toFixed(0)} ms apart; never above ${row.peakRssBoundMiB.toFixed(0)} MiB, the tree's peak resident size); history file ${row.fileMiB.toFixed(1)} MiB; a drink A->B right after the merge ${(row.right.arrivalMs / 1000).toFixed(1)} s (in the room after ${(row.right.roomMs / 1000).toFixed(1)} s, on B ${((row.right.arrivalMs - row.right.roomMs) / 1000).toFixed(1)} s later); later drinks A->B once quiet, median ${(row.laterMs / 1000).toFixed(1)} s`,
    );
  }
  const base = rows[0];
  for (const row of rows.slice(1)) {
    console.log(
      `ratio ${row.years} y / ${base.years} y: merge ${(row.mergeMs / base.mergeMs).toFixed(2)}x, later drink ${(row.laterMs / base.laterMs).toFixed(2)}x (right after the merge ${(row.right.arrivalMs / base.right.arrivalMs).toFixed(2)}x), peak PSS ${(row.peakPssMiB / base.peakPssMiB).toFixed(2)}x`,
    );
  }
} finally {
  await bed.stop();
}
