import { fileURLToPath } from 'node:url';
import { defineConfig, mergeConfig } from 'vitest/config';
import base from './vite.config';

// The provider against the emulators runs the database client's browser build, as the program's
// window does: it talks to the emulator over WebChannel. The Node build's gRPC listen stream now
// and then reads a garbled frame from the emulator ("Received message larger than max") and then
// waits its longest back-off before it listens again, which no test can tell from a real fault.
export default mergeConfig(
  base,
  defineConfig({
    resolve: {
      alias: [{ find: /^firebase\/firestore$/, replacement: fileURLToPath(new URL('./node_modules/@firebase/firestore/dist/index.esm.js', import.meta.url)) }],
    },
  }),
);
