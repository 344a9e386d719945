// Days the other device may send between two paired program instances (the second stands in for
// the phone), through the Firestore and Auth emulators: an odd but valid day (355 ml of coconut
// water) merges; a day with an entry no day may hold (0 ml, 2^53 - 1 ml over the bound of one
// drink, a drink type the program does not know) merges its other entries and still takes drinks;
// a day dated outside 2000-01-01..tomorrow is left out; each is named on the sync page with its
// reason, and they cost no
// rewritten documents: one local drink writes one day document (without the entries no day may
// hold), also when the uploads run again (as a retry or coming online does).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';
import { cloudEmulators, emulatorDocuments, oneDrinkADay, pairInstances, seed, storedUser } from '../cloud.mjs';
import { call, dayKey, LIMIT, storedValue, waitUntil, withSession } from '../harness.mjs';

function readHistory(file) {
  try {
    return JSON.parse(fs.readFileSync(file, 'utf8'));
  } catch {
    return {}; // between a write and its rename
  }
}

const ids = (day) => (day?.entries ?? []).map((e) => e.requestId);

// Runs the sync page's uploads again, as coming online does, and waits for the run to end: the
// page's last-synced time moves on, or an error shows (then the test fails with its text).
async function uploadAgain(page) {
  const before = await page.$eval('[data-sync-last]', (el) => el.getAttribute('data-sync-last')).catch(() => null);
  await page.evaluate(() => window.dispatchEvent(new Event('online')));
  await waitUntil(async () => {
    const error = await page.$eval('[data-sync-error]', (el) => el.textContent).catch(() => null);
    if (error) throw new Error(`the sync page shows an error: ${error}`);
    const now = await page.$eval('[data-sync-last]', (el) => el.getAttribute('data-sync-last')).catch(() => null);
    return now !== null && now !== before;
  }, 'the uploads to run again');
}

