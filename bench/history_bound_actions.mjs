#!/usr/bin/env node
// What comes from elsewhere and what goes out, on the real program with its drink history at the
// whole bound (24 MiB of compact text), as a user meets it, with the Firestore and Auth emulators
// for the cloud.
//
// Memory: the PSS of the whole process tree before, at its peak (sampled every 100 ms) and 2, 5
// and 10 s after each of: a cloud restore ("Restore from cloud", confirmed), a backup import that
// succeeds (picked in the open dialog, previewed, confirmed; the days past the bound left out), a
// backup whose every day would pass the bound (previewed, nothing to import, cancelled) and a
// one-drink backup imported with a drink recorded from the page during its confirmation (the time
// from that call to the drink in the history file is shown). Each figure as a ratio to the PSS
// before the first action of the same run; the history starts about 2.5 MiB under the bound.
//
// A whole bound's days into a new profile: a backup of them imported (picked, previewed, confirmed)
// and, in another new profile, a cloud copy of them restored (the copy already in the page, which
// asks for the restore as its data page does), with tray drinks clicked one after the other (each
// once the one before is on disk) until the answer; the longest time from a click to the drink in
// the history file, as a ratio to a drink clicked alone in the same profile afterwards. A tray
// drink is recorded by the main window's page, so it waits for whatever holds that page and,
// sent after the restore, for the restore's argument to be read. Target: every drink on disk
// within 1 s.
//
// Page tasks: the longest main-thread task of the settings page (a 'longtask' observer in the page)
// from the click until the outcome shows, and one second more, for "Export CSV" and "Save picture"
// on the statistics page and "Back up now" on the data page; at the bound and, in the same run,
// with a small history (30 days of 40 drinks) as the baseline. Target: no task over 100 ms.
//
// Drinks: the time from the click on "+200 ml" on the history page until the page shows the new
// total and until the history file holds it, and the longest page task from the click until one
// second after both, for the first drink after a start (clicked once the page lists its days; the
// first screen itself is a row of its own: to its days listed, and its longest task) and for three
// drinks after it; then three drinks recorded while the statistics page is shown
// (as a tray drink is: the page only hears of it), from the command until its "Today" card shows
// the total. At the bound (24 MiB of days of 2,000 drinks) and, in the same run, with the small
// history as the baseline. Target: each drink shown within 1 s, no page task over 200 ms.
// `drinks load` runs the same with one busy loop per core beside it for the length of the run;
// a number after `drinks` takes a history of that many MiB in place of the bound's 24.
//
// Import: the statistics page shown in the main window with its 365 days chosen, and a backup
// import confirmed from elsewhere while it is shown (picked and previewed through the core's
// commands, confirmed with the preview's token), so the page only hears the changed days, as
// it does a tray drink. The backup holds 20 days of 2,000 drinks and one of three, older than the
// history's days and all within the page's year. The time from the confirmation to its answer and
// to the page showing the new count of drinks, and the longest page task from the confirmation
// until one second after both. With the history at the bound (24 MiB with the backup's days, of
// days of 2,000 drinks) and, in the same run, with the small history as the baseline. Target: the
// figures shown within 1 s after the answer, no page task over 200 ms. `import load` runs it beside
// one busy loop per core.
// usage: node bench/history_bound_actions.mjs [memory|whole|tasks|drinks [load] [MiB]|import [load]]
// (memory, whole and tasks without an argument; needs a build, tests/e2e and tests/cloud node_modules)
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import {
  cloudEmulators,
  cloudEnv,
  createGoogleUser,
  emulatorDocuments,
  newGoogleAccount,
  signInWithGoogle,
  startFakeGoogle,
  storedUser,
  waitForAnonymousUser,
} from '../tests/e2e/cloud.mjs';
import { call, clickButton, closeHelper, dataDir, dayKey, goToRoute, historyFileState, LIMIT, previewImport, Session, typeInDialog, waitUntil, writeConfig } from '../tests/e2e/harness.mjs';
import { treeMemory, treePssByProcess } from './host_common.mjs';

const BOUND = 24 * 1024 * 1024; // the history's compact text
const OPEN_DIALOG = 'Choose a drink history backup';

