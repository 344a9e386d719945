// The reminder window: what it shows, recording a drink once per session, the goal celebration,
// errors that keep it usable, skip and Esc, and hiding when dragged to another display.
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { I18nProvider } from '../../../i18n/I18nProvider';
import { todayKey } from '../../../drinks/model';
import type { FakeBridge } from '../../../platform/testing/fakeBridge';
import { installPageBridge, removePageBridge } from '../../../platform/testing/pageBridge';
import { ReminderPage } from './ReminderPage';

const analytics = vi.hoisted(() => ({
  logEvent: vi.fn(),
  logDrinkResult: vi.fn(),
  amountBucket: (n: number) => `b${n}`,
  progressBucket: (total: number, goal: number) => (goal > 0 ? `p${Math.floor((total / goal) * 100)}` : 'no_goal'),
}));
vi.mock('../../../analytics', () => analytics);

const CONFIG = 'config_store.json';
const HISTORY = 'drink_history_store.json';
let bridge: FakeBridge;
let session: string | null;
let stored: number;

function mount() {
  render(
    <I18nProvider>
      <ReminderPage />
    </I18nProvider>,
  );
}

function answer(total: number, goal: number, added = true) {
  return { date: todayKey(), total, goal, added, goalReached: total >= goal, nextAt: 0 };
}

const events = () => analytics.logEvent.mock.calls.map((c) => c[0]);

beforeEach(() => {
  bridge = installPageBridge();
  window.history.replaceState(null, '', '/reminder/?label=reminder_1');
  session = 'pid-1';
  stored = 300;
  bridge.seed(CONFIG, 'alert', { gold: '1000', quickAmounts: [100, 200, 300, 500] });
  bridge.seed(HISTORY, todayKey(), { total: 300, goal: 1000, entries: [] });
  bridge.handle('get_reminder_session', () => session);
  bridge.handle('record_reminder_drink', (args) => {
    if (args.session !== session) throw '本次提醒已结束，请在饮水记录页添加';
    stored += Number(args.amount);
    return answer(stored, 1000);
  });
  bridge.handle('hide_reminder_windows', () => null);
  bridge.handle('hold_reminder_countdown', () => null);
  bridge.handle('hide_reminder_window', () => null);
  bridge.handle('get_streak', () => ({ current: 4 }));
  bridge.handle('plugin:window|current_monitor', () => ({ name: 'DP-1' }));
  bridge.handle('plugin:notification|is_permission_granted', () => false);
  bridge.handle('plugin:notification|request_permission', () => 'denied');
});
afterEach(() => {
  vi.useRealTimers();
  removePageBridge();
});

