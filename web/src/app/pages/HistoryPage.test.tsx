// The history page: recording a drink (refusal, retry, double press, amounts the core would
// refuse), editing the quick amounts, the days and their details with undo, a paired device's
// drinks, and changes of the history shown from the event alone.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { lastNDays, todayKey } from '../../drinks/model';
import { I18nProvider } from '../../i18n/I18nProvider';
import type { FakeBridge } from '../../platform/testing/fakeBridge';
import { installPageBridge, removePageBridge } from '../../platform/testing/pageBridge';
import { ThemeProvider } from '../shell/ThemeProvider';
import { resetCrossDeviceState, updateCrossDeviceState } from '../../sync/syncFacade';
import HistoryPage from './HistoryPage';

const toast = vi.hoisted(() => Object.assign(vi.fn(), { error: vi.fn(), success: vi.fn(), info: vi.fn() }));
vi.mock('sonner', () => ({ toast }));
const analytics = vi.hoisted(() => ({ logEvent: vi.fn(), logDrinkResult: vi.fn() }));
vi.mock('../../analytics', () => analytics);
// Every drink line drawn asks for its clock time once: the count of lines a change draws again.
const linesDrawn = vi.hoisted(() => ({ count: 0 }));
vi.mock('../../settings/config', async (importOriginal) => {
  const real = await importOriginal<typeof import('../../settings/config')>();
  return {
    ...real,
    formatClockTime: (...args: Parameters<typeof real.formatClockTime>) => {
      linesDrawn.count += 1;
      return real.formatClockTime(...args);
    },
  };
});

const CONFIG = 'config_store.json';
const HISTORY = 'drink_history_store.json';
let bridge: FakeBridge;

function mount() {
  render(
    <ThemeProvider>
      <I18nProvider>
        <HistoryPage />
      </I18nProvider>
    </ThemeProvider>,
  );
}

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// A day of `count` drinks of 10 ml at 08:00, their ids by their place.
function dayOfDrinks(key: string, count: number) {
  const stamp = `${key.slice(0, 4)}-${key.slice(4, 6)}-${key.slice(6, 8)}T08:00:00`;
  const entries = Array.from({ length: count }, (_, i) => ({ amount: 10, timestamp: stamp, type: 'water', requestId: `manual:${key}-${i}` }));
  return { schemaVersion: 1, total: 10 * count, goal: 1500, entries };
}

const answer = (total: number) => ({ date: todayKey(), total, goal: 1500, added: true, goalReached: false, nextAt: 0 });
const button = (name: string | RegExp) => screen.getByRole('button', { name });
const loaded = () => waitFor(() => expect(screen.queryByText('Loading your drinks…')).toBeNull());
const status = () => screen.getByTestId('manual-status');

beforeEach(() => {
  bridge = installPageBridge();
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
  bridge.seed(CONFIG, 'alert', { gold: '1500', quickAmounts: [50, 100, 200, 300] });
});
afterEach(() => {
  resetCrossDeviceState();
  removePageBridge();
});

