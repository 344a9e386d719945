// The settings window on the real binary: the language chosen on the general page reaches the
// other windows and the tray menu, the tray records drinks, and the pages render in both scripts.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { LIMIT, call, dayKey, goToRoute, waitUntil, withSession } from '../harness.mjs';

function dataDir(s) {
  return path.join(s.dirs.data, 'com.zavo.app');
}

// English settings with the timer far away and full-screen reminders on.
function seedConfig(s) {
  fs.mkdirSync(dataDir(s), { recursive: true });
  const config = {
    language: 'en-US',
    alert: { gold: '1500', gap: '120', weekdays: [0, 1, 2, 3, 4, 5, 6], timeStart: '00:00', timeEnd: '00:00', quickAmounts: [50, 100, 200, 300] },
    general: { isFullScreen: true, fullScreenScope: 'all', isSound: false },
  };
  fs.writeFileSync(path.join(dataDir(s), 'config_store.json'), JSON.stringify(config, null, 2));
}

function readJson(s, file) {
  try {
    return JSON.parse(fs.readFileSync(path.join(dataDir(s), file), 'utf8'));
  } catch {
    return undefined; // not written yet
  }
}

const labels = (node) => (node.children ?? []).map((c) => c.label ?? c.type);

// Opens the picker behind `button` and clicks its option `text`, until `chosen` resolves. The
// window manager may hand the focus to a newly shown window a moment late, and a picker closes
// when its window loses the focus, so an attempt that loses its picker is made again (a few times).
async function chooseWithMouse(page, button, text, chosen) {
  for (let attempt = 1; ; attempt += 1) {
    try {
      await page.click(button);
      const option = await page.waitForFunction(
        (want) => [...document.querySelectorAll('[role="option"]')].find((o) => o.textContent === want) ?? null,
        { timeout: LIMIT, polling: 'mutation' },
        text,
      );
      await option.click();
      const done = chosen();
      done.catch(() => {}); // a later attempt may still be the one that ends it
      let timer;
      try {
        await Promise.race([done, new Promise((_, reject) => { timer = setTimeout(() => reject(new Error('not chosen')), LIMIT); })]);
      } finally {
        clearTimeout(timer);
      }
      return;
    } catch (error) {
      if (attempt === 4) throw error;
      await page.keyboard.press('Escape').catch(() => {});
    }
  }
}

function textOf(page, selector) {
  return page.$eval(selector, (e) => e.textContent);
}

function waitForText(page, selector, text) {
  return page.waitForFunction((sel, want) => document.querySelector(sel)?.textContent === want, { timeout: LIMIT, polling: 'mutation' }, selector, text);
}

test('the language chosen on the general page reaches the reminder window and the tray; the tray records a drink', () =>
  withSession(async (s) => {
    seedConfig(s);
    await s.startTrayWatcher();
    const page = await s.startApp([]);
    await s.waitForVisibility('visible');
    const service = await s.trayService();
    await goToRoute(page, '/setting/');
    await waitForText(page, 'main h1', 'General');

    // A second window: the full-screen reminder.
    assert.deepEqual(await call(page, 'call_reminder'), { ok: true, value: true });
    const reminder = await s.pageAt('zavo://app/reminder/?label=reminder_0');
    await reminder.waitForSelector('[data-testid="route-reminder"]', { timeout: LIMIT });
    await waitForText(reminder, 'h1', 'Had a drink?');

    const englishTray = await waitUntil(() => {
      const state = s.readTray(service);
      return labels(state.menu).includes('Preferences') && state;
    }, 'the English tray menu');
    assert.deepEqual(labels(englishTray.menu), ['Preferences', 'separator', 'Take a drink break', 'Add a drink', 'Timer control', 'separator', 'Quit']);

    // Chosen with the mouse in the picker.
    await chooseWithMouse(page, 'button[aria-label="Language"]', '简体中文', () => waitForText(page, 'main h1', '通用'));
    assert.equal(await page.evaluate(() => [document.documentElement.lang, localStorage.getItem('zavo-language')].join(' ')), 'zh-CN zh-CN');
    await waitForText(reminder, 'h1', '喝了么？');
    assert.equal(await reminder.evaluate(() => document.documentElement.lang), 'zh-CN');
    await waitUntil(() => readJson(s, 'config_store.json')?.language === 'zh-CN', 'the language in config_store.json');
    const chineseTray = await waitUntil(() => {
      const state = s.readTray(service);
      return labels(state.menu).includes('偏好设置') && state;
    }, 'the Chinese tray menu');
    assert.deepEqual(labels(chineseTray.menu), ['偏好设置', 'separator', '立即休息', '记录喝水', '计时控制', 'separator', '退出']);
    assert.equal(await textOf(page, 'button[aria-label="语言"]'), '简体中文');

    // "记录喝水" → "+200 ml" through dbusmenu lands in the history file.
    await call(page, 'hide_reminder_windows', { outcome: 'skipped' });
    const drinks = chineseTray.menu.children.find((c) => c.label === '记录喝水');
    assert.deepEqual(labels(drinks), ['+50 ml', '+100 ml', '+200 ml', '+300 ml']);
    s.clickTray(service, drinks.children.find((c) => c.label === '+200 ml').id);
    const today = dayKey();
    const day = await waitUntil(() => readJson(s, 'drink_history_store.json')?.[today]?.total === 200 && readJson(s, 'drink_history_store.json')[today], 'the tray drink on disk');
    assert.equal(day.entries.length, 1);
    assert.equal(day.entries[0].amount, 200);
    assert.match(day.entries[0].requestId, /^manual:[0-9a-f-]{36}$/);
  }));

