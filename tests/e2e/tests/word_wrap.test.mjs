// Long words stay whole in each of the nine interface languages under a real window manager: the
// toast of the full-screen switch with its button, the import's notice and the days it left out,
// every settings page and the desktop widget. A German compound ("Systembenachrichtigungen") or a
// short word ("Tage") must not be cut between two letters; a box too narrow for a word grows or lets
// its button go below. A date in a list stays on one line, the sidebar's names and the drink types
// fit their boxes, the reminder outcomes' values share a line and the feedback page's back arrow
// sits on its title's. With ZAVO_E2E_SHOTS set, each screen is saved there as a PNG to be compared
// side by side.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { LIMIT, animationsEnded, clickButtonNamed, dataDir, dayKey, englishConfig, goToRoute, shot, splitPhrases, typeInDialog, waitUntil, withSession, writeConfig } from '../harness.mjs';

// `spaced`: the language separates its words with spaces, so a word split across lines is a fault
// (Chinese and Japanese lines may break between most characters; Korean keeps its spaced words whole).
const LANGUAGES = [
  { locale: 'en-US', spaced: true, choose: 'Choose backup file', dialog: 'Choose a drink history backup', imported: 'Import finished: 3 new days' },
  { locale: 'de-DE', spaced: true, choose: 'Sicherungsdatei wählen', dialog: 'Sicherung der Trinkeinträge auswählen', imported: 'Import abgeschlossen: 3 neue Tage' },
  { locale: 'ja-JP', spaced: false, choose: 'バックアップファイルを選択', dialog: '飲水記録のバックアップを選択', imported: '読み込みが完了しました。3 日分' },
  { locale: 'zh-CN', spaced: false, choose: '选择备份文件', dialog: '选择饮水记录备份', imported: '新增 3 天' },
  { locale: 'es-ES', spaced: true, choose: 'Elegir archivo de copia', dialog: 'Elige una copia de los registros de bebida', imported: 'Importación terminada: 3 días nuevos' },
  { locale: 'pt-BR', spaced: true, choose: 'Escolher arquivo de backup', dialog: 'Escolher um backup dos registros', imported: 'Importação concluída: 3 dias novos' },
  { locale: 'fr-FR', spaced: true, choose: 'Choisir un fichier de sauvegarde', dialog: 'Choisir une sauvegarde de l’historique des boissons', imported: 'Import terminé\u00a0: 3 nouveaux jours' },
  { locale: 'ko-KR', spaced: true, choose: '백업 파일 선택', dialog: '마신 기록 백업 선택', imported: '가져오기 완료: 새 날짜 3일' },
  { locale: 'zh-TW', spaced: false, choose: '選擇備份檔案', dialog: '選擇飲水紀錄備份', imported: '匯入完成：新增 3 天' },
];

const ROUTES = ['/setting/', '/setting/reminder/', '/setting/sync/', '/setting/history/', '/setting/statistics/', '/setting/data/', '/setting/about/'];

// The words under `selector` whose letters lie on more than one line (a word is what lies between
// spaces and hyphens; a line may break after a hyphen).
function brokenWords(page, selector) {
  return page.$$eval(selector, (roots) => {
    const broken = [];
    for (const root of roots) {
      const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        for (const match of node.data.matchAll(/[^\s\-‐]+/g)) {
          const range = document.createRange();
          range.setStart(node, match.index);
          range.setEnd(node, match.index + match[0].length);
          const tops = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)));
          if (tops.size > 1) broken.push(match[0]);
        }
      }
    }
    return broken;
  });
}

// The parts of the element that reach past its edges.
function outside(page, selector) {
  return page.$eval(selector, (box) => {
    const b = box.getBoundingClientRect();
    return [...box.querySelectorAll('*')]
      .filter((e) => {
        const r = e.getBoundingClientRect();
        return r.width > 0 && (r.left < b.left - 1 || r.right > b.right + 1 || r.top < b.top - 1 || r.bottom > b.bottom + 1);
      })
      .map((e) => e.outerHTML.slice(0, 120));
  });
}

// A text box drawn, with its animations ended: its size no longer changes.
async function steady(page, selector, what) {
  await page.waitForSelector(selector, { timeout: LIMIT }).catch(() => assert.fail(`${what}: ${selector} never drawn`));
  await animationsEnded(page);
}

