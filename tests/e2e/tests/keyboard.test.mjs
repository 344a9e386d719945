// The windows from the keyboard and in the dark theme, on the real binary under openbox with real
// key presses (xdotool): a drink chosen on the reminder window with Tab and Enter, the first-start
// tour walked and closed with the keyboard with the sidebar first in the Tab order after it, each
// settings page opened at its top, and the focus after each action on the history and data pages,
// Tab going round the window and through a toast's button. With ZAVO_E2E_SHOTS set, the changed screens are saved there in English,
// German, Japanese and Chinese, light and dark.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import {
  LIMIT,
  animationsEnded,
  call,
  closeHelper,
  dataDir,
  dayKey,
  englishConfig,
  goToRoute,
  readStoreKey,
  seedReminderConfig,
  shot,
  startWindowManager,
  typeInDialog,
  waitUntil,
  withSession,
  writeConfig,
} from '../harness.mjs';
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
    // (Keys go in once the reminder has begun counting down: its start leaves no button focused.)
    await page.waitForFunction(() => /in 2\d ?s/.test(document.querySelector('[data-testid="reminder-countdown"]')?.textContent ?? ''), {
      timeout: LIMIT,
      polling: 200, // the countdown changes a text node, which mutation polling does not see
    });
    await followFocus(page);
    press(s, 'Tab', 'Tab');
    const moves = await focusMoves(page, 2, 'two Tab presses to move the focus on the reminder window');
    assert.deepEqual(
      moves.map((m) => m.testid),
      ['reminder-drink-50', 'reminder-drink-100'],
    );
    assert.ok(await focusShown(page), 'the focused drink button shows its focus');
    await shot(page, 'keys-reminder-focus-en-US-dark');
    // Its ring stands out from the dark backdrop around it (3:1 at least): read just above the
    // button, in the ring, and further up, in the backdrop between the card and the buttons.
    const edge = await page.evaluate(() => {
      const r = document.activeElement.getBoundingClientRect();
      return { x: r.x + r.width / 2, top: r.y, dpr: window.devicePixelRatio };
    });
    const ringShot = decodePng(Buffer.from(await page.screenshot()));
    const at = (dy) => luminance(ringShot.pixel(Math.round(edge.x * edge.dpr), Math.round((edge.top + dy) * edge.dpr)));
    const [ring, around] = [at(-4), at(-14)];
    const contrast = (Math.max(ring, around) + 0.05) / (Math.min(ring, around) + 0.05);
    assert.ok(contrast >= 3, `the focus ring's contrast to the backdrop is ${contrast.toFixed(2)}:1`);

    // Tab from the last control goes round to the first, with no stop on nothing between.
    await page.evaluate(() => document.querySelector('[data-testid="reminder-skip"]').focus());
    const round = (await page.evaluate(() => window.__focusLog.length)) + 1;
    press(s, 'Tab');
    assert.equal((await focusMoves(page, round, 'Tab from the last control')).at(-1).testid, 'reminder-drink-50');
    await page.evaluate(() => document.querySelector('[data-testid="reminder-drink-100"]').focus());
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

// A first start in English under openbox: the main window shown, its tour up.
async function firstStart(s) {
  await startWindowManager(s);
  writeConfig(s, englishConfig());
  const page = await s.startApp([]);
  await s.waitForVisibility('visible');
  await page.waitForSelector('[data-testid="desktop-onboarding"]', { timeout: LIMIT });
  return page;
}

// Presses Tab until the focus is on the tour's button `label` (the focus stays in the bubble).
async function tabTo(s, page, label) {
  for (let i = 0; i < 4; i += 1) {
    if ((await page.evaluate(() => (document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.textContent ?? '').trim())) === label) return;
    const before = (await page.evaluate(() => window.__focusLog.length)) + 1;
    press(s, 'Tab');
    await focusMoves(page, before, 'a Tab press to move the focus');
  }
  assert.fail(`Tab never reached "${label}"`);
}