// The fonts Chromium actually used for the text of the first element matching `selector`.
async function renderedFonts(page, selector) {
  const cdp = await page.target().createCDPSession();
  try {
    await cdp.send('DOM.enable');
    await cdp.send('CSS.enable');
    const { root } = await cdp.send('DOM.getDocument', { depth: -1 });
    const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector });
    const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
    return fonts.map((f) => f.familyName);
  } finally {
    await cdp.detach();
  }
}

test('the general and about pages render in en-US and zh-CN with the shipped and the CJK fonts', () =>
  withSession(async (s) => {
    seedConfig(s);
    const page = await s.startApp([]);
    await s.waitForVisibility('visible');
    // Kept for a look by eye when ZAVO_E2E_SCREENSHOTS names a folder; else they go with the session.
    const shots = process.env.ZAVO_E2E_SCREENSHOTS ?? path.join(s.root, 'screenshots');
    fs.mkdirSync(shots, { recursive: true });
    const titles = {
      'en-US': { '/setting/': 'General', '/setting/about/': 'About' },
      'zh-CN': { '/setting/': '通用', '/setting/about/': '关于' },
    };
    for (const [language, pages] of Object.entries(titles)) {
      if (language !== 'en-US') {
        assert.equal((await call(page, 'plugin:store|set', { path: 'config_store.json', key: 'language', value: language })).ok, true);
      }
      for (const [route, title] of Object.entries(pages)) {
        await goToRoute(page, route);
        await waitForText(page, 'main h1', title);
        await page.evaluate(() => document.fonts.ready);
        const fonts = await renderedFonts(page, 'main h1');
        if (language === 'zh-CN') assert.ok(fonts.some((f) => /^Noto Sans CJK/.test(f)), `${route}: ${fonts}`);
        else assert.ok(fonts.length > 0 && fonts.every((f) => /^Geist\b/.test(f)), `${route}: ${fonts}`);
        const file = path.join(shots, `${route.replaceAll('/', '_').replace(/^_|_$/g, '')}-${language}.png`);
        await page.screenshot({ path: file });
        assert.ok(fs.statSync(file).size > 10_000, `${file} holds a rendered page`);
      }
    }
    // The version row of the about page in the running build.
    assert.equal(await textOf(page, '[data-testid="running-version"]'), (await call(page, 'plugin:app|version')).value);
  }));

test('the first start\'s tour stays on the reminder page; on the about page a check for updates says none are configured', () =>
  withSession(async (s) => {
    seedConfig(s);
    const page = await s.startApp([]);
    await s.waitForVisibility('visible');
    await page.waitForSelector('[data-testid="desktop-onboarding"]', { timeout: LIMIT });

    await goToRoute(page, '/setting/about/');
    await page.waitForFunction(() => document.querySelector('main h1')?.textContent === 'About', { timeout: LIMIT });
    await page.waitForFunction(() => !document.querySelector('[data-testid="desktop-onboarding"]'), { timeout: LIMIT, polling: 'mutation' });
    // A real click at the button's place: a layer over the page would take it.
    const check = await page.waitForFunction(
      () => [...document.querySelectorAll('main button')].find((b) => b.textContent === 'Check for updates' && !b.disabled) ?? null,
      { timeout: LIMIT, polling: 'mutation' },
    );
    await check.asElement().click();
    await page.waitForFunction(() => document.body.innerText.includes('Updates are not configured in this build.'), { timeout: LIMIT, polling: 'mutation' });
    assert.equal(await page.evaluate(() => document.body.innerText.includes('Update check failed')), false);

    // Back on its page the tour goes on where it was.
    await goToRoute(page, '/setting/reminder/');
    await page.waitForFunction(() => document.querySelector('[data-testid="desktop-onboarding"] h2')?.textContent === 'Start with a daily goal', {
      timeout: LIMIT,
      polling: 'mutation',
    });
  }));