// Days from `from` to `to` days before today of `perDay` drinks each, keyed by day, written compact.
function days(from, to, perDay, tag) {
  const out = {};
  const now = new Date();
  for (let back = from; back <= to; back++) {
    const key = dayKey(new Date(now.getFullYear(), now.getMonth(), now.getDate() - back));
    const stamp = `${key.slice(0, 4)}-${key.slice(4, 6)}-${key.slice(6)}T08:00:00+00:00`;
    const entries = [];
    for (let j = 0; j < perDay; j++) entries.push({ amount: 5, requestId: `${tag}:${key}-${j}`, timestamp: stamp, type: j % 3 ? 'water' : 'tea' });
    out[key] = { entries, goal: 2000, revokedRequestIds: [], schemaVersion: 1, total: 5 * perDay };
  }
  return out;
}

// As many full days before today as fit in `bytes` of compact text.
function fullDaysUpTo(bytes, tag) {
  const one = JSON.stringify(days(1, 1, 2000, tag)).length;
  let n = Math.floor(bytes / one);
  while (JSON.stringify(days(1, n, 2000, tag)).length > bytes) n--;
  return n;
}

const backupText = (drinkHistory) => JSON.stringify({ format: 'zavo-drink-backup', version: 1, exportedAt: '2026-01-02T10:00:00+00:00', drinkHistory });

// Resolves with the text of the first element of `selector` whose text matches `pattern`.
function shown(page, selector, pattern) {
  return page
    .waitForFunction(
      (sel, source) => [...document.querySelectorAll(sel)].map((e) => e.textContent).find((t) => new RegExp(source).test(t)) ?? null,
      { timeout: 4 * LIMIT, polling: 'mutation' },
      selector,
      pattern.source,
    )
    .then((h) => h.jsonValue());
}

// Picks `name` in the home folder in the open dialog.
async function pickInOpenDialog(s, name) {
  await typeInDialog(s, OPEN_DIALOG, { text: name });
}

// Saves through Qt's own dialog in the home folder.
async function saveInDialog(s, title) {
  await waitUntil(() => s.run(closeHelper, ['--describe', title]).status === 0, `the dialog ${title}`);
  if (s.run(closeHelper, ['--return', title]).status !== 0) throw new Error(`could not save in ${title}`);
}

// Signs in with Google on the data page; answers the uid.
async function signIn(s, page, google) {
  await goToRoute(page, '/setting/data/');
  await page.waitForSelector('[data-cloud-backup-card]', { timeout: LIMIT });
  await waitForAnonymousUser(page);
  await signInWithGoogle(s, page, google);
  const user = await waitUntil(async () => {
    const u = await storedUser(page);
    return u && !u.anonymous ? u : null;
  }, 'the signed-in user');
  await shown(page, '[data-cloud="account"]', /^Signed in as /);
  return user.uid;
}

const pssMiB = (s) => treeMemory(s.app.proc.pid).pssKiB / 1024;

// PSS (MiB) by kind of process: the program, the engine's processes by their type.
function byKind(s) {
  const out = {};
  for (const row of treePssByProcess(s.app.proc.pid)) out[row.kind] = (out[row.kind] ?? 0) + row.pssKiB / 1024;
  return out;
}

// Runs `action` while sampling the tree's PSS every 100 ms; answers before, peak and the figures
// 2, 5 and 10 s after the action's outcome showed.
async function memoryAround(s, action) {
  await sleep(5000); // a quiet spell first
  const before = pssMiB(s);
  const kindsBefore = byKind(s);
  let peak = before;
  const sampler = setInterval(() => {
    peak = Math.max(peak, pssMiB(s));
  }, 100);
  let outcome;
  try {
    outcome = await action();
  } finally {
    clearInterval(sampler);
  }
  peak = Math.max(peak, pssMiB(s));
  const after = {};
  let waited = 0;
  for (const at of [2, 5, 10]) {
    await sleep((at - waited) * 1000);
    waited = at;
    after[at] = pssMiB(s);
  }
  return { before, peak, after, outcome, kinds: { before: kindsBefore, after: byKind(s) } };
}

