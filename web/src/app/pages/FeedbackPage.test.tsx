// The feedback page with and without a support address in the build.
import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { I18nProvider } from '../../i18n/I18nProvider';
import type { FakeBridge } from '../../platform/testing/fakeBridge';
import { installPageBridge, removePageBridge } from '../../platform/testing/pageBridge';
import { RouterProvider } from '../shell/router';
import FeedbackPage from './FeedbackPage';

const toast = vi.hoisted(() => Object.assign(vi.fn(), { error: vi.fn(), success: vi.fn(), info: vi.fn() }));
vi.mock('sonner', () => ({ toast }));
vi.mock('../../analytics', () => ({ logEvent: vi.fn() }));
const build = vi.hoisted(() => ({ SUPPORT_EMAIL: '' }));
vi.mock('../../platform/build', () => build);

let bridge: FakeBridge;

beforeEach(() => {
  bridge = installPageBridge();
  bridge.handle('plugin:app|version', () => '0.6.5');
  bridge.handle('plugin:clipboard-manager|write_text', () => null);
  bridge.handle('plugin:opener|open_url', () => null);
});
afterEach(removePageBridge);

function mountWith(address: string) {
  build.SUPPORT_EMAIL = address;
  render(
    <RouterProvider>
      <I18nProvider>
        <FeedbackPage />
      </I18nProvider>
    </RouterProvider>,
  );
  fireEvent.change(screen.getByLabelText('Your message'), { target: { value: 'The tray menu does nothing' } });
}

describe('FeedbackPage', () => {
  it('without a support address says mail feedback is not configured, sends nothing and claims no copy', async () => {
    mountWith('');
    expect(screen.getByTestId('feedback-not-configured').textContent).toBe('Feedback by mail is not configured in this build.');
    expect(screen.getByRole('button', { name: 'Send feedback' })).toBeDisabled();
    expect(screen.queryByRole('button', { name: 'Copy email address' })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Send feedback' }));
    await new Promise((r) => setTimeout(r, 0));
    expect(bridge.names()).not.toContain('plugin:opener|open_url');
    expect(bridge.names()).not.toContain('plugin:clipboard-manager|write_text');
    expect(toast.success).not.toHaveBeenCalled();
  });

  it('with an address sends the mail to it and copies it', async () => {
    mountWith('help@zavo.example');
    expect(screen.queryByTestId('feedback-not-configured')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Copy email address' }));
    await waitFor(() => expect(toast.success).toHaveBeenCalledWith('Email address copied'));
    fireEvent.click(screen.getByRole('button', { name: 'Send feedback' }));
    await waitFor(() => expect(bridge.names()).toContain('plugin:opener|open_url'));
    expect(String(bridge.callsOf('plugin:opener|open_url')[0]!.url)).toMatch(/^mailto:help@zavo\.example\?/);
  });
});
