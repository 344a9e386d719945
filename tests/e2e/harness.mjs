// One isolated desktop session per test: its own Xvfb display, private D-Bus session bus,
// temporary XDG folders and DevTools port. Waits are event-driven (process output, DevTools
// events) with generous limits; everything started is killed at the end, also on failure.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';
import { freePort } from '../cloud/emulators.mjs';

export { freePort };

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '../..');
const buildDir = process.env.ZAVO_BUILD_DIR ?? path.join(repoRoot, 'build');
export const buildRoot = buildDir;
// The program as shipped, and its test build: the same program whose engine also opens remote
// debugging at ZAVO_E2E_DEVTOOLS_PORT, which the tests drive the pages through.
export const productBinary = path.join(buildDir, 'host', 'zavo');
export const zavoBinary = path.join(buildDir, 'tests', 'e2e', 'zavo_e2e');
export const closeHelper = path.join(buildDir, 'tests', 'e2e', 'zavo_x11_close');
export const sniHost = path.join(buildDir, 'tests', 'e2e', 'zavo_sni_host');
export const dbusmenuClient = path.join(buildDir, 'tests', 'e2e', 'zavo_dbusmenu_client');
export const fakeLogind = path.join(buildDir, 'tests', 'e2e', 'zavo_fake_logind');

export const LIMIT = 60_000; // generous limit of every wait

// The process ids below `root` (children, their children, ...).
export function descendants(root) {
  const kids = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!kids.has(ppid)) kids.set(ppid, []);
      kids.get(ppid).push(Number(entry));
    } catch {
      /* gone */
    }
  }
  const out = [];
  const stack = [...(kids.get(root) ?? [])];
  while (stack.length) {
    const pid = stack.pop();
    out.push(pid);
    stack.push(...(kids.get(pid) ?? []));
  }
  return out;
}

