// A paired device's days that the history has no room for (its compact text at the bound) wait
// for room on the device that left them out: they are named on its sync page, they are not merged
// again with each later change from the other device nor after a restart, and once the history has
// room again they come in. Two program instances through the Firestore and Auth emulators.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';
import { cloudEmulators, pairInstances, seed } from '../cloud.mjs';
import { call, dayKey, goToRoute, LIMIT, waitUntil, withSession } from '../harness.mjs';

const BOUND = 24 * 1024 * 1024; // the history's compact text
const SLACK = 3000; // B's room under the bound: a drink of today fits, none of A's old days does

function readHistory(file) {
  try {
    return JSON.parse(fs.readFileSync(file, 'utf8'));
  } catch {
    return {}; // between a write and its rename
  }
}

const pad = (n) => String(n).padStart(2, '0');
const dayBack = (back) => {
  const now = new Date();
  return new Date(now.getFullYear(), now.getMonth(), now.getDate() - back, 12, 0);
};
const stampOf = (d) => {
  const off = -d.getTimezoneOffset();
  const sign = off < 0 ? '-' : '+';
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T${pad(d.getHours())}:${pad(d.getMinutes())}:00${sign}${pad(Math.trunc(Math.abs(off) / 60))}:${pad(Math.abs(off) % 60)}`;
};
// A stored day (members in the order the core writes them) of `entries`.
const storedDay = (entries) => ({ entries, goal: 2000, revokedRequestIds: [], schemaVersion: 1, total: entries.reduce((n, e) => n + e.amount, 0) });
const drink = (amount, requestId, timestamp) => ({ amount, requestId, timestamp, type: 'water' });

// A's old days: three days of 60 drinks, each far more text than B's room.
function aHistory() {
  const history = {};
  for (const back of [800, 801, 802]) {
    const d = dayBack(back);
    history[dayKey(d)] = storedDay(Array.from({ length: 60 }, (_, j) => drink(100, `manual:a-${back}-${j}`, stampOf(d))));
  }
  return history;
}

// B's history, compact, from SLACK to SLACK + one drink under the bound: days of 4,000 drinks
// with long request ids (more than the room takes in a day, so B's upload leaves them out).
function bHistory() {
  const history = {};
  const filler = 'x'.repeat(180);
  const target = BOUND - SLACK;
  const dayOf = (back, n) => {
    const d = dayBack(back);
    const key = dayKey(d);
    return [key, storedDay(Array.from({ length: n }, (_, j) => drink(5, `manual:b-${key}-${String(j).padStart(4, '0')}-${filler}`, stampOf(d))))];
  };
  // The compact text's size, day by day: a member `"key":{…}` and the comma before it.
  const memberSize = (key) => JSON.stringify({ [key]: history[key] }).length - 2;
  let size = 2;
  let back = 1;
  for (; size < target; back++) {
    const [key, day] = dayOf(back, 4000);
    history[key] = day;
    size += memberSize(key) + (back > 1 ? 1 : 0);
  }
  // The last day cut to fit: every drink of it takes the same text.
  const [lastKey] = dayOf(back - 1, 0);
  const perDrink = JSON.stringify(history[lastKey].entries[0]).length + 1;
  size -= memberSize(lastKey);
  history[lastKey] = dayOf(back - 1, history[lastKey].entries.length - Math.ceil((size + memberSize(lastKey) - target) / perDrink) - 1)[1];
  size += memberSize(lastKey);
  assert.equal(JSON.stringify(history).length, size);
  assert.ok(size <= target && size > target - 3 * perDrink, `B's history is ${size} bytes`);
  return history;
}

// The core's log lines naming a day of `keys` as not merged.
const notMerged = (stderr, keys) => stderr.split('\n').filter((l) => keys.some((k) => l.includes(`[sync] day ${k} was not merged`)));

const refusedOn = (page) => page.$eval('[data-sync-refused]', (el) => el.getAttribute('data-sync-refused').split(' ')).catch(() => []);

