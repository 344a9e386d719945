// The tray right after a normal start, as a new user meets it: an English system and settings,
// no language switch. Its menu works at once (a drink lands on disk, Quit ends the program), a
// left click opens the menu, and the tooltip says why the timer is paused.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { dataDir, dayKey, englishConfig, waitUntil, withSession, writeConfig } from '../harness.mjs';

const labels = (node) => (node.children ?? []).map((c) => c.label ?? c.type);
const child = (node, label) => node.children.find((c) => c.label === label);

test('tray after an English start: pause shows in the tooltip, +200 ml lands on disk, Quit ends the program', () =>
  withSession(async (s) => {
    const dir = dataDir(s);
    writeConfig(s, englishConfig({ gap: '120', general: { isFullScreen: true, isSound: false } }));
    await s.startTrayWatcher();
    await s.startApp([], { env: { LANG: 'en_US.UTF-8' } });
    const service = await s.trayService();

    const tray = await waitUntil(() => {
      const state = s.readTray(service);
      return labels(state.menu).includes('Preferences') && state;
    }, 'the English tray menu');
    assert.deepEqual(labels(tray.menu), ['Preferences', 'separator', 'Take a break', 'Add a drink', 'Timer control', 'separator', 'Quit']);
    // Hosts open the menu on a left click too.
    assert.equal(tray.itemIsMenu, true);

    // The manual pause is told in the tooltip, over D-Bus.
    s.clickTray(service, child(child(tray.menu, 'Timer control'), 'Pause timer').id);
    await waitUntil(() => s.readTray(service).tooltip === 'Reminders paused. Choose Restart in the tray menu to resume.', 'the paused tooltip');
    assert.equal(s.readTray(service).title, 'Paused');

    s.clickTray(service, child(child(tray.menu, 'Add a drink'), '+200 ml').id);
    const file = path.join(dir, 'drink_history_store.json');
    const today = dayKey();
    await waitUntil(() => {
      try {
        return JSON.parse(fs.readFileSync(file, 'utf8'))[today]?.total === 200;
      } catch {
        return false; // not written yet
      }
    }, 'the tray drink on disk');

    s.clickTray(service, child(tray.menu, 'Quit').id);
    assert.deepEqual(await s.app.waitForExit(), { code: 0, signal: null });
  }));