// The web engine's renderer processes below `root` (with ZAVO_ENGINE_SEPARATE_PROCESSES=1).
export function renderers(root) {
  return descendants(root).filter((pid) => {
    try {
      return /(^|[\0 ])--type=renderer([\0 ]|$)/.test(fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8'));
    } catch {
      return false;
    }
  });
}

// Polls a condition that has no event (a file another process writes) until it holds.
export async function waitUntil(condition, what, ms = LIMIT) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await condition();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out after ${ms} ms waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// invoke(...) in the page, answering {ok, value} instead of throwing.
export function call(page, name, args = {}) {
  return page.evaluate(
    async (n, a) => {
      const r = await window.__ZAVO_IPC__.call(n, JSON.stringify(a));
      return { ok: r.ok, value: r.payload === '' ? null : JSON.parse(r.payload) };
    },
    name,
    args,
  );
}

// Starts waiting in the page for the first event `name` whose payload passes `match` (a function's
// source); answers a function that resolves with that payload (within `ms`).
let waits = 0;
export async function nextEvent(page, name, match = '() => true', ms = LIMIT) {
  const key = `wait${++waits}`;
  await page.evaluate(
    (k, n, m) => {
      const test = eval(m);
      window.__e2eWaits ??= {};
      window.__e2eWaits[k] = new Promise((resolve) => {
        const stop = window.__ZAVO_IPC__.subscribe((event, payload) => {
          const value = JSON.parse(payload);
          if (event === n && test(value)) {
            stop();
            resolve(value);
          }
        });
      });
    },
    key,
    name,
    match,
  );
  return () => withTimeout(page.evaluate((k) => window.__e2eWaits[k], key), ms, `the ${name} event`);
}

// A key of a store file as the program holds it, through the page's bridge (null when absent).
export async function storedValue(page, file, key) {
  return (await call(page, 'plugin:store|get', { path: file, key })).value?.value ?? null;
}

// Sets a one-minute reminder interval through the store, from the general settings page: the
// reminder settings page (where a first start's tour opens) offers 10 minutes and up only.
// `alert` is the reminder settings as seeded.
export async function setOneMinuteInterval(page, alert) {
  await goToRoute(page, '/setting/');
  await page.waitForFunction(() => document.querySelector('main h1')?.textContent === 'General', { timeout: LIMIT, polling: 'mutation' });
  for (const [name, args] of [
    ['plugin:store|load', { path: 'config_store.json' }],
    ['plugin:store|set', { path: 'config_store.json', key: 'alert', value: { ...alert, gap: '1' } }],
    ['plugin:store|save', { path: 'config_store.json' }],
  ]) {
    assert.equal((await call(page, name, args)).ok, true, name);
  }
}

// Moves the main window's page to a settings route, as its sidebar links do.
export function goToRoute(page, route) {
  return page.evaluate((to) => {
    window.history.pushState(null, '', to);
    window.dispatchEvent(new PopStateEvent('popstate'));
  }, route);
}

// "20261214": the local day key of the store files.
export function dayKey(date = new Date()) {
  const pad = (n) => String(n).padStart(2, '0');
  return `${date.getFullYear()}${pad(date.getMonth() + 1)}${pad(date.getDate())}`;
}

// The program's data folder in a session.
export function dataDir(s) {
  return path.join(s.dirs.data, 'com.zavo.app');
}

// Writes the settings file the program reads at its start.
export function writeConfig(s, config) {
  fs.mkdirSync(dataDir(s), { recursive: true });
  fs.writeFileSync(path.join(dataDir(s), 'config_store.json'), JSON.stringify(config, null, 2));
  return config;
}

// English settings reminding all day every day, every `gap` minutes; `alert` is laid over the
// reminder settings, `general` is the general settings as given.
export function englishConfig({ gap = '20', alert = {}, general = {} } = {}) {
  return {
    language: 'en-US',
    alert: { gold: '1500', gap, weekdays: [0, 1, 2, 3, 4, 5, 6], timeStart: '00:00', timeEnd: '00:00', quickAmounts: [50, 100, 200, 300], ...alert },
    general,
  };
}

// English settings for the reminder roads: full-screen reminders on or off, the countdown shown,
// no sound; `general` merged over these.
export function seedReminderConfig(s, { fullScreen, gap = '20', general = {} }) {
  writeConfig(s, englishConfig({ gap, general: { isFullScreen: fullScreen, isCountDown: true, fullScreenScope: 'all', isSound: false, ...general } }));
}

// One key of a store file as it is on disk.
export function readStoreKey(s, file, key) {
  try {
    return JSON.parse(fs.readFileSync(path.join(dataDir(s), file), 'utf8'))[key];
  } catch {
    return undefined; // not written yet, or between the write and the rename
  }
}

const live = new Set();
process.on('exit', () => {
  for (const child of live) {
    try {
      process.kill(-child.pid, 'SIGKILL');
    } catch {
      /* already gone */
    }
  }
});

export function withTimeout(promise, ms, what) {
  let timer;
  return Promise.race([
    promise,
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`timed out after ${ms} ms waiting for ${what}`)), ms);
    }),
  ]).finally(() => clearTimeout(timer));
}

