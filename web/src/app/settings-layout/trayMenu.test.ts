// The tray menu: its items in the user's language, rebuilds, quick drinks and other actions, the
// sync rows, and how the main window answers "timer-complete".
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { translate } from '../../i18n/engine';
import type { MenuEntry } from '../../platform/menu';
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '../../platform/testing/fakeBridge';
import type { SyncState } from '../../sync/syncFacade';
import { answerTimerComplete, buildTrayMenuEntries, decideTimerComplete, refreshTrayMenu, traySyncRows } from './trayMenu';

const analytics = vi.hoisted(() => ({ logEvent: vi.fn(), logDrinkResult: vi.fn() }));
vi.mock('../../analytics', () => analytics);
const toast = vi.hoisted(() => Object.assign(vi.fn(), { error: vi.fn(), success: vi.fn(), info: vi.fn() }));
vi.mock('sonner', () => ({ toast }));
const sound = vi.hoisted(() => ({ playConfirmSound: vi.fn(async () => undefined) }));
vi.mock('../../reminders/notifications', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../../reminders/notifications')>()),
  playConfirmSound: sound.playConfirmSound,
}));

const CONFIG = 'config_store.json';
const t = (key: string, values?: Record<string, unknown>) => translate('en-US', key, values);
let bridge: FakeBridge;

beforeEach(() => {
  bridge = installFakeBridge();
  vi.clearAllMocks();
});
afterEach(() => removeFakeBridge());

const flush = () => new Promise((r) => setTimeout(r, 0));

// The menu as a readable outline: texts, "---" for separators, "(off)" for disabled items.
function outline(entries: MenuEntry[]): unknown[] {
  return entries.map((e) => {
    switch (e.kind) {
      case 'item':
        return e.enabled ? e.text : `${e.text} (off)`;
      case 'submenu':
        return { [e.text]: outline(e.items) };
      case 'separator':
        return '---';
      case 'quit':
        return `[quit] ${e.text}`;
      default:
        return e satisfies never;
    }
  });
}

function findItem(entries: MenuEntry[], text: string): Extract<MenuEntry, { kind: 'item' }> {
  for (const e of entries) {
    if (e.kind === 'item' && e.text === text) return e;
    if (e.kind === 'submenu') {
      try {
        return findItem(e.items, text);
      } catch {
        // keep looking
      }
    }
  }
  throw new Error(`no item ${text}`);
}

