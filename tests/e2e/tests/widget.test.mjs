// The desktop widget and the tray progress ring on the real binary.
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { LIMIT, call, dayKey, goToRoute, startWindowManager, waitUntil, withSession } from '../harness.mjs';

const SCREEN = { width: 1280, height: 800 }; // the harness's Xvfb screen, scale 1

function seedConfig(s, extra = {}) {
  const dir = path.join(s.dirs.data, 'com.zavo.app');
  fs.mkdirSync(dir, { recursive: true });
  const config = { language: 'en-US', alert: { gold: '1500', gap: '20', quickAmounts: [100, 200, 300] }, ...extra };
  fs.writeFileSync(path.join(dir, 'config_store.json'), JSON.stringify(config, null, 2));
  return dir;
}

function readJson(file) {
  try {
    return JSON.parse(fs.readFileSync(file, 'utf8'));
  } catch {
    return undefined; // missing, or between a write and its rename
  }
}

// The widget window's top-left corner as the X server has it, or null while it is not mapped.
function widgetGeometry(s) {
  const found = s.run('xdotool', ['search', '--onlyvisible', '--name', '^Zavo Widget$']);
  const id = found.stdout.trim().split('\n').filter(Boolean)[0];
  if (!id) return null;
  const shell = s.run('xdotool', ['getwindowgeometry', '--shell', id]).stdout;
  const value = (key) => Number(new RegExp(`^${key}=(-?\\d+)$`, 'm').exec(shell)?.[1]);
  return { id, x: value('X'), y: value('Y'), width: value('WIDTH'), height: value('HEIGHT') };
}

// The first start shows the settings tour over the page; it is skipped so that clicks reach it.
async function skipTour(page) {
  await page.waitForSelector('[data-desktop-onboarding="gap"]', { timeout: LIMIT });
  await (await page.waitForSelector('button[aria-label="Skip the tour"]', { timeout: LIMIT })).click();
  await page.waitForFunction(() => !document.querySelector('button[aria-label="Skip the tour"]'), { timeout: LIMIT });
  // Its closing toast sits over the lower switches until it goes by itself.
  await page.waitForFunction(() => !document.querySelector('[data-sonner-toast]'), { timeout: LIMIT, polling: 200 });
}

async function widgetPage(s) {
  const page = await s.pageAt((u) => u.startsWith('zavo://app/widget/'));
  await page.waitForSelector('[data-testid="route-widget"]', { timeout: LIMIT });
  return page;
}

test('desktop widget: on from the general page, moved and remembered, drinks recorded, hidden while locked', () =>
  withSession(async (s) => {
    const dir = seedConfig(s);
    const store = path.join(dir, 'desktop_widget_store.json');
    const history = path.join(dir, 'drink_history_store.json');
    await s.startFakeLogind();
    const page = await s.startApp([], { env: s.logindEnv() });
    assert.equal(widgetGeometry(s), null, 'no widget before the switch');
    await skipTour(page);

    await goToRoute(page, '/setting/');
    const toggle = await page.waitForSelector('[aria-labelledby="general-widget"][aria-checked="false"]:not([disabled])', { timeout: LIMIT });
    await toggle.click();
    await page.waitForSelector('[aria-labelledby="general-widget"][aria-checked="true"]', { timeout: LIMIT });
    let widget = await widgetPage(s);
    await s.waitForVisibility('visible', widget);
    const shown = await waitUntil(() => widgetGeometry(s), 'the widget window on screen');
    assert.deepEqual(
      { x: shown.x, y: shown.y, width: shown.width, height: shown.height },
      { x: SCREEN.width - 364, y: SCREEN.height - 180, width: 340, height: 132 },
    );
    assert.equal(readJson(path.join(dir, 'config_store.json')).general.isDesktopWidget, true);

    // Moved by the window system: the monitor writes the new place within its 2-second cycle.
    assert.equal(s.run('xdotool', ['windowmove', shown.id, '120', '140']).status, 0);
    await waitUntil(() => {
      const p = readJson(store)?.position;
      return p?.x === 120 && p?.y === 140;
    }, 'the moved position in desktop_widget_store.json');

    // A drink from the widget's button.
    await (await widget.waitForSelector('[data-testid="widget-drink-200"]', { timeout: LIMIT })).click();
    const day = await waitUntil(() => readJson(history)?.[dayKey()], "today's drink in drink_history_store.json");
    assert.equal(day.total, 200);
    assert.equal(day.entries.length, 1);
    await widget.waitForFunction(() => document.querySelector('[data-testid="widget-total"]')?.textContent === '200 ml', {
      timeout: LIMIT,
    });

    // The session locks: the widget goes and comes back after the unlock (how soon it goes is
    // bench/host_page_follow.mjs's figure).
    const hidden = s.waitForVisibility('hidden', widget);
    await s.setSessionLocked(true);
    const lockedAt = Date.now();
    await hidden;
    console.log(`# the widget hidden ${Date.now() - lockedAt} ms after the lock`);
    assert.equal(widgetGeometry(s), null);
    await s.setSessionLocked(false);
    await s.waitForVisibility('visible', widget);
    assert.ok(widgetGeometry(s));

    // A restart puts it back where it was moved to.
    assert.deepEqual(await s.app.stop(), { code: 0, signal: null });
    await s.startApp([], { env: s.logindEnv() });
    widget = await widgetPage(s);
    const again = await waitUntil(() => widgetGeometry(s), 'the widget after the restart');
    assert.deepEqual({ x: again.x, y: again.y }, { x: 120, y: 140 });
  }));

