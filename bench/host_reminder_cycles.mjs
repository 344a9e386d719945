#!/usr/bin/env node
// Growth across reminders: the full-screen reminder opened through `call_reminder` and closed with
// each outcome in turn (a drink, a skip, a time-out), then notification reminders, on the real
// program. The process count and the whole tree's PSS after the first 10 cycles are the baseline;
// the figures after all cycles are compared with it (target: same process count, PSS within 5 MiB),
// both once the program has released the hidden reminder windows; the figures with the windows
// still kept are printed too.
// usage: node bench/host_reminder_cycles.mjs [cycles]
import os from 'node:os';
import path from 'node:path';
import { Session, buildRoot } from '../tests/e2e/harness.mjs';
import { closeReminder, must, openReminder, otherProcessesMapping, seedReminderSettings, treeMemory } from './host_common.mjs';

const cycles = Number(process.argv[2] ?? 1000);
const warmup = 10;
const notifyServer = path.join(buildRoot, 'tests', 'e2e', 'zavo_notify_server');
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const mib = (kib) => (kib / 1024).toFixed(1);

const engineLibrary = 'libQt6WebEngineCore';

// Settled figures: the program trims freed heap a few seconds after a reminder window hides.
async function settled(pid) {
  await sleep(8000);
  return { ...treeMemory(pid), sharers: otherProcessesMapping(pid, engineLibrary) };
}

// Figures once the program has released the hidden reminder windows (a minute after they hid).
async function released(pid) {
  await sleep(65_000);
  return settled(pid);
}

const outcomes = ['confirmed', 'skipped', 'timedOut'];

async function reminderCycle(s, main, i) {
  const page = await openReminder(s, main, `cycle ${i}`);
  const session = await must(main, 'get_reminder_session');
  if (typeof session !== 'string') throw new Error(`cycle ${i}: no reminder session`);
  const outcome = outcomes[i % outcomes.length];
  if (outcome === 'confirmed') await must(main, 'record_reminder_drink', { amount: 50, session });
  await closeReminder(main, page, outcome, session);
}

const s = await Session.start();
try {
  const server = s.launch(['serve'], {}, notifyServer);
  await server.waitForOutput('stdout', /server ready/);
  seedReminderSettings(s);
  const main = await s.startApp(['--silent']);
  const pid = s.app.proc.pid;
  const load = os.loadavg().map((l) => l.toFixed(1)).join(' ');
  const started = Date.now();
  const idle = await settled(pid);

  // Each point twice: a few seconds after the last reminder hid (its windows kept, the pages'
  // garbage not necessarily collected yet), and once the program has released the windows.
  for (let i = 0; i < warmup; i += 1) await reminderCycle(s, main, i);
  const reminderBaseKept = await settled(pid);
  const reminderBase = await released(pid);
  for (let i = warmup; i < cycles; i += 1) await reminderCycle(s, main, i);
  const reminderEndKept = await settled(pid);
  const reminderEnd = await released(pid);

  const notify = async () => must(main, 'send_desktop_reminder_notification', { amounts: [50, 100, 200] });
  for (let i = 0; i < warmup; i += 1) await notify();
  const notifyBase = await settled(pid);
  for (let i = warmup; i < cycles; i += 1) await notify();
  const notifyEnd = await settled(pid);

  console.log(`${cycles} reminder cycles and ${cycles} notification reminders in ${((Date.now() - started) / 1000).toFixed(0)} s; load average ${load} on ${os.cpus().length} cores`);
  let met = true;
  for (const [what, base, end] of [
    ['full-screen reminders, windows released', reminderBase, reminderEnd],
    ['full-screen reminders, windows kept (8 s after the last)', reminderBaseKept, reminderEndKept],
    ['notification reminders', notifyBase, notifyEnd],
  ]) {
    const growth = (end.pssKiB - base.pssKiB) / 1024;
    // Private memory only: not moved by other programs mapping the same libraries meanwhile.
    const privateGrowth = (end.ussKiB - base.ussKiB) / 1024;
    // Anonymous memory (heaps, the engine's own allocations): not moved by other programs at all.
    const anonGrowth = (end.anonKiB - base.anonKiB) / 1024;
    const ok = end.processes === base.processes && growth <= 5;
    // The target is judged on settled figures: with the windows released, and for notifications.
    if (!what.includes('kept')) met &&= ok;
    console.log(
      `  ${what}: after ${warmup}: ${base.processes} processes, PSS ${mib(base.pssKiB)} MiB; after ${cycles}: ${end.processes} processes, PSS ${mib(end.pssKiB)} MiB; growth ${growth.toFixed(1)} MiB, private ${privateGrowth.toFixed(1)} MiB, anonymous ${anonGrowth.toFixed(1)} MiB; other processes mapping the engine library ${base.sharers} then ${end.sharers} (${ok ? 'within' : 'NOT within'} the target)`,
    );
  }
  console.log(`target (same process count, PSS growth at most 5 MiB): ${met ? 'met' : 'NOT met'}`);
  console.log(
    `  before the first reminder: ${idle.processes} processes, PSS ${mib(idle.pssKiB)} MiB (all figures include the DevTools connection the bench drives the program with)`,
  );
} finally {
  await s.close();
}