describe('the tray menu model', () => {
  it('offers preferences, rest, distinct quick amounts, timer control and a Linux quit item', () => {
    const entries = buildTrayMenuEntries({ t, locale: 'en-US', platform: 'linux', syncRows: null, quickAmounts: [100, 100, 200, 300] });
    expect(outline(entries)).toEqual([
      'Preferences',
      '---',
      'Take a drink break',
      { 'Add a drink': ['+100 ml', '+200 ml', '+300 ml'] },
      { 'Timer control': ['Pause timer', 'Restart timer'] },
      '---',
      'Quit',
    ]);
  });

  it('uses the shell quit item off Linux and puts sync rows first', () => {
    const entries = buildTrayMenuEntries({
      t,
      locale: 'en-US',
      platform: 'windows',
      syncRows: { status: 'Sync · Waiting for another device', reminder: '' },
      quickAmounts: [50, 100, 200, 300],
    });
    const shape = outline(entries);
    expect(shape.slice(0, 3)).toEqual(['Sync · Waiting for another device (off)', '---', 'Preferences']);
    expect(shape.at(-1)).toBe('[quit] Quit');
  });

  it('builds in the language of the given translate function', () => {
    const zh = (key: string) => translate('zh-CN', key);
    const shape = outline(buildTrayMenuEntries({ t: zh, locale: 'zh-CN', platform: 'linux', syncRows: null, quickAmounts: [50, 100, 200, 300] }));
    expect(shape[0]).toBe('偏好设置');
    expect(shape.at(-1)).toBe('退出');
  });

  it('reads the quick amounts anew and attaches the menu to "main-tray"', async () => {
    bridge.handle('plugin:app|version', () => '0.1.0');
    bridge.handle('plugin:tray|get_by_id', (args) => (args.id === 'main-tray' ? 'main-tray' : null));
    bridge.handle('plugin:menu|new', () => ({ rid: 7 }));
    bridge.handle('plugin:tray|set_menu', () => null);
    bridge.seed(CONFIG, 'alert', { quickAmounts: [100, 200, 300] });
    await refreshTrayMenu({ t, locale: 'en-US', platform: 'linux', syncRows: null });
    const [sent] = bridge.callsOf('plugin:menu|new');
    expect(JSON.stringify(sent)).toContain('+50 ml');
    expect(bridge.callsOf('plugin:tray|set_menu')).toEqual([{ id: 'main-tray', menu: 7 }]);
  });

  it('overlapping rebuilds leave the last language on the tray with live actions', async () => {
    vi.spyOn(console, 'log').mockImplementation(() => undefined);
    bridge.handle('plugin:app|version', () => '0.1.0');
    bridge.handle('plugin:tray|get_by_id', () => 'main-tray');
    let rid = 0;
    // The host answers slowly, so the second request arrives while the first build runs.
    bridge.handle('plugin:menu|new', async () => {
      await flush();
      return { rid: ++rid };
    });
    bridge.handle('plugin:tray|set_menu', async () => {
      await flush();
      return null;
    });
    bridge.handle('quit', () => null);
    const zh = (key: string) => translate('zh-CN', key);
    const first = refreshTrayMenu({ t: zh, locale: 'zh-CN', platform: 'linux', syncRows: null });
    const second = refreshTrayMenu({ t: zh, locale: 'zh-CN', platform: 'linux', syncRows: null });
    const last = refreshTrayMenu({ t, locale: 'en-US', platform: 'linux', syncRows: null });
    await Promise.all([first, second, last]);
    // The waiting Chinese request was replaced by the English one: two builds, English last.
    const built = bridge.callsOf('plugin:menu|new');
    expect(built).toHaveLength(2);
    expect(JSON.stringify(built[1])).toContain('"Quit"');
    const shown = bridge.callsOf('plugin:tray|set_menu').at(-1)!.menu;
    expect(shown).toBe(2);
    bridge.emit('menu://action', { rid: shown, id: 'quit' });
    await flush();
    expect(bridge.names()).toContain('quit');
    vi.restoreAllMocks();
  });

  it('a click the host sent for the menu just replaced runs that item of the menu shown now', async () => {
    vi.spyOn(console, 'log').mockImplementation(() => undefined);
    bridge.handle('plugin:app|version', () => '0.1.0');
    bridge.handle('plugin:tray|get_by_id', () => 'main-tray');
    let rid = 0;
    bridge.handle('plugin:menu|new', () => ({ rid: ++rid }));
    bridge.handle('plugin:tray|set_menu', () => null);
    bridge.handle('quit', () => null);
    await refreshTrayMenu({ t, locale: 'en-US', platform: 'linux', syncRows: null });
    await refreshTrayMenu({ t, locale: 'en-US', platform: 'linux', syncRows: null });
    expect(bridge.callsOf('plugin:tray|set_menu').map((c) => c.menu)).toEqual([1, 2]);
    bridge.emit('menu://action', { rid: 1, id: 'quit' });
    await flush();
    expect(bridge.callsOf('quit')).toHaveLength(1);
    vi.restoreAllMocks();
  });

  it('outside the shell, or without the icon, sets no menu', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    vi.spyOn(console, 'log').mockImplementation(() => undefined);
    await refreshTrayMenu({ t, locale: 'en-US', platform: 'linux', syncRows: null });
    expect(log).toHaveBeenCalledWith('Setting up the tray failed:', expect.anything());
    bridge.handle('plugin:app|version', () => '0.1.0');
    bridge.handle('plugin:tray|get_by_id', () => null);
    await refreshTrayMenu({ t, locale: 'en-US', platform: 'linux', syncRows: null });
    expect(bridge.names()).not.toContain('plugin:menu|new');
    vi.restoreAllMocks();
  });
});