for (const lang of LANGUAGES) {
  test(`${lang.locale}: toasts, notices, pages and the widget keep their words whole`, () =>
    withSession(async (s) => {
      const now = new Date();
      const back = (n) => dayKey(new Date(now.getFullYear(), now.getMonth(), now.getDate() - n));
      const day = (total) => ({ schemaVersion: 1, total, goal: 1500, entries: [{ amount: total, timestamp: new Date().toISOString(), type: 'water' }] });
      const general = { isFullScreen: true, isCountDown: true, fullScreenScope: 'all', isSound: false, isDesktopWidget: true };
      writeConfig(s, { ...englishConfig({ general }), language: lang.locale });
      fs.writeFileSync(path.join(dataDir(s), 'drink_history_store.json'), JSON.stringify({ [back(1)]: day(1600), [back(2)]: day(1500), [back(3)]: day(900) }));
      // A backup of three older days, for the import, and five days in it that cannot be imported
      // (four of a date too old, one whose total is past any day's): the preview names them by
      // their dates, and the reason that names no date below them.
      const refused = ['19981103', '19981117', '19981121', '19981125', back(13)];
      const imported = {
        [back(10)]: day(500),
        [back(11)]: day(700),
        [back(12)]: day(300),
        ...Object.fromEntries(refused.slice(0, 4).map((k) => [k, 10])),
        [back(13)]: 200000001,
      };
      fs.writeFileSync(
        path.join(s.dirs.home, 'older.json'),
        JSON.stringify({ format: 'zavo-drink-backup', version: 1, exportedAt: new Date().toISOString(), drinkHistory: imported }),
      );
      s.launch(['--sm-disable'], {}, 'openbox');
      await waitUntil(() => /window id #/.test(s.run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK']).stdout), 'openbox managing the screen');
      const page = await s.startApp([]);
      await s.waitForVisibility('visible');
      await (await page.waitForSelector('[data-testid="desktop-onboarding"] button[aria-label]', { timeout: LIMIT })).click();
      await page.waitForFunction(() => !document.querySelector('[data-sonner-toast]'), { timeout: LIMIT, polling: 200 });

      // Full-screen reminders off: the toast with its button.
      await goToRoute(page, '/setting/reminder/');
      await (await page.waitForSelector('[aria-labelledby="reminder-full-screen"][aria-checked="true"]', { timeout: LIMIT })).click();
      await page.waitForSelector('[data-sonner-toast] [data-button]', { timeout: LIMIT });
      // The pointer over the toast holds it on screen (it goes by itself after 8 s).
      await page.hover('[data-sonner-toast]');
      await steady(page, '[data-sonner-toast] [data-title]', 'the toast holding still');
      await shot(page, `wrap-toast-${lang.locale}`);
      if (lang.spaced) assert.deepEqual(await brokenWords(page, '[data-sonner-toast]'), [], 'words split in the toast');
      assert.deepEqual(await outside(page, '[data-sonner-toast]'), [], 'the toast holds its text and button');
      await page.mouse.move(0, 0);

      // Every page and the widget at the window's size.
      const widget = await s.pageAt((u) => u.startsWith('zavo://app/widget/'));
      await widget.waitForSelector('[data-testid="route-widget"]', { timeout: LIMIT });
      await shot(widget, `wrap-widget-${lang.locale}`);
      if (lang.spaced) assert.deepEqual(await brokenWords(widget, 'body'), [], 'words split in the widget');
      for (const route of ROUTES) {
        await goToRoute(page, route);
        await page.waitForFunction((r) => location.pathname === r && document.querySelector('main h1'), { timeout: LIMIT }, route);
        if (route === '/setting/statistics/') await page.waitForSelector('[data-summary] [data-value]', { timeout: LIMIT });
        await page.waitForFunction(() => !document.querySelector('[data-sonner-toast]'), { timeout: LIMIT, polling: 200 });
        await shot(page, `wrap-page${route.replaceAll('/', '-').replace(/-$/, '')}-${lang.locale}`);
        if (lang.spaced) assert.deepEqual(await brokenWords(page, 'body'), [], `words split on ${route}`);
      }

      // The import's notice below the page.
      await goToRoute(page, '/setting/data/');
      await page.waitForSelector('[data-page="data"]', { timeout: LIMIT });
      await waitUntil(() => clickButtonNamed(page, lang.choose), 'the choose button');
      await typeInDialog(s, lang.dialog, { text: 'older.json' });
      const importButton = await page.waitForSelector('[data-import-preview] button:not([disabled])', { timeout: LIMIT });
      // Each refused day's date stays on one line ("Nov 3, 1998", never "Nov" above "3, 1998").
      const dates = await page.$eval('[data-preview="refused"]', (e) => {
        const format = new Intl.DateTimeFormat(document.documentElement.lang, { dateStyle: 'medium', timeZone: 'UTC' });
        return e.dataset.refusedDays.split(' ').map((k) => format.format(Date.UTC(Number(k.slice(0, 4)), Number(k.slice(4, 6)) - 1, Number(k.slice(6, 8)), 12)));
      });
      const shown = (await page.$eval('[data-preview="refused"]', (e) => e.textContent)).replace(/\s/g, ' ');
      assert.deepEqual(
        dates.filter((d) => !shown.includes(d)),
        [],
        `the refused days named in "${shown}"`,
      );
      await shot(page, `wrap-import-preview-${lang.locale}`);
      // The layout checks below are gathered and told together at the end.
      const faults = [];
      for (const date of await splitPhrases(page, '[data-preview="refused"]', dates)) faults.push(`date split in the import preview: ${date}`);
      await importButton.click();
      const notice = await page.waitForFunction(
        (want) => [...document.querySelectorAll('[role="status"]')].find((e) => e.textContent.includes(want)) ?? null,
        { timeout: LIMIT, polling: 'mutation' },
        lang.imported,
      );
      await notice.evaluate((e) => e.setAttribute('data-notice', ''));
      // Below it, the days the import left out, as the preview named them, and why.
      const result = await page.$eval('[data-import-result="refused"]', (e) => ({
        days: e.dataset.refusedDays,
        text: e.textContent.replace(/\s/g, ' '),
        reasons: e.querySelectorAll('[data-refused-reason]').length,
      }));
      assert.deepEqual(result, { days: refused.join(' '), text: shown, reasons: 1 });
      await page.$eval('[data-import-result="refused"]', (e) => e.scrollIntoView({ block: 'end' }));
      await shot(page, `wrap-import-${lang.locale}`);
      if (lang.spaced) assert.deepEqual(await brokenWords(page, '[data-notice], [data-import-result]'), [], 'words split in the notice');
      for (const date of await splitPhrases(page, '[data-import-result="refused"]', dates)) faults.push(`date split in the import's result: ${date}`);

      // The sidebar: every page's name on one line beside its icon.
      const sidebar = await page.$$eval('nav ul a > span:first-of-type', (spans) =>
        spans.filter((e) => Math.round(e.getBoundingClientRect().height / parseFloat(getComputedStyle(e).lineHeight)) > 1).map((e) => e.textContent),
      );
      for (const name of sidebar) faults.push(`sidebar name on two lines: ${name}`);

      // The statistics' reminder outcomes: the values stand on one line whatever their labels take.
      await goToRoute(page, '/setting/statistics/');
      await page.waitForSelector('[data-reminders] dd', { timeout: LIMIT });
      const valueTops = await page.$$eval('[data-reminders] dd', (dds) => dds.map((e) => Math.round(e.getBoundingClientRect().top)));
      if (new Set(valueTops).size !== 1) faults.push(`reminder outcomes' values at ${valueTops}`);
      await page.$eval('[data-reminders]', (e) => e.scrollIntoView({ block: 'center' }));
      await shot(page, `wrap-statistics-reminders-${lang.locale}`);

      // The drink types: each name inside its tile.
      await goToRoute(page, '/setting/history/');
      await (await page.waitForSelector('[data-page="history"] button[aria-haspopup]', { timeout: LIMIT })).click();
      await page.waitForSelector('[data-drink-type-picker] button', { timeout: LIMIT });
      await steady(page, '[data-drink-type-popover]', 'the type picker holding still');
      const tiles = await page.$$eval('[data-drink-type-picker] button', (buttons) =>
        buttons
          .filter((b) => {
            const tile = b.getBoundingClientRect();
            const name = b.querySelector('span').getBoundingClientRect();
            return name.left < tile.left || name.right > tile.right || b.scrollWidth > b.clientWidth;
          })
          .map((b) => b.textContent),
      );
      await shot(page, `wrap-drink-types-${lang.locale}`);
      for (const name of tiles) faults.push(`drink type out of its tile: ${name}`);
      await page.keyboard.press('Escape');

      // The feedback page: the back arrow on its title's line.
      await goToRoute(page, '/setting/feedback/');
      const feedbackTitle = await page.waitForSelector('main h1', { timeout: LIMIT });
      const [arrow, title] = await feedbackTitle.evaluate((h1) =>
        [h1.previousElementSibling, h1].map((e) => {
          const r = e.getBoundingClientRect();
          return (r.top + r.bottom) / 2;
        }),
      );
      if (Math.abs(arrow - title) > 2) faults.push(`feedback back arrow's middle at ${arrow}, its title's at ${title}`);
      await shot(page, `wrap-feedback-${lang.locale}`);
      assert.deepEqual(faults, []);
    }));
}
