// Every line of the desktop widget can be read whole on the real binary under openbox, in the nine
// languages and in each state of its next-reminder line (counting today, none more today and the
// next tomorrow, the next on a later weekday): a line the card cuts, short or with an ellipsis,
// carries its whole text as its tooltip, which comes up on hover. A weekday inside the sentence is written as the language
// writes it there (Spanish "domingo", not "Domingo"). With ZAVO_E2E_SHOTS set, each state is saved
// there as a PNG.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { faketimeEnv } from '../faketime.mjs';
import { LIMIT, call, englishConfig, shot, startWindowManager, waitUntil, withSession, writeConfig } from '../harness.mjs';

const LANGUAGES = ['en-US', 'de-DE', 'es-ES', 'fr-FR', 'pt-BR', 'ja-JP', 'ko-KR', 'zh-CN', 'zh-TW'];

// Each state by the weekdays that bring it, counted from today (0 today, 1 tomorrow, ...).
const STATES = [
  ['counting', [0, 1, 2, 3, 4, 5, 6]],
  ['tomorrow', [1]],
  ['weekday', [2]],
];

// The lines of the widget the card does not show whole (cut at their own edge or at the card's)
// and that do not carry their whole text as tooltip or name; and every line as shown.
function lineFaults(widget) {
  return widget.evaluate(() => {
    const card = document.querySelector('[data-testid="route-widget"]');
    const edge = card.getBoundingClientRect();
    const lines = [];
    const faults = [];
    for (const el of card.querySelectorAll('*')) {
      if (!(el instanceof HTMLElement)) continue;
      if (![...el.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.data.trim() !== '')) continue;
      const text = el.textContent.replace(/\s+/g, ' ').trim();
      const r = el.getBoundingClientRect();
      lines.push(text);
      const cut = el.scrollWidth > el.clientWidth + 1 || r.left < edge.left - 0.5 || r.right > edge.right + 0.5 || r.top < edge.top - 0.5 || r.bottom > edge.bottom + 0.5;
      if (!cut) continue;
      const whole = [el.title, el.getAttribute('aria-label')].some((t) => t?.replace(/\s+/g, ' ').trim() === text);
      if (!whole) faults.push(text);
    }
    return { lines, faults };
  });
}

test('the widget: every line whole or with its whole text at hand, in nine languages and three states', () =>
  withSession(async (s) => {
    writeConfig(s, englishConfig({ gap: '20', general: { isDesktopWidget: true, isFullScreen: false, isSound: false } }));
    // The program's clock at noon of today, so that no state runs into the next day meanwhile.
    const noon = new Date();
    noon.setHours(12, 0, 0, 0);
    const timeFile = path.join(s.root, 'faketime');
    const shift = Math.round((noon.getTime() - Date.now()) / 1000);
    fs.writeFileSync(timeFile, `${shift >= 0 ? '+' : ''}${shift}\n`);
    await startWindowManager(s);
    const main = await s.startApp(['--silent'], { env: faketimeEnv(timeFile) });
    const widget = await s.pageAt((u) => u.startsWith('zavo://app/widget/'));
    await widget.waitForSelector('[data-testid="widget-next"]', { timeout: LIMIT });
    const lineText = () => widget.$eval('[data-testid="widget-next"]', (e) => e.textContent);
    const set = async (key, value) => assert.equal((await call(main, 'plugin:store|set', { path: 'config_store.json', key, value })).ok, true, key);
    const alert = englishConfig().alert;

    const faults = [];
    const shown = {};
    for (const [state, days] of STATES) {
      // The weekdays counted from the widget's own today.
      const today = await widget.evaluate(() => new Date().getDay());
      const before = await lineText();
      await set('alert', { ...alert, weekdays: days.map((d) => (today + d) % 7) });
      if (state !== 'counting') await waitUntil(async () => (await lineText()) !== before, `the widget's line for ${state}`);
      for (const locale of LANGUAGES) {
        // (the page names its language once its texts are drawn in it)
        await set('language', locale);
        await widget.waitForFunction((want) => document.documentElement.lang === want, { timeout: LIMIT, polling: 'mutation' }, locale);
        await widget.evaluate(() => document.fonts.ready);
        const { lines, faults: cut } = await lineFaults(widget);
        for (const text of cut) faults.push(`${locale}, ${state}: "${text}" is cut and has no tooltip with its whole text`);
        shown[`${locale} ${state}`] = lines;
        if (state === 'weekday') {
          // The weekday as the language writes it inside a sentence.
          const weekday = await widget.evaluate((l, d) => new Intl.DateTimeFormat(l, { weekday: 'long' }).format(new Date(Date.now() + d * 86_400_000)), locale, days[0]);
          const line = await lineText();
          if (!line.includes(weekday)) faults.push(`${locale}, ${state}: "${line}" does not name the weekday "${weekday}"`);
        }
        await shot(widget, `widget-lines-${state}-${locale}`);
      }
      await set('language', 'en-US');
      await widget.waitForFunction(() => document.documentElement.lang === 'en-US', { timeout: LIMIT, polling: 'mutation' });
    }
    assert.deepEqual(faults, []);

    // The three states read apart in every language.
    for (const locale of LANGUAGES) {
      const next = STATES.map(([state]) => shown[`${locale} ${state}`].find((line) => /\d:\d\d/.test(line)));
      assert.equal(new Set(next).size, 3, `${locale}: ${JSON.stringify(next)}`);
    }

    // The whole line on hover, though the widget never takes the focus: in English, a later weekday
    // is cut; with the pointer on it a tooltip comes up, wider than the cut line.
    const { x, y, width } = await widget.$eval('[data-testid="widget-next"]', (e) => {
      const r = e.getBoundingClientRect();
      return { x: Math.round(r.left + 20), y: Math.round(r.top + r.height / 2), width: e.clientWidth };
    });
    assert.ok(await widget.$eval('[data-testid="widget-next"]', (e) => e.scrollWidth > e.clientWidth), 'the English line for a later weekday is cut');
    const [card] = s.run('xdotool', ['search', '--onlyvisible', '--name', '^Zavo Widget$']).stdout.trim().split('\n').filter(Boolean);
    assert.ok(card, 'the widget window on screen');
    // The program's windows that float over the others (override-redirect) on screen, by width.
    const popups = () =>
      [...s.run('xwininfo', ['-root', '-tree']).stdout.matchAll(/^\s+(0x[0-9a-f]+) "[^"]*": \("[^"]*" "Zavo"\)\s+(\d+)x\d+/gm)]
        .filter(([, id]) => /Map State: IsViewable[\s\S]*Override Redirect State: yes/.test(s.run('xwininfo', ['-id', id]).stdout))
        .map(([, , w]) => Number(w));
    assert.deepEqual(popups(), [], 'a popup on screen before the pointer came');
    s.run('xdotool', ['mousemove', '--window', card, String(x), String(y)]);
    s.run('xdotool', ['mousemove_relative', '2', '0']);
    const [tipWidth] = await waitUntil(() => popups().length > 0 && popups(), 'a tooltip over the cut line');
    assert.ok(tipWidth > width, `the tooltip (${tipWidth} px) is wider than the cut line (${width} px)`);
  }));