describe('ReminderPage', () => {
  it("shows the countdown, today's numbers and the quick amounts, and records the shown event once", async () => {
    mount();
    await waitFor(() => expect(screen.getByTestId('reminder-drank')).toHaveTextContent('So far today: 300 ml'));
    expect(screen.getByTestId('reminder-goal')).toHaveTextContent('Goal: 1,000 ml');
    expect(screen.getByText('Had a drink?')).toBeInTheDocument();
    expect(screen.getByTestId('reminder-tip').textContent).not.toBe('');
    expect(screen.getAllByRole('button').map((b) => b.textContent)).toEqual(['100 ml', '200 ml', '300 ml', '500 ml', 'Skip']);
    // Every button is a stop of the Tab order, as drawn.
    for (const button of screen.getAllByRole('button')) expect(button.tabIndex).toBe(0);

    act(() => bridge.emit('countdown', 12));
    await waitFor(() => expect(screen.getByTestId('reminder-countdown')).toHaveTextContent('Closing automatically in 12 s'));
    bridge.seed(HISTORY, todayKey(), { total: 600, goal: 1000, entries: [] });
    act(() => bridge.emit('countdown', 11));
    await waitFor(() => expect(screen.getByTestId('reminder-drank')).toHaveTextContent('600 ml'));
    expect(events().filter((e) => e === 'fullscreen_reminder_shown')).toHaveLength(1);
    expect(analytics.logEvent).toHaveBeenCalledWith('fullscreen_reminder_shown', { trigger: 'desktop', progress_bucket: 'p30' });
  });

  it('falls back to the default amounts and the default goal when the store holds nothing usable', async () => {
    bridge.seed(CONFIG, 'alert', { gold: 'lots', quickAmounts: [100, 200] });
    bridge.storeOf(HISTORY).clear();
    mount();
    await waitFor(() => expect(screen.getByTestId('reminder-goal')).toHaveTextContent('Goal: 1,500 ml'));
    expect(screen.getByTestId('reminder-drink-50')).toBeInTheDocument();
    expect(screen.getByTestId('reminder-drink-300')).toBeInTheDocument();
    expect(analytics.logEvent).toHaveBeenCalledWith('fullscreen_reminder_shown', { trigger: 'desktop', progress_bucket: 'p0' });
  });

  it('a drink records once for the session and closes the reminder as confirmed', async () => {
    mount();
    await waitFor(() => expect(screen.getByTestId('reminder-drank')).toHaveTextContent('300 ml'));
    fireEvent.click(screen.getByTestId('reminder-drink-200'));
    fireEvent.click(screen.getByTestId('reminder-drink-200'));
    await waitFor(() => expect(bridge.callsOf('hide_reminder_windows')).toHaveLength(1));
    expect(bridge.callsOf('record_reminder_drink')).toEqual([{ amount: 200, session: 'pid-1' }]);
    expect(bridge.callsOf('hide_reminder_windows')[0]).toEqual({ outcome: 'confirmed', expectedSession: 'pid-1' });
    expect(bridge.callsOf('hold_reminder_countdown')).toHaveLength(0);
    expect(analytics.logDrinkResult).toHaveBeenCalledWith(answer(500, 1000), 200, 'fullscreen');
    expect(analytics.logEvent).toHaveBeenCalledWith('fullscreen_drink_click', { amount_bucket: 'b200', source: 'fullscreen' });
    expect(analytics.logEvent).toHaveBeenCalledWith('reminder_outcome', { outcome: 'confirmed', trigger: 'desktop' });
    expect(events()).not.toContain('fullscreen_skip');
  });

  it('the drink that reaches the goal holds the countdown and celebrates before closing', async () => {
    mount();
    await waitFor(() => expect(screen.getByTestId('reminder-drank')).toHaveTextContent('300 ml'));
    fireEvent.click(screen.getByTestId('reminder-drink-500'));
    await waitFor(() => expect(bridge.callsOf('hide_reminder_windows')).toHaveLength(1));
    expect(screen.queryByTestId('goal-celebration')).toBeNull();

    // The next reminder: 800 + 200 crosses the goal.
    session = 'pid-2';
    fireEvent.click(screen.getByTestId('reminder-drink-200'));
    const celebration = await screen.findByRole('dialog', { name: 'Daily goal reached' });
    expect(celebration).toHaveTextContent("You've had 1,000 ml today");
    expect(celebration).toHaveTextContent('4-day streak');
    expect(celebration).toHaveTextContent('Tomorrow is day 5');
    expect(bridge.callsOf('hold_reminder_countdown')).toHaveLength(1);
    expect(bridge.callsOf('hide_reminder_windows')).toHaveLength(1);
    fireEvent.click(celebration);
    await waitFor(() => expect(bridge.callsOf('hide_reminder_windows')).toHaveLength(2));
    expect(bridge.callsOf('hide_reminder_windows')[1]).toEqual({ outcome: 'confirmed', expectedSession: 'pid-2' });
    expect(screen.queryByTestId('goal-celebration')).toBeNull();
  });

  it('the celebration closes by itself after 2.6 seconds; a drink after the goal closes at once', async () => {
    bridge.handle('record_reminder_drink', () => answer(1100, 1000));
    mount();
    await waitFor(() => expect(screen.getByTestId('reminder-drank')).toHaveTextContent('300 ml'));
    vi.useFakeTimers({ shouldAdvanceTime: true });
    fireEvent.click(screen.getByTestId('reminder-drink-500'));
    await screen.findByTestId('goal-celebration');
    await act(async () => {
      vi.advanceTimersByTime(2500);
    });
    expect(bridge.callsOf('hide_reminder_windows')).toHaveLength(0);
    await act(async () => {
      vi.advanceTimersByTime(200);
    });
    await waitFor(() => expect(bridge.callsOf('hide_reminder_windows')).toHaveLength(1));

    // Already at the goal: no second celebration.
    fireEvent.click(screen.getByTestId('reminder-drink-100'));
    await waitFor(() => expect(bridge.callsOf('hide_reminder_windows')).toHaveLength(2));
    expect(screen.queryByTestId('goal-celebration')).toBeNull();
    expect(bridge.callsOf('hold_reminder_countdown')).toHaveLength(1);
  });

  it('a refused or impossible drink shows the save error and keeps the page usable', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    session = null;
    mount();
    await waitFor(() => expect(screen.getByTestId('reminder-drank')).toHaveTextContent('300 ml'));
    fireEvent.click(screen.getByTestId('reminder-drink-100'));
    expect(await screen.findByRole('alert')).toHaveTextContent('Could not save. Try again, or add it on the History page.');
    expect(errors.mock.calls.some((c) => c[0] === 'Saving the drink failed:' && String(c[1]).includes('This reminder has ended'))).toBe(true);
    expect(bridge.callsOf('record_reminder_drink')).toHaveLength(0);

    session = 'pid-2';
    bridge.reject('record_reminder_drink', '本次提醒已结束，请在饮水记录页添加');
    fireEvent.click(screen.getByTestId('reminder-drink-100'));
    await waitFor(() => expect(bridge.callsOf('record_reminder_drink')).toHaveLength(1));
    expect(screen.getByRole('alert')).toBeInTheDocument();
    expect(bridge.callsOf('hide_reminder_windows')).toHaveLength(0);
    expect(screen.getByTestId('reminder-drink-100')).toBeEnabled();
  });

  it('skip and the Escape key close any open session as skipped', async () => {
    mount();
    fireEvent.click(screen.getByTestId('reminder-skip'));
    await waitFor(() => expect(bridge.callsOf('hide_reminder_windows')).toEqual([{ outcome: 'skipped', expectedSession: null }]));
    expect(events()).toEqual(expect.arrayContaining(['reminder_outcome', 'fullscreen_skip']));
    fireEvent.keyDown(window, { key: 'Escape' });
    await waitFor(() => expect(bridge.callsOf('hide_reminder_windows')).toHaveLength(2));
    fireEvent.keyDown(window, { key: 'Enter' });
    expect(bridge.callsOf('hide_reminder_windows')).toHaveLength(2);
  });

  it('hides its own window when dragged to another display, but not when the core moved it for a new reminder', async () => {
    let monitor = 'DP-1';
    bridge.handle('plugin:window|current_monitor', () => ({ name: monitor }));
    mount();
    await waitFor(() => expect(bridge.callsOf('plugin:window|current_monitor').length).toBeGreaterThan(0));

    act(() => bridge.emit('window://moved', { x: 10, y: 0 }));
    await waitFor(() => expect(bridge.callsOf('plugin:window|current_monitor').length).toBeGreaterThan(1));
    expect(bridge.callsOf('hide_reminder_window')).toHaveLength(0);

    // The reminder ends; the next one shows this window on another display.
    act(() => bridge.emit('reminder_already_hidden', null));
    monitor = 'HDMI-2';
    act(() => bridge.emit('window://moved', { x: 1920, y: 0 }));
    act(() => bridge.emit('countdown', 30));
    await waitFor(() => expect(bridge.callsOf('plugin:window|current_monitor').length).toBeGreaterThan(2));
    act(() => bridge.emit('window://moved', { x: 1930, y: 0 }));
    await new Promise((r) => setTimeout(r, 20));
    expect(bridge.callsOf('hide_reminder_window')).toHaveLength(0);

    // A drag onto another display hides this window only.
    monitor = 'DP-1';
    act(() => bridge.emit('window://moved', { x: 0, y: 0 }));
    await waitFor(() => expect(bridge.callsOf('hide_reminder_window')).toEqual([{ label: 'reminder_1' }]));
    expect(bridge.callsOf('hide_reminder_windows')).toHaveLength(0);
  });

  it('a new reminder starts with no button focused, so a key pressed as it appears records nothing', async () => {
    mount();
    const button = await screen.findByTestId('reminder-drink-200');
    button.focus();
    expect(document.activeElement).toBe(button);
    act(() => bridge.emit('countdown', 30));
    expect(document.activeElement).not.toBe(button);
    button.focus();
    act(() => bridge.emit('reminder_already_hidden', null));
    expect(document.activeElement).not.toBe(button);
  });
});
