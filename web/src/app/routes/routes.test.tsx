// Each window's HTML entry mounts its own page and no other.
import { act, screen, waitFor } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { installFakeBridge, removeFakeBridge } from '../../platform/testing/fakeBridge';

const pages = import.meta.glob<string>('/*/index.html', {
  query: '?raw',
  import: 'default',
  eager: true,
});
const entries = import.meta.glob('/src/app/routes/*/main.tsx');

// Loads a route the way the window does: its HTML, then the module script it names.
async function openPage(htmlPath: string) {
  const html = pages[htmlPath];
  if (html === undefined) throw new Error(`no page at ${htmlPath}`);
  const doc = new DOMParser().parseFromString(html, 'text/html');
  const src = doc.querySelector('script[type="module"]')?.getAttribute('src') ?? '';
  const load = entries[src];
  if (!load) throw new Error(`${htmlPath} names no route entry (src="${src}")`);
  document.body.innerHTML = doc.body.innerHTML;
  await act(async () => {
    await load();
  });
}

describe('route pages', () => {
  it.each([
    ['/setting/index.html', 'route-setting', 'General'],
    ['/reminder/index.html', 'route-reminder', 'Had a drink?'],
  ])(
    '%s mounts its own page into #root',
    async (htmlPath, testId, text) => {
      await openPage(htmlPath);
      const root = document.getElementById('root');
      const page = screen.getByTestId(testId);
      expect(root).toContainElement(page);
      expect(page).toHaveTextContent(text);
      expect(root?.querySelectorAll('[data-testid^="route-"]')).toHaveLength(1);
      // The first import transforms a route's whole module graph; on a loaded 2-core machine that
      // alone can pass the default 5 s.
    },
    60_000,
  );

  it('/widget/index.html mounts the widget, which draws once its data has loaded', { timeout: 30_000 }, async () => {
    installFakeBridge().handle('sync_desktop_state', () => ({ reason: 'active' }));
    try {
      await openPage('/widget/index.html');
      const page = await waitFor(() => screen.getByTestId('route-widget'), { timeout: 20_000 });
      expect(document.getElementById('root')).toContainElement(page);
      expect(page).toHaveTextContent('0 ml');
    } finally {
      removeFakeBridge();
    }
  });
});
