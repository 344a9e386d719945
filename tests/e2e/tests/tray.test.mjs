// The tray right after a normal start, as a new user meets it. Its menu works at once (a drink
// lands on disk, Quit ends the program) whether the host clicks with the single Event or, as the
// libdbusmenu panels do, with EventGroup; a left click opens the menu; and the tooltip tells the
// time to the next reminder in plain digits, or why the timer is paused.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { dataDir, dayKey, dbusmenuClient, englishConfig, waitUntil, withSession, writeConfig } from '../harness.mjs';

const labels = (node) => (node.children ?? []).map((c) => c.label ?? c.type);
const child = (node, label) => node.children.find((c) => c.label === label);

// Monospace digits U+1D7F6.. and the ratio sign U+2236 back to "m:ss".
const plainTitle = (title) => [...title].map((c) => (c === '\u2236' ? ':' : c.codePointAt(0) >= 0x1d7f6 ? String(c.codePointAt(0) - 0x1d7f6) : c)).join('');

async function drinkOnDisk(s, total, what) {
  const file = path.join(dataDir(s), 'drink_history_store.json');
  const today = dayKey();
  await waitUntil(() => {
    try {
      return JSON.parse(fs.readFileSync(file, 'utf8'))[today]?.total === total;
    } catch {
      return false; // not written yet
    }
  }, what);
}

test('tray after an English start: countdown and pause in the tooltip, the full menu interface, +200 ml lands on disk, Quit ends the program', () =>
  withSession(async (s) => {
    writeConfig(s, englishConfig({ gap: '120', general: { isFullScreen: true, isSound: false } }));
    await s.startTrayWatcher();
    await s.startApp([], { env: { LANG: 'en_US.UTF-8' } });
    const service = await s.trayService();

    const tray = await waitUntil(() => {
      const state = s.readTray(service);
      return labels(state.menu).includes('Preferences') && state;
    }, 'the English tray menu');
    assert.deepEqual(labels(tray.menu), ['Preferences', 'separator', 'Take a drink break', 'Add a drink', 'Timer control', 'separator', 'Quit']);
    // Hosts open the menu on a left click too.
    assert.equal(tray.itemIsMenu, true);

    // While the timer counts, the tooltip says the time left in plain digits; the title has the
    // same time in monospace digits.
    const counting = await waitUntil(() => {
      const state = s.readTray(service);
      return /^Next reminder in \d+:\d\d$/.test(state.tooltip) && state;
    }, 'the countdown tooltip');
    const left = counting.tooltip.slice('Next reminder in '.length);
    assert.notEqual(counting.title, left);
    assert.ok(Math.abs(toSeconds(plainTitle(counting.title)) - toSeconds(left)) <= 2, `${counting.title} vs ${left}`);

    // The menu interface as libdbusmenu hosts call it.
    const iface = s.introspectTrayMenu(service);
    assert.deepEqual(iface.methods, {
      GetLayout: 'iias -> u(ia{sv}av)',
      GetGroupProperties: 'aias -> a(ia{sv})',
      GetProperty: 'is -> v',
      Event: 'isvu -> ',
      EventGroup: 'a(isvu) -> ai',
      AboutToShow: 'i -> b',
      AboutToShowGroup: 'ai -> aiai',
    });
    assert.deepEqual(iface.signals, { ItemsPropertiesUpdated: 'a(ia{sv})a(ias)', LayoutUpdated: 'ui', ItemActivationRequested: 'iu' });
    assert.deepEqual(iface.properties, { Version: 'u', TextDirection: 's', Status: 's', IconThemePath: 'as' });
    // Unknown ids come back as id errors; a group of nothing but unknown ids is an error.
    const separator = tray.menu.children.find((c) => c.type === 'separator').id;
    assert.deepEqual(s.clickTrayGroup(service, [separator, 9999]), { status: 0, out: { idErrors: [9999] } });
    const refused = s.clickTrayGroup(service, [9999]);
    assert.equal(refused.status, 1);
    assert.match(refused.text, /^error org\.freedesktop\.DBus\.Error\.InvalidArgs: .*9999/);

    // The manual pause is told in the tooltip, over D-Bus.
    s.clickTray(service, child(child(tray.menu, 'Timer control'), 'Pause timer').id);
    await waitUntil(() => s.readTray(service).tooltip === 'Reminders paused. Choose “Restart timer” in the tray menu to resume.', 'the paused tooltip');
    assert.equal(s.readTray(service).title, 'Paused');

    s.clickTray(service, child(child(tray.menu, 'Add a drink'), '+200 ml').id);
    await drinkOnDisk(s, 200, 'the tray drink on disk');

    s.clickTray(service, child(tray.menu, 'Quit').id);
    assert.deepEqual(await s.app.waitForExit(), { code: 0, signal: null });
  }));

