// The reminder page: stored values shown as they are, each change storing only its own field, the
// active hours kept in order, the full-screen switch and the notification card.
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { translate } from '../../i18n/engine';
import { I18nProvider } from '../../i18n/I18nProvider';
import { LANGUAGE_STORAGE_KEY, SUPPORTED_LOCALES } from '../../i18n/locales';
import type { FakeBridge } from '../../platform/testing/fakeBridge';
import { installPageBridge, removePageBridge } from '../../platform/testing/pageBridge';
import ReminderSettingsPage from './ReminderSettingsPage';

const toast = vi.hoisted(() => Object.assign(vi.fn(), { error: vi.fn(), success: vi.fn(), info: vi.fn(), warning: vi.fn() }));
vi.mock('sonner', () => ({ toast }));
const analytics = vi.hoisted(() => ({ logEvent: vi.fn() }));
vi.mock('../../analytics', () => analytics);

const CONFIG = 'config_store.json';
let bridge: FakeBridge;

function mount() {
  render(
    <I18nProvider>
      <ReminderSettingsPage />
    </I18nProvider>,
  );
}

const stored = (key: string) => bridge.storeOf(CONFIG).get(key) as Record<string, unknown> | undefined;
const settingChanges = () => analytics.logEvent.mock.calls.filter(([name]) => name === 'setting_changed').map(([, params]) => params);

async function choose(trigger: string, option: string) {
  const button = screen.getByRole('combobox', { name: trigger });
  await act(async () => {
    button.focus();
    fireEvent.keyDown(button, { key: 'Enter' });
  });
  const item = await screen.findByRole('option', { name: option });
  await act(async () => {
    fireEvent.keyDown(item, { key: 'Enter' });
  });
}

beforeEach(() => {
  bridge = installPageBridge();
  bridge.handle('get_desktop_notification_state', () => ({ status: 'unknown', bundleId: 'com.zavo.app', settingsUrl: '' }));
  bridge.handle('reset_timer', () => null);
});
afterEach(removePageBridge);

