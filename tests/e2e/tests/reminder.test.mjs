// The full-screen reminder road on the real binary: an elapsed interval opens the reminder
// window; a drink, a real Esc key press and the countdown's end each close a reminder, and the
// drink and the outcomes reach the store files. A drink that reaches the goal on a first day
// counts that one day in the user's language.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { LIMIT, dataDir, dayKey, descendants, goToRoute, repoRoot, seedReminderConfig, waitUntil, withSession, withTimeout, writeConfig } from '../harness.mjs';
import { decodePng } from '../png.mjs';

// Calls a core command from the main window's page, as its tray menu does.
async function invokeFromMain(s, name, args = {}) {
  const result = await s.page.evaluate(
    (n, a) => window.__ZAVO_IPC__.call(n, JSON.stringify(a)),
    name,
    args,
  );
  assert.ok(result.ok, `${name} failed: ${result.payload}`);
  return JSON.parse(result.payload);
}

const reminderUrl = (index) => `zavo://app/reminder/?label=reminder_${index}`;

// The program releases a hidden reminder window (its page and DevTools target with it) a minute
// after it hid. A wait on a hidden reminder page ends well before that, so a stuck wait fails with
// its own message instead of "Target closed".
const HIDDEN_PAGE_LIMIT = 30_000;

// Follows the ends of the reminders in the main window's page, which the program never releases.
// Answers a wait for the outcomes of the first `count` reminders that closed.
async function followReminderEnds(s) {
  await s.page.evaluate(() => {
    const ends = [];
    const waiters = new Set();
    window.__reminderEnds = (count) =>
      new Promise((resolve) => {
        const check = () => {
          if (ends.length < count) return;
          waiters.delete(check);
          resolve([...ends]);
        };
        waiters.add(check);
        check();
      });
    window.__ZAVO_IPC__.subscribe((name, payload) => {
      if (name !== 'reminder-session-closed') return;
      ends.push(JSON.parse(payload).outcome);
      for (const check of [...waiters]) check();
    });
  });
  return (count, ms) => withTimeout(s.page.evaluate((n) => window.__reminderEnds(n), count), ms, `${count} reminders to end`);
}

async function reminderPage(s, index, ms = LIMIT) {
  const target = await s.browser.waitForTarget((t) => t.type() === 'page' && t.url() === reminderUrl(index), { timeout: ms });
  const page = await target.page();
  await page.waitForSelector('[data-testid="route-reminder"]', { timeout: LIMIT });
  return page;
}

// A store file's days added up: numbers summed, lists joined. A test that runs across midnight
// finds its counts and drinks on two days, so none of these tests reads one day's key.
function acrossDays(s, file) {
  let days;
  try {
    days = JSON.parse(fs.readFileSync(path.join(dataDir(s), file), 'utf8'));
  } catch {
    return undefined; // not written yet, or between the write and the rename
  }
  let sum;
  for (const [key, day] of Object.entries(days ?? {})) {
    if (!/^\d{8}$/.test(key) || day === null || typeof day !== 'object') continue;
    sum ??= {};
    for (const [field, value] of Object.entries(day)) {
      if (typeof value === 'number') sum[field] = (sum[field] ?? 0) + value;
      else if (Array.isArray(value)) sum[field] = [...(sum[field] ?? []), ...value];
    }
  }
  return sum;
}

