// The drop-down lists of the general and reminder settings in the nine languages, on the real
// binary under openbox: each list's chosen value is shown whole inside its box, with its arrow
// inside the box after it ("Todas las pantallas" once pushed the arrow past the box's edge). With
// ZAVO_E2E_SHOTS set, each page is saved there as a PNG.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { LIMIT, animationsEnded, call, englishConfig, goToRoute, shot, startWindowManager, withSession, writeConfig } from '../harness.mjs';

const LANGUAGES = ['en-US', 'de-DE', 'es-ES', 'fr-FR', 'pt-BR', 'ja-JP', 'ko-KR', 'zh-CN', 'zh-TW'];
const ROUTES = ['/setting/', '/setting/reminder/'];

// Each list whose value is cut or whose arrow lies outside its box.
function selectFaults(page) {
  return page.$$eval('[data-slot="select-trigger"]', (triggers) =>
    triggers.flatMap((trigger) => {
      const box = trigger.getBoundingClientRect();
      const arrow = trigger.querySelector(':scope > svg')?.getBoundingClientRect();
      const value = trigger.querySelector('[data-slot="select-value"]');
      const name = trigger.getAttribute('aria-label') ?? '';
      const text = value?.textContent ?? '';
      const faults = [];
      if (arrow && (arrow.left < box.left || arrow.right > box.right - 1)) faults.push(`${name} "${text}": the arrow at ${Math.round(arrow.right)} past the box's edge at ${Math.round(box.right)}`);
      if (value) {
        const v = value.getBoundingClientRect();
        if (value.scrollWidth > value.clientWidth + 1 || v.left < box.left || v.right > (arrow?.left ?? box.right)) faults.push(`${name} "${text}": the value cut or under the arrow`);
      }
      return faults;
    }),
  );
}

test('drop-down lists: the chosen value whole and the arrow inside the box, in nine languages', () =>
  withSession(async (s) => {
    writeConfig(s, englishConfig({ general: { isFullScreen: true, fullScreenScope: 'all' } }));
    await startWindowManager(s);
    const page = await s.startApp([]);
    await s.waitForVisibility('visible');
    // The tour of a first start, closed: it covers the page.
    await page.waitForSelector('[data-testid="desktop-onboarding"]', { timeout: LIMIT });
    await page.click('[data-testid="desktop-onboarding"] button[aria-label]');
    await page.waitForFunction(() => !document.querySelector('[data-testid="desktop-onboarding"]'), { timeout: LIMIT, polling: 'mutation' });
    const faults = [];
    for (const locale of LANGUAGES) {
      assert.equal((await call(page, 'plugin:store|set', { path: 'config_store.json', key: 'language', value: locale })).ok, true);
      await page.waitForFunction((want) => document.documentElement.lang === want, { timeout: LIMIT, polling: 'mutation' }, locale);
      for (const route of ROUTES) {
        await goToRoute(page, route);
        await page.waitForFunction((r) => location.pathname === r && document.querySelector('main h1') && document.querySelector('[data-slot="select-trigger"]'), { timeout: LIMIT, polling: 200 }, route);
        await animationsEnded(page);
        for (const fault of await selectFaults(page)) faults.push(`${locale} ${route}: ${fault}`);
        if (route === '/setting/reminder/') {
          await page.evaluate(() => [...document.querySelectorAll('[data-slot="select-trigger"]')].at(-1).scrollIntoView({ block: 'center' }));
          await shot(page, `selects-reminder-${locale}`);
        }
      }
    }
    assert.deepEqual(faults, []);
  }));
