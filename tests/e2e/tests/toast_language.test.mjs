// Toasts in the user's language on the real binary: the streak milestone toast of a first start in
// German is German, and a toast on screen when the language changes from English to German does
// not stay English, on that page or the next.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { LIMIT, call, dataDir, dayKey, englishConfig, goToRoute, waitUntil, withSession, writeConfig } from '../harness.mjs';

// Seven days on a 1,500 ml goal up to yesterday: the seven-day milestone is due.
function seedWeekOnGoal(s) {
  const days = {};
  for (let back = 1; back <= 7; back += 1) {
    const date = new Date();
    date.setDate(date.getDate() - back);
    days[dayKey(date)] = { schemaVersion: 1, total: 1600, goal: 1500, entries: [] };
  }
  fs.writeFileSync(path.join(dataDir(s), 'drink_history_store.json'), JSON.stringify(days));
}

const toastTexts = (page) => page.evaluate(() => [...document.querySelectorAll('[data-sonner-toast]')].map((e) => e.textContent));

function firstToast(page) {
  return page.waitForFunction(() => document.querySelector('[data-sonner-toast]')?.textContent || null, { timeout: LIMIT, polling: 'mutation' });
}

test('a first start in German celebrates the streak milestone in German', () =>
  withSession(async (s) => {
    writeConfig(s, { ...englishConfig(), language: 'de-DE' });
    seedWeekOnGoal(s);
    const page = await s.startApp([]);
    await s.waitForVisibility('visible');
    const shown = await (await firstToast(page)).jsonValue();
    assert.equal(shown, '7 Tage in Folge das Ziel erreicht. Weiter so!');
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'de-DE');
  }));

test('a toast on screen when the language changes from English to German does not stay English', () =>
  withSession(async (s) => {
    writeConfig(s, englishConfig());
    seedWeekOnGoal(s);
    const page = await s.startApp([]);
    await s.waitForVisibility('visible');
    const english = '7 days in a row on goal. Keep it going!';
    assert.equal(await (await firstToast(page)).jsonValue(), english);
    // The pointer rests on the toast, as while reading it: it does not close by itself meanwhile.
    await page.hover('[data-sonner-toast]');

    for (const [name, args] of [
      ['plugin:store|load', { path: 'config_store.json' }],
      ['plugin:store|set', { path: 'config_store.json', key: 'language', value: 'de-DE' }],
      ['plugin:store|save', { path: 'config_store.json' }],
    ]) {
      assert.equal((await call(page, name, args)).ok, true, name);
    }
    await page.waitForFunction(() => document.documentElement.lang === 'de-DE', { timeout: LIMIT, polling: 'mutation' });
    const stale = (texts) => texts.filter((text) => text.includes(english));
    // The toast closes as it goes (its exit takes a moment), or is written in German.
    await waitUntil(async () => stale(await toastTexts(page)).length === 0, 'no English toast after the change');
    await goToRoute(page, '/setting/history/');
    await page.waitForFunction(() => document.querySelector('main h1')?.textContent === 'Trinkverlauf', { timeout: LIMIT, polling: 'mutation' });
    assert.deepEqual(stale(await toastTexts(page)), []);
  }));
