// Windows and pages as a user sees them under a real window manager (openbox) on the real binary.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { closeHelper, LIMIT, startWindowManager, waitUntil, withSession } from '../harness.mjs';

function seedConfig(s, extra = {}) {
  const dir = path.join(s.dirs.data, 'com.zavo.app');
  fs.mkdirSync(dir, { recursive: true });
  const config = { language: 'en-US', alert: { gold: '1500', gap: '120', quickAmounts: [100, 200, 300] }, ...extra };
  fs.writeFileSync(path.join(dir, 'config_store.json'), JSON.stringify(config, null, 2));
  return dir;
}

function windowId(s, title) {
  const found = s.run('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`]);
  return found.stdout.trim().split('\n').filter(Boolean)[0] ?? null;
}

// The frame the window manager put around the window: [left, right, top, bottom], or null
// while the window manager has not framed it yet.
function frameExtents(s, id) {
  const out = s.run('xprop', ['-id', id, '_NET_FRAME_EXTENTS']).stdout;
  const m = /=\s*(\d+), (\d+), (\d+), (\d+)/.exec(out);
  return m ? m.slice(1).map(Number) : null;
}

test('under a window manager the desktop widget has no frame and no taskbar entry; the main window keeps its frame and its entry', () =>
  withSession(async (s) => {
    seedConfig(s, { general: { isDesktopWidget: true } });
    await startWindowManager(s);
    await s.startApp([]);
    await s.waitForVisibility('visible');

    const main = await waitUntil(() => windowId(s, 'Zavo Zur'), 'the main window on screen');
    const mainFrame = await waitUntil(() => frameExtents(s, main), 'the main window framed');
    assert.ok(mainFrame[2] > 0, `the main window has a title bar: ${mainFrame}`);
    assert.doesNotMatch(s.run('xprop', ['-id', main, '_NET_WM_STATE']).stdout, /_NET_WM_STATE_SKIP_TASKBAR/);

    const widget = await waitUntil(() => windowId(s, 'Zavo Widget'), 'the widget on screen');
    const frame = await waitUntil(() => frameExtents(s, widget), 'the widget managed');
    assert.deepEqual(frame, [0, 0, 0, 0]);
    assert.match(s.run('xprop', ['-id', widget, '_NET_WM_STATE']).stdout, /_NET_WM_STATE_SKIP_TASKBAR/);

    // No compositor runs here: the window is opaque, so the card is square (no white corners).
    assert.equal(await widgetCorners(s), '0px');
    await widgetOnScreen(s, widget, (p) => near(p.corner, p.edge) && !near(p.edge, p.desktop), "the widget's corner in the card's colour");
  }));

// The colour the screen shows at (x, y), as [r, g, b].
function screenPixel(s, x, y) {
  const r = s.run(closeHelper, ['--pixel', String(x), String(y)]);
  assert.equal(r.status, 0, r.stderr);
  const hex = r.stdout.trim().slice(1);
  return [0, 2, 4].map((i) => Number.parseInt(hex.slice(i, i + 2), 16));
}

const near = (a, b) => a.every((v, i) => Math.abs(v - b[i]) <= 8);

// What the screen shows at the widget's top left corner, on the card's top edge past the
// rounding, and on the desktop just left of the widget.
function widgetPixels(s, id) {
  const shell = s.run('xdotool', ['getwindowgeometry', '--shell', id]).stdout;
  const at = Object.fromEntries([...shell.matchAll(/^(\w+)=(\d+)$/gm)].map(([, k, v]) => [k, Number(v)]));
  assert.ok(at.X > 0, `the widget leaves the desktop visible on its left: ${shell}`);
  return { corner: screenPixel(s, at.X, at.Y), edge: screenPixel(s, at.X + 40, at.Y), desktop: screenPixel(s, at.X - 1, at.Y) };
}

// Waits until the widget's pixels on screen pass `test`; fails with the last ones seen.
async function widgetOnScreen(s, id, test, what) {
  let seen = null;
  try {
    await waitUntil(() => test((seen = widgetPixels(s, id))), what);
  } catch {
    assert.fail(`${what}: on screen the corner is ${seen.corner}, the card's edge ${seen.edge}, the desktop ${seen.desktop}`);
  }
}

// The widget card's corner radius as drawn.
async function widgetCorners(s) {
  const page = await s.pageAt((u) => u.startsWith('zavo://app/widget/'));
  const card = await page.waitForSelector('[data-testid="route-widget"]', { timeout: LIMIT });
  return card.evaluate((el) => getComputedStyle(el).borderTopLeftRadius);
}

test('with a compositor the widget is see-through at its rounded corners', () =>
  withSession(async (s) => {
    seedConfig(s, { general: { isDesktopWidget: true } });
    await startWindowManager(s);
    s.launch([], {}, 'xcompmgr');
    // xcompmgr names the window that holds the compositing selection after itself.
    await waitUntil(() => s.run('xdotool', ['search', '--name', '^xcompmgr$']).stdout.trim() !== '', 'xcompmgr holding the screen');
    await s.startApp([]);
    const widget = await waitUntil(() => windowId(s, 'Zavo Widget'), 'the widget on screen');
    // On screen, as the user sees it (before anything attaches to the page): the corner shows the
    // desktop behind it, the card its own colour.
    await widgetOnScreen(s, widget, (p) => near(p.corner, p.desktop) && !near(p.edge, p.desktop), "the desktop through the widget's corner");
    assert.equal(await widgetCorners(s), '16px');
    assert.match(s.run('xwininfo', ['-id', widget]).stdout, /Depth: 32/, 'a window with an alpha channel');
  }));

test('the drink-type picker stays inside the 760 x 540 window and the wheel scrolls it', () =>
  withSession(async (s) => {
    seedConfig(s);
    // Shown, so that the wheel reaches the page; the first start's tour is skipped.
    const page = await s.startApp([]);
    await s.waitForVisibility('visible');
    const skip = await page.waitForSelector('button[aria-label="Skip the tour"]', { timeout: LIMIT });
    await skip.evaluate((b) => b.click());
    await page.evaluate(() => {
      window.history.pushState(null, '', '/setting/history/');
      window.dispatchEvent(new PopStateEvent('popstate'));
    });
    const trigger = await page.waitForSelector('button[aria-label^="Drink type"]', { timeout: LIMIT });
    await trigger.evaluate((b) => {
      b.scrollIntoView({ block: 'start' });
      b.click();
    });
    const picker = await page.waitForSelector('[data-drink-type-popover]', { timeout: LIMIT });
    const box = await waitUntil(
      () => picker.evaluate((e) => {
        const r = e.getBoundingClientRect();
        // Positioned once the popup measured itself; until then it sits at the corner.
        return r.height > 0 && r.top > 0 ? { top: r.top, bottom: r.bottom, scrollable: e.scrollHeight - e.clientHeight, height: innerHeight } : null;
      }),
      'the placed picker',
    );
    assert.ok(box.top >= 0 && box.bottom <= box.height, JSON.stringify(box));
    assert.ok(box.scrollable > 0, `the picker is taller than the room it has: ${JSON.stringify(box)}`);
    const water = await page.$('[data-drink-type-popover] button[aria-pressed="true"]');
    const other = await page.$$eval('[data-drink-type-popover] button', (bs) => bs.at(-1).textContent);
    await page.mouse.move(...(await water.evaluate((e) => { const r = e.getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2]; })));
    await page.mouse.wheel({ deltaY: 400 });
    await page.waitForFunction(() => document.querySelector('[data-drink-type-popover]').scrollTop > 0, { timeout: LIMIT, polling: 100 });
    // The last tile is now reachable and chosen with the mouse.
    const last = (await page.$$('[data-drink-type-popover] button')).at(-1);
    await last.evaluate((e) => e.scrollIntoView({ block: 'nearest' }));
    await last.evaluate((e) => e.click());
    await page.waitForFunction((want) => document.querySelector('button[aria-label^="Drink type"]')?.textContent.includes(want), { timeout: LIMIT }, other);
  }));

