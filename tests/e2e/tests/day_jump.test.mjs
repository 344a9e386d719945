// A new day that comes by a jump of the wall clock (a laptop resumed in the morning: monotonic
// time untouched) on the real binary under libfaketime: the open history page and the widget
// follow it without waiting for a periodic check, and the new day's drinks show.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { faketimeEnv } from '../faketime.mjs';
import { LIMIT, dataDir, dayKey, englishConfig, goToRoute, readStoreKey, waitUntil, withSession, writeConfig } from '../harness.mjs';

// What the open pages show: the widget's total, the history page's today line and its listed days.
function shown(main, widget) {
  return Promise.all([
    widget.$eval('[data-testid="widget-total"]', (e) => e.textContent),
    main.evaluate(() => ({
      today: document.querySelector('[data-testid="today-amount"]')?.textContent,
      days: Object.fromEntries([...document.querySelectorAll('[data-day]')].map((d) => [d.dataset.day, d.querySelector('summary')?.textContent])),
    })),
  ]).then(([total, history]) => ({ widget: total, ...history }));
}

async function waitShown(main, widget, what, holds) {
  let last;
  try {
    await waitUntil(async () => {
      last = await shown(main, widget);
      return holds(last);
    }, what);
  } catch {
    throw new Error(`${what}: the pages show ${JSON.stringify(last)}`);
  }
}

test('a wall-clock jump into the next day: the open history page and the widget show the new day and its drinks', () =>
  withSession(async (s) => {
    const timeFile = path.join(s.root, 'faketime');
    fs.writeFileSync(timeFile, '+0\n');
    const env = faketimeEnv(timeFile);
    const yesterday = dayKey();
    writeConfig(s, englishConfig({ general: { isDesktopWidget: true, isFullScreen: false, isSound: false } }));
    fs.writeFileSync(
      path.join(dataDir(s), 'drink_history_store.json'),
      JSON.stringify({ [yesterday]: { schemaVersion: 1, total: 1500, goal: 1500, entries: [{ id: 'a', amount: 1500, time: Date.now() - 60_000 }] } }),
    );
    const main = await s.startApp([], { env });
    const widget = await s.pageAt((u) => u.startsWith('zavo://app/widget/'));
    await widget.waitForSelector('[data-testid="widget-total"]', { timeout: LIMIT });
    await goToRoute(main, '/setting/history/');
    await waitShown(main, widget, 'the seeded day', (v) => v.widget === '1,500 ml' && v.today?.startsWith('1,500 ml') && v.days[yesterday]);

    // The clock moves on a whole day; the engine's timers (monotonic) do not.
    fs.writeFileSync(timeFile, '+1d\n');
    const today = dayKey(new Date(Date.now() + 86_400_000));
    assert.notEqual(today, yesterday);
    await waitShown(main, widget, 'the new day without a drink', (v) => v.widget === '0 ml' && v.today?.startsWith('0 ml') && v.days[yesterday]);

    await widget.click('[data-testid="widget-drink-200"]');
    await waitUntil(() => readStoreKey(s, 'drink_history_store.json', today)?.total === 200, "the new day's drink on disk");
    await waitShown(
      main,
      widget,
      "the new day's drink",
      (v) => v.widget === '200 ml' && v.today?.startsWith('200 ml') && v.days[today]?.endsWith('200 ml') && v.days[yesterday]?.endsWith('1,500 ml'),
    );
  }));
