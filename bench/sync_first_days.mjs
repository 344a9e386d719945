#!/usr/bin/env node
// First sync of a long drink history between two paired program instances through the Firestore
// and Auth emulators, as a user meets it: A holds DAYS days (one drink each) and creates the room;
// B enters the code shown on A as soon as it is there, joins (the join reads the room for its
// merge box) and confirms the merge. The time from A creating the room until every day is in B's
// history file, with the moments along the way, and the number of day documents written, against
// one bulk write of the same documents straight into the emulator in the same run; and on each
// page the longest main-thread task and the tasks over 100 ms from before "Create a pairing code" until both
// pages' first sync has ended (its second reading of the room included). Target at ten years:
// under 20 s, no page task over 100 ms. The machine's load average before the run says whether it
// ran alone (below 1: nothing else kept a core busy) or under load, and the figure is named so.
// usage: node bench/sync_first_days.mjs [days]   (needs a build, tests/e2e and tests/cloud node_modules)
import fs from 'node:fs';
import os from 'node:os';
import { startCloudEmulators } from '../tests/cloud/emulators.mjs';
import { call, goToRoute, LIMIT, Session, storedValue, waitUntil } from '../tests/e2e/harness.mjs';
import { clickButton, oneDrinkADay, seed } from '../tests/e2e/cloud.mjs';

const DAYS = Number(process.argv[2] ?? 3650);
const loadBefore = os.loadavg();

const daysIn = (file) => {
  try {
    return Object.keys(JSON.parse(fs.readFileSync(file, 'utf8'))).filter((k) => /^\d{8}$/.test(k)).length;
  } catch {
    return -1;
  }
};

const rest = (bed, project) => `http://127.0.0.1:${bed.firestorePort}/v1/projects/${project}/databases/(default)/documents`;
const OWNER = { Authorization: 'Bearer owner', 'Content-Type': 'application/json' };

// Every day document of the room: id -> writerUid.
async function dayWriters(bed, project, roomId) {
  const out = new Map();
  let token = '';
  do {
    const url = `${rest(bed, project)}/rooms/${roomId}/drink?pageSize=1000${token ? `&pageToken=${token}` : ''}`;
    const page = await (await fetch(url, { headers: OWNER })).json();
    for (const d of page.documents ?? []) out.set(d.name.split('/').pop(), d.fields?.writerUid?.stringValue ?? '');
    token = page.nextPageToken ?? '';
  } while (token);
  return out;
}

// The same documents in one commit of the database's REST interface (the emulator takes any size).
async function bulkWrite(bed, project, days) {
  const base = `projects/${project}/databases/(default)/documents`;
  const writes = Object.entries(days).map(([key, day]) => ({
    update: {
      name: `${base}/rooms/BULKROOM/drink/${key}`,
      fields: {
        entries: {
          arrayValue: {
            values: day.entries.map((e) => ({
              mapValue: {
                fields: {
                  amount: { integerValue: String(e.amount) },
                  timestamp: { stringValue: e.timestamp },
                  requestId: { stringValue: e.requestId },
                  type: { stringValue: e.type },
                  tzOffset: { nullValue: null },
                },
              },
            })),
          },
        },
        revokedRequestIds: { arrayValue: {} },
        goal: { integerValue: '2000' },
        legacyTotal: { integerValue: '0' },
        writerUid: { stringValue: 'bulk' },
      },
    },
    updateTransforms: [{ fieldPath: 'updatedAt', setToServerValue: 'REQUEST_TIME' }],
  }));
  const started = performance.now();
  const r = await fetch(`${rest(bed, project)}:commit`, { method: 'POST', headers: OWNER, body: JSON.stringify({ writes }) });
  if (!r.ok) throw new Error(`bulk write: ${r.status} ${await r.text()}`);
  return { ms: performance.now() - started, writes: writes.length };
}