async function memoryRun(bed, project) {
  const account = newGoogleAccount('mem');
  const google = await startFakeGoogle(account);
  const db = emulatorDocuments(bed, project);
  const s = await Session.start();
  try {
    writeConfig(s, { language: 'en-US', general: { isSound: false } });
    const ownDays = fullDaysUpTo(BOUND - Math.round(2.5 * 1024 * 1024), 'own');
    const own = days(1, ownDays, 2000, 'own');
    fs.writeFileSync(path.join(dataDir(s), 'drink_history_store.json'), JSON.stringify(own));
    // Older days than the history's, each way its own.
    const cloudDays = days(ownDays + 1, ownDays + 4, 2000, 'cloud');
    fs.writeFileSync(path.join(s.dirs.home, 'fits.json'), backupText(days(ownDays + 5, ownDays + 24, 2000, 'file')));
    const allPast = {};
    for (const [k, v] of Object.entries(days(ownDays + 25, ownDays + 200, 2000, 'past'))) {
      allPast[k] = v;
      if (backupText(allPast).length > 16 * 1024 * 1024 - 300_000) break;
    }
    fs.writeFileSync(path.join(s.dirs.home, 'past.json'), backupText(allPast));
    fs.writeFileSync(path.join(s.dirs.home, 'one.json'), backupText(days(ownDays + 400, ownDays + 400, 1, 'one')));

    // The account's cloud copy is there before the program signs in (a user made on another
    // computer), so the card shows it once signed in.
    // (The Auth emulator may still be starting: asked again for up to a minute.)
    let uid;
    for (let tries = 1; !uid; tries++) {
      uid = await createGoogleUser(bed, account).catch(async (error) => {
        if (tries >= 60) throw error;
        await sleep(1000);
      });
    }
    await db.put(`users/${uid}`, {
      format: 'zavo-cloud-backup',
      version: 1,
      exportedAt: '2026-01-02T10:00:00+00:00',
      drinkHistory: cloudDays,
      config: {},
      reminderHistory: {},
      summary: {
        days: 4,
        entries: 8000,
        amount: 40000,
        reminderDays: 0,
        configKeys: 0,
        firstDate: Object.keys(cloudDays).sort()[0],
        lastDate: Object.keys(cloudDays).sort()[3],
      },
      updatedAt: Date.now(),
    });
    const page = await s.startApp(['--silent'], { env: cloudEnv(bed, project, google) });
    if ((await signIn(s, page, google)) !== uid) throw new Error('signed in as another user');
    await shown(page, '[data-cloud="info"] p', /4 days/);

    const rows = [];
    rows.push({
      name: 'cloud restore (4 days of 2,000 drinks)',
      ...(await memoryAround(s, async () => {
        await clickButton(page, 'Restore from cloud', '[data-cloud-backup-card]');
        await clickButton(page, 'Restore from cloud', '[role="dialog"]');
        return shown(page, '[data-cloud="notice"]', /^(Restore complete|All cloud data)/);
      })),
    });
    rows.push({
      name: 'import that succeeds (20 days in the file)',
      ...(await memoryAround(s, async () => {
        await clickButton(page, 'Choose backup file');
        await pickInOpenDialog(s, 'fits.json');
        await page.waitForSelector('[data-import-preview]', { timeout: 4 * LIMIT });
        await clickButton(page, 'Import missing dates');
        return shown(page, '[role="status"]', /^Import finished/);
      })),
    });
    rows.push({
      name: `every day past the bound (${(fs.statSync(path.join(s.dirs.home, 'past.json')).size / 1048576).toFixed(1)} MiB file)`,
      ...(await memoryAround(s, async () => {
        await clickButton(page, 'Choose backup file');
        await pickInOpenDialog(s, 'past.json');
        await page.waitForSelector('[data-import-preview]', { timeout: 4 * LIMIT });
        const said = await page.$eval('[data-import-preview]', (e) => e.textContent);
        await clickButton(page, 'Cancel', '[data-import-preview]');
        return said.match(/left out: .*?(and \d+ more|$)/)?.[0] ?? said.slice(0, 80);
      })),
    });
    rows.push({
      name: 'a one-drink backup imported, a drink recorded during the confirmation',
      ...(await memoryAround(s, async () => {
        await clickButton(page, 'Choose backup file');
        await pickInOpenDialog(s, 'one.json');
        await page.waitForSelector('[data-import-preview]', { timeout: 4 * LIMIT });
        const file = path.join(dataDir(s), 'drink_history_store.json');
        const finished = shown(page, '[role="status"]', /^Import finished/);
        await clickButton(page, 'Import missing dates');
        const clicked = performance.now();
        const recorded = call(page, 'record_drink', { amount: 200, requestId: 'during-import' });
        await waitUntil(() => {
          try {
            return fs.readFileSync(file, 'utf8').includes('"manual:during-import"');
          } catch {
            return false;
          }
        }, 'the drink on disk', 4 * LIMIT);
        const onDisk = performance.now() - clicked;
        const [status] = await Promise.all([finished, recorded]);
        return `${status.slice(0, 40)}; the drink on disk ${onDisk.toFixed(0)} ms after its call`;
      })),
    });
    const held = fs.statSync(path.join(dataDir(s), 'drink_history_store.json')).size;
    return { rows, held };
  } finally {
    await s.close();
    await google.close();
  }
}