test('days left out for the history\'s bound are named, not merged again with each change nor after a restart, and come in once there is room', () =>
  withSession((a) =>
    withSession(async (b) => {
      const bed = await cloudEmulators();
      const project = bed.projectId('bound');
      const env = { ZAVO_CLOUD_EMULATORS: bed.appEnv(project) };
      const config = { language: 'en-US', alert: { gold: '2000' } };
      const fromA = aHistory();
      const aKeys = Object.keys(fromA);
      const ownB = bHistory();
      seed(a, { 'config_store.json': config, 'drink_history_store.json': fromA });
      const fileB = seed(b, { 'config_store.json': config, 'drink_history_store.json': ownB });
      const pageA = await a.startApp([], { env });
      let pageB = await b.startApp([], { env: { ZAVO_CLOUD_EMULATORS: `${env.ZAVO_CLOUD_EMULATORS},role=mobile` } });
      await pairInstances(pageA, pageB);

      // B names A's days on its sync page; its core left each out once, for the bound.
      await waitUntil(async () => {
        const named = await refusedOn(pageB);
        return aKeys.every((k) => named.includes(k));
      }, 'A\'s days on B\'s sync page');
      for (const k of aKeys) assert.match(notMerged(b.app.stderr, [k]).join('\n'), /reached its size limit/);

      // A drink on A reaches B (today's day fits), without A's old days merged again with it.
      const today = dayKey();
      const first = await call(pageA, 'record_drink', { amount: 200, requestId: 'a-today' });
      assert.equal(first.ok, true, JSON.stringify(first.value));
      await waitUntil(() => (readHistory(fileB)[today]?.entries ?? []).some((e) => e.requestId === 'manual:a-today'), 'A\'s drink of today on B');
      for (const k of aKeys) assert.equal(notMerged(b.app.stderr, [k]).length, 1, `B merged A's day ${k} again:\n${notMerged(b.app.stderr, [k]).join('\n')}`);

      // After a restart B still names them, and neither its start nor A's next drink merges them again.
      await b.app.stop();
      b.browser.disconnect();
      pageB = await b.startApp([], { env: { ZAVO_CLOUD_EMULATORS: `${env.ZAVO_CLOUD_EMULATORS},role=mobile` } });
      await goToRoute(pageB, '/setting/sync/');
      await waitUntil(async () => {
        const named = await refusedOn(pageB);
        return aKeys.every((k) => named.includes(k));
      }, 'A\'s days on B\'s sync page after a restart');
      const second = await call(pageA, 'record_drink', { amount: 150, requestId: 'a-later' });
      assert.equal(second.ok, true, JSON.stringify(second.value));
      await waitUntil(() => (readHistory(fileB)[today]?.entries ?? []).some((e) => e.requestId === 'manual:a-later'), 'A\'s next drink on B after its restart');
      assert.deepEqual(notMerged(b.app.stderr, aKeys), [], 'B merged A\'s days again after its restart');

      // Room comes back on B (one of its own days gone from its file while it was closed; the pages
      // may not write the history): at its next start A's days come in and are no longer named.
      await b.app.stop();
      b.browser.disconnect();
      const shrunk = readHistory(fileB);
      delete shrunk[Object.keys(ownB)[0]];
      fs.writeFileSync(fileB, JSON.stringify(shrunk));
      pageB = await b.startApp([], { env: { ZAVO_CLOUD_EMULATORS: `${env.ZAVO_CLOUD_EMULATORS},role=mobile` } });
      await goToRoute(pageB, '/setting/sync/');
      await waitUntil(() => {
        const held = readHistory(fileB);
        return aKeys.every((k) => held[k]?.entries?.length === 60);
      }, 'A\'s days on B once it has room', 2 * LIMIT);
      await waitUntil(async () => !(await refusedOn(pageB)).some((k) => aKeys.includes(k)), 'A\'s days no longer named on B');
    })));