describe('HistoryPage: recording a drink', () => {
  it('a refused save keeps the pending drink: Retry sends the same amount, id and type, then reloads', async () => {
    let calls = 0;
    bridge.handle('record_drink', () => {
      calls += 1;
      if (calls === 1) throw 'Save failed: disk full';
      bridge.seed(HISTORY, todayKey(), { total: 200, goal: 1500, entries: [] });
      return answer(200);
    });
    mount();
    await loaded();
    await waitFor(() => expect(button('+200 ml')).toBeEnabled());

    fireEvent.click(button('Drink type · Water'));
    fireEvent.click(await screen.findByRole('button', { name: 'Tea' }));
    await waitFor(() => expect(button('Drink type · Tea')).toBeInTheDocument());

    await act(async () => fireEvent.click(button('+200 ml')));
    await waitFor(() => expect(status()).toHaveTextContent('Could not confirm that the drink was saved'));
    expect(button('+100 ml')).toBeDisabled();
    expect(button('Drink type · Tea')).toBeDisabled();

    await act(async () => fireEvent.click(button('Retry')));
    await waitFor(() => expect(screen.getByTestId('today-amount')).toHaveTextContent('200 ml of 1,500 ml'));
    const [first, second] = bridge.callsOf('record_drink');
    expect(first).toEqual({ amount: 200, requestId: expect.stringMatching(/^[0-9a-f-]{36}$/), drinkType: 'tea' });
    expect(second).toEqual(first);
    expect(analytics.logDrinkResult).toHaveBeenCalledWith(answer(200), 200, 'manual_today');
    expect(status()).toHaveTextContent('');
    expect(button('+100 ml')).toBeEnabled();

    // The next drink gets a new id.
    await act(async () => fireEvent.click(button('+100 ml')));
    await waitFor(() => expect(bridge.callsOf('record_drink')).toHaveLength(3));
    expect(bridge.callsOf('record_drink')[2]!.requestId).not.toBe(first!.requestId);
  });

  it('a second press while the first runs records nothing more', async () => {
    const pending = deferred<unknown>();
    bridge.handle('record_drink', () => pending.promise);
    mount();
    await loaded();
    await act(async () => {
      fireEvent.click(button('+100 ml'));
      fireEvent.click(button('+100 ml'));
    });
    expect(status()).toHaveTextContent('Saving…');
    await act(async () => pending.resolve(answer(100)));
    await waitFor(() => expect(status()).toHaveTextContent(''));
    expect(bridge.callsOf('record_drink')).toHaveLength(1);
  });

  it('an amount the core cannot accept is stopped before it becomes a pending drink; a refused one can be discarded', async () => {
    bridge.seed(CONFIG, 'alert', { gold: '1500', quickAmounts: [55, 2000, 5, 120] });
    bridge.reject('record_drink', 'The drink type is not supported');
    mount();
    await loaded();
    await waitFor(() => expect(button('+55 ml')).toBeInTheDocument());
    expect(['+1,000 ml', '+10 ml', '+120 ml'].map((name) => button(name))).toHaveLength(3);

    await act(async () => fireEvent.click(button('+55 ml')));
    expect(screen.getByRole('alert')).toHaveTextContent('55 ml cannot be recorded');
    expect(bridge.callsOf('record_drink')).toEqual([]);
    expect(button('+120 ml')).toBeEnabled();

    await act(async () => fireEvent.click(button('+120 ml')));
    await waitFor(() => expect(button('Discard')).toBeInTheDocument());
    await act(async () => fireEvent.click(button('Discard')));
    expect(screen.queryByRole('button', { name: 'Retry' })).toBeNull();
    expect(button('+10 ml')).toBeEnabled();
    await act(async () => fireEvent.click(button('+10 ml')));
    await waitFor(() => expect(bridge.callsOf('record_drink')).toHaveLength(2));
    const [a, b] = bridge.callsOf('record_drink');
    expect([a!.amount, b!.amount]).toEqual([120, 10]);
    expect(b!.requestId).not.toBe(a!.requestId);
  });
});

describe('HistoryPage: quick amounts', () => {
  it('Done writes the merged alert section, shows the new amounts and dispatches zavo:refresh', async () => {
    const refreshed = vi.fn();
    window.addEventListener('zavo:refresh', refreshed);
    mount();
    await loaded();
    await waitFor(() => expect(button('+50 ml')).toBeInTheDocument());
    fireEvent.click(button('Edit quick amounts'));
    const [firstDecrease] = screen.getAllByRole('button', { name: 'Decrease' });
    const increases = screen.getAllByRole('button', { name: 'Increase' });
    fireEvent.click(increases[0]!);
    fireEvent.click(increases[3]!);
    expect(firstDecrease).toBeEnabled();
    await act(async () => fireEvent.click(button('Done')));
    await waitFor(() => expect(button('+60 ml')).toBeInTheDocument());
    expect(button('+310 ml')).toBeInTheDocument();
    expect(bridge.storeOf(CONFIG).get('alert')).toMatchObject({ gold: '1500', gap: '20', quickAmounts: [60, 100, 200, 310] });
    expect(refreshed).toHaveBeenCalledTimes(1);
    window.removeEventListener('zavo:refresh', refreshed);
  });

  it('a failed save keeps the editor open with a toast; reset restores the defaults unsaved', async () => {
    bridge.seed(CONFIG, 'alert', { gold: '1500', quickAmounts: [10, 20, 30, 1000] });
    mount();
    await loaded();
    await waitFor(() => expect(button('+1,000 ml')).toBeInTheDocument());
    fireEvent.click(button('Edit quick amounts'));
    expect(screen.getAllByRole('button', { name: 'Decrease' })[0]).toBeDisabled();
    expect(screen.getAllByRole('button', { name: 'Increase' })[3]).toBeDisabled();
    fireEvent.click(button('Reset to defaults'));
    expect(screen.getAllByTestId('edited-amount').map((e) => e.textContent)).toEqual(['50 ml', '100 ml', '200 ml', '300 ml']);
    bridge.reject('plugin:store|save', 'disk full');
    await act(async () => fireEvent.click(button('Done')));
    await waitFor(() => expect(toast.error).toHaveBeenCalledWith('Could not save quick amounts. Try again.'));
    expect(button('Done')).toBeInTheDocument();
  });
});

