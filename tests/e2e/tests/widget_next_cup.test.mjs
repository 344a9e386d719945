// The widget's "Next cup around" line on the real binary: the time the tray's countdown reaches,
// also after a minute of counting, and "Reminders are paused" once the timer is paused from the
// tray.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { LIMIT, englishConfig, remainingSeconds, waitUntil, withSession, writeConfig } from '../harness.mjs';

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
