import { fileURLToPath } from 'node:url';
import react from '@vitejs/plugin-react';
import { defineConfig } from 'vitest/config';

const page = (path: string) => fileURLToPath(new URL(path, import.meta.url));

export default defineConfig({
  base: '/',
  plugins: [react()],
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
  },
});