// Whether `inner` lies inside `outer` (both DOMRect-like), to the pixel.
const inside = (inner, outer) =>
  inner.left >= outer.left - 0.5 && inner.right <= outer.right + 0.5 && inner.top >= outer.top - 0.5 && inner.bottom <= outer.bottom + 0.5;

test('long names fit their boxes: the German tour buttons, the Japanese sidebar', async () => {
  await withSession(async (s) => {
    seedConfig(s, { language: 'de-DE' });
    const page = await s.startApp([]);
    await s.waitForVisibility('visible');
    await page.waitForSelector('[data-testid="desktop-onboarding"]', { timeout: LIMIT });
    for (let step = 1; step < 4; step += 1) {
      const next = await page.waitForFunction(
        () => [...document.querySelectorAll('[data-testid="desktop-onboarding"] button')].find((b) => b.textContent.trim() === 'Weiter') ?? null,
        { timeout: LIMIT, polling: 'mutation' },
      );
      await next.evaluate((b) => b.click());
    }
    const fit = await page.waitForFunction(
      () => {
        const button = [...document.querySelectorAll('[data-testid="desktop-onboarding"] button')].find((b) => b.textContent.trim() === 'Einrichtung abschließen');
        if (!button) return null;
        const bubble = button.closest('.bg-popover');
        return { button: button.getBoundingClientRect().toJSON(), bubble: bubble.getBoundingClientRect().toJSON() };
      },
      { timeout: LIMIT, polling: 'mutation' },
    );
    const { button, bubble } = await fit.jsonValue();
    assert.ok(inside(button, bubble), `the finish button ${JSON.stringify(button)} inside the tour's box ${JSON.stringify(bubble)}`);
  });

  await withSession(async (s) => {
    seedConfig(s, { language: 'ja-JP' });
    const page = await s.startApp(['--silent']);
    await page.waitForFunction(() => document.querySelector('nav a[href="/setting/about/"] span')?.textContent === 'このアプリについて', { timeout: LIMIT });
    const about = await page.$('nav a[href="/setting/about/"] span');
    const clipped = await about.evaluate((e) => e.scrollWidth > e.clientWidth + 0.5 || e.getBoundingClientRect().right > e.closest('a').getBoundingClientRect().right + 0.5);
    assert.equal(clipped, false, 'the about item shows its whole name');
  });
});
