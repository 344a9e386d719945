// Usage analytics: the value buckets, nothing sent outside the desktop host, events that never
// fail a page, the opt-out switch, screen views, drink reports and script errors reported once.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const invoke = vi.fn();
const detectPlatform = vi.fn(() => 'linux');
vi.mock('../platform/ipc', () => ({ invoke: (...args: unknown[]) => invoke(...args) }));
vi.mock('../platform/platform', () => ({ detectPlatform: () => detectPlatform() }));

// A fresh copy of the module per test (its screen and install flag are per window).
async function load() {
  vi.resetModules();
  return import('./index');
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

function logged(): Array<[string, Record<string, unknown>]> {
  return invoke.mock.calls.filter(([name]) => name === 'analytics_log').map(([, args]) => [args.name as string, args.params as Record<string, unknown>]);
}

beforeEach(() => {
  invoke.mockReset();
  invoke.mockResolvedValue(null);
  detectPlatform.mockReset();
  detectPlatform.mockReturnValue('linux');
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe('buckets', () => {
  it('puts bounds in the documented bucket', async () => {
    const { amountBucket, progressBucket, durationBucket } = await load();
    const amounts: Array<[number, string]> = [
      [50, 'le_100'],
      [100, 'le_100'],
      [101, 'le_200'],
      [200, 'le_200'],
      [300, 'le_300'],
      [301, 'gt_300'],
    ];
    for (const [amount, bucket] of amounts) expect(amountBucket(amount)).toBe(bucket);
    const progress: Array<[number, number, string]> = [
      [500, 0, 'no_goal'],
      [500, -1, 'no_goal'],
      [0, 1500, 'lt_25'],
      [374, 1500, 'lt_25'],
      [375, 1500, '25_50'],
      [750, 1500, '50_75'],
      [1125, 1500, '75_100'],
      [1499, 1500, '75_100'],
      [1500, 1500, '100'],
      [1800, 1500, '100'],
    ];
    for (const [total, goal, bucket] of progress) expect(progressBucket(total, goal)).toBe(bucket);
    expect([15, 16, 60, 360, 1440, 1441].map(durationBucket)).toEqual(['le_15', '15_60', '15_60', '1_6h', '6_24h', 'gt_24h']);
  });
});

describe('platform', () => {
  it('invokes nothing outside the desktop host', async () => {
    for (const platform of ['web', 'ios', 'anything']) {
      detectPlatform.mockReturnValue(platform);
      const a = await load();
      a.logEvent('app_open');
      await a.logEventAndWait('analytics_opt_out');
      a.logScreenView('overview');
      a.syncAnalyticsProperties();
      await a.setAnalyticsEnabled(false);
      expect(await a.isAnalyticsEnabled()).toBe(false);
    }
    detectPlatform.mockImplementation(() => {
      throw new Error('no platform');
    });
    const a = await load();
    expect(a.analyticsPlatform()).toBe('web');
    a.logEvent('app_open');
    expect(invoke).not.toHaveBeenCalled();

    detectPlatform.mockReturnValue('android');
    expect(a.analyticsPlatform()).toBe('android');
    for (const desktop of ['windows', 'macos', 'linux']) {
      detectPlatform.mockReturnValue(desktop);
      expect(a.analyticsPlatform()).toBe('desktop');
    }
  });
});

describe('events', () => {
  it('sends name and params, and a failing invoke never reaches the page', async () => {
    const a = await load();
    a.logEvent('tray_action', { action: 'pause' });
    a.logEvent('backup_import_cancel');
    expect(logged()).toEqual([
      ['tray_action', { action: 'pause' }],
      ['backup_import_cancel', {}],
    ]);

    invoke.mockRejectedValue('analytics_log is not available yet');
    expect(() => a.logEvent('app_open')).not.toThrow();
    await expect(a.logEventAndWait('analytics_opt_in')).resolves.toBeUndefined();
    await expect(a.setAnalyticsEnabled(true)).resolves.toBe(false);
    await expect(a.isAnalyticsEnabled()).resolves.toBe(false);
    expect(() => a.syncAnalyticsProperties()).not.toThrow();
    invoke.mockImplementation(() => {
      throw new Error('bridge gone');
    });
    expect(() => a.logEvent('app_open')).not.toThrow();
    await expect(a.logEventAndWait('x')).resolves.toBeUndefined();
    await flush(); // an unhandled rejection would fail the run here
  });

  it('waits for the core where the order matters', async () => {
    const a = await load();
    let answer: (value: unknown) => void = () => {};
    invoke.mockImplementation(() => new Promise((resolve) => (answer = resolve)));
    let settled = false;
    const waiting = a.logEventAndWait('analytics_opt_out').then(() => (settled = true));
    await flush();
    expect(settled).toBe(false);
    answer(null);
    await waiting;
    expect(settled).toBe(true);
  });

  it('reads and sets the switch', async () => {
    const a = await load();
    invoke.mockResolvedValueOnce(true).mockResolvedValueOnce(false);
    expect(await a.isAnalyticsEnabled()).toBe(true);
    expect(await a.isAnalyticsEnabled()).toBe(false);
    invoke.mockResolvedValueOnce(null);
    expect(await a.setAnalyticsEnabled(false)).toBe(true);
    a.syncAnalyticsProperties();
    expect(invoke.mock.calls).toEqual([
      ['analytics_is_enabled', undefined],
      ['analytics_is_enabled', undefined],
      ['analytics_set_enabled', { enabled: false }],
      ['analytics_sync_properties', undefined],
    ]);
  });

  it('describes screen views', async () => {
    const a = await load();
    a.logScreenView('overview');
    a.logScreenView('history', 'overview', true);
    a.logScreenView('about', '');
    expect(logged()).toEqual([
      ['screen_view', { screen_name: 'overview', is_switch: false }],
      ['screen_view', { screen_name: 'history', is_switch: true, previous_screen: 'overview' }],
      ['screen_view', { screen_name: 'about', is_switch: false }],
    ]);
  });

  it('reports drinks by bucket, the goal once it is crossed, and duplicates', async () => {
    const a = await load();
    a.logDrinkResult({ added: true, total: 1700, goal: 1500, goalReached: true }, 300, 'tray');
    a.logDrinkResult({ added: true, total: 1900, goal: 1500, goalReached: true }, 200, 'tray');
    a.logDrinkResult({ added: false, total: 1900, goal: 1500, goalReached: true }, 200, 'widget');
    a.logDrinkResult({ added: true, total: 100, goal: 0, goalReached: false }, 100, 'manual_today');
    expect(logged()).toEqual([
      ['drink_recorded', { amount_bucket: 'le_300', source: 'tray', progress_bucket: '100', goal_reached: true, deferred: false }],
      ['drink_goal_reached', { progress_bucket: '100', source: 'tray' }],
      ['drink_recorded', { amount_bucket: 'le_200', source: 'tray', progress_bucket: '100', goal_reached: true, deferred: false }],
      ['drink_duplicate_ignored', { source: 'widget', amount_bucket: 'le_200' }],
      ['drink_recorded', { amount_bucket: 'le_100', source: 'manual_today', progress_bucket: 'no_goal', goal_reached: false, deferred: false }],
    ]);
    expect(() => a.logDrinkResult(null as never, 100, 'tray')).not.toThrow();
  });
});

describe('script errors', () => {
  function reports(): Array<Record<string, unknown>> {
    return invoke.mock.calls.filter(([name]) => name === 'analytics_record_exception').map(([, args]) => args);
  }

  function rejection(reason: unknown): Event {
    const event = new Event('unhandledrejection');
    Object.defineProperty(event, 'reason', { value: reason });
    return event;
  }

  it('reports errors and rejections once per window with the current screen', async () => {
    const a = await load();
    a.installErrorReporting();
    a.installErrorReporting();

    const error = new Error('boom');
    error.stack = 'x'.repeat(4000);
    window.dispatchEvent(new ErrorEvent('error', { error, message: 'Uncaught Error: boom' }));
    a.logScreenView('history');
    window.dispatchEvent(new ErrorEvent('error', { message: 'Script error.' }));
    window.dispatchEvent(new ErrorEvent('error', { error: { message: '' }, message: 'ignored' }));
    window.dispatchEvent(rejection('plain text'));
    window.dispatchEvent(rejection(undefined));
    const failed = new TypeError('bad');
    window.dispatchEvent(rejection(failed));

    expect(reports()).toEqual([
      { message: 'boom', stack: 'x'.repeat(3500), screen: '' },
      { message: 'Script error.', stack: '', screen: 'history' },
      { message: '', stack: '', screen: 'history' },
      { message: 'plain text', stack: '', screen: 'history' },
      { message: 'Unhandled rejection', stack: '', screen: 'history' },
      { message: 'bad', stack: failed.stack?.slice(0, 3500) ?? '', screen: 'history' },
    ]);

    // A failing report stays quiet.
    invoke.mockRejectedValue('nope');
    expect(() =>
      window.dispatchEvent(
        rejection({
          toString: () => {
            throw new Error('x');
          },
        }),
      ),
    ).not.toThrow();
    await flush();
  });
});
