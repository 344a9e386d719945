// The year panel's caption tells which way its colours run, and it holds in the light and the dark
// theme: the cell colours are laid over each theme's page background as the window draws them.
import { render, screen } from '@testing-library/react';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { I18nProvider } from '../i18n/I18nProvider';
import { installPageBridge, removePageBridge } from '../platform/testing/pageBridge';
import { ThemeProvider } from '../app/shell/ThemeProvider';
import { StatsPanel } from './StatsPanel';
import { HEAT_COLOURS } from './statsFigures';

const GLOBALS = readFileSync(join(dirname(fileURLToPath(import.meta.url)), '../styles/globals.css'), 'utf8');

// The theme's page background ("--background: H S% L%") as RGB from 0 to 255.
function background(theme: 'light' | 'dark'): number[] {
  const block = theme === 'light' ? /:root\s*{([^}]*)}/ : /\.dark\s*{([^}]*)}/;
  const body = block.exec(GLOBALS)?.[1] ?? '';
  const [h, s, l] = (/--background:\s*([\d.]+)\s+([\d.]+)%\s+([\d.]+)%/.exec(body) ?? []).slice(1).map(Number) as [number, number, number];
  const a = (s / 100) * Math.min(l / 100, 1 - l / 100);
  const f = (n: number) => {
    const k = (n + h / 30) % 12;
    return 255 * (l / 100 - a * Math.max(-1, Math.min(k - 3, 9 - k, 1)));
  };
  return [f(0), f(8), f(4)];
}

// Relative luminance of an "rgba(r,g,b,a)" cell drawn over `under`.
function luminance(rgba: string, under: number[]): number {
  const [r, g, b, alpha] = rgba.match(/[\d.]+/g)!.map(Number) as [number, number, number, number];
  const linear = [r, g, b].map((c, i) => {
    const v = (c * alpha + under[i]! * (1 - alpha)) / 255;
    return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
  }) as [number, number, number];
  return 0.2126 * linear[0] + 0.7152 * linear[1] + 0.0722 * linear[2];
}

beforeEach(() => {
  installPageBridge();
});
afterEach(() => {
  removePageBridge();
  window.localStorage.clear();
  document.documentElement.classList.remove('light', 'dark');
});

describe('the year panel caption', () => {
  it.each(['light', 'dark'] as const)('is true in the %s theme', (theme) => {
    window.localStorage.setItem('zavo-theme', theme);
    window.localStorage.setItem('zavo-language', 'en-US');
    render(
      <ThemeProvider>
        <I18nProvider>
          <StatsPanel days={[]} goal={1500} />
        </I18nProvider>
      </ThemeProvider>,
    );
    const under = background(theme);
    const goalDaysDarker = luminance(HEAT_COLOURS[3], under) < luminance(HEAT_COLOURS[0], under);
    const caption = screen.getByText(/^Each square is one day/).textContent;
    expect(caption).toContain(goalDaysDarker ? 'darker means closer to the goal' : 'brighter means closer to the goal');
  });
});