test('reminder road: the interval opens the reminder, a drink, Esc and the time-out each close one', () =>
  withSession(async (s) => {
    seedReminderConfig(s, { fullScreen: true });
    await s.startApp(['--silent']);
    // The first start opens the tour on the reminder settings page, which offers 10 minutes and
    // up only; one minute is set through the store once the window has left that page.
    await s.page.waitForSelector('[data-desktop-onboarding="gap"]', { timeout: LIMIT });
    await goToRoute(s.page, '/setting/');
    await s.page.waitForFunction(() => document.querySelector('main h1')?.textContent === 'General', { timeout: LIMIT, polling: 'mutation' });
    await invokeFromMain(s, 'plugin:store|load', { path: 'config_store.json', autoSave: false });
    const alert = await invokeFromMain(s, 'plugin:store|get', { path: 'config_store.json', key: 'alert' });
    await invokeFromMain(s, 'plugin:store|set', { path: 'config_store.json', key: 'alert', value: { ...alert.value, gap: '1' } });
    await invokeFromMain(s, 'plugin:store|save', { path: 'config_store.json' });
    const reminderEnds = await followReminderEnds(s);

    // 1. A minute after the start the timer opens the reminder window; a quick amount records
    // the drink.
    const page = await reminderPage(s, 0, 150_000);
    await s.waitForVisibility('visible', page);
    await page.waitForFunction(() => /Closing automatically in \d+ s/.test(document.querySelector('[data-testid="reminder-countdown"]')?.textContent ?? ''), {
      timeout: LIMIT,
    });
    await page.click('[data-testid="reminder-drink-200"]');
    const day = await waitUntil(() => {
      const d = acrossDays(s, 'drink_history_store.json');
      return d?.total === 200 && d;
    }, 'the drink in the history file');
    assert.equal(day.entries.length, 1);
    assert.match(day.entries[0].requestId, /^reminder:\d+-\d+$/);
    assert.equal(day.entries[0].type, 'water');
    assert.deepEqual(await reminderEnds(1, LIMIT), ['confirmed']);
    await s.waitForVisibility('hidden', page, HIDDEN_PAGE_LIMIT);
    const afterDrink = await waitUntil(() => acrossDays(s, 'reminder_history_store.json'), 'the reminder history');
    assert.deepEqual({ ...afterDrink, displaySeconds: 0 }, { completed: 1, confirmed: 1, skipped: 0, timedOut: 0, displaySeconds: 0 });
    assert.equal(await invokeFromMain(s, 'get_reminder_session'), null);

    // 2. The tray's "Take a drink break" opens another; a real Esc key press skips it. The countdown's
    // first tick comes after the Esc grab is taken.
    const pageLog = [];
    page.on('console', (message) => pageLog.push(message.text()));
    const firstTick = page.evaluate(
      () =>
        new Promise((resolve) => {
          const off = window.__ZAVO_IPC__.subscribe((name, payload) => {
            if (name !== 'countdown') return;
            off();
            resolve(JSON.parse(payload));
          });
        }),
    );
    assert.equal(await invokeFromMain(s, 'call_reminder'), true);
    assert.equal(await withTimeout(firstTick, HIDDEN_PAGE_LIMIT, 'the first countdown tick'), 30);
    await s.waitForVisibility('visible', page, HIDDEN_PAGE_LIMIT);
    assert.match(await invokeFromMain(s, 'get_reminder_session'), /^\d+-\d+$/);
    const pressed = s.run('xdotool', ['key', 'Escape']);
    assert.equal(pressed.status, 0, pressed.stderr);
    await waitUntil(async () => (await invokeFromMain(s, 'get_reminder_session')) === null, 'Esc to close the reminder');
    assert.deepEqual(await reminderEnds(2, LIMIT), ['confirmed', 'skipped']);
    await s.waitForVisibility('hidden', page, HIDDEN_PAGE_LIMIT);
    await waitUntil(() => acrossDays(s, 'reminder_history_store.json')?.skipped === 1, 'the skipped reminder counted');
    assert.ok(!pageLog.includes('Esc key detected via keyboard event'), 'the desktop-wide grab took the key, not the page');

    // 3. A third one is left alone: the countdown closes it after 30 seconds. Its end is awaited in
    // the main window; the reminder window hides at that moment, having shown the count's end.
    assert.equal(await invokeFromMain(s, 'call_reminder'), true);
    await s.waitForVisibility('visible', page, HIDDEN_PAGE_LIMIT);
    assert.deepEqual(await reminderEnds(3, 90_000), ['confirmed', 'skipped', 'timedOut'], 'the third reminder ends by its countdown');
    await page.waitForFunction(() => document.querySelector('[data-testid="reminder-countdown"]')?.textContent === 'Closing automatically in 0 s', {
      timeout: HIDDEN_PAGE_LIMIT,
      polling: 200, // the countdown changes a text node, which mutation polling does not see
    });
    await s.waitForVisibility('hidden', page, HIDDEN_PAGE_LIMIT);
    const final = await waitUntil(() => {
      const d = acrossDays(s, 'reminder_history_store.json');
      return d?.timedOut === 1 && d;
    }, 'the timed-out reminder counted');
    assert.equal(final.completed, 3);
    assert.equal(final.confirmed, 1);
    assert.equal(final.skipped, 1);
    assert.ok(final.displaySeconds >= 30 && final.displaySeconds <= 90, `displaySeconds ${final.displaySeconds}`);
    assert.equal(acrossDays(s, 'drink_history_store.json').total, 200, 'only the one drink');
  }));