// A child in its own process group, with its output collected and awaitable.
class Child {
  constructor(command, args, options = {}) {
    this.name = path.basename(command);
    this.proc = spawn(command, args, {
      ...options,
      detached: true,
      stdio: options.stdio ?? ['ignore', 'pipe', 'pipe'],
    });
    live.add(this.proc);
    this.stdout = '';
    this.stderr = '';
    this.waiters = [];
    this.proc.stdout?.setEncoding('utf8').on('data', (d) => this.#append('stdout', d));
    this.proc.stderr?.setEncoding('utf8').on('data', (d) => this.#append('stderr', d));
    this.exited = new Promise((resolve) => {
      this.proc.on('exit', (code, signal) => {
        live.delete(this.proc);
        this.exit = { code, signal };
        resolve(this.exit);
        for (const w of this.waiters) w.check();
      });
      this.proc.on('error', (error) => {
        live.delete(this.proc);
        this.exit = { code: null, signal: null, error: String(error) };
        resolve(this.exit);
        for (const w of this.waiters) w.check();
      });
    });
  }

  #append(stream, data) {
    this[stream] += data;
    for (const w of this.waiters) w.check();
  }

  // Resolves with the match once `pattern` appears on the stream.
  waitForOutput(stream, pattern, ms = LIMIT) {
    let waiter;
    const found = new Promise((resolve, reject) => {
      waiter = {
        check: () => {
          const match = this[stream].match(pattern);
          if (match) resolve(match);
          else if (this.exit) reject(new Error(`${this.name} ended (${JSON.stringify(this.exit)}) before ${pattern} on ${stream}:\n${this.stderr.slice(-3000)}`));
        },
      };
      this.waiters.push(waiter);
      waiter.check();
    });
    return withTimeout(found, ms, `${pattern} from ${this.name}`).finally(() => {
      this.waiters = this.waiters.filter((w) => w !== waiter);
    });
  }

  waitForExit(ms = LIMIT) {
    return withTimeout(this.exited, ms, `${this.name} to end`);
  }

  get running() {
    return !this.exit;
  }

  // SIGTERM to the group, SIGKILL when it does not end in time.
  async stop(ms = 15_000) {
    if (!this.running || this.proc.pid === undefined) return this.exit;
    try {
      process.kill(-this.proc.pid, 'SIGTERM');
    } catch {
      /* gone */
    }
    try {
      return await withTimeout(this.exited, ms, `${this.name} to stop`);
    } catch {
      try {
        process.kill(-this.proc.pid, 'SIGKILL');
      } catch {
        /* gone */
      }
      return this.exited;
    }
  }
}

async function startXvfb(root, screen) {
  // -displayfd: the server picks a free display and writes its number once it accepts clients.
  const xvfb = new Child('Xvfb', ['-displayfd', '3', '-screen', '0', `${screen}x24`, '-nolisten', 'tcp', '-noreset'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
    cwd: root,
  });
  let text = '';
  const number = await withTimeout(
    new Promise((resolve, reject) => {
      xvfb.proc.stdio[3].setEncoding('utf8').on('data', (d) => {
        text += d;
        if (text.includes('\n')) resolve(text.trim());
      });
      xvfb.exited.then((e) => reject(new Error(`Xvfb ended: ${JSON.stringify(e)} ${xvfb.stderr}`)));
    }),
    LIMIT,
    'Xvfb',
  );
  return { xvfb, display: `:${number}` };
}

// A session bus that starts no service on demand: what a test needs (a notification server, a
// portal) it starts itself, so a desktop component installed on the machine never answers for
// one that a test leaves out.
async function startBus(root) {
  const socket = path.join(root, 'bus');
  const config = path.join(root, 'bus.conf');
  fs.writeFileSync(
    config,
    `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:path=${socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`,
  );
  const bus = new Child('dbus-daemon', [`--config-file=${config}`, '--nofork', '--nopidfile', '--print-address=1'], {
    cwd: root,
  });
  const [line] = await bus.waitForOutput('stdout', /^unix:.*$/m);
  return { bus, address: line.trim() };
}

export class Session {
  // `screen`: the size of the virtual screen, "WIDTHxHEIGHT".
  static async start({ screen = '1280x800' } = {}) {
    const session = new Session();
    try {
      await session.#init(screen);
    } catch (error) {
      await session.close();
      throw error;
    }
    return session;
  }

  async #init(screen) {
    this.root = fs.mkdtempSync(path.join(os.tmpdir(), 'zavo-e2e-'));
    this.dirs = {};
    for (const name of ['data', 'config', 'state', 'runtime', 'bin', 'home']) {
      this.dirs[name] = path.join(this.root, name);
      fs.mkdirSync(this.dirs[name], { mode: 0o700 });
    }
    // The system opener of this session: records what it is asked to open.
    this.openerLog = path.join(this.root, 'opened.txt');
    const opener = path.join(this.dirs.bin, 'xdg-open');
    fs.writeFileSync(opener, `#!/bin/sh\nprintf '%s\\n' "$*" >> '${this.openerLog}'\n`, { mode: 0o755 });