describe('HistoryPage: progress and details', () => {
  const key = todayKey();
  const at = (hh: string) => `${key.slice(0, 4)}-${key.slice(4, 6)}-${key.slice(6, 8)}T${hh}:00`;

  it('lists days newest first with the untracked amount, undo for ids and view-only legacy entries', async () => {
    bridge.seed(HISTORY, key, {
      total: 600,
      goal: 2000,
      entries: [
        { amount: 200, timestamp: at('08:05'), type: 'coffee', requestId: 'manual:a' },
        { amount: 100, timestamp: at('09:10'), type: 'water' },
      ],
    });
    const yesterday = todayKey(lastNDays(2)[0]);
    bridge.seed(HISTORY, yesterday, 250);
    bridge.handle('undo_drink', (args) => {
      bridge.seed(HISTORY, key, { total: 400, goal: 2000, entries: [{ amount: 100, timestamp: at('09:10'), type: 'water' }] });
      return { total: 400, undone: args.requestId === 'manual:a' };
    });
    mount();
    await loaded();
    // Today's progress uses the configured goal; the details use the stored one.
    expect(screen.getByTestId('today-amount')).toHaveTextContent('600 ml of 1,500 ml');
    expect([...document.querySelectorAll('[data-day]')].map((e) => e.getAttribute('data-day'))).toEqual([key, yesterday]);
    const older = document.querySelector(`[data-day="${yesterday}"]`) as HTMLElement;
    expect(within(older).getByText('Older total without single drinks: 250 ml (cannot be undone drink by drink)')).toBeInTheDocument();
    expect(within(older).queryByRole('button')).toBeNull();
    const day = document.querySelector(`[data-day="${key}"]`) as HTMLElement;
    // The date in the page's language (en-US here), as every other screen shows dates.
    const shown = new Date(Number(key.slice(0, 4)), Number(key.slice(4, 6)) - 1, Number(key.slice(6, 8)), 12);
    expect(day.querySelector('summary')).toHaveTextContent(`${new Intl.DateTimeFormat('en-US', { dateStyle: 'medium' }).format(shown)} · 600 ml`);
    const rows = within(day)
      .getAllByText(/^\d{1,2}:\d\d [AP]M · /)
      .map((e) => e.textContent);
    expect(rows).toEqual(['9:10 AM · Water · 100 ml', '8:05 AM · Coffee · 200 ml']);
    expect(within(day).getByText('Older total without single drinks: 300 ml (cannot be undone drink by drink)')).toBeInTheDocument();
    expect(within(day).getByText('Older · view only')).toBeInTheDocument();

    fireEvent.click(within(day).getByRole('button', { name: 'Undo' }));
    expect(within(day).getByText('Undo this drink?')).toBeInTheDocument();
    fireEvent.click(within(day).getByRole('button', { name: 'Keep' }));
    fireEvent.click(within(day).getByRole('button', { name: 'Undo' }));
    await act(async () => fireEvent.click(within(day).getByRole('button', { name: 'Confirm' })));
    await waitFor(() => expect(screen.getByTestId('undo-status')).toHaveTextContent('Drink undone. Statistics updated.'));
    expect(bridge.callsOf('undo_drink')).toEqual([{ date: key, requestId: 'manual:a' }]);
    expect(analytics.logEvent).toHaveBeenCalledWith('drink_undo', { result: 'success', surface: 'details' });
    await waitFor(() => expect(screen.getByTestId('today-amount')).toHaveTextContent('400 ml of 1,500 ml'));
  });

  it('a failed undo says so and logs it', async () => {
    bridge.seed(HISTORY, key, { total: 200, entries: [{ amount: 200, timestamp: at('08:05'), requestId: 'manual:a' }] });
    bridge.reject('undo_drink', 'Save failed');
    mount();
    await loaded();
    fireEvent.click(button('Undo'));
    await act(async () => fireEvent.click(button('Confirm')));
    await waitFor(() => expect(screen.getByTestId('undo-status')).toHaveTextContent('Could not confirm the undo.'));
    expect(analytics.logEvent).toHaveBeenCalledWith('drink_undo', { result: 'failed', surface: 'details' });
  });

  it("an undo's words take the undone entry's line in its day, and go once another period is shown", async () => {
    const entry = (id: string, hh: string, amount: number) => ({ amount, timestamp: at(hh), type: 'water', requestId: id });
    const day = (...entries: ReturnType<typeof entry>[]) => ({ total: entries.reduce((sum, e) => sum + e.amount, 0), goal: 1500, entries });
    bridge.seed(HISTORY, key, day(entry('manual:a', '08:00', 100), entry('manual:b', '09:00', 200), entry('manual:c', '10:00', 300)));
    bridge.handle('undo_drink', () => {
      bridge.seed(HISTORY, key, day(entry('manual:a', '08:00', 100), entry('manual:c', '10:00', 300)));
      return { total: 400, undone: true };
    });
    mount();
    await loaded();
    const lines = () => [...(document.querySelector(`[data-day="${key}"] summary + div`) as HTMLElement).children].map((e) => e.textContent);
    const row = within(document.querySelector('[data-entry="manual:b"]') as HTMLElement);
    fireEvent.click(row.getByRole('button', { name: 'Undo' }));
    await act(async () => fireEvent.click(row.getByRole('button', { name: 'Confirm' })));
    await waitFor(() => expect(lines()).toEqual(['10:00 AM · Water · 300 mlUndo', 'Drink undone. Statistics updated.', '8:00 AM · Water · 100 mlUndo']));
    expect(screen.getAllByTestId('undo-status')).toHaveLength(1);

    for (const period of ['30 days', '7 days']) {
      await act(async () => fireEvent.click(button(period)));
      await loaded();
      await waitFor(() => expect(screen.queryByTestId('undo-status')).toBeNull());
    }
  });

  it("adds a paired device's drinks of today, named by its platform, without undo", async () => {
    bridge.seed(HISTORY, key, { total: 500, entries: [{ amount: 500, timestamp: at('08:00'), requestId: 'manual:a' }] });
    updateCrossDeviceState({
      status: 'connected',
      room: { roomId: 'r', inviteCode: 'c', members: ['me', 'phone'], timezone: 'UTC', slots: { desktop: 'me', mobile: 'phone' } },
      devices: [
        { uid: 'me', role: 'desktop', platform: 'linux', isSelf: true, online: true, lastSeen: 0 },
        { uid: 'phone', role: 'mobile', platform: 'ios', isSelf: false, online: true, lastSeen: 1 },
      ],
      today: {
        dateKey: key,
        total: 800,
        goal: 1500,
        localAmount: 500,
        remoteAmount: 300,
        entries: [{ requestId: 'p1', amount: 300, timestamp: at('09:00'), type: 'tea' }],
      },
    });
    mount();
    await loaded();
    await waitFor(() => expect(screen.getByTestId('today-amount')).toHaveTextContent('800 ml of 1,500 ml'));
    expect(screen.getByText('Includes 300 ml from the other device')).toBeInTheDocument();
    const remoteRow = document.querySelector('[data-entry="p1"]') as HTMLElement;
    expect(remoteRow).toHaveTextContent('9:00 AM · Tea · 300 ml');
    expect(remoteRow).toHaveTextContent('iPhone');
    expect(within(remoteRow).queryByRole('button')).toBeNull();
  });

  it('a settings file without a goal counts against the default goal, as the core does', async () => {
    for (const alert of [{ quickAmounts: [50, 100, 200, 300] }, { gold: 'lots' }, { gold: '0' }]) {
      bridge.seed(CONFIG, 'alert', alert);
      bridge.seed(HISTORY, key, 300);
      mount();
      await loaded();
      expect(screen.getByTestId('today-amount')).toHaveTextContent('300 ml of 1,500 ml');
      expect(screen.queryByText('No water goal set yet. You can set one on the Reminder page.')).toBeNull();
      expect(screen.getByRole('progressbar')).toHaveAttribute('data-value', '20');
      cleanup();
    }
  });

  it('shows a change of the history from anywhere at once, from the event, without reading the days again', async () => {
    bridge.seed(CONFIG, 'alert', { gold: '1500' });
    mount();
    await loaded();
    expect(screen.getByTestId('today-amount')).toHaveTextContent('0 ml of 1,500 ml');
    const keysRead = () => bridge.callsOf('plugin:store|get').filter((a) => a.path === HISTORY).length;
    const before = keysRead();
    const entry = { amount: 200, requestId: 'manual:w1', timestamp: new Date().toISOString(), type: 'water' };
    act(() => bridge.changeDrinkDays({ [key]: { schemaVersion: 1, total: 200, goal: 1500, entries: [entry] } }));
    await waitFor(() => expect(screen.getByTestId('today-amount')).toHaveTextContent('200 ml of 1,500 ml'));
    // A removed day and a day outside the shown period.
    act(() => bridge.changeDrinkDays({ [key]: null, '19990101': 300 }));
    await waitFor(() => expect(screen.getByTestId('today-amount')).toHaveTextContent('0 ml of 1,500 ml'));
    expect(keysRead()).toBe(before);
  });

  it('switching the period logs it and reads 30 days; a failed read shows the error', async () => {
    mount();
    await loaded();
    const keysRead = () => bridge.callsOf('plugin:store|get').filter((a) => a.path === HISTORY).length;
    expect(keysRead()).toBe(7);
    fireEvent.click(button('7 days'));
    expect(analytics.logEvent).not.toHaveBeenCalled();
    await act(async () => fireEvent.click(button('30 days')));
    await loaded();
    expect(analytics.logEvent).toHaveBeenCalledWith('data_period_changed', { from: '7', to: '30', surface: 'history' });
    await waitFor(() => expect(keysRead()).toBe(37));
    expect(screen.getByText('No drinks yet')).toBeInTheDocument();

    bridge.reject('plugin:store|get', 'broken');
    await act(async () => window.dispatchEvent(new Event('zavo:refresh')));
    await waitFor(() => expect(screen.getByText('Could not read your drink history. Reopen this page and try again.')).toBeInTheDocument());
    expect(console.error).toHaveBeenCalledWith('Reading the drink history failed:', expect.anything());
  });
});

