// The settings frame: the first-start tour and the route it opens on, the events it answers, the
// account card and update dot, and streak milestones.
import { act, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SettingPage } from '../routes/setting/SettingPage';
import type { FakeBridge } from '../../platform/testing/fakeBridge';
import { installPageBridge, removePageBridge } from '../../platform/testing/pageBridge';
import { screenName } from './SettingsLayout';

const analytics = vi.hoisted(() => ({
  logEvent: vi.fn(),
  logEventAndWait: vi.fn(async () => undefined),
  logScreenView: vi.fn(),
  logDrinkResult: vi.fn(),
  installErrorReporting: vi.fn(),
  syncAnalyticsProperties: vi.fn(),
  isAnalyticsEnabled: vi.fn(async () => true),
  setAnalyticsEnabled: vi.fn(async () => true),
}));
vi.mock('../../analytics', () => analytics);

let bridge: FakeBridge;

beforeEach(() => {
  bridge = installPageBridge();
  bridge.handle('plugin:autostart|is_enabled', () => false);
  bridge.handle('get_streak', () => ({ current: 0, best: 0, todayCompleted: false, milestone: 0, cardsLeft: 1, makeups: [], candidates: [] }));
  bridge.handle('ack_streak', () => null);
  window.history.replaceState(null, '', '/setting/');
  vi.spyOn(console, 'log').mockImplementation(() => undefined);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});
afterEach(removePageBridge);

describe('screenName', () => {
  it.each([
    ['/setting/', 'overview'],
    ['/setting', 'overview'],
    ['/setting/reminder/', 'reminder'],
    ['/setting/about/', 'about'],
  ])('%s → %s', (path, name) => expect(screenName(path)).toBe(name));
});

describe('the settings layout', () => {
  it('on a first start replaces the route with the reminder page and logs the start once', async () => {
    const entries = window.history.length;
    render(<SettingPage />);
    await waitFor(() => expect(window.location.pathname).toBe('/setting/reminder/'));
    expect(window.history.length).toBe(entries);
    expect(analytics.logEvent).toHaveBeenCalledWith('app_open', { launch_source: 'icon', cold_start: true });
    expect(analytics.installErrorReporting).toHaveBeenCalledTimes(1);
    expect(analytics.syncAnalyticsProperties).toHaveBeenCalledTimes(1);
    await waitFor(() => expect(analytics.logScreenView).toHaveBeenCalledWith('reminder'));
    expect(screen.getByRole('link', { name: 'Reminders' })).toHaveAttribute('aria-current', 'page');
  });

  it('once the tour was seen it stays on the page shown and marks the sidebar entry', async () => {
    window.localStorage.setItem('zavo:desktop-onboarding-seen', '1');
    render(<SettingPage />);
    await waitFor(() => expect(analytics.logScreenView).toHaveBeenCalledWith('overview'));
    expect(window.location.pathname).toBe('/setting/');
    expect(screen.getByRole('link', { name: 'General' })).toHaveAttribute('aria-current', 'page');
    act(() => screen.getByRole('link', { name: 'About' }).click());
    expect(window.location.pathname).toBe('/setting/about/');
    await waitFor(() => expect(analytics.logScreenView).toHaveBeenCalledWith('about'));
  });

  it('answers "timer-complete" and opens the history on "zavo:open-drink-history"', async () => {
    window.localStorage.setItem('zavo:desktop-onboarding-seen', '1');
    bridge.handle('call_reminder', () => true);
    render(<SettingPage />);
    await waitFor(() => expect(analytics.logScreenView).toHaveBeenCalled());
    await act(async () => bridge.emit('timer-complete', { reason: 'timer' }));
    await waitFor(() => expect(bridge.names()).toContain('call_reminder'));
    act(() => bridge.emit('zavo:open-drink-history', null));
    expect(window.location.pathname).toBe('/setting/history/');
  });

  it('leaves the account card empty without a cloud configuration and shows the update dot for an unseen offer', async () => {
    window.localStorage.setItem('zavo:desktop-onboarding-seen', '1');
    bridge.handle('plugin:app|version', () => '0.6.5');
    window.localStorage.setItem('zavo:update-state', JSON.stringify({ version: '0.6.6', checkedAt: 1, seen: false }));
    render(<SettingPage />);
    expect(screen.queryByText('Google sign-in is not available on this device')).toBeNull();
    expect(screen.queryByText('Continue with Google')).toBeNull();
    await waitFor(() => expect(screen.getByTestId('update-dot')).toBeInTheDocument());
    act(() => screen.getByRole('link', { name: 'About' }).click());
    await waitFor(() => expect(screen.queryByTestId('update-dot')).toBeNull());
    expect(JSON.parse(window.localStorage.getItem('zavo:update-state')!)).toMatchObject({ version: '0.6.6', seen: true });
  });

  it('celebrates a streak milestone once and acknowledges it', async () => {
    window.localStorage.setItem('zavo:desktop-onboarding-seen', '1');
    bridge.handle('get_streak', () => ({ current: 7, best: 7, todayCompleted: true, milestone: 7, cardsLeft: 1, makeups: [], candidates: [] }));
    render(<SettingPage />);
    await waitFor(() => expect(bridge.callsOf('ack_streak')).toEqual([{ days: 7 }]));
    act(() => {
      window.dispatchEvent(new Event('zavo:refresh'));
    });
    await waitFor(() => expect(bridge.callsOf('get_streak').length).toBeGreaterThanOrEqual(2));
    await act(async () => undefined);
    expect(bridge.callsOf('ack_streak')).toEqual([{ days: 7 }]);
    expect(await screen.findByText('7 days in a row on goal. Keep it going!')).toBeInTheDocument();
  });
});