    this.children = [];
    const { xvfb, display } = await startXvfb(this.root, screen);
    this.children.push(xvfb);
    const { bus, address } = await startBus(this.root);
    this.children.push(bus);
    this.port = await freePort();
    this.env = {
      PATH: `${this.dirs.bin}:${process.env.PATH}`,
      HOME: this.dirs.home,
      LANG: 'C.UTF-8',
      DISPLAY: display,
      DBUS_SESSION_BUS_ADDRESS: address,
      XDG_DATA_HOME: this.dirs.data,
      XDG_CONFIG_HOME: this.dirs.config,
      XDG_STATE_HOME: this.dirs.state,
      XDG_CACHE_HOME: path.join(this.dirs.home, '.cache'),
      XDG_RUNTIME_DIR: this.dirs.runtime,
      QTWEBENGINE_DISABLE_SANDBOX: '1',
      ZAVO_E2E_DEVTOOLS_PORT: String(this.port),
    };
    this.launches = [];
  }

  // Starts the binary with these arguments (after the program path).
  launch(args = [], extraEnv = {}, binary = zavoBinary) {
    const child = new Child(binary, args, { env: { ...this.env, ...extraEnv }, cwd: this.root });
    this.launches.push(child);
    this.children.push(child);
    return child;
  }

  // Starts the program, connects over DevTools and answers the main window's loaded page.
  // (The benchmarks start a baseline program the same way.)
  async startApp(args = [], { binary = zavoBinary, url = (u) => u.startsWith('zavo://app/setting/'), selector = '[data-testid="route-setting"]', env = {} } = {}) {
    this.app = this.launch(args, env, binary);
    await this.app.waitForOutput('stderr', /DevTools listening on (ws:\S+)/);
    this.browser = await puppeteer.connect({ browserURL: `http://127.0.0.1:${this.port}`, defaultViewport: null });
    this.page = await this.pageAt(url);
    await this.page.waitForSelector(selector, { timeout: LIMIT });
    return this.page;
  }

  // Connects anew over DevTools (the same port) once the program's engine started again, and
  // answers the main window's page when it shows the settings. Tried again until it does: the
  // old targets can linger a moment.
  async reconnect(what = 'the main page again') {
    this.browser?.disconnect();
    this.browser = null;
    return waitUntil(async () => {
      try {
        this.browser = await puppeteer.connect({ browserURL: `http://127.0.0.1:${this.port}`, defaultViewport: null });
        const p = await this.pageAt((u) => u.startsWith('zavo://app/setting/'));
        await p.waitForSelector('[data-testid="route-setting"]', { timeout: 5000 });
        return p;
      } catch {
        this.browser?.disconnect();
        this.browser = null;
        return null;
      }
    }, what);
  }

  // The program's own process: the one child of its supervising parent (the process started,
  // when that runs without a parent).
  programPid() {
    const pid = this.app.proc.pid;
    try {
      const [child] = fs.readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').trim().split(/\s+/).filter(Boolean);
      if (child) return Number(child);
    } catch {
      /* gone */
    }
    return pid;
  }

  // `url`: the page's address, or a test of it.
  async pageAt(url) {
    const matches = typeof url === 'function' ? url : (u) => u === url;
    const target = await this.browser.waitForTarget((t) => t.type() === 'page' && matches(t.url()), { timeout: LIMIT });
    return target.page();
  }

  visibility(page = this.page) {
    return page.evaluate(() => document.visibilityState);
  }

  // Resolves on the page's own visibilitychange event (within `ms`).
  waitForVisibility(state, page = this.page, ms = LIMIT) {
    const seen = page.evaluate(
      (s) =>
        new Promise((resolve) => {
          if (document.visibilityState === s) return resolve(true);
          const check = () => {
            if (document.visibilityState !== s) return;
            document.removeEventListener('visibilitychange', check);
            resolve(true);
          };
          document.addEventListener('visibilitychange', check);
        }),
      state,
    );
    return withTimeout(seen, ms, `visibility ${state}`);
  }

  // Runs a helper program against this session's display.
  run(command, args) {
    return spawnSync(command, args, { env: { ...process.env, ...this.env }, encoding: 'utf8', timeout: LIMIT });
  }

  // Starts the tests' StatusNotifierWatcher; call before startApp, then `trayService()`.
  async startTrayWatcher() {
    this.watcher = this.launch(['watch'], {}, sniHost);
    await this.watcher.waitForOutput('stdout', /watcher ready/);
    return this.watcher;
  }

