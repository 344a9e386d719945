// The windows from the keyboard and in the dark theme, on the real binary under openbox with real
// key presses (xdotool): a drink chosen on the reminder window with Tab and Enter, the first-start
// tour walked and closed with the keyboard with the sidebar first in the Tab order after it, and
// each settings page opened at its top. With ZAVO_E2E_SHOTS set, the changed screens are saved there in English,
// German, Japanese and Chinese, light and dark.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { LIMIT, call, dayKey, readStoreKey, seedReminderConfig, startWindowManager, waitUntil, withSession } from '../harness.mjs';
import { decodePng } from '../png.mjs';

const LANGUAGES = ['en-US', 'de-DE', 'ja-JP', 'zh-CN'];
const THEMES = ['light', 'dark'];

// Real key presses to the window that holds the keyboard.
function press(s, ...keys) {
  const r = s.run('xdotool', ['key', '--delay', '60', ...keys]);
  assert.equal(r.status, 0, r.stderr);
}

// Records every element the focus moves to in `page`, from now on.
async function followFocus(page) {
  await page.evaluate(() => {
    window.__focusLog = [];
    document.addEventListener(
      'focusin',
      (event) => {
        const el = event.target;
        window.__focusLog.push({
          label: (el.getAttribute('aria-label') ?? el.textContent ?? '').trim(),
          testid: el.getAttribute('data-testid'),
          inTour: Boolean(el.closest('[data-testid="desktop-onboarding"]')),
          inSidebar: Boolean(el.closest('nav')),
          inToast: Boolean(el.closest('[data-sonner-toast]')),
        });
      },
      true,
    );
  });
}

// The focus log once it holds at least `count` moves.
function focusMoves(page, count, what) {
  return waitUntil(async () => {
    const log = await page.evaluate(() => window.__focusLog);
    return log.length >= count && log;
  }, what);
}

// Two frames: what the page does right after drawing (its effects) is done.
function settled(page) {
  return page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
}

// Whether the focused element shows that it has the focus (an outline or a ring).
function focusShown(page) {
  return page.evaluate(() => {
    const style = getComputedStyle(document.activeElement);
    return (style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) > 0) || style.boxShadow !== 'none';
  });
}

// Relative luminance of a pixel [r, g, b].
function luminance([r, g, b]) {
  const linear = [r, g, b].map((c) => {
    const v = c / 255;
    return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * linear[0] + 0.7152 * linear[1] + 0.0722 * linear[2];
}

async function shot(page, name) {
  if (!process.env.ZAVO_E2E_SHOTS) return;
  fs.mkdirSync(process.env.ZAVO_E2E_SHOTS, { recursive: true });
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: path.join(process.env.ZAVO_E2E_SHOTS, `${name}.png`) });
}

// Sets the theme of every window from `page`, as the general page's theme choice does: stored in
// the local storage the windows share; `page` itself hears it as another window would.
function setTheme(page, theme) {
  return page.evaluate((value) => {
    window.localStorage.setItem('zavo-theme', value);
    window.dispatchEvent(new StorageEvent('storage', { key: 'zavo-theme', newValue: value }));
  }, theme);
}

async function setLanguage(page, locale) {
  assert.equal((await call(page, 'plugin:store|set', { path: 'config_store.json', key: 'language', value: locale })).ok, true);
  await page.waitForFunction((want) => document.documentElement.lang === want, { timeout: LIMIT, polling: 'mutation' }, locale);
}

async function reminderWindow(s) {
  const target = await s.browser.waitForTarget((t) => t.type() === 'page' && t.url().startsWith('zavo://app/reminder/'), { timeout: LIMIT });
  const page = await target.page();
  await page.waitForSelector('[data-testid="route-reminder"] [data-testid="reminder-drink-100"]', { timeout: LIMIT });
  return page;
}

test('the reminder window: dark in the dark theme, and a drink chosen with Tab and Enter', () =>
  withSession(async (s) => {
    await startWindowManager(s);
    seedReminderConfig(s, { fullScreen: true, gap: '60' }); // quick amounts 50, 100, 200, 300
    const main = await s.startApp(['--silent']);
    await setTheme(main, 'dark');
    assert.equal((await call(main, 'call_reminder')).value, true);
    const page = await reminderWindow(s);
    await s.waitForVisibility('visible', page);
    await settled(page);

    // Its backdrop and its card are dark, its words light.
    const places = await page.evaluate(() => {
      const card = document.querySelector('[data-testid="route-reminder"] section').getBoundingClientRect();
      return { card: { x: card.x + 6, y: card.y + 6 }, dpr: window.devicePixelRatio, heading: getComputedStyle(document.querySelector('h1')).color };
    });
    const picture = decodePng(Buffer.from(await page.screenshot()));
    const backdrop = luminance(picture.pixel(4, 4));
    const card = luminance(picture.pixel(Math.round(places.card.x * places.dpr), Math.round(places.card.y * places.dpr)));
    const heading = luminance(places.heading.match(/\d+/g).slice(0, 3).map(Number));
    assert.ok(backdrop < 0.2, `the backdrop is light in the dark theme (luminance ${backdrop.toFixed(2)})`);
    assert.ok(card < 0.2, `the card is light in the dark theme (luminance ${card.toFixed(2)})`);
    assert.ok(heading > 0.6, `the heading is dark on the dark card (luminance ${heading.toFixed(2)})`);

    // Tab reaches the drink buttons in the order they are drawn; Enter records the one focused.
    await followFocus(page);
    press(s, 'Tab', 'Tab');
    const moves = await focusMoves(page, 2, 'two Tab presses to move the focus on the reminder window');
    assert.deepEqual(
      moves.map((m) => m.testid),
      ['reminder-drink-50', 'reminder-drink-100'],
    );
    assert.ok(await focusShown(page), 'the focused drink button shows its focus');
    await shot(page, 'keys-reminder-focus-en-US-dark');
    press(s, 'Return');
    await waitUntil(() => readStoreKey(s, 'drink_history_store.json', dayKey())?.total === 100, 'the 100 ml chosen with the keyboard in the history');
    await s.waitForVisibility('hidden', page);

    // The reminder window in each language and theme, held open while it is looked at.
    if (process.env.ZAVO_E2E_SHOTS) {
      assert.equal((await call(main, 'call_reminder')).value, true);
      await s.waitForVisibility('visible', page);
      assert.equal((await call(main, 'hold_reminder_countdown')).ok, true);
      for (const locale of LANGUAGES) {
        await setLanguage(page, locale);
        for (const theme of THEMES) {
          await setTheme(main, theme);
          await page.waitForFunction((want) => document.documentElement.classList.contains(want), { timeout: LIMIT, polling: 'mutation' }, theme);
          await settled(page);
          await shot(page, `keys-reminder-${locale}-${theme}`);
        }
      }
    }
  }));
