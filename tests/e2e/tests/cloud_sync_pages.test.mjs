// The open history and statistics pages of the main window show a drink of the paired device once
// it is merged into this device's history, without a reload (two instances, the cloud emulators).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';
import { cloudEmulators, pairInstances, seed } from '../cloud.mjs';
import { LIMIT, call, dayKey, waitUntil, withSession } from '../harness.mjs';
import { PAGES, openPage } from '../pages_today.mjs';

// How long after `since` the open page `name` showed today's `total`.
async function shownAfter(page, name, total, since) {
  await page
    .waitForFunction(`(${PAGES[name].today})() === ${total}`, { timeout: LIMIT, polling: 'mutation' })
    .catch(async () => {
      const shown = await page.evaluate(`(${PAGES[name].today})()`);
      throw new Error(`the ${name} page still shows ${shown} ml instead of ${total} ml`);
    });
  return Date.now() - since;
}

test('open history and statistics pages show a day merged from the paired device', () =>
  withSession((a) =>
    withSession(async (b) => {
      const bed = await cloudEmulators();
      const project = bed.projectId('pages');
      const config = { language: 'en-US', alert: { gold: '2000' } };
      const fileA = seed(a, { 'config_store.json': config });
      const fileB = seed(b, { 'config_store.json': config });
      const pageA = await a.startApp([], { env: { ZAVO_CLOUD_EMULATORS: bed.appEnv(project) } });
      const pageB = await b.startApp([], { env: { ZAVO_CLOUD_EMULATORS: `${bed.appEnv(project)},role=mobile` } });
      await pairInstances(pageA, pageB);
      const today = dayKey();
      const heldBy = (file, id) => {
        try {
          return (JSON.parse(fs.readFileSync(file, 'utf8'))[today]?.entries ?? []).some((e) => e.requestId === id);
        } catch {
          return false; // between a write and its rename
        }
      };

      let total = 0;
      for (const [n, name] of ['history', 'statistics'].entries()) {
        await openPage(pageA, name, total);
        // B's drink reaches A through the exchange; the time counts from the merge on A's disk.
        const id = `b-${n}`;
        assert.equal((await call(pageB, 'record_drink', { amount: 300, requestId: id })).ok, true);
        total += 300;
        await waitUntil(() => heldBy(fileA, `manual:${id}`), `B's drink ${id} merged into A's history`);
        const took = await shownAfter(pageA, name, total, Date.now());
        console.log(`# a merged drink on A's ${name} page: ${took} ms after the merge`);
        assert.ok(heldBy(fileB, `manual:${id}`));
      }
    })));