describe('ReminderSettingsPage', () => {
  it('shows a stored interval that is no choice as it is and never writes the section on loading', async () => {
    bridge.seed(CONFIG, 'alert', { gap: '120', gold: '2500', quickAmounts: [10, 20, 30, 40] });
    mount();
    await waitFor(() => expect(screen.getByRole('combobox', { name: 'Reminder interval' })).toHaveTextContent('120 min'));
    await act(() => new Promise((resolve) => setTimeout(resolve, 50)));
    expect(bridge.callsOf('plugin:store|set')).toEqual([]);
    expect(stored('alert')).toEqual({ gap: '120', gold: '2500', quickAmounts: [10, 20, 30, 40] });
    expect(screen.getByRole('combobox', { name: 'Daily goal' })).toHaveTextContent('2,500 ml');
    for (const step of ['goal', 'gap', 'weekdays', 'time']) {
      expect(document.querySelector(`[data-desktop-onboarding="${step}"]`)).not.toBeNull();
    }
  });

  it('weekday clicks store only that field over the stored section, restart the timer and record the change', async () => {
    bridge.seed(CONFIG, 'alert', { weekdays: [] });
    mount();
    await waitFor(() => expect(screen.getByRole('button', { name: 'Wednesday' })).toHaveAttribute('aria-pressed', 'false'));
    // Another window changes the quick amounts after this page loaded.
    bridge.seed(CONFIG, 'alert', { weekdays: [], quickAmounts: [100, 200, 300, 400] });
    await act(async () => screen.getByRole('button', { name: 'Wednesday' }).click());
    await waitFor(() => expect(stored('alert')?.weekdays).toEqual([3]));
    await act(async () => screen.getByRole('button', { name: 'Monday' }).click());
    await waitFor(() => expect(stored('alert')).toEqual({ weekdays: [3, 1], quickAmounts: [100, 200, 300, 400] }));
    await waitFor(() => expect(bridge.callsOf('reset_timer')).toHaveLength(2));
    expect(screen.getByRole('button', { name: 'Monday' })).toHaveAttribute('aria-pressed', 'true');
    expect(settingChanges()).toEqual([
      { key: 'weekdays', from: '', to: '3', reschedule: true },
      { key: 'weekdays', from: '3', to: '3,1', reschedule: true },
    ]);
  });

  it('a start at or after the end moves the end first, then the start', async () => {
    mount();
    await waitFor(() => expect(bridge.callsOf('get_desktop_notification_state')).toHaveLength(1));
    await choose('Start', '6:00 PM');
    await waitFor(() => expect(stored('alert')).toMatchObject({ timeStart: '18:00', timeEnd: '18:30' }));
    expect(settingChanges()).toEqual([
      { key: 'timeEnd', from: '18:00', to: '18:30', reschedule: true },
      { key: 'timeStart', from: '09:00', to: '18:00', reschedule: true },
    ]);
    await waitFor(() => expect(bridge.callsOf('reset_timer')).toHaveLength(2));
  });

  it('a missing full-screen switch reads on: no notification card', async () => {
    bridge.seed(CONFIG, 'general', { isSound: true });
    mount();
    await waitFor(() => expect(screen.getByRole('switch', { name: 'Full-screen reminders' })).toBeChecked());
    await waitFor(() => expect(bridge.callsOf('get_desktop_notification_state')).toHaveLength(1));
    expect(screen.queryByTestId('notification-card')).toBeNull();
    expect(screen.getByRole('combobox', { name: 'Screens' })).toBeInTheDocument();
  });

  // The toast says what will happen, as the card below it does: notifications, or full-screen
  // reminders still where no notification service runs.
  it.each([
    [
      'no notification service',
      'unknown',
      'info',
      'No notification service runs on this desktop, so reminders will still be shown full screen.',
      'Notifications are unavailable on this desktop',
    ],
    [
      'notifications turned off',
      'denied',
      'warning',
      'Reminders will use system notifications. Make sure Zavo is allowed to send them.',
      'System notifications are turned off',
    ],
  ] as const)('turning full screen off with %s stores it with the section, toasts for 8 s and shows the card', async (_, status, kind, said, card) => {
    bridge.handle('get_desktop_notification_state', () => ({ status, bundleId: 'com.zavo.app', settingsUrl: '' }));
    bridge.seed(CONFIG, 'general', { isFullScreen: true, isAutoStart: true });
    mount();
    await waitFor(() => expect(screen.getByRole('switch', { name: 'Full-screen reminders' })).toBeChecked());
    await waitFor(() => expect(bridge.callsOf('get_desktop_notification_state')).toHaveLength(1));
    await act(async () => undefined); // its answer taken in
    await act(async () => screen.getByRole('switch', { name: 'Full-screen reminders' }).click());
    await waitFor(() => expect(stored('general')).toEqual({ isFullScreen: false, isAutoStart: true }));
    expect(toast[kind]).toHaveBeenCalledWith(said, expect.objectContaining({ duration: 8000, action: expect.objectContaining({ label: 'Open settings' }) }));
    expect(await screen.findByText(card)).toBeInTheDocument();
    expect(settingChanges()).toEqual([{ key: 'is_full_screen', from: 'true', to: 'false', reschedule: false }]);
    expect(bridge.callsOf('reset_timer')).toHaveLength(0);
  });

  // "unknown" on Linux: no notification service answers, and reminders come full screen.
  it.each([
    ['linux', 'Notifications are unavailable on this desktop', /so reminders are shown full screen instead/],
    ['windows', 'System notifications may be unreachable', /Grant permission below/],
  ])('with no known status on %s the card says %s', async (platform, title, text) => {
    removePageBridge();
    bridge = installPageBridge(platform);
    bridge.handle('get_desktop_notification_state', () => ({ status: 'unknown', bundleId: 'com.zavo.app', settingsUrl: '' }));
    bridge.seed(CONFIG, 'general', { isFullScreen: false });
    mount();
    const card = await screen.findByTestId('notification-card');
    expect(card).toHaveTextContent(title);
    expect(card).toHaveTextContent(text);
  });

  it('the card follows the permission status and its buttons report success and failure', async () => {
    bridge.seed(CONFIG, 'general', { isFullScreen: false });
    bridge.handle('get_desktop_notification_state', () => ({ status: 'denied', bundleId: 'com.zavo.app', settingsUrl: '' }));
    bridge.reject('open_desktop_notification_settings', '打开通知设置失败：none');
    bridge.handle('send_desktop_test_notification', () => null);
    mount();
    expect(await screen.findByText('System notifications are turned off')).toBeInTheDocument();

    await act(async () => screen.getByRole('button', { name: 'Open notification settings' }).click());
    await waitFor(() => expect(toast.info).toHaveBeenCalledWith(expect.stringContaining("desktop's notification settings")));
    expect(analytics.logEvent).not.toHaveBeenCalledWith('settings_opened', expect.anything());

    await act(async () => screen.getByRole('button', { name: 'Send test notification' }).click());
    await waitFor(() => expect(analytics.logEvent).toHaveBeenCalledWith('test_notification_click', { success: true, surface: 'desktop_settings' }));
    expect(toast.info).toHaveBeenCalledWith(expect.stringMatching(/^Test notification sent/), { duration: 6000 });

    bridge.reject('send_desktop_test_notification', '无法启动通知线程：x');
    await act(async () => screen.getByRole('button', { name: 'Send test notification' }).click());
    await waitFor(() => expect(toast.error).toHaveBeenCalledWith('Failed to send the test notification. Check your system notification settings.'));
    expect(analytics.logEvent).toHaveBeenCalledWith('test_notification_click', { success: false, surface: 'desktop_settings' });
    expect(screen.getByRole('button', { name: 'Send test notification' })).toBeEnabled();

    bridge.handle('get_desktop_notification_state', () => ({ status: 'granted', bundleId: 'com.zavo.app', settingsUrl: '' }));
    await act(async () => window.dispatchEvent(new Event('focus')));
    await waitFor(() => expect(screen.queryByTestId('notification-card')).toBeNull());
  });

  it('the sound switch stores only its field and records the change without a restart', async () => {
    bridge.seed(CONFIG, 'general', { isFullScreen: true });
    mount();
    await waitFor(() => expect(screen.getByRole('switch', { name: 'Confirmation sound' })).toBeChecked());
    bridge.seed(CONFIG, 'general', { isFullScreen: true, isTrayProgress: false });
    await act(async () => screen.getByRole('switch', { name: 'Confirmation sound' }).click());
    await waitFor(() => expect(stored('general')).toEqual({ isFullScreen: true, isTrayProgress: false, isSound: false }));
    expect(settingChanges()).toEqual([{ key: 'is_sound', from: 'true', to: 'false', reschedule: false }]);
    expect(bridge.callsOf('reset_timer')).toHaveLength(0);
  });
});

