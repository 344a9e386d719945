// Shared by the host benchmarks: builds the baseline program and measures process trees.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { LIMIT, call, descendants } from '../tests/e2e/harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

export function buildBaseline() {
  const out = path.join(os.tmpdir(), `zavo-host-baseline-${process.pid}`);
  const flags = execFileSync('pkg-config', ['--cflags', '--libs', 'Qt6WebEngineWidgets', 'Qt6Widgets'], { encoding: 'utf8' })
    .trim()
    .split(/\s+/);
  execFileSync('g++', ['-std=c++17', '-O2', '-fPIC', path.join(here, 'host_baseline.cpp'), '-o', out, ...flags], { stdio: 'inherit' });
  return out;
}

// The process and all its descendants.
const treePids = (rootPid) => [rootPid, ...descendants(rootPid)];

// CPU time (user + system, in clock ticks) of a process and all its descendants.
export function treeCpuTicks(rootPid) {
  let ticks = 0;
  for (const pid of treePids(rootPid)) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      ticks += Number(fields[11]) + Number(fields[12]) + Number(fields[13]) + Number(fields[14]);
    } catch {
      /* gone */
    }
  }
  return ticks;
}

// Resident and proportional set size (KiB) of a process and all its descendants.
export function treeMemory(rootPid) {
  const pids = treePids(rootPid);
  let rss = 0;
  let pss = 0;
  let uss = 0;
  let anon = 0;
  for (const pid of pids) {
    try {
      const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      rss += Number(rollup.match(/^Rss:\s+(\d+)/m)?.[1] ?? 0);
      pss += Number(rollup.match(/^Pss:\s+(\d+)/m)?.[1] ?? 0);
      uss += Number(rollup.match(/^Private_Clean:\s+(\d+)/m)?.[1] ?? 0) + Number(rollup.match(/^Private_Dirty:\s+(\d+)/m)?.[1] ?? 0);
      anon += Number(rollup.match(/^Anonymous:\s+(\d+)/m)?.[1] ?? 0);
    } catch {
      /* gone */
    }
  }
  return { processes: pids.length, rssKiB: rss, pssKiB: pss, ussKiB: uss, anonKiB: anon };
}

// PSS (KiB) of each process of the tree, named by its kind (the engine's --type, or the program).
export function treePssByProcess(rootPid) {
  const rows = [];
  for (const pid of treePids(rootPid)) {
    try {
      const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      const args = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0');
      const type = args.find((a) => a.startsWith('--type='))?.slice(7) ?? (pid === rootPid ? 'program' : path.basename(args[0]));
      const sub = args.find((a) => a.startsWith('--utility-sub-type='))?.slice(19);
      rows.push({ pid, kind: sub ? `${type}:${sub}` : type, pssKiB: Number(rollup.match(/^Pss:\s+(\d+)/m)?.[1] ?? 0) });
    } catch {
      /* gone */
    }
  }
  return rows;
}

// Processes outside the tree of `rootPid` that map a file whose path contains `fragment` (the
// web engine's library, say). Pages of a library that other processes also map count for only a
// share of each one's PSS, and as private memory only while no other process maps them: such
// processes starting or ending elsewhere on the machine move both figures without any change in
// the measured program.
export function otherProcessesMapping(rootPid, fragment) {
  const own = new Set(treePids(rootPid).map(String));
  let count = 0;
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry) || own.has(entry)) continue;
    try {
      if (fs.readFileSync(`/proc/${entry}/maps`, 'utf8').includes(fragment)) count += 1;
    } catch {
      /* gone, or not ours to read */
    }
  }
  return count;
}

// Sets the peak resident size the kernel keeps for each process of the tree back to its size now.
export function resetTreePeakRss(rootPid) {
  for (const pid of treePids(rootPid)) {
    try {
      fs.writeFileSync(`/proc/${pid}/clear_refs`, '5');
    } catch {
      /* gone */
    }
  }
}

// The sum of the peak resident sizes (KiB, VmHWM) of the processes of the tree. PSS never exceeds
// RSS, so this bounds the tree's PSS from above at every moment since the last reset (for the
// processes alive now), however briefly a peak lasted.
export function treePeakRss(rootPid) {
  let kib = 0;
  for (const pid of treePids(rootPid)) {
    try {
      kib += Number(fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(/^VmHWM:\s+(\d+)/m)?.[1] ?? 0);
    } catch {
      /* gone */
    }
  }
  return kib;
}

export const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

// The baseline gets what zavo sets for itself: remote debugging for the harness and the same
// engine switches for hidden pages.
export function baselineOptions(binary, session) {
  return {
    binary,
    url: (u) => u.startsWith('data:'),
    selector: '[data-testid="route-baseline"]',
    env: {
      QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${session.port}`,
      QTWEBENGINE_CHROMIUM_FLAGS:
        '--disable-background-timer-throttling --disable-renderer-backgrounding --disable-backgrounding-occluded-windows',
    },
  };
}

// The value a core command answers to `page`; a refused command throws.
export async function must(page, name, args = {}) {
  const r = await call(page, name, args);
  if (!r.ok) throw new Error(`${name} failed: ${JSON.stringify(r.value)}`);
  return r.value;
}

// Settings for the reminder benches: English, full-screen reminders on every screen and a long
// interval, so that only the bench opens reminders.
export function seedReminderSettings(s) {
  const dir = path.join(s.dirs.data, 'com.zavo.app');
  fs.mkdirSync(dir, { recursive: true });
  const config = {
    language: 'en-US',
    alert: { gold: '1500', gap: '120', weekdays: [0, 1, 2, 3, 4, 5, 6], timeStart: '00:00', timeEnd: '00:00', quickAmounts: [50, 100, 200, 300] },
    general: { isFullScreen: true, isCountDown: true, fullScreenScope: 'all', isSound: false },
  };
  fs.writeFileSync(path.join(dir, 'config_store.json'), JSON.stringify(config, null, 2));
}

// Opens a full-screen reminder from the main page `main`; answers the reminder's page once it is
// visible. `what` names the reminder in the error when none opens.
export async function openReminder(s, main, what = 'the reminder') {
  if ((await must(main, 'call_reminder')) !== true) throw new Error(`${what}: call_reminder did not open a reminder`);
  const target = await s.browser.waitForTarget((t) => t.type() === 'page' && t.url().startsWith('zavo://app/reminder/'), { timeout: LIMIT });
  const page = await target.page();
  await page.waitForFunction(() => document.visibilityState === 'visible' && document.querySelector('[data-testid="route-reminder"]'), {
    timeout: LIMIT,
    polling: 10,
  });
  return page;
}

// Closes the reminder of `session` with `outcome` and waits until its page is hidden.
export async function closeReminder(main, page, outcome, session) {
  await must(main, 'hide_reminder_windows', { outcome, expectedSession: session });
  await page.waitForFunction(() => document.visibilityState === 'hidden', { timeout: LIMIT });
}