  // The bus name of the program's tray item once it registered with the watcher.
  async trayService() {
    const [, service] = await this.watcher.waitForOutput('stdout', /registered (\S+)/);
    return service;
  }

  // The tray item's title, label, tooltip, icon sizes and menu tree as read over D-Bus.
  readTray(service) {
    const r = this.run(sniHost, ['read', service]);
    if (r.status !== 0) throw new Error(`reading the tray failed: ${r.stdout}${r.stderr}`);
    return JSON.parse(r.stdout);
  }

  // Sends "clicked" to the tray menu item `id` in one dbusmenu EventGroup, as panels do.
  clickTray(service, id) {
    const r = this.clickTrayGroup(service, [id]);
    if (r.status !== 0 || r.out.idErrors.length > 0) throw new Error(`clicking tray item ${id} failed: ${r.text}`);
  }

  // One EventGroup of "clicked" events: {status, text, out} with out = {idErrors} on success.
  clickTrayGroup(service, ids) {
    const r = this.run(sniHost, ['click', service, ...ids.map(String)]);
    const text = `${r.stdout}${r.stderr}`.trim();
    return r.status === 0 ? { status: 0, out: JSON.parse(r.stdout) } : { status: r.status, text };
  }

  // The methods, signals and properties of the tray menu's dbusmenu interface.
  introspectTrayMenu(service) {
    const r = this.run(sniHost, ['introspect', service]);
    if (r.status !== 0) throw new Error(`introspecting the tray menu failed: ${r.stdout}${r.stderr}`);
    return JSON.parse(r.stdout);
  }

  // Runs the libdbusmenu-glib client (see helpers/dbusmenu_client.cpp): {status, text}.
  dbusmenuClient(args) {
    const r = this.run(dbusmenuClient, args);
    return { status: r.status, text: `${r.stdout}${r.stderr}`.trim() };
  }

  // Starts the tests' login manager on the session bus; the program finds it when it is started
  // with `logindEnv()` (its system bus is then this session's private bus).
  async startFakeLogind() {
    this.logind = new Child(fakeLogind, [], { env: this.env, cwd: this.root, stdio: ['pipe', 'pipe', 'pipe'] });
    this.children.push(this.logind);
    await this.logind.waitForOutput('stdout', /logind ready/);
    this.lockSwitches = 0;
    return this.logind;
  }

  logindEnv() {
    return { DBUS_SYSTEM_BUS_ADDRESS: this.env.DBUS_SESSION_BUS_ADDRESS };
  }

  // Locks or unlocks the fake login manager's session; resolves once the signal is out.
  async setSessionLocked(locked) {
    const word = locked ? 'lock' : 'unlock';
    this.lockSwitches += 1;
    const count = this.lockSwitches;
    this.logind.proc.stdin.write(`${word}\n`);
    await this.logind.waitForOutput('stdout', new RegExp(`(?:now \\w+ed\\n){${count}}`));
  }

  openedUrls() {
    return fs.existsSync(this.openerLog) ? fs.readFileSync(this.openerLog, 'utf8').split('\n').filter(Boolean) : [];
  }

  async close() {
    try {
      this.browser?.disconnect();
    } catch {
      /* gone */
    }
    for (const child of [...(this.children ?? [])].reverse()) await child.stop();
    if (this.root) fs.rmSync(this.root, { recursive: true, force: true });
  }
}

// What the screen shows in the rectangle {x, y, width, height}: {width, height, rgb}; null when
// the grab fails (a window gone meanwhile). `file` holds the grab.
export function grabScreen(s, r, file) {
  const done = s.run(closeHelper, ['--grab', String(r.x), String(r.y), String(r.width), String(r.height), file]);
  if (done.status !== 0) return null;
  const bytes = fs.readFileSync(file);
  const head = /^P6\s+(\d+)\s+(\d+)\s+255\s/.exec(bytes.toString('latin1', 0, 40));
  return { width: Number(head[1]), height: Number(head[2]), rgb: bytes.subarray(head[0].length) };
}

