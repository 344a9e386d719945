// The desktop widget on one and two monitors (RandR monitors on one virtual screen), at scale 1
// and 2, under openbox, xfwm4 and with no window manager: where a fresh start puts it, a drag onto
// the other monitor, a restart, and a monitor that goes away or shrinks while the program runs.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { LIMIT, call, startWindowManager, waitUntil, withSession } from '../harness.mjs';

// Each monitor 1280 x 800 physical pixels. `move`: how far the widget goes, in physical pixels,
// from the primary monitor's corner onto `to`: by a drag, or (`stored`) as the place a start finds
// in the store; `remove`: the monitor taken away afterwards; `shrink`: the primary's new width.
// Without a window manager, and under xfwm4, nothing but the program itself brings a window back
// onto a monitor. (xfwm4 knows only monitors with an output, and Xvfb has one: it keeps every
// window on that monitor, so under xfwm4 the monitor shrinks instead of a second one going.)
const layouts = [
  {
    what: 'side by side, scale 2 from Xft.dpi 192, openbox',
    wm: 'openbox',
    screen: '2560x800',
    scale: 2,
    xftDpi: 192,
    monitors: { L: [0, 0, 'screen'], R: [1280, 0, 'none'] },
    primary: 'L',
    to: 'R',
    move: [1000, -200],
    remove: 'R',
  },
  {
    what: 'one below the other, scale 2 from QT_SCALE_FACTOR, no window manager',
    screen: '1280x1600',
    scale: 2,
    env: { QT_SCALE_FACTOR: '2' },
    monitors: { T: [0, 0, 'screen'], B: [0, 800, 'none'] },
    primary: 'T',
    to: 'B',
    move: [-300, 700],
    stored: true,
    remove: 'B',
  },
  {
    what: 'side by side, scale 1, openbox',
    wm: 'openbox',
    screen: '2560x800',
    scale: 1,
    monitors: { L: [0, 0, 'screen'], R: [1280, 0, 'none'] },
    primary: 'L',
    to: 'R',
    move: [1000, -200],
  },
  {
    what: 'side by side, scale 1, no window manager',
    screen: '2560x800',
    scale: 1,
    monitors: { L: [0, 0, 'screen'], R: [1280, 0, 'none'] },
    primary: 'L',
    to: 'R',
    move: [1000, -200],
    stored: true,
    remove: 'R',
  },
  {
    what: 'one monitor, scale 2 from Xft.dpi 192, xfwm4',
    wm: 'xfwm4',
    screen: '1280x800',
    scale: 2,
    xftDpi: 192,
    monitors: { L: [0, 0, 'screen'] },
    primary: 'L',
    shrink: 700,
  },
  {
    what: 'the primary on the right, scale 2 from Xft.dpi 192, openbox',
    wm: 'openbox',
    screen: '2560x800',
    scale: 2,
    xftDpi: 192,
    monitors: { L: [0, 0, 'screen'], R: [1280, 0, 'none'] },
    primary: 'R',
    to: 'L',
    move: [-1300, -200],
  },
];

const MONITOR = { width: 1280, height: 800 };

function seedConfig(s) {
  const dir = path.join(s.dirs.data, 'com.zavo.app');
  fs.mkdirSync(dir, { recursive: true });
  const config = { language: 'en-US', alert: { gold: '1500', gap: '20', quickAmounts: [100, 200, 300] }, general: { isDesktopWidget: true } };
  fs.writeFileSync(path.join(dir, 'config_store.json'), JSON.stringify(config, null, 2));
  return path.join(dir, 'desktop_widget_store.json');
}

function storedPosition(store) {
  try {
    return JSON.parse(fs.readFileSync(store, 'utf8')).position ?? null;
  } catch {
    return null; // missing, or between a write and its rename
  }
}

// The widget window's place and size as the X server has it, or null while it is not mapped.
function widgetGeometry(s) {
  const found = s.run('xdotool', ['search', '--onlyvisible', '--name', '^Zavo Widget$']);
  const id = found.stdout.trim().split('\n').filter(Boolean)[0];
  if (!id) return null;
  const shell = s.run('xdotool', ['getwindowgeometry', '--shell', id]).stdout;
  const value = (key) => Number(new RegExp(`^${key}=(-?\\d+)$`, 'm').exec(shell)?.[1]);
  return { x: value('X'), y: value('Y'), width: value('WIDTH'), height: value('HEIGHT') };
}

function rect(layout, name) {
  const [x, y] = layout.monitors[name];
  return { x, y, ...MONITOR };
}

const inside = (g, m) => g.x >= m.x && g.y >= m.y && g.x + g.width <= m.x + m.width && g.y + g.height <= m.y + m.height;

// Waits until the widget stands at `want` ({x, y}) and the store holds that place.
async function widgetAt(s, store, want, what) {
  const seen = () => `the widget is at ${JSON.stringify(widgetGeometry(s))}, the store holds ${JSON.stringify(storedPosition(store))}`;
  await waitUntil(() => {
    const g = widgetGeometry(s);
    const p = storedPosition(store);
    return g?.x === want.x && g?.y === want.y && p?.x === want.x && p?.y === want.y;
  }, `${what}: the widget at ${want.x},${want.y} and that place stored`).catch((error) => {
    error.message += ` (${seen()})`;
    throw error;
  });
}

async function startWidget(s, layout) {
  await s.startApp([], { env: layout.env ?? {} });
  const page = await s.pageAt((u) => u.startsWith('zavo://app/widget/'));
  await page.waitForSelector('[data-testid="route-widget"]', { timeout: LIMIT });
  await s.waitForVisibility('visible', page);
  return page;
}

