// The desktop widget: the ring's geometry, a paired device's drinks, reloads on a burst of changes,
// the goal and phone lines, recording a drink and opening the main window.
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { todayKey } from '../../../drinks/model';
import { I18nProvider } from '../../../i18n/I18nProvider';
import type { FakeBridge } from '../../../platform/testing/fakeBridge';
import { installPageBridge, removePageBridge } from '../../../platform/testing/pageBridge';
import { progressPercent } from '../../../i18n/figures';
import { ringDash, WidgetPage } from './WidgetPage';

const analytics = vi.hoisted(() => ({ logDrinkResult: vi.fn(), logEvent: vi.fn() }));
vi.mock('../../../analytics', () => analytics);

const CONFIG = 'config_store.json';
const HISTORY = 'drink_history_store.json';
const REMOTE = 'cross_device_today_store.json';
let bridge: FakeBridge;
const circumference = 2 * Math.PI * 30;

beforeEach(() => {
  bridge = installPageBridge();
  vi.stubGlobal(
    'Audio',
    class {
      volume = 1;
      play() {
        return Promise.resolve();
      }
    },
  );
  bridge.handle('sync_desktop_state', () => ({ reason: 'active', remoteReminderAt: 0 }));
  bridge.seed(CONFIG, 'alert', { gold: '800', gap: '30', timeStart: '00:00', timeEnd: '00:00', quickAmounts: [100, 200, 300, 400] });
  bridge.seed(CONFIG, 'general', {});
});
afterEach(() => {
  vi.unstubAllGlobals();
  removePageBridge();
});

function mount() {
  render(
    <I18nProvider>
      <WidgetPage />
    </I18nProvider>,
  );
}

describe('ring geometry', () => {
  it.each([
    [0, `0 ${circumference}`],
    [50, `${circumference / 2} ${circumference}`],
    [100, `${circumference} ${circumference}`],
  ])('%i %%', (percent, dash) => {
    expect(ringDash(percent)).toBe(dash);
  });

  it.each([
    [850, 800, 100],
    [799, 800, 99],
    [400, 800, 50],
    [500, 0, 100],
  ])('%i of %i is %i %%', (total, goal, percent) => {
    expect(progressPercent(total, goal)).toBe(percent);
  });
});

