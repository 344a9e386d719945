// The statistics page's trend chart drawn before its width is known (a window not yet laid out,
// and no resize reported after): every period still shows its bars and dates. With
// ZAVO_E2E_SHOTS set, each period is saved there as a PNG.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { LIMIT, dataDir, dayKey, englishConfig, goToRoute, withSession, writeConfig } from '../harness.mjs';

test('the trend chart drawn before its width is known shows the bars and dates of 7, 30 and 365 days', () =>
  withSession(async (s) => {
    writeConfig(s, englishConfig());
    // A year and a bit of drinks, every day between 800 and 1600 ml.
    const history = {};
    for (let n = 0; n < 400; n += 1) {
      const date = new Date();
      date.setDate(date.getDate() - n);
      history[dayKey(date)] = { schemaVersion: 1, total: 800 + (n % 9) * 100, goal: 1500, entries: [] };
    }
    fs.writeFileSync(path.join(dataDir(s), 'drink_history_store.json'), JSON.stringify(history));
    const page = await s.startApp([]);
    await s.waitForVisibility('visible');
    await page.waitForSelector('main', { timeout: LIMIT });

    for (const days of [7, 30, 365]) {
      // The page laid out without width while the period's chart is drawn, and no resize
      // reported once it has one.
      await page.evaluate(() => {
        window.ResizeObserver = class {
          observe() {}
          unobserve() {}
          disconnect() {}
        };
        document.querySelector('main').style.display = 'none';
        document.querySelector('[data-chart="trend"]')?.setAttribute('data-old', '');
      });
      if (days === 7) await goToRoute(page, '/setting/statistics/');
      else await page.evaluate((label) => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === label).click(), `${days} days`);
      // The chart of the period once its days are read (a new one: the page redraws it then).
      await page.waitForFunction((n) => document.querySelectorAll('[data-chart="trend"]:not([data-old]) [data-bar]').length === n, { timeout: LIMIT, polling: 100 }, days);
      await page.evaluate(() => document.querySelector('main').style.removeProperty('display'));

      const chart = await page.$eval('[data-chart="trend"]', (section) => ({
        bars: [...section.querySelectorAll('[data-bar]')].filter((b) => {
          const r = b.getBoundingClientRect();
          return r.width > 0 && r.height > 0;
        }).length,
        labels: [...section.querySelectorAll('[data-labels] [data-label]')].map((e) => e.textContent),
      }));
      if (process.env.ZAVO_E2E_SHOTS) {
        fs.mkdirSync(process.env.ZAVO_E2E_SHOTS, { recursive: true });
        await (await page.$('[data-chart="trend"]')).screenshot({ path: path.join(process.env.ZAVO_E2E_SHOTS, `statistics-trend-${days}.png`) });
      }
      assert.equal(chart.bars, days, `${days} days: bars drawn`);
      assert.ok(chart.labels.length >= 2, `${days} days: dates under the bars ${JSON.stringify(chart.labels)}`);
    }
  }));