test('tray through the libdbusmenu client of desktop panels, in German: the menu, the tooltip, a drink and Quit', () =>
  withSession(async (s) => {
    writeConfig(s, { ...englishConfig({ gap: '30', general: { isFullScreen: true, isSound: false } }), language: 'de-DE' });
    await s.startTrayWatcher();
    await s.startApp([], { env: { LANG: 'de_DE.UTF-8' } });
    const service = await s.trayService();
    const menuPath = s.readTray(service).menuPath;

    const menu = await waitUntil(() => {
      const tree = s.dbusmenuClient(['tree', service, menuPath]);
      return tree.status === 0 && labels(JSON.parse(tree.text)).includes('Einstellungen') && JSON.parse(tree.text);
    }, 'the German menu as libdbusmenu sees it');
    assert.deepEqual(labels(menu), ['Einstellungen', 'separator', 'Trinkpause machen', 'Getränk hinzufügen', 'Timer-Steuerung', 'separator', 'Beenden']);
    assert.deepEqual(labels(child(menu, 'Getränk hinzufügen')), ['+50 ml', '+100 ml', '+200 ml', '+300 ml']);

    await waitUntil(() => /^Nächste Erinnerung in \d+:\d\d$/.test(s.readTray(service).tooltip), 'the German countdown tooltip');

    // A click as the panel sends it (EventGroup, after AboutToShowGroup for the submenu).
    const drink = s.dbusmenuClient(['activate', service, menuPath, 'Getränk hinzufügen', '+200 ml']);
    assert.equal(drink.text, 'activated', drink.text);
    await drinkOnDisk(s, 200, 'the drink added through libdbusmenu on disk');

    const quit = s.dbusmenuClient(['activate', service, menuPath, 'Beenden']);
    assert.equal(quit.text, 'activated', quit.text);
    assert.deepEqual(await s.app.waitForExit(), { code: 0, signal: null });
  }));

// A panel shows the tooltip again on every change announced, over its open menu (xfce4-panel
// does): while the menu is open the item has neither a tooltip nor a title and the countdown goes
// on without announcing one, and once the menu closes the tooltip is announced as it is then.
test('tray menu open in a libdbusmenu panel: no tooltip, and none announced, until the menu closes', () =>
  withSession(async (s) => {
    writeConfig(s, englishConfig({ gap: '120', general: { isFullScreen: true, isSound: false } }));
    await s.startTrayWatcher();
    await s.startApp([], { env: { LANG: 'en_US.UTF-8' } });
    const service = await s.trayService();
    const { menuPath } = await waitUntil(() => {
      const state = s.readTray(service);
      return /^Next reminder in \d+:\d\d$/.test(state.tooltip) && labels(state.menu).includes('Preferences') && state;
    }, 'the counting tray with its menu');

    const panel = s.launch(['hold', service, menuPath], {}, dbusmenuClient);
    await panel.waitForOutput('stdout', /^opened$/m);
    const whileOpen = () => panel.stdout.slice(panel.stdout.indexOf('opened\n'));
    // The time left (in the label) moves on twice under the open menu.
    const times = new Set([s.readTray(service).label]);
    const shown = new Set();
    await waitUntil(() => {
      const state = s.readTray(service);
      shown.add(JSON.stringify({ title: state.title, tooltip: state.tooltip }));
      return times.add(state.label).size >= 3;
    }, 'the countdown going on under the open menu');
    assert.deepEqual([...shown], [JSON.stringify({ title: '', tooltip: '' })], 'the title and tooltip while the menu is open');
    assert.doesNotMatch(whileOpen(), /^tooltip$/m, `announced while the menu was open:\n${whileOpen()}`);

    // (The announcement goes out as the close is taken, before the answer to it.)
    process.kill(panel.proc.pid, 'SIGUSR1');
    await panel.waitForOutput('stdout', /^closed$/m);
    await waitUntil(() => /^tooltip$/m.test(whileOpen()), 'the tooltip announced once the menu closed');
  }));

function toSeconds(text) {
  const [m, sec] = text.split(':').map(Number);
  return m * 60 + sec;
}
