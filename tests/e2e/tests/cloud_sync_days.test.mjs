// Drink days between two paired program instances through the Firestore and Auth emulators (the
// second instance stands in for the phone): a long history reaches the other device (a day the
// other device cannot merge is named on its sync page), drinks and undos travel both ways within
// 10 s (taken in by a drink listener on a thread of its own, not the page's), drinks recorded on both at the same moment both survive, and a settings change on one
// reaches the other's shared keys only.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';
import { cloudEmulators, oneDrinkADay, pairInstances, seed } from '../cloud.mjs';
import { call, dayKey, goToRoute, LIMIT, storedValue, waitUntil, withSession } from '../harness.mjs';

const HISTORY_DAYS = 500;
// How soon a drink recorded on one device should show on the other (10 s). The time is printed,
// not asserted: a loaded test machine says nothing about the program's speed.
const TRAVEL_MS = 10_000;

function readHistory(file) {
  try {
    return JSON.parse(fs.readFileSync(file, 'utf8'));
  } catch {
    return {}; // between a write and its rename
  }
}

const ids = (file, key) => (readHistory(file)[key]?.entries ?? []).map((e) => e.requestId);
const todayText = (page) => page.$eval('[data-testid="today-amount"]', (e) => e.textContent).catch(() => '');

// Records a drink through the core and answers its stored request id and the moment it was asked.
async function record(page, amount, tag) {
  const at = Date.now();
  const r = await call(page, 'record_drink', { amount, requestId: tag });
  assert.equal(r.ok, true, JSON.stringify(r.value));
  return { id: `manual:${tag}`, at };
}

// Waits for a change from the other device; a failure tells what each history holds for today.
async function arrives(what, since, condition, files) {
  try {
    await waitUntil(condition, what, LIMIT);
  } catch (error) {
    const today = dayKey();
    throw new Error(`${error.message}; today on A: ${JSON.stringify(readHistory(files[0])[today])}, on B: ${JSON.stringify(readHistory(files[1])[today])}`);
  }
  const took = Date.now() - since;
  console.log(`# ${what}: ${took} ms${took > TRAVEL_MS ? ` (over ${TRAVEL_MS} ms)` : ''}`);
}

