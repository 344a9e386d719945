// The widget's "Next cup around" line on the real binary: the time the tray's countdown reaches,
// also after a minute of counting, and "Reminders are paused" once the timer is paused from the
// tray; it follows the timer through every pause and resume and through jumps of the wall clock.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { faketimeEnv } from '../faketime.mjs';
import { LIMIT, call, englishConfig, remainingSeconds, storedValue, waitUntil, withSession, writeConfig } from '../harness.mjs';

const child = (node, label) => node.children.find((c) => c.label === label);

// Minutes after midnight of the first time of day in `text` ("2:14 PM", "02:14 PM", "14:14").
function clockMinutes(text) {
  const m = /(\d{1,2}):(\d\d)(?:\s*([AP]M))?/.exec(text);
  if (!m) return null;
  let hour = Number(m[1]) % (m[3] ? 12 : 24);
  if (m[3] === 'PM') hour += 12;
  return hour * 60 + Number(m[2]);
}

test('widget: the next cup is the time the tray counts down to, and paused after "Pause timer" in the tray', () =>
  withSession(async (s) => {
    writeConfig(s, englishConfig({ gap: '20', general: { isDesktopWidget: true, isFullScreen: false, isCountDown: true, isSound: false } }));
    await s.startTrayWatcher();
    await s.startApp(['--silent']);
    const service = await s.trayService();
    const widget = await s.pageAt((u) => u.startsWith('zavo://app/widget/'));
    await widget.waitForSelector('[data-testid="widget-next"]', { timeout: LIMIT });

    // The tray's countdown as an instant: the earliest and latest it can mean, whole seconds shown.
    const trayDue = () => {
      const before = Date.now();
      const remaining = remainingSeconds(s.readTray(service).title);
      const after = Date.now();
      return remaining === null ? null : { at: before, remaining, earliest: before + (remaining - 1) * 1000, latest: after + (remaining + 1) * 1000 };
    };
    // The widget's line against the tray: "Next cup around <time>", the time as the pages write a
    // time of day, of an instant the countdown can mean.
    const agree = async (what) => {
      const due = await waitUntil(trayDue, 'the countdown in the tray title');
      const line = await widget.$eval('[data-testid="widget-next"]', (e) => e.textContent);
      const forms = await widget.evaluate(
        (times) => times.map((ms) => new Date(ms).toLocaleTimeString('en-US', { hour: 'numeric', minute: '2-digit' }).replace(/\s/g, ' ')),
        [due.earliest, due.latest],
      );
      const minutes = [due.earliest, due.latest].map((ms) => {
        const d = new Date(ms);
        return d.getHours() * 60 + d.getMinutes();
      });
      assert.ok(minutes.includes(clockMinutes(line)), `${what}: the widget says "${line}" while the tray counts ${due.remaining} s to ${forms.join(' or ')}`);
      return { ...due, line, forms };
    };

    const first = await agree('at the start');
    // A minute later the reminder is still as far off as the tray said; the widget must not move.
    await waitUntil(() => {
      const due = trayDue();
      return due && due.remaining <= first.remaining - 65;
    }, 'the countdown to go down by 65 s', 120_000);
    await agree('after a minute of counting');

    const tray = s.readTray(service);
    s.clickTray(service, child(child(tray.menu, 'Timer control'), 'Pause timer').id);
    const pausedLine = await waitUntil(async () => {
      const line = await widget.$eval('[data-testid="widget-next"]', (e) => e.textContent);
      return line === 'Reminders are paused' ? line : null;
    }, 'the widget to say the reminders are paused').catch(async (error) => {
      const line = await widget.$eval('[data-testid="widget-next"]', (e) => e.textContent);
      throw new Error(`after "Pause timer" the widget says "${line}" (${error.message})`);
    });
    assert.equal(pausedLine, 'Reminders are paused');

    // The time is written as every page writes a time of day in the language (a reminder due
    // after midnight is told as tomorrow's).
    const { line, forms, latest } = first;
    const said = (time) => (new Date(latest).getDate() === new Date(first.at).getDate() ? `Next cup around ${time}` : `No more reminders today · next tomorrow at ${time}`);
    assert.ok(forms.some((time) => line.replace(/\s/g, ' ') === said(time)), `"${line}" is not "${forms.map(said).join('" or "')}"`);
  }));

// The widget also asks the timer on its own every 30 s. For the tests below its page is loaded
// again with that tick put a day away, so what it shows after a change came from the program
// telling it, not from the tick.
async function widgetWithoutTick(s) {
  const widget = await s.pageAt((u) => u.startsWith('zavo://app/widget/'));
  await widget.evaluateOnNewDocument(() => {
    const every = window.setInterval.bind(window);
    window.setInterval = (run, ms, ...rest) => every(run, ms >= 10_000 ? 86_400_000 : ms, ...rest);
  });
  await widget.reload({ waitUntil: 'load' });
  await widget.waitForSelector('[data-testid="widget-next"]', { timeout: LIMIT });
  // Every line the widget showed, in order, also ones shown only for a moment.
  await widget.evaluate(() => {
    const line = document.querySelector('[data-testid="widget-next"]');
    window.__lines = [line.textContent];
    new MutationObserver(() => window.__lines.push(line.textContent)).observe(line, { childList: true, characterData: true, subtree: true });
  });
  return widget;
}

const widgetLine = (widget) => widget.$eval('[data-testid="widget-next"]', (e) => e.textContent.replace(/\s/g, ' '));

