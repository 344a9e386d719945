// The statistics page: its cards, periods, a paired device's drinks, load errors, changes of the
// history and of the reminder outcomes from anywhere, and the CSV and picture exports.
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { lastNDays, todayKey } from '../../drinks/model';
import { pictureCanvas } from '../../drinks/StatsPanel';
import type { PictureCanvas, PictureContext } from '../../drinks/statsFigures';
import { I18nProvider } from '../../i18n/I18nProvider';
import type { FakeBridge } from '../../platform/testing/fakeBridge';
import { installPageBridge, removePageBridge } from '../../platform/testing/pageBridge';
import { ThemeProvider } from '../shell/ThemeProvider';
import { resetCrossDeviceState, updateCrossDeviceState } from '../../sync/syncFacade';
import { StatisticsPage } from './StatisticsPage';

const toast = vi.hoisted(() => Object.assign(vi.fn(), { error: vi.fn(), success: vi.fn(), info: vi.fn() }));
vi.mock('sonner', () => ({ toast }));
const analytics = vi.hoisted(() => ({ logEvent: vi.fn() }));
vi.mock('../../analytics', () => analytics);
// Each stored day the page turns into figures passes here once: the count of days a change works on.
const daysWorked = vi.hoisted(() => ({ count: 0 }));
vi.mock('../../drinks/model', async (importOriginal) => {
  const real = await importOriginal<typeof import('../../drinks/model')>();
  return {
    ...real,
    normalizeDayRecord: (...args: Parameters<typeof real.normalizeDayRecord>) => {
      daysWorked.count += 1;
      return real.normalizeDayRecord(...args);
    },
  };
});

const CONFIG = 'config_store.json';
const HISTORY = 'drink_history_store.json';
const REMINDERS = 'reminder_history_store.json';
let bridge: FakeBridge;

const keys = lastNDays(10).map((d) => todayKey(d));
const today = keys[9]!;
const at = (key: string, hh: string) => `${key.slice(0, 4)}-${key.slice(4, 6)}-${key.slice(6, 8)}T${hh}:00`;

function mount() {
  render(
    <ThemeProvider>
      <I18nProvider>
        <StatisticsPage />
      </I18nProvider>
    </ThemeProvider>,
  );
}

const card = (name: string) => document.querySelector(`[data-summary="${name}"] [data-value]`)?.textContent;
const loaded = () => waitFor(() => expect(screen.queryByText('Loading statistics…')).toBeNull());
const button = (name: string) => screen.getByRole('button', { name });

beforeEach(() => {
  bridge = installPageBridge();
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  bridge.seed(CONFIG, 'alert', { gold: '1700' });
  bridge.handle('get_streak', () => ({ current: 2, best: 9, todayCompleted: false, milestone: 0, cardsLeft: 0, makeups: [], candidates: [] }));
});
afterEach(() => {
  resetCrossDeviceState();
  removePageBridge();
});