const bed = await startCloudEmulators();
process.on('exit', () => bed.kill());
const project = `demo-bench-${process.pid}`;
const appEnv = `auth=127.0.0.1:${bed.authPort},firestore=127.0.0.1:${bed.firestorePort},project=${project}`;
const days = oneDrinkADay(DAYS, 'bench');
const a = await Session.start();
const b = await Session.start();
try {
  seed(a, { 'config_store.json': { language: 'en-US' }, 'drink_history_store.json': days });
  const fileB = seed(b, { 'config_store.json': { language: 'en-US' } });
  const pageA = await a.startApp([], { env: { ZAVO_CLOUD_EMULATORS: appEnv } });
  const pageB = await b.startApp([], { env: { ZAVO_CLOUD_EMULATORS: `${appEnv},role=mobile` } });

  await goToRoute(pageA, '/setting/sync/');
  await goToRoute(pageB, '/setting/sync/');
  await waitUntil(() => clickButton(pageB, 'Already have a code? Join here'), 'the join link on B');
  // Every main-thread task over 50 ms of each page, from here on.
  for (const page of [pageA, pageB]) {
    await page.evaluate(() => {
      const tasks = (window.__benchLongTasks = { longest: 0, over100: 0 });
      new PerformanceObserver((list) => {
        for (const e of list.getEntries()) {
          tasks.longest = Math.max(tasks.longest, e.duration);
          if (e.duration > 100) tasks.over100++;
        }
      }).observe({ type: 'longtask' });
    });
  }

  // A creates the room: its first upload starts at once. B enters the code once A shows it.
  const started = performance.now();
  const since = () => performance.now() - started;
  await waitUntil(() => clickButton(pageA, 'Create a pairing code'), 'the create button on A');
  const code = await (await pageA.waitForSelector('[data-sync-invite-code]', { timeout: LIMIT })).evaluate((el) => el.textContent.trim());
  const codeMs = since();
  // The days A counts as uploaded (one key of the sync store per day), looked at every 250 ms
  // beside the join so that the look weighs little on A's page.
  const uploaded = async () => ((await call(pageA, 'plugin:store|keys', { path: 'sync_store.json' })).value ?? []).filter((k) => k.startsWith('uploadedDay:')).length;
  const upload = (async () => {
    const deadline = Date.now() + 20 * LIMIT;
    while ((await uploaded()) < DAYS) {
      if (Date.now() > deadline) throw new Error(`timed out waiting for A's upload of ${DAYS} days`);
      await new Promise((r) => setTimeout(r, 250));
    }
    return since();
  })();
  upload.catch(() => {});

  // B joins: the code, the join's reading of the room, the merge box, the confirmation.
  const field = await pageB.waitForSelector('[data-sync-code-input]', { timeout: LIMIT });
  await field.type(code);
  await waitUntil(() => clickButton(pageB, 'Join'), 'the join button on B');
  await pageB.waitForSelector('[data-sync-merge]', { timeout: LIMIT });
  const mergeBoxMs = since();
  await waitUntil(() => clickButton(pageB, 'Start merging'), 'the merge confirmation on B');
  const confirmMs = since();
  await waitUntil(() => daysIn(fileB) >= DAYS, `all ${DAYS} days on B`, 20 * LIMIT);
  const syncMs = since();
  const uploadMs = await upload;

  // Let B's echo settle and both pages read the room once more (the first sync does that once the
  // 60-s margin after it began listening is over), then count who wrote the documents.
  await new Promise((r) => setTimeout(r, 75_000));
  const tasks = {};
  for (const [name, page] of [['A', pageA], ['B', pageB]]) tasks[name] = await page.evaluate(() => window.__benchLongTasks);
  const roomId = (await storedValue(pageA, 'sync_store.json', 'room'))?.roomId;
  const writers = await dayWriters(bed, project, roomId);
  const byWriter = {};
  for (const w of writers.values()) byWriter[w] = (byWriter[w] ?? 0) + 1;
  const rewrittenByB = writers.size - Math.max(...Object.values(byWriter));

  const bulk = await bulkWrite(bed, project, days);
  const longest = Math.max(...Object.values(tasks).map((t) => t.longest));
  const over100 = Object.values(tasks).reduce((n, t) => n + t.over100, 0);
  console.log(`days: ${DAYS}`);
  console.log(
    `first sync, from A creating the room until every day is in B's history file: ${syncMs.toFixed(0)} ms (code shown on A at ${codeMs.toFixed(0)} ms, B's merge box at ${mergeBoxMs.toFixed(0)} ms, merge confirmed at ${confirmMs.toFixed(0)} ms, A's upload done at ${uploadMs.toFixed(0)} ms in ${Math.ceil(DAYS / 400)} transactions of at most 400 documents)`,
  );
  console.log(`documents in the room: ${writers.size}; last written by A: ${Math.max(...Object.values(byWriter))}; written back by B: ${rewrittenByB}`);
  for (const [name, t] of Object.entries(tasks)) console.log(`page ${name}: longest task ${t.longest.toFixed(0)} ms, tasks over 100 ms: ${t.over100}`);
  console.log(`baseline: one bulk write of ${bulk.writes} documents ${bulk.ms.toFixed(0)} ms`);
  console.log(`ratio (first sync / bulk write): time ${(syncMs / bulk.ms).toFixed(1)}x, document writes ${((writers.size + rewrittenByB) / bulk.writes).toFixed(2)}x`);
  const alone = loadBefore[0] < 1;
  const loads = (l) => l.map((x) => x.toFixed(1)).join(' ');
  console.log(
    `machine: load average before the run ${loads(loadBefore)}, after ${loads(os.loadavg())} on ${os.cpus().length} cores: ${alone ? 'alone' : 'under load'}`,
  );
  const met = syncMs < 20_000 && over100 === 0;
  console.log(
    `target (ten years: under 20 s, no page task over 100 ms): ${met ? 'met' : 'NOT met'} (${(syncMs / 1000).toFixed(1)} s ${alone ? 'alone' : 'under load'}, longest task ${longest.toFixed(0)} ms, ${over100} over 100 ms)${DAYS === 3650 ? '' : `; this run holds ${DAYS} days, the target is set for 3650`}`,
  );
} finally {
  await a.close();
  await b.close();
  await bed.stop();
}