describe('HistoryPage: a long history', () => {
  it('a drink and an undo draw and read only their own day', async () => {
    // A week of days of 40 drinks each.
    const week = lastNDays(7).map((d) => todayKey(d));
    for (const key of week) bridge.seed(HISTORY, key, dayOfDrinks(key, 40));
    const today = week[6]!;
    const yesterday = week[5]!;
    bridge.handle('record_drink', () => {
      bridge.changeDrinkDays({ [today]: dayOfDrinks(today, 41) });
      return answer(410);
    });
    bridge.handle('undo_drink', () => {
      bridge.seed(HISTORY, yesterday, dayOfDrinks(yesterday, 39));
      return { total: 390, undone: true };
    });
    mount();
    await loaded();
    expect(document.querySelectorAll('[data-entry]')).toHaveLength(7 * 40);
    const daysRead = () => bridge.callsOf('plugin:store|get').filter((a) => a.path === HISTORY);

    let reads = daysRead().length;
    linesDrawn.count = 0;
    await act(async () => fireEvent.click(button('+200 ml')));
    await waitFor(() => expect(screen.getByTestId('today-amount')).toHaveTextContent('410 ml of 1,500 ml'));
    await waitFor(() => expect(status()).toHaveTextContent(''));
    expect(document.querySelectorAll(`[data-day="${today}"] [data-entry]`)).toHaveLength(41);
    expect({
      drawn: linesDrawn.count,
      read: daysRead()
        .slice(reads)
        .map((a) => a.key),
    }).toEqual({ drawn: 1, read: [today] });

    reads = daysRead().length;
    linesDrawn.count = 0;
    const row = within(document.querySelector(`[data-entry="manual:${yesterday}-39"]`) as HTMLElement);
    fireEvent.click(row.getByRole('button', { name: 'Undo' }));
    await act(async () => fireEvent.click(row.getByRole('button', { name: 'Confirm' })));
    await waitFor(() => expect(document.querySelectorAll(`[data-day="${yesterday}"] [data-entry]`)).toHaveLength(39));
    expect(
      daysRead()
        .slice(reads)
        .map((a) => a.key),
    ).toEqual([yesterday]);
    // The asking and the answer redraw the one line; no other line is drawn again.
    expect(linesDrawn.count).toBeLessThanOrEqual(4);
  });
});