test('the first-start tour from the keyboard: Tab stays in its bubble, Enter walks it, Escape closes it; its toast takes no Tab stop and covers no control', () =>
  withSession(async (s) => {
    const page = await firstStart(s);
    await settled(page);
    // The bubble, its main button focused, in each language and theme.
    for (const locale of process.env.ZAVO_E2E_SHOTS ? LANGUAGES : []) {
      await setLanguage(page, locale);
      for (const theme of THEMES) {
        await setTheme(page, theme);
        await settled(page);
        await shot(page, `keys-tour-${locale}-${theme}`);
      }
    }
    await setLanguage(page, 'en-US');
    await setTheme(page, 'light');

    // Tab goes round the bubble's own buttons only, never to the dimmed page behind it.
    await followFocus(page);
    press(s, 'Tab', 'Tab', 'Tab', 'Tab');
    const moves = await focusMoves(page, 4, 'four Tab presses to move the focus');
    assert.deepEqual(
      moves.filter((m) => !m.inTour).map((m) => m.label),
      [],
      'Tab reached the page behind the tour',
    );
    assert.ok(
      moves.some((m) => m.label === 'Next'),
      'Tab reaches Next',
    );
    assert.ok(await focusShown(page), 'the focused tour button shows its focus');

    // Enter on Next walks the steps.
    for (const step of [2, 3, 4]) {
      await tabTo(s, page, 'Next');
      press(s, 'Return');
      await page.waitForFunction((n) => document.querySelector('[data-testid="desktop-onboarding"]')?.textContent.includes(`Step ${n} of 4`), { timeout: LIMIT, polling: 'mutation' }, step);
      await settled(page);
    }
    // Escape closes it, for good.
    press(s, 'Escape');
    await page.waitForFunction(() => !document.querySelector('[data-testid="desktop-onboarding"]'), { timeout: LIMIT, polling: 'mutation' });
    assert.equal(await page.evaluate(() => window.localStorage.getItem('zavo:desktop-onboarding-seen')), '1');

    // "Setup complete" neither covers a control nor takes a Tab stop.
    const toast = await page.waitForSelector('[data-sonner-toast]', { timeout: LIMIT });
    await page.waitForFunction(() => document.querySelector('[data-sonner-toast]')?.getAttribute('data-mounted') === 'true', { timeout: LIMIT, polling: 'mutation' });
    await toast.evaluate((el) => new Promise((resolve) => (el.getAnimations().length ? Promise.all(el.getAnimations().map((a) => a.finished)).then(resolve) : resolve())));
    await shot(page, 'keys-tour-toast-en-US-light');
    const covered = await page.evaluate(() => {
      const t = document.querySelector('[data-sonner-toast]').getBoundingClientRect();
      const controls = [...document.querySelectorAll('main button, main input, main select, main a[href], main [role="switch"], main [role="combobox"], nav a[href]')];
      // The part of a control on screen: inside the page or the sidebar it scrolls in.
      const shown = (el) => {
        const r = el.getBoundingClientRect();
        const box = el.closest('main, nav').getBoundingClientRect();
        return { left: Math.max(r.left, box.left), right: Math.min(r.right, box.right), top: Math.max(r.top, box.top), bottom: Math.min(r.bottom, box.bottom) };
      };
      return controls
        .map((el) => ({ el, r: shown(el) }))
        .filter(({ r }) => r.right > r.left && r.bottom > r.top && r.left < t.right && r.right > t.left && r.top < t.bottom && r.bottom > t.top)
        .map(({ el }) => (el.getAttribute('aria-label') || el.textContent || el.outerHTML).trim().slice(0, 60));
    });
    assert.deepEqual(covered, [], 'controls under the toast');
    assert.ok(await toast.evaluate((el) => el.tabIndex < 0), 'the toast takes a Tab stop');

    // With the tour gone, Tab starts where the window is drawn first: down the sidebar.
    const before = await page.evaluate(() => window.__focusLog.length);
    press(s, 'Tab', 'Tab');
    const after = (await focusMoves(page, before + 2, 'two Tab presses after the tour')).slice(before);
    assert.deepEqual(
      after.map((m) => [m.inSidebar, m.label]),
      [
        [true, 'General'],
        [true, 'Reminders'],
      ],
    );
    assert.ok(await focusShown(page), 'the focused sidebar entry shows its focus');
  }));