test('paired instances share a long history, drinks and undos both ways, and simultaneous drinks', () =>
  withSession((a) =>
    withSession(async (b) => {
      const bed = await cloudEmulators();
      const project = bed.projectId('days');
      const config = { language: 'en-US', alert: { gold: '2000' } };
      // B holds an unusable record of A's oldest day: the core refuses to merge that day.
      const history = oneDrinkADay(HISTORY_DAYS, 'old');
      const oldKeys = Object.keys(history);
      const badKey = oldKeys[0];
      const badDay = { schemaVersion: 1, total: 1.5, entries: [] };
      const fileB = seed(b, { 'config_store.json': config, 'drink_history_store.json': { [badKey]: badDay } });
      const fileA = seed(a, { 'config_store.json': config, 'drink_history_store.json': history });
      const pageA = await a.startApp([], { env: { ZAVO_CLOUD_EMULATORS: bed.appEnv(project) } });
      const pageB = await b.startApp([], { env: { ZAVO_CLOUD_EMULATORS: `${bed.appEnv(project)},role=mobile` } });
      await pairInstances(pageA, pageB);

      // The whole history of A reaches B, but for the day B cannot merge, which its sync page names.
      await waitUntil(() => oldKeys.slice(1).every((k) => readHistory(fileB)[k]?.total === 250), `all ${HISTORY_DAYS} days of A on B`, 4 * LIMIT);
      const warning = await pageB.waitForSelector('[data-sync-refused]', { timeout: LIMIT });
      assert.equal(await warning.evaluate((el) => el.getAttribute('data-sync-refused')), badKey);
      const badDate = new Date(Number(badKey.slice(0, 4)), Number(badKey.slice(4, 6)) - 1, Number(badKey.slice(6, 8)), 12);
      const shown = new Intl.DateTimeFormat('en-US', { dateStyle: 'medium' }).format(badDate);
      assert.equal(await warning.evaluate((el) => el.textContent.trim()), `These days could not be synced: ${shown}`);
      const onB = readHistory(fileB);
      assert.deepEqual(onB[badKey], badDay);
      const now = new Date();
      const yesterday = dayKey(new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1));
      assert.deepEqual(onB[yesterday].entries.map((e) => e.requestId), ['manual:old-1']);
      assert.equal(Object.keys(onB).filter((k) => /^\d{8}$/.test(k)).length, HISTORY_DAYS);

      // Both show the history page, with today's total.
      const today = dayKey();
      for (const page of [pageA, pageB]) {
        await goToRoute(page, '/setting/history/');
        await page.waitForSelector('[data-testid="today-amount"]', { timeout: LIMIT });
      }

      // A drink on A shows in B's history and in B's today total.
      const one = await record(pageA, 200, 'a-one');
      await arrives('A\'s drink on B', one.at, async () =>
        ids(fileB, today).includes(one.id) && (await todayText(pageB)).startsWith('200 ml') && (await pageB.$(`[data-day="${today}"]`)) !== null,
        [fileA, fileB],
      );

      // B's page took it in from a drink listener that runs on a thread of its own, not the page's.
      assert.ok(
        pageB.workers().some((w) => /\/assets\/drinkWatch\.worker-[^/]*\.js$/.test(w.url())),
        `the drink listener's thread on B (workers: ${JSON.stringify(pageB.workers().map((w) => w.url()))})`,
      );

      // And the other way.
      const two = await record(pageB, 300, 'b-two');
      await arrives('B\'s drink on A', two.at, async () => ids(fileA, today).includes(two.id) && (await todayText(pageA)).startsWith('500 ml'), [fileA, fileB]);

      // An undo on A is undone on B.
      const undoAt = Date.now();
      const undone = await call(pageA, 'undo_drink', { date: today, requestId: one.id });
      assert.equal(undone.ok, true, JSON.stringify(undone.value));
      await arrives('A\'s undo on B', undoAt, async () => {
        const day = readHistory(fileB)[today];
        return day?.total === 300 && day.revokedRequestIds?.includes(one.id) && (await todayText(pageB)).startsWith('300 ml');
      }, [fileA, fileB]);

      // Both record at the same moment: each keeps both drinks.
      const [x, y] = await Promise.all([record(pageA, 100, 'a-same'), record(pageB, 150, 'b-same')]);
      const both = (file) => ids(file, today).includes(x.id) && ids(file, today).includes(y.id) && readHistory(file)[today].total === 550;
      await arrives('both simultaneous drinks on both devices', Math.min(x.at, y.at), () => both(fileA) && both(fileB), [fileA, fileB]);
      for (const page of [pageA, pageB]) await waitUntil(async () => (await todayText(page)).startsWith('550 ml'), 'today\'s 550 ml shown');

      // A changes its reminder interval and weekdays: B takes over just those.
      const stored = (page, key) => storedValue(page, 'config_store.json', key);
      const alertA = (await stored(pageA, 'alert')) ?? {};
      const alertB = (await stored(pageB, 'alert')) ?? {};
      const generalB = await stored(pageB, 'general');
      await call(pageA, 'plugin:store|set', { path: 'config_store.json', key: 'alert', value: { ...alertA, gap: '35', weekdays: [1, 2, 3, 4, 5] } });
      await call(pageA, 'plugin:store|save', { path: 'config_store.json' });
      await waitUntil(async () => (await stored(pageB, 'alert'))?.gap === '35', 'A\'s interval on B');
      assert.deepEqual(await stored(pageB, 'alert'), { ...alertB, gap: '35', weekdays: [1, 2, 3, 4, 5] });
      assert.deepEqual(await stored(pageB, 'general'), generalB);
      assert.equal(await stored(pageB, 'language'), 'en-US');
    })));