// Waits until the widget's line names the time the tray counts down to, as the pages write it:
// "Next cup around <time>" for today, "No more reminders today · next tomorrow at <time>" after
// midnight. `shift`: how far the program's wall clock runs ahead of this process's (ms).
async function waitForTrayTime(s, service, widget, what, shift = 0) {
  let last = {};
  const timeOfDay = (ms) => new Date(ms).toLocaleTimeString('en-US', { hour: 'numeric', minute: '2-digit' }).replace(/\s/g, ' ');
  const dayOf = (ms) => new Date(ms).toDateString();
  try {
    return await waitUntil(async () => {
      const before = Date.now() + shift;
      const remaining = remainingSeconds(s.readTray(service).title);
      const after = Date.now() + shift;
      const line = await widgetLine(widget);
      if (remaining === null) {
        last = { line, tray: 'no countdown' };
        return null;
      }
      const expected = [before + (remaining - 1) * 1000, after + (remaining + 1) * 1000].map((at) =>
        dayOf(at) === dayOf(after) ? `Next cup around ${timeOfDay(at)}` : `No more reminders today · next tomorrow at ${timeOfDay(at)}`,
      );
      last = { line, tray: `${remaining} s`, expected };
      return expected.includes(line) ? line : null;
    }, what);
  } catch (error) {
    throw new Error(`${what}: the widget says "${last.line}" while the tray counts ${last.tray} (${last.expected?.join('" or "') ?? ''}): ${error.message}`);
  }
}

async function waitForPaused(widget, what) {
  await waitUntil(() => widget.evaluate(() => window.__lines.includes('Reminders are paused')), what).catch(async (error) => {
    throw new Error(`${what}: the widget said ${JSON.stringify(await widget.evaluate(() => window.__lines))} (${error.message})`);
  });
}

test('widget: the next cup follows the timer through the tray, the lock and a timed pause', () =>
  withSession(async (s) => {
    writeConfig(s, englishConfig({ gap: '20', general: { isDesktopWidget: true, isFullScreen: false, isCountDown: true, isSound: false } }));
    await s.startTrayWatcher();
    await s.startFakeLogind();
    const main = await s.startApp(['--silent'], { env: s.logindEnv() });
    const service = await s.trayService();
    const widget = await widgetWithoutTick(s);
    await waitForTrayTime(s, service, widget, 'at the start');

    const clickTimer = (label) => s.clickTray(service, child(child(s.readTray(service).menu, 'Timer control'), label).id);
    // A pause the paired phone set: it ends by itself at `pausedUntil`.
    const pauseFor = async (ms) => {
      assert.equal((await call(main, 'plugin:store|load', { path: 'config_store.json' })).ok, true);
      const general = await storedValue(main, 'config_store.json', 'general');
      const set = await call(main, 'plugin:store|set', { path: 'config_store.json', key: 'general', value: { ...general, isPaused: true, pausedUntil: Date.now() + ms } });
      assert.equal(set.ok, true);
    };
    // Each change, then what the widget says after it: paused, or counting to the tray's time.
    const steps = [
      ['"Pause timer" in the tray', () => clickTimer('Pause timer'), ['paused']],
      ['"Restart timer" in the tray', () => clickTimer('Restart timer'), ['counting']],
      ['the session locked', () => s.setSessionLocked(true), ['paused']],
      ['the session unlocked', () => s.setSessionLocked(false), ['counting']],
      ['a timed pause of 15 s', () => pauseFor(15_000), ['paused', 'counting']],
    ];
    for (const [what, act, expected] of steps) {
      await widget.evaluate(() => (window.__lines = []));
      await act();
      for (const state of expected) {
        if (state === 'paused') await waitForPaused(widget, `after ${what}, paused`);
        else await waitForTrayTime(s, service, widget, `after ${what}, counting`);
      }
    }
  }));

// The program's wall clock moves (libfaketime) while its monotonic time runs on: the timer keeps
// counting down and the tray tells the same minutes; the widget names the new time of day.
test('widget: after a jump of the wall clock the next cup is the time the tray counts down to', () =>
  withSession(async (s) => {
    const timeFile = path.join(s.root, 'faketime');
    fs.writeFileSync(timeFile, '+0\n');
    writeConfig(s, englishConfig({ gap: '20', general: { isDesktopWidget: true, isFullScreen: false, isCountDown: true, isSound: false } }));
    await s.startTrayWatcher();
    await s.startApp(['--silent'], { env: faketimeEnv(timeFile) });
    const service = await s.trayService();
    const widget = await widgetWithoutTick(s);
    await waitForTrayTime(s, service, widget, 'at the start');

    // Local midnight after the day of `ms`.
    const midnightAfter = (ms) => {
      const d = new Date(ms);
      return new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1).getTime();
    };
    let shift = 0;
    const jumps = [
      // A laptop resumed after midnight, a reminder due at 1:10.
      ['forward to 0:50 of the next day', () => midnightAfter(Date.now()) + 50 * 60_000],
      ['back by 25 minutes', (now) => now - 25 * 60_000],
      ['back over midnight to 23:55', (now) => midnightAfter(now) - 86_400_000 - 5 * 60_000],
    ];
    for (const [what, to] of jumps) {
      shift = Math.round((to(Date.now() + shift) - Date.now()) / 1000) * 1000;
      fs.writeFileSync(path.join(s.root, 'faketime.tmp'), `${shift >= 0 ? '+' : ''}${shift / 1000}\n`);
      fs.renameSync(path.join(s.root, 'faketime.tmp'), timeFile);
      await waitForTrayTime(s, service, widget, `after a jump ${what}`, shift);
    }
  }));
