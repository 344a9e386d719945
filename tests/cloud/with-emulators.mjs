#!/usr/bin/env node
// Runs a command with one pair of cloud emulators for the whole run:
//   node tests/cloud/with-emulators.mjs -- COMMAND ARGS...
// The command sees ZAVO_TEST_FIRESTORE_PORT and ZAVO_TEST_AUTH_PORT; the emulators stop when it
// ends, and its exit status is passed on.
import { spawn } from 'node:child_process';
import { startCloudEmulators } from './emulators.mjs';

const at = process.argv.indexOf('--');
const command = at < 0 ? [] : process.argv.slice(at + 1);
if (command.length === 0) {
  console.error('usage: with-emulators.mjs -- COMMAND ARGS...');
  process.exit(2);
}

const started = Date.now();
let bed;
try {
  bed = await startCloudEmulators();
} catch (error) {
  console.error(`cloud emulators: ${error.message}`);
  process.exit(1);
}
console.error(`cloud emulators: Firestore on 127.0.0.1:${bed.firestorePort}, Auth on 127.0.0.1:${bed.authPort} (${Date.now() - started} ms)`);
process.on('exit', () => bed.kill());
for (const signal of ['SIGINT', 'SIGTERM']) {
  process.on(signal, () => {
    bed.kill();
    process.exit(130);
  });
}

const child = spawn(command[0], command.slice(1), {
  stdio: 'inherit',
  env: { ...process.env, ZAVO_TEST_FIRESTORE_PORT: String(bed.firestorePort), ZAVO_TEST_AUTH_PORT: String(bed.authPort) },
});
const [code, signal] = await new Promise((resolve) => child.on('exit', (c, s) => resolve([c, s])));
await bed.stop();
process.exit(code ?? (signal ? 1 : 0));
