#!/usr/bin/env node
// A drink history at the whole history's bound (24 MiB of compact text, the most another device
// can merge in) against a 30-year history of one drink a day, on the real program in one run:
// start-up to the loaded main page; the first drink after the start, from the tray, to the windows'
// change event and to the history file on disk holding it; a later drink from the page to its
// answer and to its file; the history page's first screen (today's drinks shown) and the PSS of
// the whole process tree. Each figure with its ratio to the 30-year history; every drink at the
// bound, to its file, is checked against 1 s and reported as met or not met.
// usage: node bench/history_bound.mjs [rounds]   (needs a build and tests/e2e/node_modules)
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { oneDrinkADay } from '../tests/e2e/cloud.mjs';
import { call, dataDir, dayKey, englishConfig, fullDaysHistory, goToRoute, LIMIT, nextEvent, Session, waitUntil, writeConfig } from '../tests/e2e/harness.mjs';
import { median, treeMemory } from './host_common.mjs';

const rounds = Number(process.argv[2] ?? 3);
const BOUND = 24 * 1024 * 1024; // the history's compact text

const histories = {
  // Full days of 2,000 drinks before today, as many as the bound holds, written compact as a merge
  // writes them.
  bound: fullDaysHistory(BOUND).text,
  thirtyYears: JSON.stringify(oneDrinkADay(30 * 365, 'own')),
};

// Resolves with the time at which the history file was replaced (every save renames a new file
// over it), polled every 2 ms from now on.
function fileReplaced(file) {
  const before = fs.statSync(file).ino;
  return new Promise((resolve) => {
    const poll = setInterval(() => {
      let ino = before;
      try {
        ino = fs.statSync(file).ino;
      } catch {
        return; // between the unlink and the rename of another writer
      }
      if (ino !== before) {
        clearInterval(poll);
        resolve(performance.now());
      }
    }, 2);
  });
}

// Today's drinks in the file on disk.
function todaysDrinks(file) {
  return JSON.parse(fs.readFileSync(file, 'utf8'))[dayKey()]?.entries?.length ?? 0;
}

async function measure(text) {
  const s = await Session.start();
  try {
    writeConfig(s, englishConfig({ gap: '120', general: { isSound: false } }));
    const file = path.join(dataDir(s), 'drink_history_store.json');
    fs.writeFileSync(file, text);
    await s.startTrayWatcher();
    const started = performance.now();
    const page = await s.startApp(['--silent']);
    const startup = performance.now() - started;

    const service = await s.trayService();
    const menu = await waitUntil(() => {
      const tray = s.readTray(service).menu;
      return tray.children?.some((c) => c.label === 'Add a drink') && tray;
    }, 'the tray menu');
    const add = menu.children.find((c) => c.label === 'Add a drink');
    const item = add.children.find((c) => c.label === '+200 ml');
    const changed = await nextEvent(page, 'drink-history-changed');
    const firstOnDisk = fileReplaced(file);
    const clicked = performance.now();
    s.clickTray(service, item.id);
    await changed();
    const firstEvent = performance.now() - clicked;
    const firstFile = (await firstOnDisk) - clicked;
    if (todaysDrinks(file) !== 1) throw new Error('the first drink is not in the file');

    const laterOnDisk = fileReplaced(file);
    const asked = performance.now();
    const answer = await call(page, 'record_drink', { amount: 200, requestId: 'bench-later' });
    const laterAnswer = performance.now() - asked;
    const laterFile = (await laterOnDisk) - asked;
    if (!answer.ok || todaysDrinks(file) !== 2) throw new Error(`the later drink: ${JSON.stringify(answer)}`);

    const opened = performance.now();
    await goToRoute(page, '/setting/history/');
    await page.waitForFunction(() => /^400 ml of /.test(document.querySelector('[data-testid="today-amount"]')?.textContent ?? ''), {
      timeout: LIMIT,
      polling: 10,
    });
    const historyPage = performance.now() - opened;
    const pssMiB = treeMemory(s.app.proc.pid).pssKiB / 1024;
    return { startup, firstEvent, firstFile, laterAnswer, laterFile, historyPage, pssMiB };
  } finally {
    await s.close();
  }
}

const samples = { bound: [], thirtyYears: [] };
for (let i = 0; i < rounds; i++) {
  // Alternate so drift affects both alike.
  samples.thirtyYears.push(await measure(histories.thirtyYears));
  samples.bound.push(await measure(histories.bound));
}
const figure = (name, key) => {
  const at = median(samples.bound.map((r) => r[key]));
  const base = median(samples.thirtyYears.map((r) => r[key]));
  return { name, at, base, ratio: at / base };
};
console.log(`history at the bound: ${(histories.bound.length / 1048576).toFixed(1)} MiB; 30 years of one drink a day: ${(histories.thirtyYears.length / 1048576).toFixed(1)} MiB; median of ${rounds}`);
for (const f of [
  figure('start-up to loaded page (ms)', 'startup'),
  figure('first drink, tray: event (ms)', 'firstEvent'),
  figure('first drink, tray: file (ms)', 'firstFile'),
  figure('later drink, page: answer (ms)', 'laterAnswer'),
  figure('later drink, page: file (ms)', 'laterFile'),
  figure('history page first screen (ms)', 'historyPage'),
  figure('process tree PSS (MiB)', 'pssMiB'),
]) {
  console.log(`${f.name.padEnd(32)} bound ${f.at.toFixed(0).padStart(6)}  30 years ${f.base.toFixed(0).padStart(6)}  ratio ${f.ratio.toFixed(2)}`);
}
for (const [name, key] of [
  ['first drink after the start, to its file', 'firstFile'],
  ['later drink, to its file', 'laterFile'],
]) {
  const slowest = Math.max(...samples.bound.map((r) => r[key]));
  console.log(`${name} at the bound within 1 s: ${slowest <= 1000 ? 'met' : 'NOT met'} (slowest ${slowest.toFixed(0)} ms)`);
}
console.log(`load average at the end: ${os.loadavg().map((l) => l.toFixed(1)).join(' ')} on ${os.cpus().length} cores`);