// Tray drinks ("+200 ml") one after the other while `pending` has not settled; answers the time of
// each from its click to today's total in the history file at `file` counting it.
async function drinksUntil(s, service, file, pending) {
  let settled = false;
  pending.then(
    () => (settled = true),
    () => (settled = true),
  );
  const times = [];
  while (!settled) times.push(await timedTrayDrink(s, service, file));
  return times;
}

// One tray drink: the time from its click to today's total in the file counting it.
async function timedTrayDrink(s, service, file) {
  const before = historyFileState(file).today;
  const add = s.readTray(service).menu.children.find((c) => c.label === 'Add a drink');
  const item = add.children.find((c) => c.label === '+200 ml');
  const clicked = performance.now();
  s.clickTray(service, item.id);
  await waitUntil(() => historyFileState(file).today === before + 200, 'the tray drink on disk', 4 * LIMIT);
  return performance.now() - clicked;
}

// A whole bound's days brought into a new profile by `way` ('import' or 'restore'), tray drinks
// clicked meanwhile; then one drink alone.
async function wholeRun(way) {
  const s = await Session.start();
  try {
    writeConfig(s, { language: 'en-US', general: { isSound: false } });
    const drinkHistory = days(1, fullDaysUpTo(BOUND - 64 * 1024, 'file'), 2000, 'file');
    const file = path.join(dataDir(s), 'drink_history_store.json');
    await s.startTrayWatcher();
    const page = await s.startApp(['--silent']);
    const service = await s.trayService();
    await waitUntil(() => s.readTray(service).menu.children.some((c) => c.label === 'Add a drink'), 'the tray menu');
    let pending;
    if (way === 'import') {
      fs.writeFileSync(path.join(s.dirs.home, 'all.json'), backupText(drinkHistory));
      await previewImport(s, page, 'all.json');
      pending = shown(page, '[role="status"]', /^Import finished/);
      await clickButton(page, 'Import missing dates');
    } else {
      const payload = { format: 'zavo-cloud-backup', version: 1, exportedAt: '2026-01-02T10:00:00+00:00', drinkHistory, config: {}, reminderHistory: {} };
      // The copy is in the page before the drinks start, as the page holds the copy it read when
      // it asks for the restore: handing 24 MiB to the page through the DevTools protocol holds
      // the page's main thread for seconds, and the tray drinks, which the page records, with it.
      await page.evaluate((p) => {
        window.__restoreCopy = p;
      }, payload);
      pending = page
        .evaluate(async () => {
          const r = await window.__ZAVO_IPC__.call('restore_cloud_snapshot', JSON.stringify({ payload: window.__restoreCopy }));
          delete window.__restoreCopy;
          return { ok: r.ok, value: JSON.parse(r.payload) };
        })
        .then((r) => (r.ok ? `restored ${r.value.importedDays} days` : JSON.stringify(r).slice(0, 200)));
    }
    const during = await drinksUntil(s, service, file, pending);
    const outcome = await pending;
    const alone = await timedTrayDrink(s, service, file);
    return { days: Object.keys(drinkHistory).length, during, alone, outcome };
  } finally {
    await s.close();
  }
}