// The tray item's icon images: [{width, height, argb: number[]}].
function iconPixmaps(s, service) {
  const r = s.run('gdbus', [
    'call', '--session', '--dest', service, '--object-path', '/StatusNotifierItem',
    '--method', 'org.freedesktop.DBus.Properties.Get', 'org.kde.StatusNotifierItem', 'IconPixmap',
  ]);
  if (r.status !== 0) throw new Error(`reading IconPixmap failed: ${r.stderr}`);
  const out = [];
  for (const m of r.stdout.matchAll(/\((\d+), (\d+), (?:@ay )?\[([^\]]*)\]\)/g)) {
    const argb = m[3].split(',').map((b) => Number.parseInt(b.replace('byte', '').trim(), 16)).filter((b) => !Number.isNaN(b));
    out.push({ width: Number(m[1]), height: Number(m[2]), argb });
  }
  return out;
}

const luminance = ([r, g, b]) => {
  const f = (c) => {
    const v = c / 255;
    return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
};
const contrast = (a, b) => {
  const [lo, hi] = [luminance(a), luminance(b)].sort((x, y) => x - y);
  return (hi + 0.05) / (lo + 0.05);
};

// Share of the ring's band (radius 11 to 15 around the centre) drawn opaque, and how much of
// that lies on the right half; the opaque pixels' colours.
function ringCoverage({ width, argb }) {
  let band = 0;
  let drawn = 0;
  let right = 0;
  const colours = [];
  for (let i = 0; i < argb.length / 4; i += 1) {
    const x = (i % width) + 0.5;
    const y = Math.floor(i / width) + 0.5;
    const r = Math.hypot(x - 18, y - 18);
    if (r < 11.5 || r > 14.5) continue;
    band += 1;
    if (argb[i * 4] < 230) continue;
    drawn += 1;
    if (x > 18) right += 1;
    colours.push(argb.slice(i * 4 + 1, i * 4 + 4));
  }
  return { share: drawn / band, right: drawn === 0 ? 0 : right / drawn, colours };
}

// The program started with the ring on and a tray watcher, its tour skipped: the main page, the
// tray item, a reader of the ring's 36 x 36 image and that image once it is there.
async function startRing(s) {
  seedConfig(s, { general: { isTrayProgress: true } });
  await s.startTrayWatcher();
  const page = await s.startApp([]);
  const service = await s.trayService();
  await skipTour(page);
  const ring = () => iconPixmaps(s, service).find((p) => p.width === 36 && p.height === 36) ?? null;
  const empty = await waitUntil(() => ring(), 'the empty ring on the tray');
  return { page, service, ring, empty };
}

test('tray ring: half a ring for 750 ml of 1500 that reads on light and dark panels; the plain icon when off', () =>
  withSession(async (s) => {
    const { page, service, ring, empty } = await startRing(s);
    // The empty ring still shows the program's drop, opaque, in the middle (a faint track alone is
    // a dim circle on a dark panel).
    const middle = [17, 18, 19].flatMap((y) => [17, 18].map((x) => empty.argb.slice((y * empty.width + x) * 4, (y * empty.width + x) * 4 + 4)));
    for (const [alpha, ...rgb] of middle) {
      assert.ok(alpha >= 230, `the drop's pixels are opaque: ${alpha}`);
      assert.ok(contrast(rgb, [0x30, 0x30, 0x30]) >= 3, `the drop reads on a dark panel: ${rgb}`);
    }

    const drink = await call(page, 'record_drink', { amount: 750, requestId: randomUUID() });
    assert.equal(drink.ok, true, JSON.stringify(drink));
    // The ring redraws at most every 2 s; the page's refresh signal nudges it until it has.
    const half = await waitUntil(async () => {
      await page.evaluate(() => window.dispatchEvent(new Event('zavo:refresh')));
      const icon = ring();
      return icon && ringCoverage(icon).share > 0.3 ? icon : null;
    }, 'the half ring');
    const coverage = ringCoverage(half);
    assert.ok(coverage.share > 0.42 && coverage.share < 0.62, `share ${coverage.share}`);
    assert.ok(coverage.right > 0.9, `right half ${coverage.right}`);
    for (const panel of [[0xf0, 0xf0, 0xf0], [0x30, 0x30, 0x30]]) {
      const worst = Math.min(...coverage.colours.map((c) => contrast(c, panel)));
      assert.ok(worst >= 3, `contrast ${worst.toFixed(2)} on panel ${panel}`);
    }

    // Switched off on the general page: the plain tray icon (the store change may fall within the
    // 2-second throttle; the refresh signal nudges it as above).
    await goToRoute(page, '/setting/');
    const toggle = await page.waitForSelector('[aria-labelledby="general-tray-ring"][aria-checked="true"]:not([disabled])', { timeout: LIMIT });
    await toggle.click();
    await page.waitForSelector('[aria-labelledby="general-tray-ring"][aria-checked="false"]', { timeout: LIMIT });
    let sizes = [];
    const plain = await waitUntil(async () => {
      await page.evaluate(() => window.dispatchEvent(new Event('zavo:refresh')));
      const icons = iconPixmaps(s, service);
      sizes = icons.map((i) => `${i.width}x${i.height}`);
      return icons.length === 1 && icons[0].width === 32 ? icons[0] : null;
    }, 'the plain tray icon').catch((error) => {
      const general = readJson(path.join(s.dirs.data, 'com.zavo.app', 'config_store.json'))?.general;
      error.message += ` (the tray shows ${sizes.join(', ') || 'no image'}; general ${JSON.stringify(general)})`;
      throw error;
    });
    assert.equal(plain.height, 32);
    assert.ok(plain.argb.some((b, i) => i % 4 === 0 && b > 0), 'the plain icon is not empty');
  }));

test('tray ring: a second drink inside the 2 s redraw pause is drawn when the pause ends', () =>
  withSession(async (s) => {
    const { page, ring } = await startRing(s);

    // The first drink drawn (nudged by the refresh signal past any pause left from the start).
    assert.equal((await call(page, 'record_drink', { amount: 300, requestId: randomUUID() })).ok, true);
    await waitUntil(async () => {
      await page.evaluate(() => window.dispatchEvent(new Event('zavo:refresh')));
      const icon = ring();
      return icon && ringCoverage(icon).share > 0.1;
    }, 'the ring at 300 ml');
    const first = ringCoverage(ring()).share;
    assert.ok(first > 0.12 && first < 0.3, `share ${first}`);

    // The second right after it, inside the pause, and nothing else happens: the ring shows
    // 900 ml of 1500 once the pause is over, long before the page's one-minute refresh.
    assert.equal((await call(page, 'record_drink', { amount: 600, requestId: randomUUID() })).ok, true);
    const second = await waitUntil(() => {
      const icon = ring();
      return icon && ringCoverage(icon).share > 0.45 ? icon : null;
    }, 'the ring at 900 ml', 30_000);
    const share = ringCoverage(second).share;
    assert.ok(share > 0.52 && share < 0.72, `share ${share}`);
  }));

// Waits until openbox has handled everything sent to it before this call: it answers a change of
// the number of desktops in order with the events before it.
let desktops = 1;
async function openboxCaughtUp(s) {
  desktops = desktops === 1 ? 2 : 1;
  assert.equal(s.run('xdotool', ['set_num_desktops', String(desktops)]).status, 0);
  await waitUntil(() => new RegExp(`= ${desktops}$`, 'm').test(s.run('xprop', ['-root', '_NET_NUMBER_OF_DESKTOPS']).stdout), 'openbox catching up');
}

// The widget's outer position as the program reads it.
async function programPosition(widget) {
  const answer = await call(widget, 'plugin:window|outer_position', { label: 'desktop_widget' });
  assert.equal(answer.ok, true, JSON.stringify(answer));
  return answer.value;
}

test('desktop widget under openbox: an instant click leaves no move running; a drag lands with the pointer at every start, also after the widget was hidden and shown again', () =>
  withSession(async (s) => {
    await startWindowManager(s);
    const dir = seedConfig(s, { general: { isDesktopWidget: true } });
    const store = path.join(dir, 'desktop_widget_store.json');
    const corner = { x: SCREEN.width - 364, y: SCREEN.height - 180 };
    const drag = 150; // up and to the left, in three steps
    // A lock hides the widget and the unlock shows it again: openbox maps it anew, after which
    // Qt's own record of its place once read 0,0 while the window stood in the corner.
    await s.startFakeLogind();
    // Fresh starts place the widget in the corner; the others where the last drag left it.
    let expected = corner;
    for (const [index, fresh] of [true, false, true, false, false].entries()) {
      const what = `start ${index + 1} (${fresh ? 'fresh' : `stored at ${expected.x},${expected.y}`})`;
      if (fresh) {
        fs.rmSync(store, { force: true });
        expected = corner;
      }
      await s.startApp([], { env: s.logindEnv() });
      const widget = await widgetPage(s);
      const start = await waitUntil(() => widgetGeometry(s), `the widget window on screen, ${what}`);
      assert.deepEqual({ x: start.x, y: start.y }, expected, `where the widget shows, ${what}`);
      // The program knows that place from the first moment, and after each time the widget was
      // hidden and shown again.
      await s.waitForVisibility('visible', widget);
      assert.deepEqual(await programPosition(widget), expected, `the program's reading of the widget's place, ${what}`);
      for (const round of [1, 2]) {
        const hidden = s.waitForVisibility('hidden', widget);
        await s.setSessionLocked(true);
        await hidden;
        await s.setSessionLocked(false);
        await s.waitForVisibility('visible', widget);
        const shown = await waitUntil(() => widgetGeometry(s), `the widget shown again, ${what}`);
        assert.deepEqual({ x: shown.x, y: shown.y }, expected, `where the widget shows after unlock ${round}, ${what}`);
        assert.deepEqual(await programPosition(widget), expected, `the program's reading of the widget's place after unlock ${round}, ${what}`);
      }

      const at = (dx, dy) => [String(start.x + dx), String(start.y + dy)];
      // The page has seen the button and the window's commands before it are done: the move the
      // press asked for, if any, is on its way to the window manager.
      const pageSaw = async (event, why) => {
        await widget.waitForFunction((e) => window.__seen[e], { timeout: LIMIT }, event);
        assert.equal((await call(widget, 'plugin:window|outer_position', { label: 'desktop_widget' })).ok, true, why);
        await openboxCaughtUp(s);
      };
      const watch = () =>
        widget.evaluate(() => {
          window.__seen = {};
          for (const e of ['mousedown', 'mouseup']) document.addEventListener(e, () => (window.__seen[e] = true), { capture: true, once: true });
        });

      if (index === 0) {
        // Press and release in the same moment on the card, then the pointer goes elsewhere.
        await watch();
        assert.equal(s.run('xdotool', ['mousemove', ...at(40, 24), 'click', '1']).status, 0);
        await pageSaw('mouseup', 'the click');
        for (const [x, y] of [[300, 200], [500, 420], [120, 600]]) {
          assert.equal(s.run('xdotool', ['mousemove', String(x), String(y)]).status, 0);
          await openboxCaughtUp(s);
          const now = widgetGeometry(s);
          assert.deepEqual({ x: now.x, y: now.y }, { x: start.x, y: start.y }, `the widget followed the pointer to ${x},${y} after a click`);
        }
      }

      // A drag moves it with the pointer, and the move ends with the button.
      await watch();
      assert.equal(s.run('xdotool', ['mousemove', ...at(40, 24), 'mousedown', '1']).status, 0);
      await pageSaw('mousedown', 'the press');
      for (const step of [50, 100, drag]) {
        assert.equal(s.run('xdotool', ['mousemove', ...at(40 - step, 24 - step)]).status, 0);
        await openboxCaughtUp(s);
      }
      assert.equal(s.run('xdotool', ['mouseup', '1']).status, 0);
      await openboxCaughtUp(s);
      const landed = { x: start.x - drag, y: start.y - drag };
      const dragged = widgetGeometry(s);
      assert.deepEqual({ x: dragged?.x, y: dragged?.y }, landed, `where the drag landed, ${what}`);
      assert.equal(s.run('xdotool', ['mousemove', '300', '200']).status, 0);
      await openboxCaughtUp(s);
      const after = widgetGeometry(s);
      assert.deepEqual({ x: after.x, y: after.y }, landed, 'the widget followed the pointer after the drag ended');

      // That place, and only that, is what the program reads and stores.
      assert.deepEqual(await programPosition(widget), landed, `the program's reading after the drag, ${what}`);
      await waitUntil(() => {
        const p = readJson(store)?.position;
        return p?.x === landed.x && p?.y === landed.y;
      }, `the landing place ${landed.x},${landed.y} in desktop_widget_store.json, ${what}`).catch((error) => {
        error.message += ` (it holds ${JSON.stringify(readJson(store)?.position)})`;
        throw error;
      });
      assert.deepEqual(await s.app.stop(), { code: 0, signal: null });
      expected = landed;
    }
  }));

test('desktop widget under openbox: dragged mostly past the screen edge, it comes back onto the screen at once and that place is stored', () =>
  withSession(async (s) => {
    await startWindowManager(s);
    const dir = seedConfig(s, { general: { isDesktopWidget: true } });
    const store = path.join(dir, 'desktop_widget_store.json');
    await s.startApp([]);
    const widget = await widgetPage(s);
    const start = await waitUntil(() => widgetGeometry(s), 'the widget window on screen');
    await s.waitForVisibility('visible', widget);
    await widget.evaluate(() => {
      window.__pressed = new Promise((resolve) => document.addEventListener('mousedown', resolve, { capture: true, once: true }));
    });
    // Taken by its left end and carried right until only 20 px of it are left on the screen.
    const y = String(start.y + 24);
    assert.equal(s.run('xdotool', ['mousemove', String(start.x + 10), y, 'mousedown', '1']).status, 0);
    await widget.evaluate(() => window.__pressed);
    await programPosition(widget); // the press's move request is through
    await openboxCaughtUp(s);
    const carried = SCREEN.width - 20 - start.x;
    for (const x of [start.x + 10 + carried / 2, start.x + 10 + carried]) {
      assert.equal(s.run('xdotool', ['mousemove', String(x), y]).status, 0);
      await openboxCaughtUp(s);
    }
    assert.equal(s.run('xdotool', ['mouseup', '1']).status, 0);
    await openboxCaughtUp(s);

    // Wholly on the screen, at its right edge, without another start; that is the place stored.
    const onScreen = { x: SCREEN.width - 340, y: start.y };
    const back = await waitUntil(() => {
      const now = widgetGeometry(s);
      return now && now.x === onScreen.x && now.y === onScreen.y && now;
    }, `the widget back at ${onScreen.x},${onScreen.y}`).catch((error) => {
      const now = widgetGeometry(s);
      error.message += ` (it is at ${now?.x},${now?.y})`;
      throw error;
    });
    assert.ok(back);
    await waitUntil(() => {
      const p = readJson(store)?.position;
      return p?.x === onScreen.x && p?.y === onScreen.y;
    }, 'the place on the screen in desktop_widget_store.json').catch((error) => {
      error.message += ` (it holds ${JSON.stringify(readJson(store)?.position)})`;
      throw error;
    });
  }));