// Starts a window manager on the session's display, openbox unless `name` says 'xfwm4'; resolves
// once it manages the screen. xfwm4 reads its settings from xfconfd on the session bus, which
// this bus does not start on demand.
export async function startWindowManager(s, name = 'openbox') {
  let wm;
  if (name === 'xfwm4') {
    s.launch([], {}, '/usr/lib/x86_64-linux-gnu/xfce4/xfconf/xfconfd');
    wm = s.launch(['--compositor=off'], { NO_AT_BRIDGE: '1' }, 'xfwm4');
  } else {
    wm = s.launch(['--sm-disable'], {}, 'openbox');
  }
  await waitUntil(() => /window id #/.test(s.run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK']).stdout), `${name} managing the screen`);
  return wm;
}

// Types `text` (when given), then presses `keys`, in the dialog titled `title`. The keyboard focus
// can go only to a window on screen, and a dialog has its title before it is mapped: the wait is
// for a viewable window of that title, focused (activated, under a window manager) before a key
// goes out. (A search walks every window and fails when one goes away meanwhile: it is asked again.)
export async function typeInDialog(s, title, { text = '', keys = ['Return'] } = {}) {
  const managed = /window id #/.test(s.run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK']).stdout);
  await waitUntil(() => {
    const [id] = s.run('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`]).stdout.trim().split('\n').filter(Boolean);
    return id !== undefined && s.run('xdotool', [managed ? 'windowactivate' : 'windowfocus', '--sync', id]).status === 0;
  }, `the dialog "${title}" on screen with the keyboard focus`);
  for (const args of [text ? ['type', '--delay', '30', text] : null, keys.length > 0 ? ['key', '--delay', '60', ...keys] : null]) {
    if (!args) continue;
    const r = s.run('xdotool', args);
    if (r.status !== 0) throw new Error(`xdotool ${args[0]} in the dialog "${title}" failed: ${r.stderr}`);
  }
}

// Runs `body` with a fresh session (Session.start's `options`) and always tears it down.
export async function withSession(body, options) {
  const session = await Session.start(options);
  try {
    return await body(session);
  } catch (error) {
    const app = session.app ?? session.launches?.[0];
    if (app) error.message += `\n--- zavo stderr (tail) ---\n${app.stderr.slice(-2000)}`;
    throw error;
  } finally {
    await session.close();
  }
}

// The tray title's countdown (monospace digits U+1D7F6.. and the ratio sign U+2236) in seconds;
// null for any other title.
export function remainingSeconds(title) {
  let plain = '';
  for (const ch of Array.from(title)) {
    const cp = ch.codePointAt(0);
    if (cp >= 0x1d7f6 && cp <= 0x1d7ff) plain += String(cp - 0x1d7f6);
    else if (cp === 0x2236) plain += ':';
    else return null;
  }
  const m = plain.match(/^(\d+):(\d\d)$/);
  return m ? Number(m[1]) * 60 + Number(m[2]) : null;
}

// The phrases (of `phrases`) under `selector` whose letters lie on more than one line: a date such
// as "Nov 3, 1998" or an amount with its unit belongs on one line.
export function splitPhrases(page, selector, phrases) {
  return page.$$eval(
    selector,
    (roots, wanted) => {
      const split = [];
      for (const root of roots) {
        const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          const text = node.data.replace(/\s/g, ' ');
          for (const phrase of wanted) {
            for (let at = text.indexOf(phrase); at >= 0; at = text.indexOf(phrase, at + 1)) {
              const range = document.createRange();
              range.setStart(node, at);
              range.setEnd(node, at + phrase.length);
              const tops = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)));
              if (tops.size > 1) split.push(phrase);
            }
          }
        }
      }
      return split;
    },
    phrases,
  );
}

// Resolves once every animation and transition with an end has ended (those that start meanwhile
// too) and the page has drawn twice after them: what moves or grows on screen then holds still,
// however slow the machine. Endless ones (a spinner) are not waited for.
export function animationsEnded(page) {
  return page.evaluate(async () => {
    await document.fonts.ready;
    for (;;) {
      const running = document.getAnimations().filter((a) => a.playState === 'running' && a.effect?.getComputedTiming().endTime !== Infinity);
      if (running.length === 0) break;
      await Promise.all(running.map((a) => a.finished.catch(() => undefined)));
    }
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  });
}

