// The General page: the stored switches and their defaults, saves that fail or are refused going
// back, start at login, and the analytics opt-out.
import { act, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { I18nProvider } from '../../i18n/I18nProvider';
import type { FakeBridge } from '../../platform/testing/fakeBridge';
import { installPageBridge, removePageBridge } from '../../platform/testing/pageBridge';
import { ThemeProvider } from '../shell/ThemeProvider';
import GeneralPage from './GeneralPage';

const toast = vi.hoisted(() => Object.assign(vi.fn(), { error: vi.fn(), success: vi.fn(), info: vi.fn() }));
vi.mock('sonner', () => ({ toast }));
const analytics = vi.hoisted(() => ({
  logEvent: vi.fn(),
  logEventAndWait: vi.fn(async () => undefined),
  isAnalyticsEnabled: vi.fn(async () => true),
  setAnalyticsEnabled: vi.fn(async () => true),
}));
vi.mock('../../analytics', () => analytics);

const CONFIG = 'config_store.json';
let bridge: FakeBridge;

function mount() {
  render(
    <ThemeProvider>
      <I18nProvider>
        <GeneralPage />
      </I18nProvider>
    </ThemeProvider>,
  );
}

const sw = (name: string) => screen.getByRole('switch', { name });

beforeEach(() => {
  bridge = installPageBridge();
  bridge.handle('plugin:autostart|is_enabled', () => true);
});
afterEach(removePageBridge);

describe('GeneralPage', () => {
  it('shows the facility for start at login and the stored switches with their defaults', async () => {
    bridge.seed(CONFIG, 'general', { isAutoStart: false, isDesktopWidget: true });
    mount();
    await waitFor(() => expect(sw('Launch at login')).toBeEnabled());
    expect(sw('Launch at login')).toBeChecked();
    expect(sw('Tray progress ring')).toBeChecked();
    expect(sw('Desktop widget')).toBeChecked();
    expect(sw('Widget always on top')).toBeChecked();
    expect(screen.getByText('Esc')).toBeInTheDocument();
  });

  it('turning the widget on stores the key with the rest of the section, then shows the widget', async () => {
    bridge.seed(CONFIG, 'general', { isSound: false });
    bridge.handle('set_desktop_widget', () => null);
    mount();
    await waitFor(() => expect(sw('Launch at login')).toBeEnabled());
    expect(screen.queryByRole('switch', { name: 'Widget always on top' })).toBeNull();
    await act(async () => sw('Desktop widget').click());
    await waitFor(() => expect(bridge.callsOf('set_desktop_widget')).toEqual([{ enabled: true }]));
    expect(bridge.storeOf(CONFIG).get('general')).toEqual({ isSound: false, isDesktopWidget: true });
    expect(sw('Widget always on top')).toBeChecked();
    expect(analytics.logEvent).toHaveBeenCalledWith('setting_changed', { key: 'desktop_widget', from: false, to: true, reschedule: false });
  });

  it('a switch whose save fails goes back to its stored value and shows the error toast', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    mount();
    await waitFor(() => expect(sw('Launch at login')).toBeEnabled());
    bridge.reject('plugin:store|save', 'disk full');
    await act(async () => sw('Tray progress ring').click());
    await waitFor(() => expect(toast.error).toHaveBeenCalledWith('Failed to save the setting. Please try again.'));
    expect(sw('Tray progress ring')).toBeChecked();
  });

  it('a widget switch the core refuses goes back, stored and shown, with the error toast', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    bridge.seed(CONFIG, 'general', { isDesktopWidget: true });
    bridge.reject('set_desktop_widget_always_on_top', 'the window system refused');
    mount();
    await waitFor(() => expect(sw('Launch at login')).toBeEnabled());
    await act(async () => sw('Widget always on top').click());
    await waitFor(() => expect(toast.error).toHaveBeenCalledWith('Failed to save the setting. Please try again.'));
    await waitFor(() => expect(sw('Widget always on top')).toBeChecked());
    expect(bridge.storeOf(CONFIG).get('general')).toEqual({ isDesktopWidget: true, isDesktopWidgetAlwaysOnTop: true });
  });

  it('start at login: a refused change keeps the switch and stores nothing', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    bridge.handle('plugin:autostart|is_enabled', () => false);
    bridge.reject('enable_silent_autostart', 'Failed to enable launch at login');
    mount();
    await waitFor(() => expect(sw('Launch at login')).toBeEnabled());
    await act(async () => sw('Launch at login').click());
    await waitFor(() => expect(toast.error).toHaveBeenCalledWith('Failed to change Launch at login. Please try again.'));
    expect(sw('Launch at login')).not.toBeChecked();
    expect(sw('Launch at login')).toBeEnabled();
    expect(bridge.storeOf(CONFIG).has('general')).toBe(false);
  });

  it('a settings read that fails shows the load error and keeps the switches', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    bridge.reject('plugin:autostart|is_enabled', 'no autostart');
    mount();
    await waitFor(() => expect(toast.error).toHaveBeenCalledWith('Failed to load general settings. Please reopen settings.'));
    expect(sw('Launch at login')).not.toBeChecked();
    expect(sw('Launch at login')).toBeEnabled();
  });

  it('switching analytics off records the opt-out before turning it off', async () => {
    mount();
    await waitFor(() => expect(sw('Anonymous usage analytics')).toBeChecked());
    await act(async () => sw('Anonymous usage analytics').click());
    expect(analytics.logEventAndWait).toHaveBeenCalledWith('analytics_opt_out');
    expect(analytics.logEventAndWait.mock.invocationCallOrder[0]!).toBeLessThan(analytics.setAnalyticsEnabled.mock.invocationCallOrder[0]!);
    expect(analytics.setAnalyticsEnabled).toHaveBeenCalledWith(false);
    expect(sw('Anonymous usage analytics')).not.toBeChecked();
    expect(toast.error).not.toHaveBeenCalled();
  });

  it('an analytics switch the core could not save says so', async () => {
    analytics.setAnalyticsEnabled.mockResolvedValueOnce(false);
    mount();
    await waitFor(() => expect(sw('Anonymous usage analytics')).toBeChecked());
    await act(async () => sw('Anonymous usage analytics').click());
    expect(toast.error).toHaveBeenCalledWith('Failed to save the setting. Please try again.');
  });
});
