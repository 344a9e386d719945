// The settings window in each of the nine interface languages under a real window manager: the
// tour's first step keeps the default goal's amount with its unit on one line, its time step sits
// beside the row it explains, names the row as the row does and the hours as the fields show them,
// and an entry of the history keeps its line while its undo is confirmed, the button that keeps the
// drink read apart from the undo; a confirmed undo leaves the open days open and the list where it
// was. With ZAVO_E2E_SHOTS set, each screen is saved there as a PNG to be compared side by side.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { LIMIT, animationsEnded, clickButtonNamed, dayKey, goToRoute, shot, splitPhrases, waitUntil, withSession, writeConfig } from '../harness.mjs';

const LANGUAGES = [
  { locale: 'en-US', next: 'Next', skip: 'Skip the tour', undo: 'Undo', hours: '9:00 AM to 6:00 PM' },
  { locale: 'de-DE', next: 'Weiter', skip: 'Einführung überspringen', undo: 'Rückgängig', hours: '09:00 bis 18:00' },
  { locale: 'ja-JP', next: '次へ', skip: 'ガイドをスキップ', undo: '取り消す', hours: '9:00〜18:00' },
  { locale: 'zh-CN', next: '下一步', skip: '跳过引导', undo: '撤销', hours: '09:00 至 18:00' },
  { locale: 'fr-FR', next: 'Suivant', skip: 'Passer la visite', undo: 'Retirer', hours: '09:00 à 18:00' },
  { locale: 'ko-KR', next: '다음', skip: '안내 건너뛰기', undo: '되돌리기', hours: '오전 9:00부터 오후 6:00까지' },
  { locale: 'es-ES', next: 'Siguiente', skip: 'Saltar la guía', undo: 'Deshacer', hours: 'de 9:00 a 18:00' },
  { locale: 'pt-BR', next: 'Próximo', skip: 'Pular o tour', undo: 'Desfazer', hours: 'das 09:00 às 18:00' },
  { locale: 'zh-TW', next: '下一步', skip: '略過導覽', undo: '移除', hours: '上午9:00 至 下午6:00' },
];

// The rectangles of the bubble and of the row it points at, once their animations have ended.
async function tourRects(page) {
  return waitUntil(async () => {
    await animationsEnded(page);
    const now = await page.evaluate(() => {
      const bubble = document.querySelector('[data-testid="desktop-onboarding"] h2')?.closest('.fixed');
      const row = document.querySelector('[data-desktop-onboarding="time"]');
      if (!bubble || !row) return null;
      const [b, r] = [bubble.getBoundingClientRect(), row.getBoundingClientRect()];
      return { bubble: [b.top, b.bottom], row: [r.top, r.bottom] };
    });
    return now;
  }, 'the tour bubble and its row drawn, their animations ended');
}

