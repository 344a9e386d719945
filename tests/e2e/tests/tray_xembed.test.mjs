// The tray icon in a classic XEmbed tray (trayer under openbox), where no StatusNotifierWatcher
// runs and the program shows Qt's own tray icon: the tooltip shown while the pointer rests on the
// icon follows the countdown, and it does not come back over the icon's open menu.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { call, englishConfig, grabScreen, startWindowManager, waitUntil, withSession, writeConfig } from '../harness.mjs';
import { writePng } from '../png.mjs';

// The program's visible windows with their place and _NET_WM_WINDOW_TYPE.
function programWindows(s) {
  const ids = s.run('xdotool', ['search', '--onlyvisible', '--class', '^zavo$']).stdout.trim().split('\n').filter(Boolean);
  return ids.flatMap((id) => {
    const shell = s.run('xdotool', ['getwindowgeometry', '--shell', id]).stdout;
    const value = (key) => Number(new RegExp(`^${key}=(-?\\d+)$`, 'm').exec(shell)?.[1]);
    const type = s.run('xprop', ['-id', id, '_NET_WM_WINDOW_TYPE']).stdout;
    if (!shell) return [];
    return [{ id, x: value('X'), y: value('Y'), width: value('WIDTH'), height: value('HEIGHT'), type }];
  });
}

const tooltipWindow = (s) => programWindows(s).find((w) => /_NET_WM_WINDOW_TYPE_TOOLTIP/.test(w.type)) ?? null;
// The icon's menu: the program's other window on screen (the main window stays hidden).
const menuWindow = (s, icon) => programWindows(s).find((w) => w.id !== icon.id && !/_NET_WM_WINDOW_TYPE_TOOLTIP/.test(w.type) && w.height > 48) ?? null;

const same = (a, b) => a.width === b.width && a.height === b.height && a.rgb.equals(b.rgb);
// A tooltip drawn on screen: its frame's colour in the corner, and more than one colour (not a
// window on its way on or off the screen).
const drawn = (image, frame) =>
  image !== null && image.rgb.length >= 6 && (!frame || image.rgb.subarray(0, 3).equals(frame)) && image.rgb.some((b, i) => b !== image.rgb[i % 3]);

// Brings the pointer to rest on the icon (entering it from outside, as a user does) until its
// tooltip shows; the pointer is moved again every 2 s, since a tooltip shows only after a move.
async function hover(s, icon, what) {
  const cx = icon.x + Math.floor(icon.width / 2);
  const cy = icon.y + Math.floor(icon.height / 2);
  let polls = 0;
  return waitUntil(() => {
    if (polls % 40 === 0) {
      assert.equal(s.run('xdotool', ['mousemove', String(cx - 60), String(cy + 200)]).status, 0);
      assert.equal(s.run('xdotool', ['mousemove', String(cx - 2), String(cy - 2)]).status, 0);
      assert.equal(s.run('xdotool', ['mousemove', String(cx), String(cy)]).status, 0);
    }
    polls += 1;
    return tooltipWindow(s);
  }, what);
}

test('tray icon on trayer: the tooltip shown while the pointer rests on it follows the countdown; none over the open menu', () =>
  withSession(async (s) => {
    await startWindowManager(s);
    writeConfig(s, englishConfig({ gap: '20', general: { isFullScreen: false, isCountDown: true, isSound: false } }));
    s.launch(['--edge', 'top', '--align', 'right', '--widthtype', 'request', '--height', '32', '--SetDockType', 'true'], {}, 'trayer');
    await waitUntil(() => s.run('xdotool', ['search', '--onlyvisible', '--class', '^trayer$']).stdout.trim(), 'trayer on screen');
    const main = await s.startApp(['--silent']);
    // The icon: the program's small window that trayer holds at the top of the screen.
    const icon = await waitUntil(() => programWindows(s).find((w) => w.y < 32 && w.width <= 48 && w.height <= 48) ?? null, 'the tray icon in trayer');
    const shots = process.env.ZAVO_E2E_SCREENSHOTS ?? path.join(s.root, 'screenshots');
    fs.mkdirSync(shots, { recursive: true });
    const file = path.join(s.root, 'grab.ppm');

    // The pointer comes to rest on the icon: its tooltip shows.
    await hover(s, icon, 'the tooltip of the tray icon');
    // Read where it is at each look: it may still be placed after it was mapped.
    const first = await waitUntil(() => {
      const now = tooltipWindow(s);
      const image = now && grabScreen(s, now, file);
      return drawn(image) && image;
    }, 'the tooltip drawn on screen');
    const frame = Buffer.from(first.rgb.subarray(0, 3));
    writePng(path.join(shots, 'tray-xembed-tooltip-first.png'), first);

    // The countdown goes on each second: the tooltip on screen shows its new text while the
    // pointer stays (a tooltip that went away, or kept its first text, is what the user saw frozen).
    const shownAt = Date.now();
    const moved = await waitUntil(() => {
      const now = tooltipWindow(s);
      if (!now) throw new Error(`the tooltip went away ${((Date.now() - shownAt) / 1000).toFixed(1)} s after it showed, still showing its first text`);
      const image = grabScreen(s, now, file);
      return drawn(image, frame) && !same(image, first) ? image : null;
    }, 'the shown tooltip to show the next second of the countdown');
    writePng(path.join(shots, 'tray-xembed-tooltip-next.png'), moved);

    // It goes when the pointer leaves the icon, and stays away.
    assert.equal(s.run('xdotool', ['mousemove', '600', '400']).status, 0);
    await waitUntil(() => !tooltipWindow(s), 'the tooltip gone once the pointer left the icon');

    // A click on the icon, its tooltip shown, opens the menu; the tooltip goes and no change of its
    // text brings it back over the menu.
    await hover(s, icon, 'the tooltip again');
    assert.equal(s.run('xdotool', ['click', '1']).status, 0);
    const menu = await waitUntil(() => menuWindow(s, icon), "the tray icon's menu");
    // Two more changes of the tooltip's text while it is open, then a call through the program's
    // event loop and a round trip to the X server: whatever those changes showed is on screen.
    for (const tooltip of ['Zavo tooltip while the menu is open', 'Zavo tooltip changed again']) {
      assert.equal((await call(main, 'plugin:tray|set_tooltip', { id: 'main-tray', tooltip })).ok, true);
    }
    assert.equal((await call(main, 'plugin:app|version')).ok, true);
    assert.equal(s.run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK']).status, 0);
    const screen = grabScreen(s, { x: Math.min(menu.x, 1280 - 400), y: 0, width: 1280 - Math.min(menu.x, 1280 - 400), height: menu.y + menu.height + 10 }, file);
    writePng(path.join(shots, 'tray-xembed-menu.png'), screen);
    assert.equal(tooltipWindow(s), null, 'a tooltip over the open menu');
    assert.equal(s.run('xdotool', ['key', 'Escape']).status, 0);
    await waitUntil(() => !menuWindow(s, icon), 'the menu closed');
  }));