test('settings pages: each opens at its top', () =>
  withSession(async (s) => {
    const page = await firstStart(s);
    await page.click('[data-testid="desktop-onboarding"] button[aria-label="Skip the tour"]');
    await page.waitForFunction(() => !document.querySelector('[data-testid="desktop-onboarding"]'), { timeout: LIMIT, polling: 'mutation' });

    // A page scrolled to its end; the sidebar opens another, which shows its heading at the top.
    const heading = (text) => page.waitForFunction((want) => document.querySelector('main h1')?.textContent === want, { timeout: LIMIT, polling: 'mutation' }, text);
    for (const [from, to, title] of [
      ['/setting/reminder/', '/setting/', 'General'],
      ['/setting/', '/setting/statistics/', 'Statistics'],
    ]) {
      await goToRoute(page, from);
      await page.waitForFunction(() => document.querySelector('main').scrollHeight > document.querySelector('main').clientHeight + 100, { timeout: LIMIT, polling: 'mutation' });
      await page.evaluate(() => {
        const main = document.querySelector('main');
        main.scrollTop = main.scrollHeight;
      });
      await page.click(`nav a[href="${to}"]`);
      await heading(title);
      await settled(page);
      assert.equal(await page.evaluate(() => document.querySelector('main').scrollTop), 0, `${to} opened scrolled down`);
    }

    for (const locale of process.env.ZAVO_E2E_SHOTS ? LANGUAGES : []) {
      await setLanguage(page, locale);
      for (const theme of THEMES) {
        await setTheme(page, theme);
        await goToRoute(page, '/setting/statistics/');
        await page.waitForSelector('[data-heatmap]', { timeout: LIMIT });
        await page.$eval('[data-stats-panel]', (el) => el.scrollIntoView({ block: 'center' }));
        await settled(page);
        await shot(page, `keys-statistics-${locale}-${theme}`);
      }
    }
  }));

// Where the focus is: the focused control's words, where it sits, whether it is on screen and
// shows its focus. "(nothing)" when no control holds it.
function focusedControl(page) {
  return page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body || el === document.documentElement) return { label: '(nothing)', place: 'none', seen: false, ring: false, ownRing: false };
    const r = el.getBoundingClientRect();
    const box = (el.closest('main') ?? document.documentElement).getBoundingClientRect();
    const style = getComputedStyle(el);
    const entry = el.closest('[data-entry]');
    const named = el.getAttribute('aria-labelledby');
    return {
      label: (el.getAttribute('aria-label') ?? (named ? document.getElementById(named)?.textContent : el.textContent) ?? '').trim(),
      place: el.closest('nav')
        ? 'sidebar'
        : el.closest('[data-sonner-toast]')
          ? 'toast'
          : entry
            ? `entry ${entry.getAttribute('data-entry')}`
            : el.closest('[data-quick-editor]')
              ? 'editor'
              : el.tagName === 'SUMMARY'
                ? 'day'
                : 'page',
      seen: r.width > 0 && r.height > 0 && r.bottom > box.top && r.top < box.bottom && r.top >= 0 && r.bottom <= window.innerHeight,
      ring: (style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) > 0) || style.boxShadow !== 'none',
      // the pages' own ring, not the engine's focus outline (a transparent outline draws nothing)
      ownRing: style.boxShadow !== 'none' && !(style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) > 0 && !/^rgba\(.*,\s*0\)$|^transparent$/.test(style.outlineColor)),
    };
  });
}

// Waits until the focus is on a control that matches `want` ({label: text or pattern, place, and
// ownRing: true where the pages' own ring must show rather than the engine's outline}), on screen
// and showing its focus; fails with where it is instead.
async function expectFocus(page, want, what) {
  const fits = (got) =>
    got.seen &&
    got.ring &&
    (!want.ownRing || got.ownRing) &&
    got.place === want.place &&
    (want.label === undefined || (want.label instanceof RegExp ? want.label.test(got.label) : got.label === want.label));
  let got;
  try {
    await waitUntil(async () => fits((got = await focusedControl(page))), what);
  } catch {
    assert.deepEqual(got, { ...got, ...want, label: String(want.label ?? got.label), seen: true, ring: true }, `${what}: the focus is elsewhere`);
  }
}