describe('StatisticsPage', () => {
  it('shows the period cards, the trend axis, the streak and the legacy note', async () => {
    bridge.seed(HISTORY, keys[3]!, { total: 2600, goal: 2000, entries: [] });
    bridge.seed(HISTORY, keys[7]!, 5);
    bridge.seed(HISTORY, today, {
      total: 900,
      goal: 1700,
      entries: [
        { amount: 400, timestamp: at(today, '08:00'), requestId: 'manual:a' },
        { amount: 500, timestamp: at(today, '10:30'), requestId: 'manual:b', type: 'tea' },
      ],
    });
    bridge.seed(REMINDERS, today, { completed: 3, confirmed: 2, skipped: 1, timedOut: 0, displaySeconds: 75 });
    mount();
    await loaded();
    expect(card('today')).toBe('900 ml');
    expect(card('average')).toBe(`${Math.round((2600 + 5 + 900) / 7)} ml`);
    expect(card('completed')).toBe('1 day');
    expect(card('streak')).toBe('2 days');
    expect(screen.getByText('Best: 9 days')).toBeInTheDocument();
    expect([...document.querySelectorAll('[data-axis] span')].map((e) => e.textContent)).toEqual(['3,000', '1,500', '0']);
    expect((document.querySelector('[data-goal-line]') as HTMLElement).style.bottom).toMatch(/^56\.66/);
    const bars = [...document.querySelectorAll('[data-bar]')] as HTMLElement[];
    expect(bars).toHaveLength(7);
    expect(bars[0]!.getAttribute('data-bar')).toBe(today);
    expect(bars[2]!.style.height).toBe('2%'); // 5 ml of 3000
    expect(screen.getByText('Based on 2 drinks in this period.')).toBeInTheDocument();
    expect(document.querySelector('[data-interval="average"]')).toHaveTextContent('2 h 30 min');
    expect(document.querySelector('[data-reminder="duration"]')).toHaveTextContent('1 min 15 s');
    expect(screen.getByTestId('legacy-note')).toHaveTextContent('1,700 ml');
    expect(document.querySelectorAll('[data-heatmap] [data-level]').length).toBeGreaterThanOrEqual(365);
  });

  it.each<[string, number[], number]>([
    ['a first record today', [9], 900],
    ['records since two days ago', [7, 9], Math.round((300 + 900) / 3)],
    ['no record at all', [], 0],
  ])('the daily average with %s counts the days since the first record only', async (_, days, average) => {
    for (const i of days) bridge.seed(HISTORY, keys[i]!, i === 9 ? 900 : 300);
    mount();
    await loaded();
    expect(card('average')).toBe(`${average} ml`);
  });

  it('changes the period only when another one is chosen', async () => {
    mount();
    await loaded();
    const reads = () => bridge.callsOf('plugin:store|get').filter((a) => a.path === REMINDERS).length;
    expect(reads()).toBe(7);
    fireEvent.click(button('7 days'));
    expect(analytics.logEvent).not.toHaveBeenCalled();
    await act(async () => fireEvent.click(button('30 days')));
    await loaded();
    await act(async () => fireEvent.click(button('365 days')));
    await loaded();
    expect(analytics.logEvent.mock.calls).toEqual([
      ['data_period_changed', { from: '7', to: '30' }],
      ['data_period_changed', { from: '30', to: '365' }],
    ]);
    await waitFor(() => expect(reads()).toBe(7 + 30 + 365));
  });

  it("counts a paired device's drinks of today", async () => {
    bridge.seed(HISTORY, today, { total: 500, entries: [{ amount: 500, timestamp: at(today, '08:00'), requestId: 'manual:a' }] });
    updateCrossDeviceState({
      room: { roomId: 'r', inviteCode: 'c', members: ['me', 'phone'], timezone: 'UTC', slots: { desktop: 'me', mobile: 'phone' } },
      today: {
        dateKey: today,
        total: 800,
        goal: 0,
        localAmount: 500,
        remoteAmount: 300,
        entries: [{ requestId: 'p1', amount: 300, timestamp: at(today, '20:00'), type: 'tea' }],
      },
    });
    mount();
    await loaded();
    await waitFor(() => expect(card('today')).toBe('800 ml'));
    expect(document.querySelector('[data-bucket="evening"]')).toHaveTextContent('300 ml · 1 time');
  });

  it('a failing reminder history shows its own error; a failing drink history only the load error', async () => {
    bridge.handle('plugin:store|get', (args) => {
      if (args.path === REMINDERS) throw 'unreadable';
      const store = bridge.storeOf(String(args.path));
      return store.has(String(args.key)) ? { exists: true, value: store.get(String(args.key)) } : { exists: false, value: null };
    });
    mount();
    await loaded();
    expect(screen.getByText('Could not read the reminder history.')).toBeInTheDocument();
    expect(card('today')).toBe('0 ml');

    bridge.reject('plugin:store|get', 'unreadable');
    await act(async () => window.dispatchEvent(new Event('zavo:refresh')));
    await waitFor(() => expect(screen.getByRole('alert')).toHaveTextContent('Could not load your statistics.'));
    expect(document.querySelector('[data-summary]')).toBeNull();
    expect(console.error).toHaveBeenCalledWith('Loading the drink statistics failed:', 'unreadable');
  });

  it('follows a change of the history from anywhere without reading the year again', async () => {
    mount();
    await loaded();
    expect(card('today')).toBe('0 ml');
    const reads = () => bridge.callsOf('plugin:store|get').length;
    const before = reads();
    const streaks = bridge.callsOf('get_streak').length;
    act(() => bridge.changeDrinkDays({ [todayKey()]: { schemaVersion: 1, total: 350, goal: 1500, entries: [] } }));
    await waitFor(() => expect(card('today')).toBe('350 ml'));
    act(() => bridge.changeDrinkDays({ [todayKey()]: null }));
    await waitFor(() => expect(card('today')).toBe('0 ml'));
    expect(reads()).toBe(before);
    await waitFor(() => expect(bridge.callsOf('get_streak').length).toBe(streaks + 2));
  });

  it('a drink works on its own day only, for the figures, the pattern and the year', async () => {
    const year = lastNDays(365).map((d) => todayKey(d));
    const dayOf = (key: string, count: number) => {
      const entries = Array.from({ length: count }, (_, i) => ({
        amount: 100,
        timestamp: at(key, `${String(8 + (i % 12)).padStart(2, '0')}:${String(i % 60).padStart(2, '0')}`),
        type: i % 2 ? 'tea' : 'water',
        requestId: `manual:${key}-${i}`,
      }));
      return { schemaVersion: 1, total: 100 * count, goal: 1500, entries };
    };
    for (const key of year) bridge.seed(HISTORY, key, dayOf(key, 12));
    mount();
    await loaded();
    await act(async () => fireEvent.click(button('365 days')));
    await loaded();
    await waitFor(() => expect(card('average')).toBe('1,200 ml'));
    const times = vi.spyOn(Date, 'parse');
    daysWorked.count = 0;
    act(() => bridge.changeDrinkDays({ [today]: dayOf(today, 13) }));
    await waitFor(() => expect(card('today')).toBe('1,300 ml'));
    // The drink pattern of the year counts the new drink.
    expect(document.querySelector('[data-pattern-card="timing"]')?.textContent).toMatch(/\b4,?381 /);
    expect({ days: daysWorked.count, drinkTimes: times.mock.calls.length }).toEqual({ days: 1, drinkTimes: 13 });
  });

  it('follows a reminder answered while it is open', async () => {
    bridge.seed(REMINDERS, today, { completed: 2, confirmed: 0, skipped: 1, timedOut: 1, displaySeconds: 40 });
    mount();
    await loaded();
    const row = (name: string) => document.querySelector(`[data-reminder="${name}"] dd`)?.textContent;
    expect([row('completed'), row('confirmed')]).toEqual(['2 times', '0 times']);
    // What the core writes when the reminder closes, and the change its store announces.
    const day = { completed: 3, confirmed: 1, skipped: 1, timedOut: 1, displaySeconds: 52 };
    bridge.seed(REMINDERS, today, day);
    act(() => bridge.emit('store://change', { path: `/data/${REMINDERS}`, key: today, value: day }));
    await waitFor(() => expect([row('completed'), row('confirmed')]).toEqual(['3 times', '1 time']));
  });

  it('without a streak the card shows --', async () => {
    bridge.reject('get_streak', 'broken');
    mount();
    await loaded();
    expect(card('streak')).toBe('--');
  });
});

