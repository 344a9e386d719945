// The tray in Debian's own xfce4-panel (its system tray plugin: a StatusNotifierWatcher that shows
// the menu through libdbusmenu) under openbox. The panel opens the menu without telling the
// program it is shown, and shows the tooltip again on every change the program announces: while
// the menu is open, the countdown's tooltip is never drawn over it; once it closes, the tooltip
// shows over the icon again. The panel sizes the menu window for the labels it holds as the menu
// opens and keeps that size while it is shown: the menu opened as soon as the panel has one is as
// large as the same menu opened later, and the panel is never handed labels besides its own.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { englishConfig, grabScreen, startWindowManager, waitUntil, withSession, writeConfig } from '../harness.mjs';
import { writePng } from '../png.mjs';

// One panel along the top of the screen with the system tray alone.
const panelChannel = `<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
`;

// The settings daemon the panel reads its layout from (started by hand: the test bus starts no
// service on demand).
const xfconfd = ['/usr/lib/x86_64-linux-gnu/xfce4/xfconf/xfconfd', '/usr/lib/xfce4/xfconf/xfconfd'].find((f) => fs.existsSync(f));

async function startPanel(s) {
  if (!xfconfd) throw new Error('xfconfd is missing (scripts/setup.sh installs xfce4-panel)');
  const channels = path.join(s.dirs.config, 'xfce4', 'xfconf', 'xfce-perchannel-xml');
  fs.mkdirSync(channels, { recursive: true });
  fs.writeFileSync(path.join(channels, 'xfce4-panel.xml'), panelChannel);
  s.launch([], {}, xfconfd);
  s.launch([], {}, 'xfce4-panel');
}

// The visible windows of the panel's tray plugin (its own process) with their place and type.
function trayWindows(s) {
  const ids = s.run('xdotool', ['search', '--onlyvisible', '--classname', '^wrapper-2\\.0$']).stdout.trim().split('\n').filter(Boolean);
  return ids.flatMap((id) => {
    const shell = s.run('xdotool', ['getwindowgeometry', '--shell', id]).stdout;
    if (!shell) return [];
    const value = (key) => Number(new RegExp(`^${key}=(-?\\d+)$`, 'm').exec(shell)?.[1]);
    const type = s.run('xprop', ['-id', id, '_NET_WM_WINDOW_TYPE']).stdout;
    return [{ id, x: value('X'), y: value('Y'), width: value('WIDTH'), height: value('HEIGHT'), type }];
  });
}
const menuWindow = (s) => trayWindows(s).find((w) => /_NET_WM_WINDOW_TYPE_POPUP_MENU/.test(w.type)) ?? null;
const tooltipWindow = (s) => trayWindows(s).find((w) => /_NET_WM_WINDOW_TYPE_TOOLTIP/.test(w.type)) ?? null;

// The icon: the tray plugin's strip at the top, wide enough once the item is in it.
const trayIcon = (s) => trayWindows(s).find((w) => w.y === 0 && w.width >= 16 && w.height <= 48 && !/_NET_WM_WINDOW_TYPE_/.test(w.type)) ?? null;

// Clicks the icon every `every` polls until the menu is open; answers the menu window. A click that comes before the
// panel made the icon a button, or before the menu has items, opens nothing and is clicked again;
// the pointer comes from outside each time.
function openMenu(s, every) {
  let polls = 0;
  return waitUntil(() => {
    const shown = menuWindow(s);
    const icon = shown ? null : trayIcon(s);
    if (icon && polls++ % every === 0) {
      const cx = String(icon.x + Math.floor(icon.width / 2));
      assert.equal(s.run('xdotool', ['mousemove', cx, String(icon.y + 300), 'mousemove', cx, String(icon.y + Math.floor(icon.height / 2)), 'click', '1']).status, 0);
    }
    return shown;
  }, 'the tray menu open in the panel');
}