test('odd but valid days merge, a bad day is named and one drink writes one document', () =>
  withSession((a) =>
    withSession(async (b) => {
      const bed = await cloudEmulators();
      const project = bed.projectId('bad-days');
      const config = { language: 'en-US', alert: { gold: '2000' } };
      const history = oneDrinkADay(40, 'old');
      const oddKey = Object.keys(history)[10];
      const odd = history[oddKey];
      odd.entries[0] = { ...odd.entries[0], amount: 355, type: 'coconut' };
      odd.total = 355;
      const fileA = seed(a, { 'config_store.json': config, 'drink_history_store.json': history });
      const fileB = seed(b, { 'config_store.json': config, 'drink_history_store.json': oneDrinkADay(3, 'b') });
      const pageA = await a.startApp([], { env: { ZAVO_CLOUD_EMULATORS: bed.appEnv(project) } });
      const pageB = await b.startApp([], { env: { ZAVO_CLOUD_EMULATORS: `${bed.appEnv(project)},role=mobile` } });
      await pairInstances(pageA, pageB);

      // A's whole history reaches B, the odd day with it.
      await waitUntil(() => Object.keys(history).every((k) => ids(readHistory(fileB)[k]).includes(history[k].entries[0].requestId)), 'A\'s 40 days on B');
      const oddOnB = readHistory(fileB)[oddKey];
      assert.equal(oddOnB.total, 355);
      assert.deepEqual(oddOnB.entries.map((e) => [e.amount, e.type]), [[355, 'coconut']]);

      // A day document of A's with entries no day may hold (0 ml, 2^53 - 1 ml, vodka) beside a good one,
      // and two days out of range: a drink on 9999-12-31 and a legacy total on 00000000.
      const docs = emulatorDocuments(bed, project);
      const room = await storedValue(pageB, 'sync_store.json', 'room');
      const uidB = (await storedUser(pageB)).uid;
      const uidA = room.members.find((m) => m !== uidB);
      const today = dayKey();
      const at = new Date().toISOString();
      const drinks = `rooms/${room.roomId}/drink`;
      await docs.put(`${drinks}/${today}`, {
        entries: [
          { amount: 0, timestamp: at, requestId: 'peer:zero', type: 'water', tzOffset: null },
          { amount: 2 ** 53 - 1, timestamp: at, requestId: 'peer:huge', type: 'water', tzOffset: null },
          { amount: 200, timestamp: at, requestId: 'peer:vodka', type: 'vodka', tzOffset: null },
          { amount: 150, timestamp: at, requestId: 'peer:good', type: 'water', tzOffset: null },
        ],
        revokedRequestIds: [],
        goal: 2000,
        legacyTotal: 0,
        updatedAt: new Date(),
        writerUid: uidA,
      });
      const far = { amount: 300, timestamp: '9999-12-31T12:00:00+00:00', requestId: 'peer:far', type: 'water', tzOffset: null };
      for (const [key, entries, legacyTotal] of [['99991231', [far], 0], ['00000000', [], 500]]) {
        await docs.put(`${drinks}/${key}`, { entries, revokedRequestIds: [], goal: 2000, legacyTotal, updatedAt: new Date(), writerUid: uidA });
      }
      // B keeps the good entry and names the day, in its language, where it said "unavailable".
      await waitUntil(() => ids(readHistory(fileB)[today]).includes('peer:good'), 'the good entry of the bad day on B');
      assert.deepEqual(ids(readHistory(fileB)[today]), ['peer:good']);
      const line = await pageB.waitForSelector(`[data-sync-refused="00000000 ${today} 99991231"]`, { timeout: LIMIT });
      const shown = new Intl.DateTimeFormat('en-US', { dateStyle: 'medium' }).format(new Date());
      assert.equal(await line.evaluate((el) => el.textContent.trim()), `These days could not be synced: Dec 31, 9999; ${shown}; 00000000`);
      // Below the dates, each reason once.
      const reasons = await pageB.$$eval('[data-sync-refused-reason]', (els) => els.map((el) => el.textContent));
      assert.deepEqual(reasons, ['Invalid date in synced data', 'Invalid amount in synced data']);
      assert.deepEqual(Object.keys(readHistory(fileB)).filter((k) => k < '2000' || k > today), []);

      // B's own days are in the room and on A before the counting starts.
      const ownB = Object.entries(oneDrinkADay(3, 'b')).map(([k, d]) => [k, d.entries[0].requestId]);
      await waitUntil(async () => {
        const held = new Map((await docs.list(drinks)).map((d) => [d.id, ids(d.data)]));
        return ownB.every(([k, id]) => held.get(k)?.includes(id) && ids(readHistory(fileA)[k]).includes(id));
      }, 'B\'s own days in the room and on A');

      // One drink on B: one document write, and none when the uploads run twice more.
      const before = new Map((await docs.list(drinks)).map((d) => [d.id, d.updateTime]));
      const drink = await call(pageB, 'record_drink', { amount: 200, requestId: 'b-now' });
      assert.equal(drink.ok, true, JSON.stringify(drink.value));
      const written = await waitUntil(async () => {
        const d = (await docs.list(drinks)).find((x) => x.id === today);
        return d && ids(d.data).includes('manual:b-now') ? d : null;
      }, 'B\'s drink in the room');
      // The entries no day may hold leave the document, which the room's rules would refuse whole.
      assert.deepEqual(ids(written.data).sort(), ['manual:b-now', 'peer:good']);
      // It reaches A (without the bad entry).
      await waitUntil(() => ids(readHistory(fileA)[today]).includes('manual:b-now'), 'B\'s drink on A');
      for (let run = 0; run < 2; run++) await uploadAgain(pageB);
      for (let run = 0; run < 2; run++) await uploadAgain(pageA);
      const after = await docs.list(drinks);
      const rewritten = after.filter((d) => (d.id === today ? d.updateTime !== written.updateTime : d.updateTime !== before.get(d.id)));
      assert.deepEqual(rewritten.map((d) => d.id), [], 'documents written after the drink\'s one write');
      assert.equal(after.length, before.size, 'no new documents');
    })));