describe('StatisticsPage exports', () => {
  it("CSV: the core writes the whole stored history, given the words in the page's language; the event and toast", async () => {
    bridge.seed(HISTORY, '20240501', { total: 1800, goal: 2000, entries: [{ amount: 300, timestamp: '2024-05-01T09:15:00+02:00', type: 'tea' }] });
    bridge.seed(HISTORY, '20240430', 1800);
    bridge.seed(HISTORY, 'schema', 3);
    bridge.handle('save_drink_history_csv', () => '/home/user/zavo.csv');
    mount();
    await loaded();
    await act(async () => fireEvent.click(button('Export CSV')));
    await waitFor(() => expect(toast.success).toHaveBeenCalledWith('Drink history exported', { description: 'Saved to /home/user/zavo.csv' }));
    const [args] = bridge.callsOf('save_drink_history_csv') as Array<{
      texts: { columns: string[]; yes: string; no: string; types: Record<string, string>; goal: number };
    }>;
    expect(Object.keys(args!)).toEqual(['texts']);
    expect(args!.texts).toMatchObject({
      columns: ['Date', 'Daily total (ml)', 'Daily goal (ml)', 'Goal reached', 'Drink amount (ml)', 'Recorded at (ISO)', 'Drink type'],
      yes: 'Yes',
      no: 'No',
      goal: 1700,
    });
    expect(Object.keys(args!.texts.types)).toHaveLength(16);
    expect(args!.texts.types.tea).toBe('Tea');
    expect(analytics.logEvent).toHaveBeenCalledWith('data_export_csv', { period: '7', result: 'success' });

    vi.clearAllMocks();
    bridge.handle('save_drink_history_csv', () => null);
    await act(async () => fireEvent.click(button('Export CSV')));
    await waitFor(() => expect(bridge.callsOf('save_drink_history_csv')).toHaveLength(2));
    await waitFor(() => expect(button('Export CSV')).toBeEnabled());
    expect(analytics.logEvent).not.toHaveBeenCalled();
    expect(toast.success).not.toHaveBeenCalled();

    bridge.reject('save_drink_history_csv', 'Could not write the export file: denied');
    await act(async () => fireEvent.click(button('Export CSV')));
    await waitFor(() => expect(toast.error).toHaveBeenCalledWith('Could not export the drink history'));
    expect(analytics.logEvent).toHaveBeenCalledWith('data_export_csv', { period: '7', result: 'failed' });
  });

  it('CSV of an empty history says so and saves nothing', async () => {
    mount();
    await loaded();
    await act(async () => fireEvent.click(button('Export CSV')));
    await waitFor(() => expect(toast.info).toHaveBeenCalledWith('No drinks to export yet'));
    expect(analytics.logEvent).toHaveBeenCalledWith('data_export_csv', { period: '7', result: 'empty' });
    expect(bridge.callsOf('save_drink_history_csv')).toEqual([]);
  });

  it('PNG: draws the picture and hands its bytes to save_stats_png', async () => {
    const texts: string[] = [];
    const ctx: PictureContext = { fillStyle: '', font: '', fillRect: () => undefined, fillText: (text) => void texts.push(text) };
    const canvas: PictureCanvas = {
      width: 0,
      height: 0,
      getContext: () => ctx,
      toBlob: (cb) => cb({ arrayBuffer: async () => new Uint8Array([1, 2, 3]).buffer }),
    };
    vi.spyOn(pictureCanvas, 'create').mockReturnValue(canvas);
    bridge.seed(HISTORY, today, { total: 1800, goal: 1700 });
    bridge.handle('save_stats_png', () => '/home/user/zavo.png');
    mount();
    await loaded();
    await act(async () => fireEvent.click(button('Save picture')));
    await waitFor(() => expect(toast.success).toHaveBeenCalledWith('Picture saved', { description: 'Saved to /home/user/zavo.png' }));
    expect(bridge.callsOf('save_stats_png')).toEqual([{ bytes: [1, 2, 3] }]);
    expect(texts).toEqual(['Your year of hydration', 'Last 365 days: 1 day on goal, best streak 1 day', 'Less  ·  More']);

    bridge.reject('save_stats_png', 'denied');
    await act(async () => fireEvent.click(button('Save picture')));
    await waitFor(() => expect(toast.error).toHaveBeenCalledWith('Could not save the picture'));
  });
});