// Gives the focus to a control as the user's earlier keys would have: the first button matching
// `selector` (and whose words are `text`, when given), or the last control of the page with 'LAST'.
async function focusOn(page, selector, text) {
  const done = await page.evaluate(
    (sel, words) => {
      const el =
        sel === 'LAST'
          ? [...document.querySelectorAll('main button, main a[href], main input, main [role="switch"], main [role="combobox"], main summary, main [tabindex="0"]')]
              .filter((e) => !e.disabled && e.getClientRects().length > 0)
              .at(-1)
          : [...document.querySelectorAll(sel)].find((e) => words === undefined || e.textContent.trim() === words);
      if (!el) return false;
      el.scrollIntoView({ block: 'center' });
      el.focus({ focusVisible: true });
      return document.activeElement === el;
    },
    selector,
    text,
  );
  assert.ok(done, `no control ${selector} ${text ?? ''} to give the focus to`);
}

test('after an action the focus stays on a control one sees; a question takes it and Escape cancels it; Tab goes round the window through a toast', () =>
  withSession(async (s) => {
    await startWindowManager(s);
    const now = new Date();
    const key = (back) => dayKey(new Date(now.getFullYear(), now.getMonth(), now.getDate() - back));
    const [yesterday, older] = [key(1), key(5)];
    const at = (day, time) => `${day.slice(0, 4)}-${day.slice(4, 6)}-${day.slice(6, 8)}T${time}:00+00:00`;
    writeConfig(s, englishConfig({ general: { isFullScreen: true, isSound: false } }));
    // Two drinks yesterday; a backup holding a day the history lacks.
    fs.writeFileSync(
      path.join(dataDir(s), 'drink_history_store.json'),
      JSON.stringify({
        [yesterday]: {
          schemaVersion: 1,
          total: 500,
          goal: 1500,
          entries: [
            { amount: 300, timestamp: at(yesterday, '09:15'), type: 'tea', requestId: 'manual:a' },
            { amount: 200, timestamp: at(yesterday, '10:15'), type: 'water', requestId: 'manual:b' },
          ],
        },
      }),
    );
    fs.writeFileSync(
      path.join(s.dirs.home, 'older.json'),
      JSON.stringify({ format: 'zavo-drink-backup', version: 1, exportedAt: at(yesterday, '12:00'), drinkHistory: { [older]: 650 } }),
    );
    const page = await s.startApp([]);
    await s.waitForVisibility('visible');
    await page.waitForSelector('[data-testid="desktop-onboarding"]', { timeout: LIMIT });
    await page.click('[data-testid="desktop-onboarding"] button[aria-label="Skip the tour"]');
    await page.waitForFunction(() => !document.querySelector('[data-testid="desktop-onboarding"]'), { timeout: LIMIT, polling: 'mutation' });
    await followFocus(page);

    // Each step: the page it runs on, the control holding the focus before it, the keys, what it
    // waits for once they are pressed (a dialog answered, a file written), and where the focus is then.
    const dialogKey = (title, ...keys) => async () => {
      await typeInDialog(s, title, { keys });
      await waitUntil(() => s.run(closeHelper, ['--describe', title]).status !== 0, `the dialog "${title}" to close`);
    };
    const steps = [
      { what: 'Return on a day opens it', route: '/setting/history/', focus: [`[data-day="${yesterday}"] summary`], keys: ['Return'], want: { place: 'day', ownRing: true } },
      { what: 'Return on Undo asks, and the question holds the focus', focus: ['[data-entry="manual:b"] button', 'Undo'], keys: ['Return'], want: { label: 'Confirm', place: 'entry manual:b' } },
      {
        what: 'Escape cancels the question, the focus back on Undo',
        keys: ['Escape'],
        until: () => page.waitForFunction(() => !document.body.textContent.includes('Undo this drink?'), { timeout: LIMIT, polling: 'mutation' }),
        want: { label: 'Undo', place: 'entry manual:b' },
      },
      { what: 'Return on Undo asks again', keys: ['Return'], want: { label: 'Confirm', place: 'entry manual:b' } },
      {
        what: 'Return on Confirm undoes: the focus on the day once the list is read again',
        keys: ['Return'],
        until: async () => {
          await waitUntil(() => readStoreKey(s, 'drink_history_store.json', yesterday)?.total === 300, 'the undone drink gone from the history file');
          await page.waitForFunction(() => !document.querySelector('[data-entry="manual:b"]'), { timeout: LIMIT, polling: 'mutation' });
          await settled(page);
        },
        want: { label: /300 ml$/, place: 'day', ownRing: true },
        look: 'keys-history-undone',
      },
      { what: 'Return on the pencil: the focus in the quick amounts editor', focus: ['button[aria-label="Edit quick amounts"]'], keys: ['Return'], want: { place: 'editor' } },
      {
        what: 'Return on Done: the focus back on the pencil',
        focus: ['[data-quick-editor] button', 'Done'],
        keys: ['Return'],
        want: { label: 'Edit quick amounts', place: 'page' },
      },
      {
        what: 'the save dialog cancelled: the focus back on Export',
        route: '/setting/data/',
        focus: ['button', 'Export JSON backup'],
        keys: ['Return'],
        until: dialogKey('Back up drink history', 'Escape'),
        want: { label: 'Export JSON backup', place: 'page' },
      },
      {
        what: "a backup chosen in the open dialog: the focus on the preview's import",
        focus: ['button', 'Choose backup file'],
        keys: ['Return'],
        until: dialogKey('Choose a drink history backup', ...'older.json'.split('').map((c) => (c === '.' ? 'period' : c)), 'Return'),
        want: { label: 'Import missing dates', place: 'page' },
        look: 'keys-data-preview',
      },
      {
        what: 'Import missing dates: the focus back on Choose backup file',
        keys: ['Return'],
        until: () =>
          waitUntil(() => readStoreKey(s, 'drink_history_store.json', older) !== undefined, 'the imported day in the history file').catch(async (error) => {
            const said = await page.evaluate(() => [...document.querySelectorAll('[role="status"], [role="alert"]')].map((e) => e.textContent).join(' | '));
            throw new Error(`${error.message}; the page says: ${said}; the focus on ${JSON.stringify(await focusedControl(page))}`);
          }),
        want: { label: 'Choose backup file', place: 'page' },
      },
      {
        what: "Tab after the page's last control: on to the sidebar",
        route: '/setting/',
        focus: ['LAST'],
        keys: ['Tab'],
        want: { label: 'General', place: 'sidebar', ownRing: true },
        look: 'keys-sidebar-ring',
      },
      {
        what: 'full-screen reminders turned off by Space with no notification service: the toast says they stay full screen',
        route: '/setting/reminder/',
        focus: ['[aria-labelledby="reminder-full-screen"]'],
        keys: ['space'],
        until: async () => {
          // (the tour's "Setup complete" may still be shown beside it)
          const want = 'No notification service runs on this desktop, so reminders will still be shown full screen.';
          const said = () => page.evaluate(() => [...document.querySelectorAll('[data-sonner-toast] [data-title]')].map((e) => e.textContent));
          await waitUntil(async () => (await said()).includes(want), 'the toast of full-screen reminders turned off').catch(async (error) =>
            assert.deepEqual(await said(), [want], error.message),
          );
        },
        want: { label: 'Full-screen reminders', place: 'page' },
      },
      { what: "Tab from the page's last control: to the toast's button", focus: ['LAST'], keys: ['Tab'], want: { label: 'Open settings', place: 'toast' } },
      { what: "Tab from the toast's button: on to the sidebar", keys: ['Tab'], want: { label: 'General', place: 'sidebar', ownRing: true } },
    ];
    for (const step of steps) {
      if (step.route) {
        await goToRoute(page, step.route);
        await page.waitForFunction((r) => window.location.pathname === r && document.querySelector('main h1'), { timeout: LIMIT, polling: 'mutation' }, step.route);
        await settled(page);
      }
      if (step.focus) await focusOn(page, ...step.focus);
      press(s, ...step.keys);
      await step.until?.();
      await expectFocus(page, step.want, step.what);
      // The screen as the step left it, in each language and theme; then English again, the focus
      // where it was.
      if (step.look && process.env.ZAVO_E2E_SHOTS) {
        for (const locale of LANGUAGES) {
          await setLanguage(page, locale);
          // Longer words move the focused control: brought into view as focusing it there would.
          await page.evaluate(() => document.activeElement?.scrollIntoView({ block: 'nearest' }));
          for (const theme of THEMES) {
            await setTheme(page, theme);
            await page.waitForFunction((dark) => document.documentElement.classList.contains('dark') === dark, { timeout: LIMIT, polling: 200 }, theme === 'dark');
            await animationsEnded(page);
            await shot(page, `${step.look}-${locale}-${theme}`);
          }
        }
        await setLanguage(page, 'en-US');
        await setTheme(page, 'light');
        await expectFocus(page, step.want, `${step.what} (after the screenshots)`);
      }
    }

    // The toast of turning full-screen reminders off, under the card, in each language and theme.
    for (const locale of process.env.ZAVO_E2E_SHOTS ? LANGUAGES : []) {
      await setLanguage(page, locale);
      for (const theme of THEMES) {
        await setTheme(page, theme);
        await page.waitForFunction(() => !document.querySelector('[data-sonner-toast]'), { timeout: LIMIT, polling: 200 });
        await focusOn(page, '[aria-labelledby="reminder-full-screen"]');
        press(s, 'space', 'space');
        await page.waitForSelector('[data-sonner-toast][data-mounted="true"]', { timeout: LIMIT });
        await animationsEnded(page);
        await shot(page, `keys-fullscreen-off-toast-${locale}-${theme}`);
        await page.evaluate(() => document.activeElement?.blur());
        await page.waitForFunction(() => !document.querySelector('[data-sonner-toast]'), { timeout: LIMIT, polling: 200 });
      }
    }
  }));