for (const lang of LANGUAGES) {
  test(`${lang.locale}: the tour's time step leaves its row free; an entry keeps its line while its undo is confirmed`, () =>
    withSession(async (s) => {
      writeConfig(s, { language: lang.locale });
      const today = dayKey();
      const at = new Date().toISOString();
      // Today's drink, and twenty earlier days of three drinks each: a month's list taller than the window.
      const earlier = {};
      for (let n = 1; n <= 20; n += 1) {
        const date = new Date();
        date.setDate(date.getDate() - n);
        date.setHours(9, 0, 0, 0);
        const entries = [0, 1, 2].map((i) => ({ amount: 200, timestamp: new Date(date.getTime() + i * 3_600_000).toISOString(), type: 'water', requestId: `manual:e2e-${n}-${i}` }));
        earlier[dayKey(date)] = { schemaVersion: 1, total: 600, goal: 1500, entries };
      }
      fs.writeFileSync(
        path.join(s.dirs.data, 'com.zavo.app', 'drink_history_store.json'),
        JSON.stringify({
          [today]: { schemaVersion: 1, total: 400, goal: 1500, entries: [{ amount: 400, timestamp: at, type: 'yogurt', requestId: 'manual:e2e-1' }] },
          ...earlier,
        }),
      );
      s.launch(['--sm-disable'], {}, 'openbox');
      await waitUntil(() => /window id #/.test(s.run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK']).stdout), 'openbox managing the screen');
      const page = await s.startApp([]);
      await s.waitForVisibility('visible');

      // The first step names the default goal: the amount stays with its unit on one line.
      await page.waitForSelector('[data-testid="desktop-onboarding"]', { timeout: LIMIT });
      const goalBody = '[data-testid="desktop-onboarding"] h2 + p';
      await page.waitForSelector(goalBody, { timeout: LIMIT });
      await animationsEnded(page);
      const amounts = await page.$eval(goalBody, (p) => p.textContent.replace(/\s/g, ' ').match(/\d[\d.,]* ?ml/g) ?? []);
      assert.equal(amounts.length, 1, `the default goal in "${await page.$eval(goalBody, (p) => p.textContent)}"`);
      assert.deepEqual(await splitPhrases(page, goalBody, amounts), [], 'the amount split from its unit');
      await shot(page, `tour-goal-${lang.locale}`);

      // Step 4 of the tour.
      const progress = () => page.evaluate(() => document.querySelector('[data-testid="desktop-onboarding"] p')?.textContent ?? '');
      for (let step = 2; step <= 4; step += 1) {
        const before = await waitUntil(progress, 'the tour bubble');
        await waitUntil(() => clickButtonNamed(page, lang.next), `the tour's next button (${step})`);
        await waitUntil(async () => ![before, ''].includes(await progress()), `step ${step} of the tour`);
      }
      const body = await page.waitForFunction(
        () => document.querySelector('[data-testid="desktop-onboarding"] h2')?.nextElementSibling?.textContent ?? null,
        { timeout: LIMIT, polling: 'mutation' },
      );
      assert.ok((await body.jsonValue()).includes(lang.hours), await body.jsonValue());
      const [heading, rowLabel] = await page.evaluate(() => [
        document.querySelector('[data-testid="desktop-onboarding"] h2')?.textContent ?? '',
        document.querySelector('[data-desktop-onboarding="time"] .font-medium')?.textContent ?? '',
      ]);
      assert.ok(rowLabel !== '' && heading.toLowerCase().includes(rowLabel.toLowerCase()), `the tour's step "${heading}" names the row "${rowLabel}"`);
      const { bubble, row } = await tourRects(page);
      assert.ok(bubble[1] <= row[0] || bubble[0] >= row[1], `the bubble ${bubble} covers the row ${row}`);
      await shot(page, `tour-time-${lang.locale}`);
      await waitUntil(() => clickButtonNamed(page, lang.skip), 'the skip button');

      // The history's entry of today, its undo asked for.
      await goToRoute(page, '/setting/history/');
      const day = await page.waitForSelector(`[data-day="${today}"]`, { timeout: LIMIT });
      await day.evaluate((d) => (d.open = true));
      await waitUntil(() => clickButtonNamed(page, lang.undo), 'the undo button');
      await page.waitForSelector('[data-entry] button.bg-destructive, [data-entry] button[class*="destructive"]', { timeout: LIMIT });
      const lines = await page.$eval('[data-entry] > span:first-child', (el) => {
        const height = parseFloat(getComputedStyle(el).lineHeight);
        return Math.round(el.getBoundingClientRect().height / height);
      });
      assert.equal(lines, 1, 'the entry is one line');
      // The question's two buttons: the undo, and the way out that keeps the drink, read apart.
      const [question, confirm, keep] = await page.$eval('[data-entry] button[class*="destructive"]', (b) =>
        [b.previousElementSibling, b, b.nextElementSibling].map((e) => e?.textContent ?? ''),
      );
      assert.ok(keep !== confirm && !question.includes(keep), `"${question}" [${confirm}] [${keep}]`);
      await shot(page, `history-undo-${lang.locale}`);

      await page.$eval('[data-entry] button.bg-destructive, [data-entry] button[class*="destructive"]', (b) => b.nextElementSibling.click());

      // Confirming an undo leaves the open days open and the list where it was.
      await (await page.waitForSelector('[data-page="history"] button[aria-pressed="false"]', { timeout: LIMIT })).click();
      await page.waitForFunction((n) => document.querySelectorAll('[data-day]').length === n, { timeout: LIMIT, polling: 100 }, 21);
      await page.$$eval('[data-day]', (days) => days.forEach((d) => (d.open = true)));
      // The list is newest first: the third of the earlier days, with more days below it.
      const middle = Object.keys(earlier).sort().reverse()[2];
      await page.$eval(`[data-day="${middle}"]`, (d) => d.scrollIntoView({ block: 'start' }));
      const place = () => page.$eval(`[data-day="${middle}"] summary`, (e) => Math.round(e.getBoundingClientRect().top));
      const before = await place();
      const undoIn = (key) =>
        page.$eval(`[data-day="${key}"] [data-entry] button`, (b) => {
          b.click();
          return true;
        });
      await waitUntil(() => undoIn(middle), 'the undo button of an earlier day');
      await page.waitForSelector(`[data-day="${middle}"] [data-entry] button[class*="destructive"]`, { timeout: LIMIT });
      await page.$eval(`[data-day="${middle}"] [data-entry] button[class*="destructive"]`, (b) => b.click());
      await page.waitForFunction((key) => document.querySelectorAll(`[data-day="${key}"] [data-entry]`).length === 2, { timeout: LIMIT, polling: 100 }, middle);
      await page.waitForSelector('[data-testid="undo-status"]', { timeout: LIMIT });
      const closed = await page.$$eval('[data-day]', (days) => days.filter((d) => !d.open).map((d) => d.dataset.day));
      assert.deepEqual(closed, [], 'days folded by the undo');
      assert.equal(await place(), before, 'the list moved');
      await shot(page, `history-undone-${lang.locale}`);

      await goToRoute(page, '/setting/sync/');
      await page.waitForSelector('[data-sync-card]', { timeout: LIMIT });
      await shot(page, `sync-${lang.locale}`);
      for (const [route, name] of [['/setting/', 'general'], ['/setting/about/', 'about'], ['/setting/statistics/', 'statistics']]) {
        await goToRoute(page, route);
        await page.waitForFunction((r) => location.pathname === r && document.querySelector('main h1'), { timeout: LIMIT }, route);
        await shot(page, `${name}-${lang.locale}`);
      }
    }));
}
