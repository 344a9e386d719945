// The shared UI pieces: class joining, the progress bar, the small select trigger, the button, and
// the dialog's close button in each language, and toasts kept out of the Tab order.
import { act, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { I18nProvider } from '../../i18n/I18nProvider';
import { LANGUAGE_STORAGE_KEY } from '../../i18n/locales';
import { installPageBridge, removePageBridge } from '../../platform/testing/pageBridge';
import { cn } from './cn';
import { Dialog, DialogContent, DialogTitle } from './dialog';
import { Button } from './button';
import { Progress } from './progress';
import { Select, SelectTrigger, SelectValue } from './select';
import { Toaster, toast } from './sonner';

afterEach(() => window.localStorage.clear());

describe('cn', () => {
  it('drops empty values and lets the later conflicting class win', () => {
    expect(cn('px-4 h-9', false, null, ['text-sm', { hidden: false, block: true }], 'h-8')).toBe('px-4 text-sm block h-8');
  });
});

describe('UI kit', () => {
  it('Progress: no value is an empty bar, 100 a full one', () => {
    const { rerender } = render(<Progress />);
    const indicator = () => document.querySelector<HTMLElement>('[data-slot="progress-indicator"]')!;
    expect(indicator().style.transform).toBe('translateX(-100%)');
    rerender(<Progress value={100} />);
    expect(indicator().style.transform).toBe('translateX(-0%)');
  });

  it('a small Select trigger carries data-size "sm" and the 32 px height class', () => {
    render(
      <Select>
        <SelectTrigger size="sm" className="w-[150px]">
          <SelectValue placeholder="x" />
        </SelectTrigger>
      </Select>,
    );
    const trigger = document.querySelector('[data-slot="select-trigger"]')!;
    expect(trigger).toHaveAttribute('data-size', 'sm');
    expect(trigger.className).toContain('data-[size=sm]:h-8');
    expect(trigger.className).toContain('w-[150px]');
  });

  it('Button marks its slot, merges a caller class over its own and passes props', () => {
    render(
      <Button size="lg" className="px-2" disabled>
        Go
      </Button>,
    );
    const button = screen.getByRole('button', { name: 'Go' });
    expect(button).toHaveAttribute('data-slot', 'button');
    expect(button.className).toContain('px-2');
    expect(button.className).not.toContain('px-6');
    expect(button).toBeDisabled();
  });
});

describe('dialog close button', () => {
  afterEach(removePageBridge);

  // Its accessible name is what a screen reader says; it follows the page's language.
  it.each([
    ['en-US', 'Close'],
    ['de-DE', 'Schließen'],
    ['ja-JP', '閉じる'],
    ['zh-CN', '关闭'],
  ])('is named in %s', async (locale, name) => {
    installPageBridge();
    window.localStorage.setItem(LANGUAGE_STORAGE_KEY, locale);
    render(
      <I18nProvider>
        <Dialog open>
          <DialogContent aria-describedby={undefined}>
            <DialogTitle>Title</DialogTitle>
          </DialogContent>
        </Dialog>
      </I18nProvider>,
    );
    expect(await screen.findByRole('button', { name })).toBeInTheDocument();
  });
});

describe('toasts', () => {
  it('take no stop of the Tab order', async () => {
    render(<Toaster />);
    act(() => {
      toast('Saved');
    });
    const shown = await waitFor(() => {
      const li = document.querySelector<HTMLElement>('[data-sonner-toast]');
      expect(li).not.toBeNull();
      return li!;
    });
    await waitFor(() => expect(shown.tabIndex).toBe(-1));
  });
});