// Saves the window's view as `name`.png in ZAVO_E2E_SHOTS, when that is set: as the window shows it
// (a capture beyond the window lays the page out again without its fixed layers, the tour's dimming).
export async function shot(page, name) {
  if (!process.env.ZAVO_E2E_SHOTS) return;
  fs.mkdirSync(process.env.ZAVO_E2E_SHOTS, { recursive: true });
  await page.evaluate(() => document.fonts.ready);
  await page.screenshot({ path: path.join(process.env.ZAVO_E2E_SHOTS, `${name}.png`), captureBeyondViewport: false });
}

// Clicks the enabled button named `label` (its text, or its aria-label) at once; false when there
// is none.
export function clickButtonNamed(page, label) {
  return page.evaluate((want) => {
    const button = [...document.querySelectorAll('button')].find((b) => !b.disabled && [b.textContent.trim(), b.getAttribute('aria-label')].includes(want));
    button?.click();
    return Boolean(button);
  }, label);
}

// Clicks the button whose words are `text` inside `scope` once it is there and enabled: a DOM
// click, so it works on a hidden window too (a start with --silent).
export async function clickButton(page, text, scope = 'body') {
  const handle = await page.waitForFunction(
    (label, within) => [...document.querySelectorAll(`${within} button`)].find((b) => b.textContent.trim() === label && !b.disabled) ?? null,
    { timeout: LIMIT, polling: 'mutation' },
    text,
    scope,
  );
  await handle.evaluate((button) => button.click());
}

// Full days of 2,000 drinks before today, as many as `bytes` of the history's compact text hold,
// written as the program writes its file: {text, days}.
export function fullDaysHistory(bytes) {
  const parts = [];
  let size = 2;
  const now = new Date();
  for (let back = 1; ; back++) {
    const key = dayKey(new Date(now.getFullYear(), now.getMonth(), now.getDate() - back));
    const stamp = `${key.slice(0, 4)}-${key.slice(4, 6)}-${key.slice(6)}T08:00:00+00:00`;
    const entries = Array.from({ length: 2000 }, (_, j) => ({ amount: 250, requestId: `peer:${key}-${j}`, timestamp: stamp, type: 'water' }));
    const member = `${JSON.stringify(key)}:${JSON.stringify({ entries, goal: 2000, revokedRequestIds: [], schemaVersion: 1, total: 500000 })}`;
    if (size + member.length + 1 > bytes) break;
    size += member.length + (parts.length ? 1 : 0);
    parts.push(member);
  }
  return { text: `{${parts.reverse().join(',')}}`, days: parts.length };
}

// The history file at `file` as read between writes (the program never leaves a partial file): how
// many days it holds besides `today`, and today's total (0 without that day). Read as text: today
// is the newest day, the last in the file, and its total is the last member it has.
export function historyFileState(file, today = dayKey()) {
  let text;
  try {
    text = fs.readFileSync(file, 'utf8');
  } catch {
    return { days: 0, today: 0 };
  }
  const at = text.indexOf(`"${today}":`);
  const total = at < 0 ? null : /"total":(\d+)\}\s*\}\s*$/.exec(text.slice(at));
  const days = text.split('"schemaVersion"').length - 1 - (at < 0 ? 0 : 1);
  return { days, today: total ? Number(total[1]) : 0 };
}

// The data page's import up to its preview, in English: the file `name` of the home folder picked
// in the real open dialog. Throws when an error shows instead.
export async function previewImport(s, page, name) {
  const title = 'Choose a drink history backup';
  await goToRoute(page, '/setting/data/');
  await clickButton(page, 'Choose backup file');
  await typeInDialog(s, title, { text: name });
  await page.waitForSelector('[data-import-preview], [role="alert"]', { timeout: LIMIT });
  const alert = await page.$eval('[role="alert"]', (e) => e.textContent).catch(() => null);
  if (alert !== null) throw new Error(`the preview of ${name} answered: ${alert}`);
  return page.$eval('[data-import-preview]', (e) => ({
    records: e.querySelector('[data-preview="records"]').textContent,
    refused: e.querySelector('[data-preview="refused"]')?.dataset.refusedDays.split(' ') ?? [],
    reasons: e.querySelector('[data-preview="refused"]')?.title ?? '',
  }));
}
