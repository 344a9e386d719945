// The theme: stored, applied and given to toasts; followed when another window changes it.
import { act, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { toast } from '../../components/ui/sonner';
import { ThemedToaster } from './ThemedToaster';
import { ThemeProvider, useTheme } from './ThemeProvider';

afterEach(() => window.localStorage.clear());

function Chooser() {
  const { setTheme } = useTheme();
  return (
    <button type="button" onClick={() => setTheme('dark')}>
      dark
    </button>
  );
}

describe('theme', () => {
  it('the chosen theme is stored, applied, and given to the toast host', async () => {
    render(
      <ThemeProvider>
        <Chooser />
        <ThemedToaster />
      </ThemeProvider>,
    );
    act(() => screen.getByText('dark').click());
    expect(window.localStorage.getItem('zavo-theme')).toBe('dark');
    expect(document.documentElement).toHaveClass('dark');
    expect(document.documentElement.style.colorScheme).toBe('dark');
    act(() => {
      toast('hello');
    });
    await waitFor(() => expect(document.querySelector('[data-sonner-toaster]')).not.toBeNull());
    const host = document.querySelector<HTMLElement>('[data-sonner-toaster]');
    expect(host!.style.getPropertyValue('--normal-bg')).toBe('hsl(var(--popover))');
    expect(host).toHaveAttribute('data-sonner-theme', 'dark');
    expect(host).toHaveClass('toaster', 'group');
  });

  it('another window changing the theme is followed; a removed key falls back to "system"', () => {
    render(
      <ThemeProvider>
        <span />
      </ThemeProvider>,
    );
    act(() => {
      window.dispatchEvent(new StorageEvent('storage', { key: 'zavo-theme', newValue: 'dark' }));
    });
    expect(document.documentElement).toHaveClass('dark');
    act(() => {
      window.dispatchEvent(new StorageEvent('storage', { key: 'zavo-theme', newValue: null }));
    });
    expect(document.documentElement).toHaveClass('light');
    expect(document.documentElement).not.toHaveClass('dark');
  });
});
