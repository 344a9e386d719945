// Settings files that older versions or hand edits leave, on the real binary: a file with a
// language but no reminder section gets the same defaults in the core as on the pages, and an
// interval that the reminder page does not offer survives the first start's tour on that page.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { LIMIT, call, dataDir, englishConfig, goToRoute, remainingSeconds, waitUntil, withSession, writeConfig } from '../harness.mjs';

const storedAlert = (s) => JSON.parse(fs.readFileSync(path.join(dataDir(s), 'config_store.json'), 'utf8')).alert;

test('a settings file with a language but no reminder section: the core and the pages fill the same defaults', () =>
  withSession(async (s) => {
    writeConfig(s, { language: 'en-US' });
    await s.startTrayWatcher();
    const page = await s.startApp(['--silent']);
    const service = await s.trayService();

    // Every weekday reminds: the tray counts down (or is outside the reminder hours), and never
    // says there is nothing today.
    const tray = await waitUntil(() => {
      const state = s.readTray(service);
      const settled = remainingSeconds(state.title) !== null || ['No reminders today', 'Outside active hours'].includes(state.tooltip);
      return settled && state;
    }, 'the timer\'s first word in the tray');
    assert.notEqual(tray.tooltip, 'No reminders today');

    // The core counts a drink against the goal the pages show.
    const recorded = await call(page, 'record_drink', { amount: 300, requestId: 'defaults-1' });
    assert.equal(recorded.ok, true, JSON.stringify(recorded.value));
    assert.equal(recorded.value.goal, 1500);
    await goToRoute(page, '/setting/history/');
    await page.waitForFunction(() => document.querySelector('[data-testid="today-amount"]')?.textContent === '300 ml of 1,500 ml', {
      timeout: LIMIT,
      polling: 'mutation',
    });
    assert.deepEqual(Object.keys(JSON.parse(fs.readFileSync(path.join(dataDir(s), 'config_store.json'), 'utf8'))), ['language'], 'nothing written');
  }));

test('a 120-minute interval stays through the first start, whose tour opens the reminder page', () =>
  withSession(async (s) => {
    writeConfig(s, englishConfig({ gap: '120', alert: { timeStart: '00:00', timeEnd: '00:00' }, general: { isFullScreen: false, isSound: false } }));
    await s.startTrayWatcher();
    const page = await s.startApp([]);
    const service = await s.trayService();

    // The tour shows the interval as stored.
    await page.waitForSelector('[data-desktop-onboarding="gap"]', { timeout: LIMIT });
    const interval = await page.waitForFunction(
      () => document.querySelector('[data-desktop-onboarding="gap"] [role="combobox"]')?.textContent ?? '',
      { timeout: LIMIT, polling: 'mutation' },
    );
    assert.equal(await interval.jsonValue(), '120 min');

    // The tray counts down from two hours on two readings a second or more apart, after the page
    // has loaded; the file keeps the interval.
    const readings = [];
    await waitUntil(() => {
      const remaining = remainingSeconds(s.readTray(service).title);
      if (remaining !== null && (readings.length === 0 || remaining < readings.at(-1))) readings.push(remaining);
      return readings.length >= 3;
    }, 'three falling tray countdowns');
    for (const remaining of readings) assert.ok(remaining > 110 * 60, `${readings.map((r) => `${Math.floor(r / 60)}:${r % 60}`)}`);
    assert.equal(storedAlert(s).gap, '120');

    // The interval's list with the stored value among the choices, in four languages; kept for a
    // look by eye when ZAVO_E2E_SCREENSHOTS names a folder.
    const shots = process.env.ZAVO_E2E_SCREENSHOTS ?? path.join(s.root, 'screenshots');
    fs.mkdirSync(shots, { recursive: true });
    for (const language of ['en-US', 'de-DE', 'ja-JP', 'zh-CN']) {
      assert.equal((await call(page, 'plugin:store|set', { path: 'config_store.json', key: 'language', value: language })).ok, true);
      await page.waitForFunction((l) => document.documentElement.lang === l, { timeout: LIMIT }, language);
      // From the keyboard: the tour's bubble lies over the page.
      await page.focus('[data-desktop-onboarding="gap"] [role="combobox"]');
      await page.keyboard.press('Enter');
      const options = await page.waitForFunction(() => {
        const items = [...document.querySelectorAll('[role="option"]')].map((o) => o.textContent.trim());
        return items.length === 6 && items;
      }, { timeout: LIMIT, polling: 'mutation' });
      assert.match((await options.jsonValue())[5], /120/);
      const file = path.join(shots, `reminder-interval-120-${language}.png`);
      await page.screenshot({ path: file });
      await page.keyboard.press('Escape');
      await page.waitForFunction(() => document.querySelectorAll('[role="option"]').length === 0, { timeout: LIMIT });
    }
    assert.equal(storedAlert(s).gap, '120');
  }));