test('the goal reached on a first day on goal reads "Série de 1 jour" in French', () =>
  withSession(async (s) => {
    const alert = { gold: '1500', gap: '20', weekdays: [0, 1, 2, 3, 4, 5, 6], timeStart: '00:00', timeEnd: '00:00' };
    writeConfig(s, { language: 'fr-FR', alert, general: { isFullScreen: true, isSound: false } });
    const entry = { amount: 1400, timestamp: new Date().toISOString(), type: 'water', requestId: 'manual:e2e-1' };
    fs.writeFileSync(path.join(dataDir(s), 'drink_history_store.json'), JSON.stringify({ [dayKey()]: { schemaVersion: 1, total: 1400, goal: 1500, entries: [entry] } }));
    await s.startApp(['--silent']);
    assert.equal(await invokeFromMain(s, 'call_reminder'), true);
    const page = await reminderPage(s, 0);
    await page.waitForSelector('[data-testid="reminder-drink-200"]', { timeout: LIMIT });
    await page.click('[data-testid="reminder-drink-200"]');
    const shown = await page.waitForFunction(() => document.querySelector('[data-testid="goal-celebration"]')?.innerText ?? null, { timeout: LIMIT, polling: 'mutation' });
    const text = await shown.jsonValue();
    assert.match(text, /Série de 1 jour(?!s)/, text);
    assert.match(text, /Vous avez bu 1\D?600 ml aujourd’hui/, text);
  }));

