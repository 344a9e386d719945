// The drink history at its limits: what the program wrote it reads back at the next start, a file
// it cannot read is named on the pages and kept, and what comes from elsewhere stays inside the
// history's bound.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { call, dataDir, dayKey, goToRoute, LIMIT, withSession, writeConfig } from '../harness.mjs';

// `days` days before today of `perDay` drinks each, as the program writes them (two-space pretty
// JSON, local offsets): 240 x 2,000 is over 64 MiB.
function heavyHistory(days, perDay, tag) {
  const history = {};
  const now = new Date();
  for (let back = 1; back <= days; back++) {
    const d = new Date(now.getFullYear(), now.getMonth(), now.getDate() - back);
    const key = dayKey(d);
    const stamp = `${key.slice(0, 4)}-${key.slice(4, 6)}-${key.slice(6)}T08:00:00+00:00`;
    const entries = [];
    for (let j = 0; j < perDay; j++) entries.push({ amount: 5, requestId: `${tag}:${key}-${j}`, timestamp: stamp, type: 'water' });
    history[key] = { entries, goal: 2000, revokedRequestIds: [], schemaVersion: 1, total: 5 * perDay };
  }
  return history;
}

async function notice(page) {
  return page.evaluate(() => document.querySelector('[data-testid="history-unreadable"]')?.textContent ?? null);
}

test('at start: a large history the program wrote is read back; a damaged one is kept, named on the pages and never written over', async () => {
  const cases = [
    { name: 'a history of 240 days of 2,000 drinks', text: () => JSON.stringify(heavyHistory(240, 2000, 'own'), null, 2), days: 240, minBytes: 64 * 1024 * 1024 },
    { name: 'a damaged history', text: () => '{"20260101": {"entries": [', days: 0, minBytes: 1 },
  ];
  for (const c of cases) {
    await withSession(async (s) => {
      writeConfig(s, { language: 'en-US' });
      const file = path.join(dataDir(s), 'drink_history_store.json');
      const text = c.text();
      fs.writeFileSync(file, text);
      assert.ok(fs.statSync(file).size > c.minBytes, c.name);
      const page = await s.startApp(['--silent']);
      const keys = await call(page, 'plugin:store|keys', { path: 'drink_history_store.json' });
      assert.equal(keys.value?.length, c.days, `${c.name}: ${JSON.stringify(keys).slice(0, 200)}`);

      await goToRoute(page, '/setting/history/');
      const kept = fs.readdirSync(dataDir(s)).filter((n) => n.startsWith('drink_history_store.json.corrupt-'));
      if (c.days > 0) {
        assert.deepEqual(kept, [], c.name);
      } else {
        assert.equal(kept.length, 1, c.name);
        const copy = path.join(dataDir(s), kept[0]);
        await page.waitForSelector('[data-testid="history-unreadable"]', { timeout: LIMIT });
        const shown = await notice(page);
        assert.match(shown, /drink history could not be read/, c.name);
        assert.ok(shown.includes(copy), `${c.name}: ${shown}`);
        // A drink recorded now goes to a new history; the kept copy stays as it was.
        assert.equal((await call(page, 'record_drink', { amount: 250, requestId: 'after-damage' })).ok, true);
        assert.equal(fs.readFileSync(copy, 'utf8'), text);
      }
    });
  }
});

test('another device\'s days that would take the history past its bound are left out and named; a drink still records', () =>
  withSession(async (s) => {
    writeConfig(s, { language: 'en-US' });
    const bound = 64 * 1024 * 1024; // the history's compact text
    // 330 full days here, about 1 MiB under the bound; the other device sends 30 full days before them.
    const own = heavyHistory(330, 2000, 'own');
    const file = path.join(dataDir(s), 'drink_history_store.json');
    fs.writeFileSync(file, JSON.stringify(own));
    const before = fs.statSync(file).size;
    assert.ok(before < bound && before > bound - 2 * 1024 * 1024, `the history holds ${before} bytes`);
    const peer = heavyHistory(360, 2000, 'peer');
    const days = Object.entries(peer)
      .filter(([key]) => !(key in own))
      .map(([dateKey, day]) => ({ dateKey, entries: day.entries, revokedRequestIds: [], goal: 2000, legacyTotal: 0 }));
    assert.equal(days.length, 30);

    const page = await s.startApp(['--silent']);
    const merged = await call(page, 'sync_merge_remote_days', { days });
    assert.equal(merged.ok, true, JSON.stringify(merged.value).slice(0, 300));
    const refused = merged.value.refusedDays;
    assert.ok(merged.value.changedDays > 0 && refused.length > 0, JSON.stringify({ ...merged.value, coveredDays: undefined }).slice(0, 300));
    assert.equal(merged.value.changedDays + refused.length, 30);
    for (const day of refused) assert.match(day.reason, /size limit/, day.dateKey);
    const held = JSON.parse(fs.readFileSync(file, 'utf8'));
    assert.ok(Buffer.byteLength(JSON.stringify(held)) <= bound, 'the history stays inside its bound');
    for (const day of refused) assert.equal(held[day.dateKey], undefined, day.dateKey);

    const drink = await call(page, 'record_drink', { amount: 250, requestId: 'at-the-bound' });
    assert.equal(drink.ok, true, JSON.stringify(drink));
    const after = JSON.parse(fs.readFileSync(file, 'utf8'));
    assert.ok(after[dayKey()].entries.some((e) => e.requestId === 'manual:at-the-bound'));
  }));