describe('WidgetPage', { timeout: 30_000 }, () => {
  it('adds the paired device amount of today, not of another day', async () => {
    bridge.seed(HISTORY, todayKey(), { total: 300, goal: 800, entries: [] });
    bridge.seed(REMOTE, 'today', { dateKey: todayKey(), remoteAmount: 100 });
    mount();
    expect(await screen.findByTestId('widget-total')).toHaveTextContent('400 ml');
    expect(screen.getByTestId('widget-ring-progress').getAttribute('stroke-dasharray')).toBe(ringDash(50));
    expect(screen.getByTestId('widget-ring')).toHaveAccessibleName('Open app 50%');
    // Three buttons of the four stored amounts.
    expect(screen.getAllByRole('button', { name: /^Log \d+ ml/ })).toHaveLength(3);

    bridge.seed(REMOTE, 'today', { dateKey: '19990101', remoteAmount: 100 });
    act(() => bridge.emit('store://change', { path: `/x/${REMOTE}`, key: 'today', value: null }));
    await waitFor(() => expect(screen.getByTestId('widget-total')).toHaveTextContent('300 ml'));
  });

  it('a burst of history changes reloads once more after the running load, not once per change', async () => {
    bridge.seed(HISTORY, todayKey(), { total: 300, goal: 800, entries: [] });
    mount();
    expect(await screen.findByTestId('widget-total')).toHaveTextContent('300 ml');
    await waitFor(() => expect(bridge.callsOf('sync_desktop_state').length).toBeGreaterThan(0));
    bridge.calls.length = 0;
    act(() => {
      for (let i = 0; i < 50; i += 1) bridge.changeDrinkDays({ [todayKey()]: { total: 500, goal: 800, entries: [] } });
    });
    await waitFor(() => expect(screen.getByTestId('widget-total')).toHaveTextContent('500 ml'));
    await act(() => new Promise((resolve) => setTimeout(resolve, 50)));
    expect(bridge.callsOf('sync_desktop_state').length).toBeLessThanOrEqual(2);
  });

  it('says the goal is reached only at the goal', async () => {
    // Mid-morning: in the last half hour of the day the next cup would fall on tomorrow.
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date(2026, 0, 1, 10, 0));
    try {
      bridge.seed(HISTORY, todayKey(), 799);
      mount();
      expect(await screen.findByTestId('widget-ring')).toHaveAccessibleName('Open app 99%');
      expect(screen.getByTestId('widget-next')).toHaveTextContent(/^Next cup around \d{1,2}:\d\d [AP]M$/);
      act(() => bridge.changeDrinkDays({ [todayKey()]: 800 }));
      await waitFor(() => expect(screen.getByTestId('widget-next')).toHaveTextContent('Goal reached'));
    } finally {
      vi.useRealTimers();
    }
  });

  it('shows the phone line when the desktop reminders are suppressed', async () => {
    bridge.handle('sync_desktop_state', () => ({ reason: 'suppressed', remoteReminderAt: new Date(2026, 0, 1, 14, 5).getTime() }));
    mount();
    expect(await screen.findByTestId('widget-next')).toHaveTextContent('Reminder on your phone · about 2:05 PM');
  });

  it('records a drink from a button and ignores a repeated answer', async () => {
    const answers = [
      { date: todayKey(), total: 200, goal: 800, added: true, goalReached: false },
      { date: todayKey(), total: 999, goal: 800, added: false, goalReached: true },
    ];
    bridge.handle('record_drink', () => {
      const answer = answers.shift()!;
      if (answer.added) bridge.seed(HISTORY, todayKey(), answer.total); // what the core writes
      return answer;
    });
    mount();
    fireEvent.click(await screen.findByTestId('widget-drink-200'));
    await waitFor(() => expect(screen.getByTestId('widget-total')).toHaveTextContent('200 ml'));
    expect(bridge.callsOf('record_drink')[0]).toEqual({ amount: 200, requestId: expect.stringMatching(/^[0-9a-f-]{36}$/) });
    expect(analytics.logDrinkResult).toHaveBeenCalledWith(expect.objectContaining({ added: true }), 200, 'widget');
    fireEvent.click(screen.getByTestId('widget-drink-200'));
    await waitFor(() => expect(bridge.callsOf('record_drink')).toHaveLength(2));
    expect(screen.getByTestId('widget-total')).toHaveTextContent('200 ml');
    expect(analytics.logDrinkResult).toHaveBeenCalledTimes(1);
  });

  it('opens the main window from the ring', async () => {
    bridge.handle('open_desktop_widget_main', () => null);
    mount();
    fireEvent.click(await screen.findByTestId('widget-ring'));
    expect(bridge.callsOf('open_desktop_widget_main')).toEqual([{}]);
  });

  it('names the time of day anew after a jump of the wall clock, without waiting for its tick', async () => {
    vi.useFakeTimers({ toFake: ['Date', 'setInterval', 'clearInterval', 'performance'] });
    vi.setSystemTime(new Date(2026, 0, 1, 23, 50));
    try {
      const due = new Date(2026, 0, 2, 0, 10).getTime();
      bridge.handle('sync_desktop_state', () => ({ reason: 'active', remoteReminderAt: 0, timer: 'counting', nextReminderAt: due }));
      mount();
      expect(await screen.findByTestId('widget-next')).toHaveTextContent('No more reminders today · next tomorrow at 12:10 AM');
      // A resume after midnight: the wall clock moved on, the monotonic one did not.
      vi.setSystemTime(new Date(2026, 0, 2, 0, 5));
      act(() => vi.advanceTimersByTime(5_000));
      await waitFor(() => expect(screen.getByTestId('widget-next')).toHaveTextContent('Next cup around 12:10 AM'));
    } finally {
      vi.useRealTimers();
    }
  });

  it("tells the core timer's next reminder while it counts, and paused for a pause the settings do not show", async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date(2026, 0, 1, 10, 0));
    try {
      // The interval began before the widget: not 30 minutes from now.
      bridge.handle('sync_desktop_state', () => ({
        reason: 'active',
        remoteReminderAt: 0,
        timer: 'counting',
        nextReminderAt: new Date(2026, 0, 1, 10, 12, 30).getTime(),
      }));
      mount();
      expect(await screen.findByTestId('widget-next')).toHaveTextContent('Next cup around 10:12 AM');
      cleanup();
      // A whitelisted program in front: the settings say nothing of it.
      bridge.handle('sync_desktop_state', () => ({ reason: 'active', remoteReminderAt: 0, timer: 'paused', nextReminderAt: 0 }));
      mount();
      expect(await screen.findByTestId('widget-next')).toHaveTextContent('Reminders are paused');
    } finally {
      vi.useRealTimers();
    }
  });
});
