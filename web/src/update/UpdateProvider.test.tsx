// Application updates in the pages: the stored offer, "seen", checks and their failures, install
// progress, and the hook outside a provider.
import { act, render, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { I18nProvider } from '../i18n/I18nProvider';
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '../platform/testing/fakeBridge';
import { installPageBridge, removePageBridge } from '../platform/testing/pageBridge';
import { UPDATE_STATE_KEY, UpdateProvider, useUpdate, type UpdateContextValue } from './UpdateProvider';

const toast = vi.hoisted(() => Object.assign(vi.fn(), { error: vi.fn(), success: vi.fn(), info: vi.fn() }));
vi.mock('sonner', () => ({ toast }));

let bridge: FakeBridge;
let current: UpdateContextValue;

function Probe() {
  current = useUpdate();
  return null;
}

function mount() {
  render(
    <I18nProvider>
      <UpdateProvider>
        <Probe />
      </UpdateProvider>
    </I18nProvider>,
  );
}

const stored = () => JSON.parse(window.localStorage.getItem(UPDATE_STATE_KEY) ?? 'null');

beforeEach(() => {
  bridge = installPageBridge();
  bridge.handle('plugin:app|version', () => '0.6.5');
});
afterEach(removePageBridge);

describe('UpdateProvider', () => {
  it('shows a stored newer offer before any check, and ignores it once that version runs', async () => {
    window.localStorage.setItem(UPDATE_STATE_KEY, JSON.stringify({ version: '0.6.6', checkedAt: 5, seen: false }));
    mount();
    await waitFor(() => expect(current.available).toBe(true));
    expect(current).toMatchObject({ latestVersion: '0.6.6', seen: false });
    expect(bridge.names()).not.toContain('plugin:updater|check');

    removeFakeBridge();
    bridge = installFakeBridge();
    bridge.handle('plugin:app|version', () => '0.6.6');
    document.body.innerHTML = '';
    mount();
    await waitFor(() => expect(bridge.names()).toContain('plugin:app|version'));
    await act(async () => undefined);
    expect(current.available).toBe(false);
  });

  it('keeps "seen" for the same offer, resets it for a new one, and clears it when nothing is offered', async () => {
    let offer: string | null = '0.6.6';
    bridge.handle('plugin:updater|check', () => (offer ? { version: offer } : null));
    mount();
    await act(() => current.checkNow());
    expect(current).toMatchObject({ available: true, latestVersion: '0.6.6', seen: false });
    expect(toast.success).toHaveBeenCalledWith('New version available: 0.6.6');

    act(() => current.markSeen());
    expect(stored()).toMatchObject({ version: '0.6.6', seen: true });
    await act(() => current.checkNow());
    expect(current.seen).toBe(true);

    offer = '0.6.7';
    await act(() => current.checkNow());
    expect(current).toMatchObject({ latestVersion: '0.6.7', seen: false });

    offer = null;
    await act(() => current.checkNow());
    expect(current).toMatchObject({ available: false, latestVersion: null, seen: true });
    expect(toast).toHaveBeenCalledWith("You're up to date");
    expect(stored()).toMatchObject({ version: null, seen: true });
  });

  it('a check while one runs is dropped; a failed check toasts the classified description', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    let fail!: (reason: string) => void;
    bridge.handle('plugin:updater|check', () => new Promise((_, reject) => (fail = reject)));
    mount();
    let first!: Promise<void>;
    act(() => {
      first = current.checkNow();
    });
    await waitFor(() => expect(current.checking).toBe(true));
    await act(() => current.checkNow());
    expect(bridge.callsOf('plugin:updater|check')).toHaveLength(1);
    await act(async () => {
      fail('error sending request: operation timed out');
      await first;
    });
    expect(current.checking).toBe(false);
    expect(toast.error).toHaveBeenCalledWith('Update check failed', {
      description: 'No network connection. Check it and try again.',
    });
  });

  it.each([
    ['with a content length', { event: 'Started', contentLength: 1000 }, 50],
    ['without one', { event: 'Started' }, 0],
  ])('installs %s: progress %s after half the bytes, 100 when finished, then restarts', async (_, started, half) => {
    bridge.handle('plugin:updater|check', () => ({ version: '0.7.0' }));
    let step!: () => void;
    const next = () => new Promise<void>((r) => (step = r));
    bridge.handle('plugin:updater|download_and_install', async () => {
      bridge.emit('updater://progress', started);
      bridge.emit('updater://progress', { event: 'Progress', chunkLength: 500 });
      await next();
      bridge.emit('updater://progress', { event: 'Finished' });
      await next();
      return null;
    });
    bridge.handle('plugin:process|restart', () => null);
    mount();
    let done!: Promise<void>;
    act(() => {
      done = current.install();
    });
    await waitFor(() => expect(current.installing).toBe(true));
    await waitFor(() => expect(bridge.names()).toContain('plugin:updater|download_and_install'));
    await act(async () => undefined);
    expect(current.progress).toBe(half);
    await act(async () => step());
    await waitFor(() => expect(current.progress).toBe(100));
    await act(async () => {
      step();
      await done;
    });
    expect(bridge.names()).toContain('plugin:process|restart');
    expect(current.installing).toBe(false);
  });

  it('an install with nothing offered fails with "No update available" and resets the progress', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    bridge.handle('plugin:updater|check', () => null);
    mount();
    await act(() => current.install());
    expect(toast.error).toHaveBeenCalledWith('Update installation failed', { description: 'No update available' });
    expect(current).toMatchObject({ installing: false, progress: 0 });
    expect(bridge.names()).not.toContain('plugin:updater|download_and_install');
  });

  it('outside a provider useUpdate is inert', () => {
    render(<Probe />);
    expect(current).toMatchObject({ available: false, latestVersion: null, seen: true, checking: false, installing: false, progress: 0 });
  });
});
