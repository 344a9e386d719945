// The cloud test bed: the Firestore emulator (Debian package google-cloud-cli-firestore-emulator,
// with the repository's firestore.rules) and the Auth emulator (firebase-tools of this folder),
// each on a free port of 127.0.0.1. Both run offline.
//
//   const bed = await cloudEmulators();  // {firestorePort, authPort, projectId(name), appEnv(projectId)}
//
// When ZAVO_TEST_FIRESTORE_PORT and ZAVO_TEST_AUTH_PORT are set (with-emulators.mjs starts one
// pair for a whole test run) those are used; otherwise this process starts its own pair once and
// stops it when it exits. Tests keep apart through their own project ids and users.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '../..');
export const rulesFile = path.join(repoRoot, 'firestore.rules');
const START_LIMIT = 120_000;
const FIRESTORE_PACKAGE = 'google-cloud-cli-firestore-emulator';

export async function freePort() {
  const server = net.createServer();
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const { port } = server.address();
  server.close();
  await once(server, 'close');
  return port;
}

// The emulator's start script, from the Debian package's file list.
export function firestoreEmulatorPath() {
  const fromEnv = process.env.ZAVO_FIRESTORE_EMULATOR;
  if (fromEnv) return fromEnv;
  const listing = path.join('/var/lib/dpkg/info', `${FIRESTORE_PACKAGE}.list`);
  if (fs.existsSync(listing)) {
    const found = fs.readFileSync(listing, 'utf8').split('\n').find((line) => line.endsWith('/cloud_firestore_emulator'));
    if (found && fs.existsSync(found)) return found;
  }
  throw new Error(`the Firestore emulator is missing: install the Debian package ${FIRESTORE_PACKAGE} (scripts/setup.sh does it)`);
}

const firebaseCli = path.join(here, 'node_modules', 'firebase-tools', 'lib', 'bin', 'firebase.js');

class Service {
  constructor(name, command, args, options) {
    this.name = name;
    this.output = '';
    this.proc = spawn(command, args, { ...options, detached: true, stdio: ['ignore', 'pipe', 'pipe'] });
    this.proc.stdout.setEncoding('utf8').on('data', (d) => (this.output = (this.output + d).slice(-20000)));
    this.proc.stderr.setEncoding('utf8').on('data', (d) => (this.output = (this.output + d).slice(-20000)));
    this.exited = new Promise((resolve) => this.proc.on('exit', (code, signal) => resolve({ code, signal })));
    this.proc.on('error', (error) => (this.output += `\n${error}`));
    this.running = true;
    this.exited.then(() => (this.running = false));
  }

  // Polls `url` until it answers (an emulator has no other sign of being ready).
  async ready(url) {
    const deadline = Date.now() + START_LIMIT;
    while (Date.now() < deadline) {
      if (!this.running) throw new Error(`${this.name} ended before it was ready:\n${this.output}`);
      try {
        const response = await fetch(url);
        if (response.status < 500) return;
      } catch {
        /* not listening yet */
      }
      await new Promise((resolve) => setTimeout(resolve, 200));
    }
    throw new Error(`${this.name} was not ready within ${START_LIMIT} ms:\n${this.output}`);
  }

  async stop() {
    if (!this.running) return;
    try {
      process.kill(-this.proc.pid, 'SIGTERM');
    } catch {
      return;
    }
    const timer = setTimeout(() => {
      try {
        process.kill(-this.proc.pid, 'SIGKILL');
      } catch {
        /* gone */
      }
    }, 10_000);
    await this.exited;
    clearTimeout(timer);
  }

  kill() {
    try {
      process.kill(-this.proc.pid, 'SIGKILL');
    } catch {
      /* gone */
    }
  }
}