describe('the weekday row', () => {
  // The first day of the week where each language is spoken: Monday (1) or Sunday (0).
  const FIRST_DAY: Record<(typeof SUPPORTED_LOCALES)[number], number> = {
    'zh-CN': 1,
    'zh-TW': 0,
    'en-US': 0,
    'es-ES': 1,
    'pt-BR': 0,
    'ja-JP': 0,
    'de-DE': 1,
    'fr-FR': 1,
    'ko-KR': 0,
  };
  afterEach(() => window.localStorage.clear());

  it.each(SUPPORTED_LOCALES)('starts on the first day of the week of %s, and each day still stands for itself', async (locale) => {
    window.localStorage.setItem(LANGUAGE_STORAGE_KEY, locale);
    bridge.seed(CONFIG, 'language', locale);
    bridge.seed(CONFIG, 'alert', { weekdays: [] });
    mount();
    const first = FIRST_DAY[locale];
    const order = [0, 1, 2, 3, 4, 5, 6].map((i) => translate(locale, `weekday.long.${(first + i) % 7}`));
    const row = () => screen.getAllByRole('button').filter((b) => order.includes(b.getAttribute('aria-label') ?? ''));
    await waitFor(() => expect(row().map((b) => b.getAttribute('aria-label'))).toEqual(order));
    await act(async () => row()[0]!.click());
    await waitFor(() => expect(stored('alert')?.weekdays).toEqual([first]));
  });
});