for (const { language, locale } of [
  { language: 'en-US', locale: 'en_US.UTF-8' },
  { language: 'de-DE', locale: 'de_DE.UTF-8' },
  { language: 'ja-JP', locale: 'ja_JP.UTF-8' },
  { language: 'zh-CN', locale: 'zh_CN.UTF-8' },
]) {
  test(`tray in xfce4-panel (${language}): no tooltip over the open menu while the countdown goes on; the tooltip back over the icon once it closes`, () =>
    withSession(async (s) => {
      await startWindowManager(s);
      await startPanel(s);
      writeConfig(s, { ...englishConfig({ gap: '20', general: { isFullScreen: false, isCountDown: true, isSound: false } }), language });
      await s.startApp(['--silent'], { env: { LANG: locale } });
      const service = `org.kde.StatusNotifierItem-${s.programPid()}-1`;
      await waitUntil(() => /\d+:\d\d/.test(s.readTray(service).tooltip), 'the countdown in the tooltip');
      const icon = await waitUntil(() => trayIcon(s), 'the tray icon in the panel');
      const cx = String(icon.x + Math.floor(icon.width / 2));
      const cy = String(icon.y + Math.floor(icon.height / 2));

      const menu = await openMenu(s, 40);
      // A tooltip shown by a pointer that rested on the icon before the menu opened goes with the
      // open menu's grab.
      await waitUntil(() => !tooltipWindow(s), 'no tooltip as the menu opened');
      // The pointer rests on the icon under the open menu while the countdown moves on twice.
      const tooltips = new Set([s.readTray(service).tooltip]);
      const covered = [];
      await waitUntil(() => {
        if (menuWindow(s) && tooltipWindow(s)) covered.push(s.readTray(service).tooltip);
        return tooltips.add(s.readTray(service).tooltip).size >= 3;
      }, 'the countdown moving on twice under the open menu');
      assert.deepEqual(covered, [], 'tooltips drawn over the open menu');

      const shots = process.env.ZAVO_E2E_SCREENSHOTS ?? path.join(s.root, 'screenshots');
      fs.mkdirSync(shots, { recursive: true });
      const screen = grabScreen(s, { x: 0, y: 0, width: Math.min(1280, menu.x + menu.width + 200), height: menu.y + menu.height + 60 }, path.join(s.root, 'grab.ppm'));
      assert.ok(screen, 'the screen grabbed');
      writePng(path.join(shots, `tray-xfce-menu-${language}.png`), screen);

      assert.equal(s.run('xdotool', ['key', 'Escape']).status, 0);
      await waitUntil(() => !menuWindow(s), 'the menu closed');
      // The pointer comes to the icon again (entering it from outside): its tooltip shows.
      let polls = 0;
      await waitUntil(() => {
        if (polls % 40 === 0) {
          s.run('xdotool', ['mousemove', cx, String(icon.y + 300)]);
          s.run('xdotool', ['mousemove', cx, cy]);
        }
        polls += 1;
        return tooltipWindow(s);
      }, 'the tooltip over the icon once the menu closed');
    }));
}

// Every label in the menu tree read over D-Bus.
const labels = (node) => [...(node.label !== undefined ? [node.label] : []), ...(node.children ?? []).flatMap(labels)];
// Every menu label in the replies a bus monitor printed.
const publishedLabels = (text) => [...new Set([...text.matchAll(/string "label"\n\s*variant\s+string "([^"\n]*)"/g)].map((m) => m[1]))];

// (Spanish: the longest labels.)
for (const { language, locale } of [
  { language: 'en-US', locale: 'en_US.UTF-8' },
  { language: 'de-DE', locale: 'de_DE.UTF-8' },
  { language: 'es-ES', locale: 'es_ES.UTF-8' },
  { language: 'ja-JP', locale: 'ja_JP.UTF-8' },
  { language: 'zh-CN', locale: 'zh_CN.UTF-8' },
]) {
  test(`tray in xfce4-panel (${language}): the menu opened as soon as the panel has one is as large as its labels`, () =>
    withSession(async (s) => {
      await startWindowManager(s);
      await startPanel(s);
      // What the program hands the panel, from its start on.
      const monitor = s.launch([], {}, 'dbus-monitor');
      await monitor.waitForOutput('stdout', /member=NameAcquired/);
      writeConfig(s, { ...englishConfig({ gap: '20', general: { isFullScreen: false, isCountDown: true, isSound: false } }), language });
      const started = s.startApp(['--silent'], { env: { LANG: locale } });
      started.catch(() => undefined);
      // The menu opened by the user as soon as the panel holds its first labels, while the
      // program's pages are still coming up.
      await monitor.waitForOutput('stdout', /string "label"\n\s*variant/);
      const menu = await openMenu(s, 4);
      await started;

      const shots = process.env.ZAVO_E2E_SCREENSHOTS ?? path.join(s.root, 'screenshots');
      fs.mkdirSync(shots, { recursive: true });
      const screen = grabScreen(s, { x: 0, y: 0, width: Math.min(1280, menu.x + menu.width + 200), height: menu.y + menu.height + 60 }, path.join(s.root, 'grab.ppm'));
      assert.ok(screen, 'the screen grabbed');
      writePng(path.join(shots, `tray-xfce-early-menu-${language}.png`), screen);

      // Closed and opened again, the panel sizes the window for the labels it holds by then.
      assert.equal(s.run('xdotool', ['key', 'Escape']).status, 0);
      await waitUntil(() => !menuWindow(s), 'the menu closed');
      const again = await openMenu(s, 40);
      assert.deepEqual({ width: menu.width, height: menu.height }, { width: again.width, height: again.height }, 'the menu opened at once against the same menu opened later');
      const own = labels(s.readTray(`org.kde.StatusNotifierItem-${s.programPid()}-1`).menu);
      assert.deepEqual(publishedLabels(monitor.stdout).filter((l) => !own.includes(l)), [], "labels handed to the panel besides the menu's own");
    }));
}