// The menu item labelled `label` anywhere in the tray menu.
function trayItem(node, label) {
  if (node.label === label) return node;
  for (const child of node.children ?? []) {
    const found = trayItem(child, label);
    if (found) return found;
  }
  return null;
}

test('a click on empty page space leaves the focus there: a drink from the tray does not bring it back to the last button used', () =>
  withSession(async (s) => {
    await startWindowManager(s);
    writeConfig(s, englishConfig({ general: { isFullScreen: false, isSound: false } }));
    await s.startTrayWatcher();
    const page = await s.startApp([]);
    await s.waitForVisibility('visible');
    await page.waitForSelector('[data-testid="desktop-onboarding"]', { timeout: LIMIT });
    await page.click('[data-testid="desktop-onboarding"] button[aria-label]');
    await page.waitForFunction(() => !document.querySelector('[data-testid="desktop-onboarding"]'), { timeout: LIMIT, polling: 'mutation' });
    const service = await s.trayService();
    await goToRoute(page, '/setting/history/');
    await page.waitForSelector('[data-quick-amount="1"]', { timeout: LIMIT });
    const today = () => readStoreKey(s, 'drink_history_store.json', dayKey())?.total ?? 0;
    const shows = (total) => page.waitForFunction((t) => document.querySelector('[data-testid="today-amount"]')?.textContent.includes(`${t} ml`), { timeout: LIMIT, polling: 'mutation' }, total);

    // A drink from the page with the keyboard: the focus stays on its button.
    await focusOn(page, '[data-quick-amount="1"]');
    press(s, 'Return');
    const first = await waitUntil(() => today() || null, 'the drink in the history file');
    await shows(first);
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('data-quick-amount')), '1');

    // A click on empty space beside the page's title: the focus leaves the button for nothing.
    const spot = await page.$eval('main h1', (h) => {
      const r = h.getBoundingClientRect();
      return { x: Math.round(r.right + 40), y: Math.round(r.top + r.height / 2) };
    });
    assert.ok(await page.evaluate(({ x, y }) => !document.elementFromPoint(x, y)?.closest('button, a, input, summary, [tabindex]'), spot), 'the spot is empty');
    await page.mouse.click(spot.x, spot.y);
    await waitUntil(() => page.evaluate(() => document.activeElement === document.body), 'the focus on nothing after the click');

    // A drink from the tray: the page draws the new total, and the focus stays where the user left it.
    s.clickTray(service, trayItem(s.readTray(service).menu, '+200 ml').id);
    await waitUntil(() => today() === first + 200 || null, 'the tray drink in the history file');
    await shows(first + 200);
    await settled(page);
    assert.deepEqual(await focusedControl(page), { label: '(nothing)', place: 'none', seen: false, ring: false, ownRing: false });
  }));