// The 1280x800 screen split into two monitors, the right one primary; at scale 2 Qt keeps each
// monitor's top-left and halves its size.
for (const { scale, env } of [{ scale: 1, env: {} }, { scale: 2, env: { QT_SCALE_FACTOR: '2' } }]) {
  test(`reminder windows at scale ${scale}: scope "all" covers both monitors, "primary" only the primary one`, () =>
    withSession(async (s) => {
      for (const args of [
        ['--setmonitor', 'left', '640/169x800/211+0+0', 'screen'],
        ['--setmonitor', '*right', '640/169x800/211+640+0', 'none'],
      ]) {
        const done = s.run('xrandr', args);
        assert.equal(done.status, 0, `xrandr ${args.join(' ')}: ${done.stderr}`);
      }
      seedReminderConfig(s, { fullScreen: true, general: { fullScreenScope: 'all' } });
      await s.startApp(['--silent'], { env });

      assert.equal(await invokeFromMain(s, 'call_reminder'), true);
      const first = await reminderPage(s, 0);
      const second = await reminderPage(s, 1);
      await s.waitForVisibility('visible', first);
      await s.waitForVisibility('visible', second);
      // Each window covers its own monitor (the platform lists the primary first).
      const place = (p) => p.evaluate(() => ({ x: window.screenX, y: window.screenY, width: window.innerWidth, height: window.innerHeight }));
      const places = [await place(first), await place(second)];
      assert.deepEqual(
        [...places].sort((a, b) => a.x - b.x),
        [
          { x: 0, y: 0, width: 640 / scale, height: 800 / scale },
          { x: 640, y: 0, width: 640 / scale, height: 800 / scale },
        ],
      );
      const [primary, other] = places[0].x === 640 ? [first, second] : [second, first];

      await invokeFromMain(s, 'hide_reminder_windows', { outcome: 'skipped' });
      await s.waitForVisibility('hidden', first);
      await s.waitForVisibility('hidden', second);

      // Only the primary monitor; the other window stays hidden.
      await invokeFromMain(s, 'plugin:store|load', { path: 'config_store.json', autoSave: false });
      const general = await invokeFromMain(s, 'plugin:store|get', { path: 'config_store.json', key: 'general' });
      await invokeFromMain(s, 'plugin:store|set', { path: 'config_store.json', key: 'general', value: { ...general.value, fullScreenScope: 'primary' } });
      await invokeFromMain(s, 'plugin:store|save', { path: 'config_store.json' });
      assert.equal(await invokeFromMain(s, 'call_reminder'), true);
      await s.waitForVisibility('visible', primary);
      assert.equal((await place(primary)).x, 640);
      assert.equal(await s.visibility(other), 'hidden');
      const targets = s.browser.targets().filter((t) => t.type() === 'page' && t.url().startsWith('zavo://app/reminder/'));
      assert.equal(targets.length, 2, `the windows are reused, none built anew: ${targets.map((t) => t.type() + ' ' + t.url())}`);
      await invokeFromMain(s, 'hide_reminder_windows', {});
      await s.waitForVisibility('hidden', primary);
    }));
}

// Pixels of `png` that are neither the background, nor the text colour, nor a blend of the two:
// the colours of a colour emoji. A missing glyph's box is drawn in the text colour.
function colouredPixels(png, background, text) {
  const distanceToBlend = (p) => {
    const d = text.map((t, i) => t - background[i]);
    const length2 = d.reduce((sum, v) => sum + v * v, 0) || 1;
    const t = Math.min(Math.max(p.reduce((sum, v, i) => sum + (v - background[i]) * d[i], 0) / length2, 0), 1);
    return Math.hypot(...p.map((v, i) => v - (background[i] + t * d[i])));
  };
  let count = 0;
  for (let y = 0; y < png.height; y += 1) for (let x = 0; x < png.width; x += 1) if (distanceToBlend(png.pixel(x, y)) > 15) count += 1;
  return count;
}

// The tips as the English table has them.
function englishTips() {
  const table = fs.readFileSync(path.join(repoRoot, 'web', 'src', 'i18n', 'translations', 'en-US.ts'), 'utf8');
  return [...table.matchAll(/'desktop\.reminder\.tip\d+': '((?:[^'\\]|\\.)*)'/g)].map((m) => m[1].replace(/\\'/g, "'"));
}