describe('tray actions', () => {
  const entries = () => buildTrayMenuEntries({ t, locale: 'en-US', platform: 'linux', syncRows: null, quickAmounts: [50, 100, 200, 300] });

  it('a quick drink records with a fresh request id and plays the sound; the pages hear of it from the core', async () => {
    const result = { date: '20240501', total: 300, goal: 1500, added: true, goalReached: false, nextAt: 0 };
    bridge.handle('record_drink', () => result);
    const refreshed = vi.fn();
    window.addEventListener('zavo:refresh', refreshed);
    findItem(entries(), '+200 ml').action();
    findItem(entries(), '+200 ml').action();
    await flush();
    const calls = bridge.callsOf('record_drink');
    expect(calls.map((c) => c.amount)).toEqual([200, 200]);
    expect(calls[0]!.requestId).not.toBe(calls[1]!.requestId);
    expect(analytics.logDrinkResult).toHaveBeenCalledWith(result, 200, 'tray');
    expect(refreshed).not.toHaveBeenCalled();
    expect(sound.playConfirmSound).toHaveBeenCalledTimes(2);
    window.removeEventListener('zavo:refresh', refreshed);
  });

  it('a refused drink shows the uncertain toast and nothing else', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    bridge.reject('record_drink', 'Unsupported amount');
    const refreshed = vi.fn();
    window.addEventListener('zavo:refresh', refreshed);
    findItem(entries(), '+50 ml').action();
    await flush();
    expect(toast.error).toHaveBeenCalledWith(t('common.manualDrink.uncertain'));
    expect(refreshed).not.toHaveBeenCalled();
    expect(sound.playConfirmSound).not.toHaveBeenCalled();
    expect(analytics.logDrinkResult).not.toHaveBeenCalled();
    window.removeEventListener('zavo:refresh', refreshed);
    vi.restoreAllMocks();
  });

  it.each<[string, unknown, string[]]>([
    ['full-screen reminders on', { isFullScreen: true }, ['call_reminder']],
    ['full-screen reminders off', { isFullScreen: false }, ['reset_timer', 'send_desktop_reminder_notification']],
  ])('Take a drink break with %s reminds the way the timer would', async (_, general, commands) => {
    bridge.seed(CONFIG, 'general', general);
    for (const c of ['call_reminder', 'reset_timer', 'send_desktop_reminder_notification']) bridge.handle(c, () => null);
    findItem(entries(), 'Take a drink break').action();
    await vi.waitFor(() => expect(bridge.names().filter((n) => !n.startsWith('plugin:'))).toEqual(commands));
    expect(analytics.logEvent).toHaveBeenCalledWith('tray_action', { action: 'rest_now' });
  });

  it.each([
    ['Pause timer', 'pause_timer', 'pause'],
    ['Restart timer', 'start_timer', 'resume'],
  ])('%s sends %s and logs %s', async (text, command, action) => {
    bridge.handle(command, () => null);
    findItem(entries(), text).action();
    await flush();
    expect(bridge.names()).toEqual([command]);
    expect(analytics.logEvent).toHaveBeenCalledWith('tray_action', { action });
  });

  it('preferences restores, shows and focuses a minimized main window', async () => {
    bridge.handle('plugin:window|get_all_windows', () => ['main', 'desktop_widget']);
    bridge.handle('plugin:window|is_minimized', () => true);
    for (const c of ['unminimize', 'show', 'set_focus']) bridge.handle(`plugin:window|${c}`, () => null);
    findItem(entries(), 'Preferences').action();
    await flush();
    expect(bridge.names()).toEqual([
      'plugin:window|get_all_windows',
      'plugin:window|is_minimized',
      'plugin:window|unminimize',
      'plugin:window|show',
      'plugin:window|set_focus',
    ]);
    expect(bridge.callsOf('plugin:window|show')).toEqual([{ label: 'main' }]);
  });

  it('quit on Linux sends the quit command', async () => {
    vi.spyOn(console, 'log').mockImplementation(() => undefined);
    bridge.handle('quit', () => null);
    findItem(entries(), 'Quit').action();
    await flush();
    expect(bridge.names()).toEqual(['quit']);
    vi.restoreAllMocks();
  });
});

