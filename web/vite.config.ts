import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import react from '@vitejs/plugin-react';
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';

const page = (path: string) => fileURLToPath(new URL(path, import.meta.url));

// Every settings route is a static directory of its own, so a reload finds its page: each gets a
// copy of the built settings page (its asset addresses are absolute).
const SETTING_ROUTES = ['reminder', 'sync', 'history', 'statistics', 'data', 'about', 'feedback', 'shortcut'];

// Sets the light or dark class before the first paint, from the stored theme ("zavo-theme"), in
// every window's page.
const THEME_BOOTSTRAP = `
(function () {
  var theme = 'system';
  try {
    var stored = window.localStorage.getItem('zavo-theme');
    if (stored === 'light' || stored === 'dark' || stored === 'system') theme = stored;
  } catch (e) {}
  var dark = theme === 'dark' || (theme === 'system' && window.matchMedia && window.matchMedia('(prefers-color-scheme: dark)').matches);
  var root = document.documentElement;
  root.classList.add(dark ? 'dark' : 'light');
  root.style.colorScheme = dark ? 'dark' : 'light';
})();
`;

function themeBootstrap(): Plugin {
  return {
    name: 'zavo-theme-bootstrap',
    transformIndexHtml: () => [{ tag: 'script', children: THEME_BOOTSTRAP, injectTo: 'head' }],
  };
}

function settingRoutePages(): Plugin {
  let outDir = '';
  return {
    name: 'zavo-setting-route-pages',
    apply: 'build',
    configResolved(config) {
      outDir = config.build.outDir.startsWith('/') ? config.build.outDir : `${config.root}/${config.build.outDir}`;
    },
    closeBundle() {
      const html = readFileSync(`${outDir}/setting/index.html`);
      for (const route of SETTING_ROUTES) {
        mkdirSync(`${outDir}/setting/${route}`, { recursive: true });
        writeFileSync(`${outDir}/setting/${route}/index.html`, html);
      }
    },
  };
}

export default defineConfig({
  base: '/',
  plugins: [react(), themeBootstrap(), settingRoutePages()],
  build: {
    // Qt WebEngine 6.4 ships Chromium 102.
    target: 'chrome102',
    sourcemap: false,
    rollupOptions: {
      input: {
        index: page('./index.html'),
        setting: page('./setting/index.html'),
        reminder: page('./reminder/index.html'),
        widget: page('./widget/index.html'),
      },
    },
  },
  test: {
    environment: 'jsdom',
    setupFiles: ['./src/test/setup.ts'],
    // A loaded 2-core machine takes more than the default 5 s for the first import of a page's
    // module graph; the tests themselves wait for events, not for time.
    testTimeout: 60_000,
  },
});
