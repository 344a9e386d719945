#!/usr/bin/env node
// Idle cost against a native tray program: Zavo started with --silent (hidden main page, tray,
// timer counting) and Workrave, one after the other in the same run, each on its own virtual
// display and session bus, neither with remote debugging. After a settling time each is watched
// for the measuring time: proportional set size of the whole process tree (shared pages counted
// once) and the CPU time the tree used.
// usage: node bench/host_idle_memory.mjs [measuring seconds] [settling seconds]
// Workrave is installed with apt-get when it is missing (this bench only; not `make test`).
import { execFileSync, spawnSync } from 'node:child_process';
import os from 'node:os';
import { Session, productBinary } from '../tests/e2e/harness.mjs';
import { median, otherProcessesMapping, treeCpuTicks, treeMemory } from './host_common.mjs';

const measureSeconds = Number(process.argv[2] ?? 60);
const settleSeconds = Number(process.argv[3] ?? 35);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function workraveBinary() {
  const found = spawnSync('sh', ['-c', 'command -v workrave'], { encoding: 'utf8' }).stdout.trim();
  if (found) return found;
  console.log('installing workrave with apt-get (the bench peer)');
  const sudo = process.getuid?.() === 0 ? [] : ['sudo'];
  execFileSync(sudo[0] ?? 'apt-get', [...sudo.slice(1), ...(sudo.length ? ['apt-get'] : []), 'install', '-y', '--no-install-recommends', 'workrave'], {
    stdio: 'inherit',
    env: { ...process.env, DEBIAN_FRONTEND: 'noninteractive' },
  });
  return spawnSync('sh', ['-c', 'command -v workrave'], { encoding: 'utf8' }).stdout.trim();
}

// Starts `binary` without remote debugging, lets it settle, then samples PSS every 5 s and
// the CPU time over the measuring time.
async function measure(name, binary, args, extraEnv = {}, library = '') {
  const session = await Session.start();
  try {
    const env = { ...extraEnv };
    const child = session.launch(args, { ZAVO_E2E_DEVTOOLS_PORT: '', ...env }, binary);
    await sleep(settleSeconds * 1000);
    if (!child.running) throw new Error(`${name} ended while settling: ${child.stderr.slice(-2000)}`);
    const pid = child.proc.pid;
    const cpuStart = treeCpuTicks(pid);
    const started = Date.now();
    const samples = [];
    while (Date.now() - started < measureSeconds * 1000) {
      samples.push(treeMemory(pid));
      await sleep(5000);
    }
    const cpuTicks = treeCpuTicks(pid) - cpuStart;
    const elapsed = (Date.now() - started) / 1000;
    if (!child.running) throw new Error(`${name} ended while measured: ${child.stderr.slice(-2000)}`);
    const last = samples[samples.length - 1];
    return {
      sharers: library ? otherProcessesMapping(pid, library) : null,
      name,
      processes: last.processes,
      pssKiB: median(samples.map((s) => s.pssKiB)),
      rssKiB: median(samples.map((s) => s.rssKiB)),
      cpuPercent: (100 * cpuTicks) / (elapsed * 100), // USER_HZ is 100 on Linux
    };
  } finally {
    await session.close();
  }
}

const peer = workraveBinary();
const load = os.loadavg().map((l) => l.toFixed(1)).join(' ');
// Engine switches to try on top of the program's own (for comparing settings), e.g.
// ZAVO_BENCH_ENGINE_FLAGS='--renderer-process-limit=1'.
const zavoEnv = process.env.ZAVO_BENCH_ENGINE_FLAGS ? { QTWEBENGINE_CHROMIUM_FLAGS: process.env.ZAVO_BENCH_ENGINE_FLAGS } : {};
const zavo = await measure('zavo', productBinary, ['--silent'], zavoEnv, 'libQt6WebEngineCore');
const workrave = await measure('workrave', peer, []);
const mib = (kib) => (kib / 1024).toFixed(1);
console.log(`idle, ${settleSeconds} s after start, measured over ${measureSeconds} s; load average before: ${load}, after: ${os.loadavg().map((l) => l.toFixed(1)).join(' ')} on ${os.cpus().length} cores`);
for (const r of [zavo, workrave]) {
  console.log(`  ${r.name.padEnd(9)} ${r.processes} processes, PSS ${mib(r.pssKiB)} MiB, RSS ${mib(r.rssKiB)} MiB, CPU ${r.cpuPercent.toFixed(3)} %${r.sharers === null ? '' : `; other processes mapping its engine library (they lower its PSS): ${r.sharers}`}`);
}
console.log(`ratio zavo/workrave: PSS ${(zavo.pssKiB / workrave.pssKiB).toFixed(2)}, CPU ${(zavo.cpuPercent / Math.max(workrave.cpuPercent, 0.001)).toFixed(2)}`);
// Other processes mapping the engine library take a share of its pages off zavo's PSS: the memory
// target is judged only when none do.
const pssMet = zavo.pssKiB <= 70 * 1024 && zavo.pssKiB <= 1.5 * workrave.pssKiB ? 'met' : 'NOT met';
const pssVerdict = zavo.sharers === 0 ? pssMet : `not judged: ${zavo.sharers} other processes map the engine library and lower its PSS (would read ${pssMet}); run again with none`;
console.log(`targets: PSS at most 70 MiB and 1.5x workrave (${pssVerdict}), CPU no higher than workrave (${zavo.cpuPercent <= workrave.cpuPercent ? 'met' : 'NOT met'})`);