// A port freePort() found free can be taken by someone else before the emulator binds it: an
// emulator that ends before it is ready is started again on fresh ports (those chosen here; a
// port the caller gave stays), up to three times.
async function onFreshPorts(start, port) {
  for (let attempt = 1; ; attempt++) {
    try {
      return await start(port ?? (await freePort()));
    } catch (error) {
      if (attempt >= 3 || !/ended before it was ready/.test(error.message)) throw error;
    }
  }
}

export async function startFirestore({ port, rules = rulesFile } = {}) {
  const emulator = firestoreEmulatorPath();
  return onFreshPorts(async (port) => {
    const service = new Service('the Firestore emulator', emulator, ['start', '--host=127.0.0.1', `--port=${port}`, `--rules=${rules}`], {
      env: { ...process.env },
    });
    await service.ready(`http://127.0.0.1:${port}/`);
    return { port, service };
  }, port);
}

export async function startAuth({ port } = {}) {
  if (!fs.existsSync(firebaseCli)) throw new Error('firebase-tools is missing: run npm ci in tests/cloud (scripts/setup.sh does it)');
  return onFreshPorts((port) => startAuthOn(port), port);
}

async function startAuthOn(port) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zavo-auth-emulator-'));
  // Every port of its own, so runs side by side do not collide; no UI, no hub on a fixed port.
  const config = {
    emulators: {
      auth: { host: '127.0.0.1', port },
      hub: { host: '127.0.0.1', port: await freePort() },
      logging: { host: '127.0.0.1', port: await freePort() },
      ui: { enabled: false },
    },
  };
  fs.writeFileSync(path.join(dir, 'firebase.json'), JSON.stringify(config, null, 2));
  const service = new Service('the Auth emulator', process.execPath, [firebaseCli, 'emulators:start', '--only', 'auth', '--project', 'demo-zavo'], {
    cwd: dir,
    env: { ...process.env, HOME: dir, XDG_CONFIG_HOME: path.join(dir, 'config'), CI: 'true', NO_UPDATE_NOTIFIER: '1', FIREBASE_CLI_DISABLE_UPDATE_CHECK: 'true' },
  });
  service.exited.then(() => fs.rmSync(dir, { recursive: true, force: true }));
  await service.ready(`http://127.0.0.1:${port}/`);
  return { port, service };
}

// Both emulators; `stop` ends them.
export async function startCloudEmulators() {
  const [firestore, auth] = await Promise.allSettled([startFirestore(), startAuth()]);
  const started = [firestore, auth].filter((r) => r.status === 'fulfilled').map((r) => r.value.service);
  const failed = [firestore, auth].find((r) => r.status === 'rejected');
  if (failed) {
    await Promise.all(started.map((s) => s.stop()));
    throw failed.reason;
  }
  return {
    firestorePort: firestore.value.port,
    authPort: auth.value.port,
    stop: () => Promise.all(started.map((s) => s.stop())),
    kill: () => started.forEach((s) => s.kill()),
  };
}

let shared = null;

// The run's shared pair, or this process's own (started once, stopped at exit).
export async function cloudEmulators() {
  const firestorePort = Number(process.env.ZAVO_TEST_FIRESTORE_PORT);
  const authPort = Number(process.env.ZAVO_TEST_AUTH_PORT);
  if (firestorePort > 0 && authPort > 0) return describe(firestorePort, authPort);
  shared ??= startCloudEmulators().then((bed) => {
    process.on('exit', () => bed.kill());
    return bed;
  });
  const bed = await shared;
  return describe(bed.firestorePort, bed.authPort);
}

let projects = 0;

function describe(firestorePort, authPort) {
  return {
    firestorePort,
    authPort,
    // A project id of its own for one test (the Firestore emulator keeps projects apart).
    projectId: (name) => `demo-${name.toLowerCase().replace(/[^a-z0-9]/g, '').slice(0, 8)}-${process.pid}-${++projects}`,
    // The program's emulator setting for a project.
    appEnv: (projectId) => `auth=127.0.0.1:${authPort},firestore=127.0.0.1:${firestorePort},project=${projectId}`,
  };
}