// The longest page task from each export and the cloud backup, with `history` on disk.
async function taskRun(bed, project, history) {
  const account = newGoogleAccount('tasks');
  const google = await startFakeGoogle(account);
  const s = await Session.start();
  try {
    writeConfig(s, { language: 'en-US', alert: { gold: '1500', gap: '20' }, general: { isSound: false } });
    fs.writeFileSync(path.join(dataDir(s), 'drink_history_store.json'), history);
    const page = await s.startApp(['--silent'], { env: cloudEnv(bed, project, google) });
    await signIn(s, page, google);
    await page.evaluate(() => {
      window.__tasks = [];
      new PerformanceObserver((list) => {
        for (const e of list.getEntries()) window.__tasks.push(e.duration);
      }).observe({ type: 'longtask' });
    });
    const longest = async (action) => {
      await sleep(1000);
      await page.evaluate(() => {
        window.__tasks = [];
      });
      const outcome = await action();
      await sleep(1000);
      const tasks = await page.evaluate(() => window.__tasks);
      return { outcome, longest: Math.max(0, ...tasks), over100: tasks.filter((d) => d > 100).length };
    };
    await goToRoute(page, '/setting/statistics/');
    await page.waitForSelector('[data-stats-panel]', { timeout: 4 * LIMIT });
    const csv = await longest(async () => {
      await clickButton(page, 'Export CSV');
      await saveInDialog(s, 'Export drink history');
      return shown(page, 'body', /Drink history exported/).then(() => 'exported');
    });
    const png = await longest(async () => {
      await clickButton(page, 'Save picture');
      await saveInDialog(s, 'Save picture');
      return shown(page, 'body', /Picture saved/).then(() => 'saved');
    });
    await goToRoute(page, '/setting/data/');
    const backup = await longest(async () => {
      await clickButton(page, 'Back up now', '[data-cloud-backup-card]');
      return shown(page, '[data-cloud="notice"], [data-cloud="error"]', /./);
    });
    const alive = s.app.proc.exitCode === null && s.launches.length === 1;
    return { csv, png, backup, alive };
  } finally {
    await s.close();
    await google.close();
  }
}

// Starts watching the page's long tasks (again from none).
function watchTasks(page) {
  return page.evaluate(() => {
    window.__tasks = [];
    if (!window.__taskObserver) {
      window.__taskObserver = new PerformanceObserver((list) => {
        for (const e of list.getEntries()) window.__tasks.push(e.duration);
      });
      window.__taskObserver.observe({ type: 'longtask' });
    }
  });
}

// The time (Date.now()) the history file is first written after `since`: its inode or its
// modification time changes (an atomic write puts a new file in place).
function fileWritten(file, since) {
  const before = fs.statSync(file);
  return waitUntil(
    () => {
      const now = fs.statSync(file, { throwIfNoEntry: false });
      return now && (now.ino !== before.ino || now.mtimeMs !== before.mtimeMs) ? Date.now() : null;
    },
    'the history file written',
    4 * LIMIT,
  ).then((at) => at - since);
}

// Runs `start` in the page (which starts a drink) and answers when the element `selector` shows
// a text other than the one before: the milliseconds to that, to the file written, and the
// longest page task until a second after both.
async function timedDrink(page, file, selector, start) {
  await watchTasks(page);
  const since = Date.now();
  const written = fileWritten(file, since);
  const shownAt = page.evaluate(
    (sel, source) =>
      new Promise((resolve) => {
        const before = document.querySelector(sel)?.textContent;
        const begun = Date.now();
        const observer = new MutationObserver(() => {
          if (document.querySelector(sel)?.textContent !== before) {
            observer.disconnect();
            resolve(Date.now() - begun);
          }
        });
        observer.observe(document.body, { subtree: true, childList: true, characterData: true });
        // eslint-disable-next-line no-eval
        (0, eval)(source)();
      }),
    selector,
    start,
  );
  const [shown, file_] = await Promise.all([shownAt, written]);
  await sleep(1000);
  const tasks = await page.evaluate(() => window.__tasks);
  return { shown, file: file_, longest: Math.max(0, ...tasks) };
}

const CLICK_200 = `() => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === '+200 ml' && !b.disabled).click()`;
const TRAY_LIKE = `() => window.__ZAVO_IPC__.call('record_drink', JSON.stringify({ amount: 200, requestId: crypto.randomUUID(), drinkType: 'water' }))`;

