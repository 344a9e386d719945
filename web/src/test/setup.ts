// Set-up of every page test: a clean document after each test, and what the test document lacks
// of a browser (media queries, resize observer, pointer capture).
import '@testing-library/jest-dom/vitest';
import { cleanup } from '@testing-library/react';
import { afterEach } from 'vitest';

afterEach(cleanup);

// What jsdom lacks and the pages' primitives use.
export const mediaListeners = new Set<(event: { matches: boolean }) => void>();
export const media = { dark: false };

if (typeof window !== 'undefined') {
  window.matchMedia ??= ((query: string) => ({
    get matches() {
      return query.includes('prefers-color-scheme: dark') ? media.dark : false;
    },
    media: query,
    onchange: null,
    addEventListener: (_: string, fn: (event: { matches: boolean }) => void) => mediaListeners.add(fn),
    removeEventListener: (_: string, fn: (event: { matches: boolean }) => void) => mediaListeners.delete(fn),
    addListener: (fn: (event: { matches: boolean }) => void) => mediaListeners.add(fn),
    removeListener: (fn: (event: { matches: boolean }) => void) => mediaListeners.delete(fn),
    dispatchEvent: () => false,
  })) as unknown as typeof window.matchMedia;

  window.ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  };
  Element.prototype.scrollIntoView ??= function scrollIntoView() {};
  Element.prototype.hasPointerCapture ??= () => false;
  Element.prototype.releasePointerCapture ??= () => undefined;
}
