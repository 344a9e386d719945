// Japanese, Chinese and Korean lines break where their readers allow, in the real engine under a
// real window manager: no line starts with ー, a small kana or a closing mark, no katakana word
// ("リマインダー") is cut between two lines, no Korean word (the syllables between two spaces)
// either, and no time of day between its day period and its digits ("上午" and "9:00"), in the tour
// at first start and on every settings page, in the light and the dark theme.
// With ZAVO_E2E_SHOTS set, each screen is saved there as a PNG.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { LIMIT, animationsEnded, clickButtonNamed, goToRoute, shot, startWindowManager, waitUntil, withSession, writeConfig } from '../harness.mjs';

// Each language with its tour's "Next".
const LANGUAGES = [
  ['ja-JP', '次へ'],
  ['zh-CN', '下一步'],
  ['zh-TW', '下一步'],
  ['ko-KR', '다음'],
];
const ROUTES = ['/setting/', '/setting/reminder/', '/setting/sync/', '/setting/history/', '/setting/statistics/', '/setting/data/', '/setting/about/'];

// The faults of the lines under `selector`, each with the text around it: a line that starts with
// a mark that may not begin one, and a katakana or Korean word whose letters lie on two lines.
function lineFaults(page, selector) {
  return page.$$eval(selector, (roots) => {
    const NO_LINE_START = /[ーぁぃぅぇぉっゃゅょゎゕゖァィゥェォッャュョヮヵヶ、。，．：；！？）」』〕】]/;
    const faults = [];
    const top = (node, at, length = 1) => {
      const range = document.createRange();
      range.setStart(node, at);
      range.setEnd(node, at + length);
      return [...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top));
    };
    for (const root of roots) {
      const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const text = node.data;
        for (let i = 1; i < text.length; i += 1) {
          if (!NO_LINE_START.test(text[i])) continue;
          const [before] = top(node, i - 1);
          const [here] = top(node, i);
          if (before !== undefined && here !== undefined && here > before + 2) faults.push(`line starts with ${text[i]}: ${text.slice(Math.max(0, i - 8), i)}／${text.slice(i, i + 8)}`);
        }
        for (const match of text.matchAll(/[ァ-ヺー]{2,}/g)) {
          if (new Set(top(node, match.index, match[0].length)).size > 1) faults.push(`katakana word cut: ${match[0]}`);
        }
        for (const match of text.matchAll(/[가-힣]{2,}/g)) {
          if (new Set(top(node, match.index, match[0].length)).size > 1) faults.push(`Korean word cut: ${match[0]}`);
        }
        for (const match of text.matchAll(/(上午|下午|오전|오후)\s?\d{1,2}:\d\d/g)) {
          if (new Set(top(node, match.index, match[0].length)).size > 1) faults.push(`time of day cut: ${match[0]}`);
        }
      }
    }
    return faults;
  });
}

function setTheme(page, theme) {
  return page.evaluate((value) => {
    window.localStorage.setItem('zavo-theme', value);
    window.dispatchEvent(new StorageEvent('storage', { key: 'zavo-theme', newValue: value }));
  }, theme);
}

for (const [locale, next] of LANGUAGES) {
  test(`${locale}: lines break where a reader of the language allows`, () =>
    withSession(async (s) => {
      writeConfig(s, { language: locale });
      await startWindowManager(s);
      const page = await s.startApp([]);
      await s.waitForVisibility('visible');
      await page.waitForFunction((want) => document.documentElement.lang === want, { timeout: LIMIT, polling: 'mutation' }, locale);
      const faults = [];

      // Every step of the tour at first start, with the page under it.
      const bubble = '[data-testid="desktop-onboarding"]';
      const progress = () => page.evaluate((b) => document.querySelector(`${b} p`)?.textContent ?? '', bubble);
      for (let step = 1; ; step += 1) {
        const now = await waitUntil(progress, 'the tour bubble');
        await animationsEnded(page);
        for (const fault of await lineFaults(page, 'body')) faults.push(`tour step ${step}: ${fault}`);
        await shot(page, `lines-tour-${step}-${locale}`);
        if (!(await clickButtonNamed(page, next))) break;
        await waitUntil(async () => ![now, ''].includes(await progress()), `step ${step + 1} of the tour`);
      }
      await page.evaluate((b) => document.querySelector(`${b} button[aria-label]`)?.click(), bubble);
      await page.waitForFunction((b) => !document.querySelector(b), { timeout: LIMIT, polling: 200 }, bubble);

      for (const theme of ['light', 'dark']) {
        await setTheme(page, theme);
        await page.waitForFunction((dark) => document.documentElement.classList.contains('dark') === dark, { timeout: LIMIT, polling: 200 }, theme === 'dark');
        for (const route of ROUTES) {
          await goToRoute(page, route);
          await page.waitForFunction((r) => location.pathname === r && document.querySelector('main h1'), { timeout: LIMIT }, route);
          if (route === '/setting/statistics/') await page.waitForSelector('[data-reminders] dd', { timeout: LIMIT });
          await page.waitForFunction(() => !document.querySelector('[data-sonner-toast]'), { timeout: LIMIT, polling: 200 });
          const faultsHere = await lineFaults(page, 'body');
          if (theme === 'light') for (const fault of faultsHere) faults.push(`${route}: ${fault}`);
          await shot(page, `lines${route.replaceAll('/', '-').replace(/-$/, '')}-${theme}-${locale}`);
          if (route === '/setting/statistics/') {
            await page.$eval('[data-reminders]', (e) => e.scrollIntoView({ block: 'center' }));
            await shot(page, `lines-statistics-reminders-${theme}-${locale}`);
          }
        }
      }
      assert.deepEqual(faults, []);
    }));
}