describe('tray sync rows', () => {
  const now = Date.UTC(2024, 4, 1, 10, 0);
  const paired = (over: Partial<SyncState> = {}): SyncState => ({
    room: { members: ['me', 'phone'] },
    status: 'synced',
    pendingMerge: null,
    isPrimary: false,
    nextReminderAt: 0,
    devices: [
      { isSelf: true, platform: 'linux', role: 'desktop', lastSeen: now },
      { isSelf: false, platform: 'ios', role: 'mobile', lastSeen: now - 10 * 60_000 },
    ],
    ...over,
  });

  it.each<[string, SyncState | null, { status: string; reminder: string } | null]>([
    ['no state', null, null],
    ['disabled', paired({ status: 'disabled' }), null],
    ['no room', paired({ room: null }), null],
    ['one member', paired({ room: { members: ['me'] } }), { status: 'Sync · Waiting for another device', reminder: '' }],
    ['connecting', paired({ status: 'connecting' }), { status: 'Sync · Connecting…', reminder: '' }],
    ['merge pending', paired({ pendingMerge: {} }), { status: 'Sync · Connecting…', reminder: 'Reminders come from iPhone' }],
    ['error', paired({ status: 'error' }), { status: 'Sync · Needs attention', reminder: '' }],
    ['offline', paired({ status: 'offline' }), { status: 'Sync · Offline', reminder: 'Reminders come from iPhone' }],
    ['primary without a time', paired({ isPrimary: true }), { status: 'Sync · Connected to iPhone', reminder: 'Reminders come from this computer' }],
    [
      'other seen 46 minutes ago',
      paired({ devices: [{ isSelf: false, platform: 'android', lastSeen: now - 46 * 60_000 }] }),
      { status: 'Sync · Connected to Android', reminder: 'Android is offline · reminders come from this computer for now' },
    ],
    [
      'other seen 10 minutes ago, next reminder in the past',
      paired({ nextReminderAt: now - 1 }),
      { status: 'Sync · Connected to iPhone', reminder: 'Reminders come from iPhone' },
    ],
    [
      'unknown platform falls back to the role',
      paired({ devices: [{ isSelf: false, platform: 'plan9', role: 'mobile', lastSeen: now }] }),
      { status: 'Sync · Connected to Phone', reminder: 'Reminders come from Phone' },
    ],
    [
      'no other device',
      paired({ devices: [] }),
      { status: 'Sync · Connected to Phone', reminder: 'Phone is offline · reminders come from this computer for now' },
    ],
  ])('%s', (_, state, expected) => {
    expect(traySyncRows(state, t, 'en-US', now)).toEqual(expected);
  });

  it('names the next reminder time when it lies ahead', () => {
    const next = now + 30 * 60_000;
    // In English the time of day reads "8:30 AM" in whatever zone the test runs.
    const date = new Date(next);
    const time = `${date.getHours() % 12 || 12}:${String(date.getMinutes()).padStart(2, '0')} ${date.getHours() < 12 ? 'AM' : 'PM'}`;
    expect(traySyncRows(paired({ nextReminderAt: next }), t, 'en-US', now)?.reminder).toBe(`Reminders come from iPhone · next ${time}`);
    expect(traySyncRows(paired({ isPrimary: true, nextReminderAt: next }), t, 'en-US', now)?.reminder).toBe(`Reminders come from this computer · next ${time}`);
  });
});

describe('answering "timer-complete"', () => {
  beforeEach(() => vi.spyOn(console, 'log').mockImplementation(() => undefined));
  afterEach(() => vi.restoreAllMocks());

  it.each<[string, unknown, unknown, 'call_reminder' | 'notification']>([
    ['timer, full screen missing', { reason: 'timer' }, undefined, 'call_reminder'],
    ['timer, full screen on', { reason: 'timer' }, { isFullScreen: true }, 'call_reminder'],
    ['timer, full screen stored as the text "false"', { reason: 'timer' }, { isFullScreen: 'false' }, 'call_reminder'],
    ['timer, full screen off', { reason: 'timer' }, { isFullScreen: false }, 'notification'],
    ['no reason, full screen off', null, { isFullScreen: false }, 'notification'],
    ['whitelist, full screen on', { reason: 'whitelist' }, { isFullScreen: true }, 'notification'],
  ])('%s', async (_, payload, general, expected) => {
    if (general !== undefined) bridge.seed(CONFIG, 'general', general);
    await expect(decideTimerComplete(payload)).resolves.toBe(expected);
  });

  it('answers full screen when the settings cannot be read, so the stopped timer restarts', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    bridge.reject('plugin:store|get', 'store unavailable');
    bridge.handle('call_reminder', () => true);
    await answerTimerComplete({ reason: 'timer' });
    await flush();
    expect(bridge.names()).toContain('call_reminder');
  });

  it('a notification answer resets the timer before the notification is sent, with distinct amounts', async () => {
    bridge.seed(CONFIG, 'general', { isFullScreen: false });
    bridge.seed(CONFIG, 'alert', { quickAmounts: [100, 100, 250, 2500] });
    bridge.handle('reset_timer', () => null);
    bridge.handle('send_desktop_reminder_notification', () => null);
    await answerTimerComplete({ reason: 'timer' });
    await flush();
    const names = bridge.names().filter((n) => !n.startsWith('plugin:'));
    expect(names).toEqual(['reset_timer', 'send_desktop_reminder_notification']);
    expect(bridge.callsOf('send_desktop_reminder_notification')).toEqual([{ amounts: [100, 250, 1000] }]);
    expect(bridge.names()).not.toContain('call_reminder');
  });
});