test('reminder tips: their emoji are drawn in colour', () =>
  withSession(async (s) => {
    // No countdown: the window stays while every tip is looked at.
    seedReminderConfig(s, { fullScreen: true, gap: '60', general: { isCountDown: false } });
    await s.startApp(['--silent']);
    assert.equal(await invokeFromMain(s, 'call_reminder'), true);
    const page = await reminderPage(s, 0);
    await page.waitForFunction(() => (document.querySelector('[data-testid="reminder-tip"]')?.textContent ?? '').length > 0, { timeout: LIMIT });
    const tips = englishTips();
    assert.ok(tips.length >= 10, 'the tips were not found in the English table');
    // Every tip in the reminder window's own tip line, with its fonts, and beside it its emoji
    // alone in the colour emoji font as the reference; one picture of them all. (Some emoji are
    // grey in that font too: those cannot tell, and enough others must.)
    const places = await page.evaluate((texts) => {
      const line = document.querySelector('[data-testid="reminder-tip"]');
      const lastOf = (text) => [...new Intl.Segmenter('en', { granularity: 'grapheme' }).segment(text)].pop();
      line.replaceChildren();
      const rows = texts.map((text) => {
        const row = document.createElement('div');
        const tip = document.createTextNode(text + ' ');
        const alone = document.createElement('span');
        alone.style.fontFamily = "'Noto Color Emoji'";
        alone.textContent = lastOf(text).segment;
        row.append(tip, alone);
        line.append(row);
        return { tip, alone, text };
      });
      const rect = (node, from, to) => {
        const range = document.createRange();
        range.setStart(node, from);
        range.setEnd(node, to);
        const r = range.getBoundingClientRect();
        return { x: r.x, y: r.y, width: r.width, height: r.height };
      };
      return rows.map(({ tip, alone, text }) => ({
        emoji: lastOf(text).segment,
        shown: rect(tip, lastOf(text).index, text.length),
        alone: rect(alone.firstChild, 0, alone.firstChild.textContent.length),
        text: getComputedStyle(line).color.match(/\d+/g).slice(0, 3).map(Number),
        dpr: window.devicePixelRatio,
      }));
    }, tips);
    const shot = await page.screenshot();
    if (process.env.ZAVO_E2E_SHOTS) fs.writeFileSync(path.join(process.env.ZAVO_E2E_SHOTS, 'reminder-tips.png'), shot);
    const picture = decodePng(Buffer.from(shot));
    const crop = (r, dpr) => {
      const x0 = Math.round(r.x * dpr);
      const y0 = Math.round(r.y * dpr);
      const width = Math.max(1, Math.round(r.width * dpr));
      const height = Math.max(1, Math.round(r.height * dpr));
      return { width, height, pixel: (x, y) => picture.pixel(x0 + x, y0 + y) };
    };
    let telling = 0;
    for (const [i, p] of places.entries()) {
      assert.ok(p.shown.width > 4 && p.shown.height > 4, `the emoji ${p.emoji} takes no room`);
      const shown = crop(p.shown, p.dpr);
      const alone = crop(p.alone, p.dpr);
      const inTip = colouredPixels(shown, shown.pixel(0, 0), p.text);
      const inFont = colouredPixels(alone, alone.pixel(0, 0), p.text);
      if (inFont < 10) continue;
      telling += 1;
      assert.ok(inTip >= inFont / 2, `the emoji ${p.emoji} of tip ${i + 1} is not in colour (${inTip} coloured pixels, ${inFont} in the emoji font)`);
    }
    assert.ok(telling >= tips.length - 3, `only ${telling} emoji could be told apart`);
  }));

test('a hidden reminder window is released a minute later; the next reminder builds it anew', () =>
  withSession(async (s) => {
    seedReminderConfig(s, { fullScreen: true, gap: '60' });
    await s.startApp(['--silent']);
    assert.equal(await invokeFromMain(s, 'call_reminder'), true);
    const first = await reminderPage(s, 0);
    await s.waitForVisibility('visible', first);
    await invokeFromMain(s, 'hide_reminder_windows', { outcome: 'skipped' });
    await s.waitForVisibility('hidden', first);

    const reminderTargets = () => s.browser.targets().filter((t) => t.type() === 'page' && t.url().startsWith('zavo://app/reminder/'));
    await waitUntil(() => reminderTargets().length === 0, 'the hidden reminder window to be released', 150_000);
    assert.ok(s.app.running);
    assert.deepEqual(descendants(s.programPid()), [], 'no process left behind');

    assert.equal(await invokeFromMain(s, 'call_reminder'), true);
    const next = await reminderPage(s, 0);
    await s.waitForVisibility('visible', next);
    assert.match(await invokeFromMain(s, 'get_reminder_session'), /^\d+-\d+$/);
    await invokeFromMain(s, 'hide_reminder_windows', { outcome: 'skipped' });
    await s.waitForVisibility('hidden', next);
    await waitUntil(() => acrossDays(s, 'reminder_history_store.json')?.skipped === 2, 'both reminders counted');
  }));