for (const layout of layouts) {
  test(`desktop widget and its monitors, ${layout.what}: ${layout.stored ? `started with its place stored on ${layout.to}` : `placed on the primary${layout.move ? `, dragged onto ${layout.to}, kept after a restart` : ''}`}${layout.remove ? `, brought back when ${layout.remove} goes` : ''}${layout.shrink ? `, brought back when it shrinks to ${layout.shrink} px` : ''}`, () =>
    withSession(
      async (s) => {
        for (const [name, [x, y, output]] of Object.entries(layout.monitors)) {
          const geometry = `${MONITOR.width}/338x${MONITOR.height}/211+${x}+${y}`;
          const done = s.run('xrandr', ['--setmonitor', `${name === layout.primary ? '*' : ''}${name}`, geometry, output]);
          assert.equal(done.status, 0, `xrandr --setmonitor ${name}: ${done.stderr}`);
        }
        if (layout.xftDpi) {
          const done = spawnSync('xrdb', ['-merge'], { env: { ...process.env, ...s.env }, input: `Xft.dpi: ${layout.xftDpi}\n`, encoding: 'utf8' });
          assert.equal(done.status, 0, done.stderr);
        }
        if (layout.wm) await startWindowManager(s, layout.wm);
        const store = seedConfig(s);
        const k = layout.scale;
        const size = { width: 340 * k, height: 132 * k };

        const primary = rect(layout, layout.primary);
        const corner = { x: primary.x + primary.width - size.width - 24 * k, y: primary.y + primary.height - size.height - 48 * k };
        const placed = layout.move ? { x: corner.x + layout.move[0], y: corner.y + layout.move[1] } : corner;
        if (layout.move) assert.ok(inside({ ...placed, ...size }, rect(layout, layout.to)), `${JSON.stringify(placed)} lies on ${layout.to}`);
        const programSays = async (page, want, what) =>
          assert.deepEqual((await call(page, 'plugin:window|outer_position', { label: 'desktop_widget' })).value, want, `the program's reading, ${what}`);

        let page;
        if (layout.stored) {
          fs.writeFileSync(store, JSON.stringify({ position: placed }));
        } else {
          // A fresh start: the bottom-right corner of the primary monitor, and that place stored.
          page = await startWidget(s, layout);
          await widgetAt(s, store, corner, 'a fresh start');
          assert.deepEqual(widgetGeometry(s), { ...corner, ...size }, 'the widget at its size on the primary monitor');
          await programSays(page, corner, 'a fresh start');
        }
        if (layout.move && !layout.stored) {

          // Dragged onto the other monitor by its card, in steps that stop near no monitor's edge
          // (where a window manager may snap a window to it).
          await page.evaluate(() => {
            window.__pressed = new Promise((resolve) => document.addEventListener('mousedown', resolve, { capture: true, once: true }));
          });
          const grip = { x: corner.x + 40 * k, y: corner.y + 24 * k };
          assert.equal(s.run('xdotool', ['mousemove', String(grip.x), String(grip.y), 'mousedown', '1']).status, 0);
          await page.evaluate(() => window.__pressed);
          await call(page, 'plugin:window|outer_position', { label: 'desktop_widget' }); // the press's move request is through
          for (const share of [0.3, 0.6, 1]) {
            const [x, y] = [grip.x + Math.round(layout.move[0] * share), grip.y + Math.round(layout.move[1] * share)];
            assert.equal(s.run('xdotool', ['mousemove', String(x), String(y)]).status, 0);
          }
          await waitUntil(() => {
            const g = widgetGeometry(s);
            return g?.x === placed.x && g?.y === placed.y;
          }, `the widget following the pointer to ${placed.x},${placed.y}`);
          assert.equal(s.run('xdotool', ['mouseup', '1']).status, 0);
          // It stays where it was dropped: the store is written only once the widget's resting
          // place was looked at with the button up.
          await widgetAt(s, store, placed, `dropped on ${layout.to}`);
          await programSays(page, placed, `dropped on ${layout.to}`);
          assert.deepEqual(await s.app.stop(), { code: 0, signal: null });
        }

        if (layout.move) {
          // A start finds its place on the other monitor in the store and puts it there.
          page = await startWidget(s, layout);
          await widgetAt(s, store, placed, `a start with the place on ${layout.to} stored`);
          await programSays(page, placed, 'after a restart');
        }

        if (!layout.remove && !layout.shrink) return;
        // Its monitor goes away or shrinks while the program runs: the widget comes onto the one
        // left, wholly, and that place is stored.
        const left = { ...rect(layout, layout.primary), ...(layout.shrink ? { width: layout.shrink } : {}) };
        const changes = layout.remove
          ? [['--delmonitor', layout.remove]]
          : [['--delmonitor', layout.primary], ['--setmonitor', layout.primary, `${left.width}/185x${left.height}/211+${left.x}+${left.y}`, 'screen']];
        for (const args of changes) {
          const done = s.run('xrandr', args);
          assert.equal(done.status, 0, `xrandr ${args.join(' ')}: ${done.stderr}`);
        }
        const back = await waitUntil(() => {
          const g = widgetGeometry(s);
          const p = storedPosition(store);
          return g && inside(g, left) && p?.x === g.x && p?.y === g.y && g;
        }, `the widget wholly on ${layout.primary} (${JSON.stringify(left)}) and that place stored`).catch((error) => {
          error.message += ` (the widget is at ${JSON.stringify(widgetGeometry(s))}, the store holds ${JSON.stringify(storedPosition(store))})`;
          throw error;
        });
        await programSays(page, { x: back.x, y: back.y }, `after ${layout.remove} went`);
      },
      { screen: layout.screen },
    ));
}