// The drinks of one start with `history` on disk.
async function drinkRun(history) {
  const s = await Session.start();
  try {
    writeConfig(s, { language: 'en-US', alert: { gold: '1500', gap: '20', quickAmounts: [100, 200, 300, 500] }, general: { isSound: false } });
    const file = path.join(dataDir(s), 'drink_history_store.json');
    fs.writeFileSync(file, history);
    const page = await s.startApp(['--silent']);
    // The history page's first screen: its days listed.
    await watchTasks(page);
    const opened = Date.now();
    await goToRoute(page, '/setting/history/');
    await page.waitForFunction(() => document.querySelector('[data-card="details"] [data-day]'), { timeout: 4 * LIMIT, polling: 'mutation' });
    const screenShown = Date.now() - opened;
    await sleep(1000);
    const screen = { shown: screenShown, file: 0, longest: Math.max(0, ...(await page.evaluate(() => window.__tasks))) };
    const first = await timedDrink(page, file, '[data-testid="today-amount"]', CLICK_200);
    const history_ = [];
    for (let i = 0; i < 3; i++) {
      await page.waitForFunction(() => document.querySelector('[data-testid="manual-status"]')?.textContent === '', { timeout: 4 * LIMIT, polling: 'mutation' });
      history_.push(await timedDrink(page, file, '[data-testid="today-amount"]', CLICK_200));
    }
    await goToRoute(page, '/setting/statistics/');
    await page.waitForSelector('[data-stats-panel]', { timeout: 4 * LIMIT });
    const statistics = [];
    for (let i = 0; i < 3; i++) statistics.push(await timedDrink(page, file, '[data-summary="today"] [data-value]', TRAY_LIKE));
    return { screen, first, history: history_, statistics };
  } finally {
    await s.close();
  }
}

// One busy loop per core, for at most ten minutes; answers a function that stops them.
function busyLoops() {
  const loops = os.cpus().map(() => spawn('timeout', ['600', process.execPath, '-e', 'for (;;) {}'], { stdio: 'ignore' }));
  return () => {
    for (const loop of loops) loop.kill();
  };
}

// A backup of `drinkHistory` imported while the statistics page shows its year, `history` on disk;
// the page counts `own` drinks before it and `own + added` once its figures are shown.
async function importRun(history, drinkHistory, own, added) {
  const s = await Session.start();
  try {
    writeConfig(s, { language: 'en-US', alert: { gold: '1500', gap: '20' }, general: { isSound: false } });
    fs.writeFileSync(path.join(dataDir(s), 'drink_history_store.json'), history);
    fs.writeFileSync(path.join(s.dirs.home, 'import.json'), backupText(drinkHistory));
    const page = await s.startApp(['--silent']);
    await goToRoute(page, '/setting/statistics/');
    await page.waitForSelector('[data-stats-panel]', { timeout: 4 * LIMIT });
    await clickButton(page, '365 days');
    await shown(page, '[data-pattern-card="timing"]', new RegExp(`Based on ${new Intl.NumberFormat('en-US').format(own)} drinks`));
    const previewed = call(page, 'preview_drink_import');
    await pickInOpenDialog(s, 'import.json');
    const preview = await previewed;
    if (!preview.ok || !preview.value?.token) throw new Error(`the preview answered ${JSON.stringify(preview).slice(0, 200)}`);
    await sleep(1000); // a quiet spell first
    await watchTasks(page);
    const outcome = await page.evaluate(
      (token, count) =>
        new Promise((resolve) => {
          const said = `Based on ${new Intl.NumberFormat('en-US').format(count)} drinks`;
          const begun = Date.now();
          const times = {};
          const done = () => times.shown !== undefined && times.answered !== undefined && resolve(times);
          const card = () => document.querySelector('[data-pattern-card="timing"]')?.textContent ?? '';
          const observer = new MutationObserver(() => {
            if (!card().includes(said)) return;
            observer.disconnect();
            times.shown = Date.now() - begun;
            done();
          });
          observer.observe(document.body, { subtree: true, childList: true, characterData: true });
          void window.__ZAVO_IPC__.call('confirm_drink_import', JSON.stringify({ token })).then((r) => {
            times.answered = Date.now() - begun;
            times.answer = r.ok ? `imported ${JSON.parse(r.payload).importedDays} days` : r.payload.slice(0, 200);
            done();
          });
        }),
      preview.value.token,
      own + added,
    );
    await sleep(1000);
    const tasks = await page.evaluate(() => window.__tasks);
    const held = fs.statSync(path.join(dataDir(s), 'drink_history_store.json')).size;
    return { ...outcome, held, longest: Math.max(0, ...tasks), over200: tasks.filter((d) => d > 200).length };
  } finally {
    await s.close();
  }
}