describe('HistoryPage: a list longer than one task draws', () => {
  it('draws the newest lines first and the rest in later tasks; a drink meanwhile loses no line', async () => {
    const week = lastNDays(7).map((d) => todayKey(d));
    for (const key of week) bridge.seed(HISTORY, key, dayOfDrinks(key, 300));
    const today = week[6]!;
    mount();
    await loaded();
    const drawn = () => document.querySelectorAll('[data-entry]').length;
    expect(drawn()).toBeLessThan(7 * 300);
    // Today's newest drink comes first.
    expect(document.querySelector(`[data-day="${today}"] [data-entry]`)?.getAttribute('data-entry')).toBe(`manual:${today}-299`);
    act(() => bridge.changeDrinkDays({ [today]: dayOfDrinks(today, 301) }));
    await waitFor(() => expect(drawn()).toBe(7 * 300 + 1), { timeout: 10_000 });
    expect(document.querySelector(`[data-entry="manual:${week[0]}-0"]`)).not.toBeNull();
  });
});

describe('HistoryPage: reading its own drink', () => {
  it('a day read after the drink that a newer change overtook is not put over the newer day', async () => {
    const key = todayKey();
    const dayOf = (total: number) => ({ schemaVersion: 1, total, goal: 1500, entries: [] });
    const reading = deferred<unknown>();
    let held = false;
    bridge.handle('plugin:store|get', (args) => {
      if (held && args.key === key) return reading.promise;
      const store = bridge.storeOf(String(args.path));
      return store.has(String(args.key)) ? { exists: true, value: store.get(String(args.key)) } : { exists: false, value: null };
    });
    bridge.handle('record_drink', () => {
      held = true;
      bridge.changeDrinkDays({ [key]: dayOf(200) });
      return answer(200);
    });
    mount();
    await loaded();
    await act(async () => fireEvent.click(button('+200 ml')));
    await waitFor(() => expect(bridge.callsOf('plugin:store|get').filter((a) => a.key === key)).toHaveLength(2));
    // A drink from the tray lands while the page reads its own.
    act(() => bridge.changeDrinkDays({ [key]: dayOf(500) }));
    await waitFor(() => expect(screen.getByTestId('today-amount')).toHaveTextContent('500 ml of 1,500 ml'));
    await act(async () => reading.resolve({ exists: true, value: dayOf(200) }));
    expect(screen.getByTestId('today-amount')).toHaveTextContent('500 ml of 1,500 ml');
  });
});

describe('HistoryPage: a new local day', () => {
  afterEach(() => vi.useRealTimers());

  it('lists a day after the shown ones when a drink of it comes, as after a jump of the wall clock', async () => {
    bridge.seed(CONFIG, 'alert', { gold: '1500' });
    const yesterday = todayKey();
    bridge.seed(HISTORY, yesterday, { schemaVersion: 1, total: 1500, goal: 1500, entries: [] });
    mount();
    await loaded();
    expect(screen.getByTestId('today-amount')).toHaveTextContent('1,500 ml of 1,500 ml');
    // Only the date moves; the page's timers do not run.
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date(Date.now() + 86_400_000));
    const today = todayKey();
    const entry = { amount: 200, requestId: 'manual:n1', timestamp: new Date().toISOString(), type: 'water' };
    act(() => bridge.changeDrinkDays({ [today]: { schemaVersion: 1, total: 200, goal: 1500, entries: [entry] } }));
    await waitFor(() => expect(screen.getByTestId('today-amount')).toHaveTextContent('200 ml of 1,500 ml'));
    expect(document.querySelector(`[data-day="${today}"]`)).not.toBeNull();
    expect(document.querySelector(`[data-day="${yesterday}"]`)).not.toBeNull();
  });
});
