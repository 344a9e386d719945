// The reminder timer on the real binary: a one-minute interval counts down in the tray title and
// ends with "timer-complete" in the main page after a minute, which restarts the count.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { LIMIT, nextEvent, remainingSeconds, setOneMinuteInterval, waitUntil, withSession, withTimeout } from '../harness.mjs';

test('timer: a one-minute interval counts down in the tray and completes in the main page after 60 s', () =>
  withSession(async (s) => {
    const dir = path.join(s.dirs.data, 'com.zavo.app');
    fs.mkdirSync(dir, { recursive: true });
    const file = path.join(dir, 'config_store.json');
    const alert = { gold: '1500', gap: '20', weekdays: [0, 1, 2, 3, 4, 5, 6], timeStart: '00:00', timeEnd: '00:00' };
    // Notifications instead of the full-screen window: the page answers with reset_timer.
    const config = { language: 'en-US', alert, general: { isFullScreen: false, isCountDown: true, isSound: false } };
    fs.writeFileSync(file, JSON.stringify(config, null, 2));

    await s.startTrayWatcher();
    const launched = Date.now();
    const page = await s.startApp(['--silent']);
    const completed = await nextEvent(page, 'timer-complete', '() => true', 150_000);
    const service = await s.trayService();

    // The first start opens the tour on the reminder settings page, which offers 10 minutes and
    // up only; one minute is set through the store once the window has left that page.
    await page.waitForSelector('[data-desktop-onboarding="gap"]', { timeout: LIMIT });
    await setOneMinuteInterval(page, alert);
    assert.equal(JSON.parse(fs.readFileSync(file, 'utf8')).alert.gap, '1');

    const reading = () => {
      const { title, label } = s.readTray(service);
      return { title, label, remaining: remainingSeconds(title), at: Date.now() };
    };
    const first = await waitUntil(() => {
      const r = reading();
      return r.remaining !== null && r.remaining <= 60 && r;
    }, 'the one-minute countdown in the tray title');
    assert.ok(first.remaining >= 1, first.title);
    assert.equal(first.label, first.title);
    const later = await waitUntil(() => {
      const r = reading();
      return r.remaining !== null && r.remaining < first.remaining && r;
    }, 'the countdown to go down');
    assert.ok(later.remaining >= first.remaining - Math.ceil((later.at - first.at) / 1000) - 1, `${first.title} then ${later.title}`);

    assert.deepEqual(await completed(), { reason: 'timer' });
    const done = Date.now();
    // With `remaining` shown, at least remaining - 1 whole seconds were still to go.
    assert.ok(done - first.at >= (first.remaining - 1) * 1000, `completed ${done - first.at} ms after the title showed ${first.remaining} s`);
    assert.ok(done - launched >= 59_000, `completed ${done - launched} ms after the start`);
    assert.ok(done - launched <= 120_000, `completed ${done - launched} ms after the start`);

    // The page's answer (a notification and reset_timer) starts the next interval from the top.
    const next = await waitUntil(() => {
      const r = reading();
      return r.remaining !== null && r.remaining >= 55 && r;
    }, 'the next interval in the tray title');
    assert.ok(next.remaining <= 60, next.title);
  }));

test('timer: when no loaded page takes "timer-complete", the core starts the next interval itself', () =>
  withSession(async (s) => {
    const dir = path.join(s.dirs.data, 'com.zavo.app');
    fs.mkdirSync(dir, { recursive: true });
    const file = path.join(dir, 'config_store.json');
    const alert = { gold: '1500', gap: '20', weekdays: [0, 1, 2, 3, 4, 5, 6], timeStart: '00:00', timeEnd: '00:00' };
    const config = { language: 'en-US', alert, general: { isFullScreen: false, isCountDown: true, isSound: false } };
    fs.writeFileSync(file, JSON.stringify(config, null, 2));
    await s.startTrayWatcher();
    // Renderers of their own, so the page can be lost while the program runs on.
    const page = await s.startApp(['--silent'], { env: { ZAVO_ENGINE_SEPARATE_PROCESSES: '1' } });
    const service = await s.trayService();
    await page.waitForSelector('[data-desktop-onboarding="gap"]', { timeout: LIMIT });
    await setOneMinuteInterval(page, alert);
    const remaining = () => remainingSeconds(s.readTray(service).title);
    await waitUntil(() => remaining() !== null && remaining() <= 60, 'the one-minute countdown');

    // The main window's renderer goes away, and the page the program loads again in its place never
    // finishes loading: the scripts and styles it asks for are held. Nothing can answer the event.
    const cdp = await page.target().createCDPSession();
    const held = new Promise((resolve) => {
      cdp.on('Fetch.requestPaused', (e) => resolve(e.request.url));
    });
    await cdp.send('Fetch.enable', { patterns: [{ urlPattern: '*' }] });
    cdp.send('Page.crash').catch(() => undefined); // never answered: the renderer is gone
    await s.app.waitForOutput('stderr', /window main: the page's renderer/, LIMIT);
    await Promise.all([
      s.app.waitForOutput('stderr', /sending the reminder event failed: the main window's page did not take the event/, 150_000),
      withTimeout(held, LIMIT, 'a held request of the page'),
    ]);
    // Without an answer the core restarts the count from the top instead of stopping for good.
    await waitUntil(() => {
      const r = remaining();
      return r !== null && r >= 55;
    }, 'the next interval in the tray title');
    assert.ok(s.app.running);
  }));