const mode = process.argv[2] ?? 'both';
const loadBefore = os.loadavg()[0];
if (mode === 'drinks') {
  const loaded = process.argv.includes('load');
  const mib = Number(process.argv.slice(3).find((a) => /^\d+$/.test(a)) ?? BOUND / 1048576);
  const boundDays = fullDaysUpTo(mib * 1048576, 'own');
  const histories = { small: JSON.stringify(days(1, 30, 40, 'own')), bound: JSON.stringify(days(1, boundDays, 2000, 'own')) };
  const stop = loaded ? busyLoops() : () => undefined;
  const runs = {};
  try {
    for (const name of ['small', 'bound']) runs[name] = await drinkRun(histories[name]);
  } finally {
    stop();
  }
  console.log(
    `Drinks (ms; small history ${(histories.small.length / 1024).toFixed(0)} KiB, bound ${(histories.bound.length / 1048576).toFixed(1)} MiB${loaded ? `; beside ${os.cpus().length} busy loops` : ''}):`,
  );
  const row = (name, pick) => {
    const [a, b] = [pick(runs.small), pick(runs.bound)];
    const max = (list, key) => Math.max(...list.map((d) => d[key]));
    // A long task is one over 50 ms: none is shown as "<50", and has no ratio.
    const ms = (v, key) => (key === 'longest' && v === 0 ? '<50' : v.toFixed(0)).padStart(5);
    const ratio = (x, y) => (x > 0 && y > 0 ? `${(y / x).toFixed(2)}x` : '-');
    const fig = (key) => `${key} small ${ms(max(a, key), key)} bound ${ms(max(b, key), key)} (${ratio(max(a, key), max(b, key))})`;
    const met = max(b, 'shown') <= 1000 && max(b, 'longest') <= 200 ? 'met' : 'NOT met';
    const said = name.includes('screen') ? `no target; ${fig('longest')}` : `${fig('file')}  ${fig('longest')}  (${met}; the largest of ${b.length})`;
    console.log(`  ${name.padEnd(27)} ${fig('shown')}  ${said}`);
  };
  row('history page, first screen', (r) => [r.screen]);
  row('first after a start', (r) => [r.first]);
  row('history page', (r) => r.history);
  row('statistics page', (r) => r.statistics);
  console.log(`load average: ${loadBefore.toFixed(1)} before, ${os.loadavg()[0].toFixed(1)} at the end, on ${os.cpus().length} cores`);
  process.exit(0);
}
if (mode === 'import') {
  const loaded = process.argv.includes('load');
  const runs = {};
  const stop = loaded ? busyLoops() : () => undefined;
  try {
    for (const [name, ownDays, perDay] of [
      ['small', 30, 40],
      ['bound', null, 2000],
    ]) {
      // The backup's days come after the history's own, so the history is sized with them.
      const fileDays = (from) => ({ ...days(from, from + 19, 2000, 'file'), ...days(from + 20, from + 20, 3, 'file') });
      const n = ownDays ?? fullDaysUpTo(BOUND - JSON.stringify(fileDays(200)).length - 64 * 1024, 'own');
      const history = JSON.stringify(days(1, n, perDay, 'own'));
      runs[name] = { bytes: history.length, ...(await importRun(history, fileDays(n + 1), n * perDay, 20 * 2000 + 3)) };
    }
  } finally {
    stop();
  }
  console.log(
    `An import (20 days of 2,000 drinks and one of 3) landing on the statistics page (ms; small history ${(runs.small.bytes / 1024).toFixed(0)} KiB, bound ${(runs.bound.bytes / 1048576).toFixed(1)} MiB before, ${(runs.bound.held / 1048576).toFixed(1)} MiB after${loaded ? `; beside ${os.cpus().length} busy loops` : ''}):`,
  );
  const ms = (v) => (v === 0 ? '<50' : v.toFixed(0)).padStart(5);
  const ratio = (key) => (runs.small[key] > 0 && runs.bound[key] > 0 ? `${(runs.bound[key] / runs.small[key]).toFixed(2)}x` : '-');
  const after = (r) => r.shown - r.answered;
  for (const [key, what] of [
    ['answered', 'the answer'],
    ['shown', 'figures shown'],
    ['longest', 'longest task'],
  ])
    console.log(`  ${what.padEnd(14)} small ${ms(runs.small[key])}  bound ${ms(runs.bound[key])} (${ratio(key)})`);
  const met = after(runs.bound) <= 1000 && runs.bound.longest <= 200 ? 'met' : 'NOT met';
  console.log(
    `  figures shown after the answer: small ${after(runs.small).toFixed(0)}, bound ${after(runs.bound).toFixed(0)}; tasks over 200 ms at the bound: ${runs.bound.over200} (${met})`,
  );
  console.log(`  answered: small ${runs.small.answer}; bound ${runs.bound.answer}`);
  console.log(`load average: ${loadBefore.toFixed(1)} before, ${os.loadavg()[0].toFixed(1)} at the end, on ${os.cpus().length} cores`);
  process.exit(0);
}
if (!['both', 'memory', 'whole', 'tasks'].includes(mode)) throw new Error(`unknown mode ${mode}`);
const bed = mode === 'whole' ? null : await cloudEmulators();
if (mode === 'both' || mode === 'memory') {
  const memory = await memoryRun(bed, bed.projectId('bench-memory'));
  const first = memory.rows[0].before;
  console.log(`Memory at the bound (whole-tree PSS, MiB; ratio to ${first.toFixed(0)} MiB before the first action):`);
  for (const r of memory.rows) {
    const ratio = (v) => `${v.toFixed(0)} (${(v / first).toFixed(2)}x)`;
    console.log(
      `  ${r.name.padEnd(44)} before ${ratio(r.before)}  peak ${ratio(r.peak)}  +2 s ${ratio(r.after[2])}  +5 s ${ratio(r.after[5])}  +10 s ${ratio(r.after[10])}`,
    );
    console.log(`    shown: ${String(r.outcome).slice(0, 160)}`);
    const kinds = Object.keys({ ...r.kinds.before, ...r.kinds.after });
    console.log(
      `    by process, before -> +10 s: ${kinds.map((k) => `${k} ${(r.kinds.before[k] ?? 0).toFixed(0)} -> ${(r.kinds.after[k] ?? 0).toFixed(0)}`).join('; ')}`,
    );
  }
  console.log(`  history file at the end: ${memory.held} bytes (bound ${BOUND})`);
}
if (mode === 'both' || mode === 'whole') {
  console.log('A whole bound of days into a new profile, drinks recorded meanwhile (ms from the call to the file):');
  for (const way of ['import', 'restore']) {
    const r = await wholeRun(way);
    const longest = Math.max(...r.during);
    const met = longest <= 1000 ? 'met' : 'NOT met';
    console.log(
      `  ${way.padEnd(8)} ${r.days} days: ${r.during.length} drinks meanwhile, longest ${longest.toFixed(0)} (${(longest / r.alone).toFixed(2)}x a drink alone, ${r.alone.toFixed(0)}; ${met}); all: ${r.during.map((t) => t.toFixed(0)).join(' ')}`,
    );
    console.log(`    shown: ${String(r.outcome).slice(0, 100)}`);
  }
}
if (mode === 'both' || mode === 'tasks') {
  const boundDays = fullDaysUpTo(BOUND, 'own');
  const histories = { small: JSON.stringify(days(1, 30, 40, 'own')), bound: JSON.stringify(days(1, boundDays, 2000, 'own')) };
  const tasks = {};
  for (const name of ['small', 'bound']) tasks[name] = await taskRun(bed, bed.projectId(`bench-tasks-${name}`), histories[name]);
  console.log(
    `Longest page task (ms; small history ${(histories.small.length / 1024).toFixed(0)} KiB, bound ${(histories.bound.length / 1048576).toFixed(1)} MiB):`,
  );
  for (const key of ['csv', 'png', 'backup']) {
    const [a, b] = [tasks.small[key], tasks.bound[key]];
    const met = b.longest <= 100 ? 'met' : 'NOT met';
    console.log(
      `  ${key.padEnd(7)} small ${a.longest.toFixed(0).padStart(4)}  bound ${b.longest.toFixed(0).padStart(4)} (${(b.longest / Math.max(a.longest, 1)).toFixed(2)}x; over 100 ms: ${b.over100}; ${met})  shown at the bound: ${String(b.outcome).slice(0, 80)}`,
    );
  }
  console.log(`  the program kept running: small ${tasks.small.alive}, bound ${tasks.bound.alive}`);
}
console.log(`load average: ${loadBefore.toFixed(1)} before, ${os.loadavg()[0].toFixed(1)} at the end, on ${os.cpus().length} cores`);
process.exit(0);
