// The history and statistics pages on the real binary with a real history file.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { LIMIT, buildRoot, call, clickButton, closeHelper, startWindowManager, waitUntil, withSession, withTimeout } from '../harness.mjs';

const portalServer = path.join(buildRoot, 'tests', 'e2e', 'zavo_portal_server');

function dayKey(date) {
  const pad = (n) => String(n).padStart(2, '0');
  return `${date.getFullYear()}${pad(date.getMonth() + 1)}${pad(date.getDate())}`;
}

// The data folder as a returning user has it: settings in English and a history file.
function seedData(s, history) {
  const dir = path.join(s.dirs.data, 'com.zavo.app');
  fs.mkdirSync(dir, { recursive: true });
  const config = { language: 'en-US', alert: { gold: '1500', gap: '20', quickAmounts: [50, 100, 200, 300] } };
  fs.writeFileSync(path.join(dir, 'config_store.json'), JSON.stringify(config, null, 2));
  fs.writeFileSync(path.join(dir, 'drink_history_store.json'), JSON.stringify(history, null, 2));
  return path.join(dir, 'drink_history_store.json');
}

function readDay(file, key) {
  try {
    return JSON.parse(fs.readFileSync(file, 'utf8'))[key];
  } catch {
    return undefined; // between the core's write and rename
  }
}

async function openRoute(s, route, selector) {
  const page = await s.startApp(['--silent']);
  await page.evaluate((to) => {
    window.history.pushState(null, '', to);
    window.dispatchEvent(new PopStateEvent('popstate'));
  }, route);
  await page.waitForSelector(selector, { timeout: LIMIT });
  return page;
}

test('history page: a drink recorded and undone reaches the history file', () =>
  withSession(async (s) => {
    const today = new Date();
    const yesterday = dayKey(new Date(today.getFullYear(), today.getMonth(), today.getDate() - 1));
    const file = seedData(s, { [yesterday]: 750 });
    const page = await openRoute(s, '/setting/history/', `[data-day="${yesterday}"]`);
    const key = await page.evaluate(() => {
      const d = new Date();
      return `${d.getFullYear()}${String(d.getMonth() + 1).padStart(2, '0')}${String(d.getDate()).padStart(2, '0')}`;
    });

    await clickButton(page, '+200 ml');
    await page.waitForFunction(() => document.querySelector('[data-testid="today-amount"]')?.textContent === '200 ml of 1,500 ml', { timeout: LIMIT, polling: 'mutation' });
    const recorded = await waitUntil(() => readDay(file, key)?.total === 200 && readDay(file, key), 'the drink in the file');
    assert.equal(recorded.entries.length, 1);
    assert.equal(recorded.entries[0].amount, 200);
    const id = recorded.entries[0].requestId;
    assert.match(id, /^manual:[0-9a-f-]{36}$/);
    assert.equal(readDay(file, yesterday), 750);

    // Today's row comes with the core's drink-history event, a moment after the file is written.
    await page.waitForSelector(`[data-day="${key}"] summary`, { timeout: LIMIT });
    await page.$eval(`[data-day="${key}"] summary`, (summary) => summary.click());
    await clickButton(page, 'Undo', `[data-day="${key}"]`);
    await clickButton(page, 'Confirm', `[data-day="${key}"]`);
    await page.waitForFunction(() => document.querySelector('[data-testid="undo-status"]')?.textContent === 'Drink undone. Statistics updated.', {
      timeout: LIMIT,
      polling: 'mutation',
    });
    const undone = await waitUntil(() => readDay(file, key)?.total === 0 && readDay(file, key), 'the undo in the file');
    assert.deepEqual(undone.entries, []);
    assert.ok(undone.revokedRequestIds.includes(id), JSON.stringify(undone));
    assert.equal(await page.$eval('[data-testid="today-amount"]', (e) => e.textContent), '0 ml of 1,500 ml');
  }));

test("history page: a drink on a long history adds its own line and redraws no other", () =>
  withSession(async (s) => {
    // A week of 300 drinks a day, today's included.
    const history = {};
    const now = new Date();
    for (let back = 0; back < 7; back++) {
      const key = dayKey(new Date(now.getFullYear(), now.getMonth(), now.getDate() - back));
      const stamp = `${key.slice(0, 4)}-${key.slice(4, 6)}-${key.slice(6)}T00:30:00+00:00`;
      const entries = Array.from({ length: 300 }, (_, j) => ({ amount: 10, requestId: `manual:${key}-${j}`, timestamp: stamp, type: 'water' }));
      history[key] = { schemaVersion: 1, total: 3000, goal: 1500, entries };
    }
    const file = seedData(s, history);
    const key = dayKey(now);
    const page = await openRoute(s, '/setting/history/', `[data-day="${key}"] [data-entry]`);
    // A long list is drawn a slice at a time after its first screen.
    await page.waitForFunction(() => document.querySelectorAll('[data-entry]').length === 7 * 300, { timeout: LIMIT, polling: 'mutation' });
    // The drink lines the page takes away and adds.
    await page.evaluate(() => {
      window.__lines = { removed: 0, added: 0 };
      const lines = (nodes) => [...nodes].reduce((n, node) => n + (node.nodeType === 1 ? node.matches('[data-entry]') + node.querySelectorAll('[data-entry]').length : 0), 0);
      new MutationObserver((records) => {
        for (const r of records) {
          window.__lines.removed += lines(r.removedNodes);
          window.__lines.added += lines(r.addedNodes);
        }
      }).observe(document.body, { subtree: true, childList: true });
    });

    await clickButton(page, '+200 ml');
    await page.waitForFunction(() => document.querySelector('[data-testid="today-amount"]')?.textContent === '3,200 ml of 1,500 ml', { timeout: LIMIT, polling: 'mutation' });
    await waitUntil(() => readDay(file, key)?.entries.length === 301, 'the drink in the file');
    await page.waitForFunction((k) => document.querySelectorAll(`[data-day="${k}"] [data-entry]`).length === 301, { timeout: LIMIT, polling: 'mutation' }, key);
    await page.waitForFunction(() => document.querySelector('[data-testid="manual-status"]')?.textContent === '', { timeout: LIMIT, polling: 'mutation' });
    assert.deepEqual(await page.evaluate(() => window.__lines), { removed: 0, added: 1 });
  }));

test('statistics page: figures of a real history file', () =>
  withSession(async (s) => {
    const now = new Date();
    const keys = [0, 1, 2].map((back) => dayKey(new Date(now.getFullYear(), now.getMonth(), now.getDate() - back)));
    seedData(s, {
      [keys[0]]: { total: 1600, goal: 1500, entries: [] },
      [keys[1]]: { total: 1500, goal: 1500, entries: [] },
      [keys[2]]: 300,
    });
    const page = await openRoute(s, '/setting/statistics/', '[data-stats-panel]');
    const card = (name) => page.$eval(`[data-summary="${name}"] [data-value]`, (e) => e.textContent);
    assert.equal(await card('today'), '1,600 ml');
    // The history starts two days back: the 7-day average counts the three days since then,
    // (1600 + 1500 + 300) / 3.
    assert.equal(await card('average'), '1,133 ml');
    assert.equal(await card('completed'), '2 days');
    assert.equal(await page.$$eval('[data-bar]', (bars) => bars.length), 7);
  }));

// The core's save dialog title in English.
const CSV_DIALOG = 'Export drink history';

function findExport(dirs) {
  for (const dir of dirs) {
    const name = fs.existsSync(dir) && fs.readdirSync(dir).find((f) => /^zavo-drink-history-\d{8}\.csv$/.test(f));
    if (name) return path.join(dir, name);
  }
  return null;
}

test('statistics page: the CSV export goes through the save dialog byte for byte', () =>
  withSession(async (s) => {
    seedData(s, {
      20240501: {
        total: 600,
        goal: 2000,
        entries: [
          { amount: 300, timestamp: '2024-05-01T09:15:00+02:00', type: 'tea', requestId: 'manual:a' },
          // A drink merged from another device whose time text would run as a formula.
          { amount: 300, timestamp: '=1+1', type: 'lemonade', requestId: 'sync:b' },
        ],
      },
      20240430: 1800,
    });
    const page = await openRoute(s, '/setting/statistics/', '[data-stats-panel]');
    await clickButton(page, 'Export CSV');
    // No portal runs on this bus: Qt's own dialog, in the home folder (there is no Documents
    // folder), never the program's working folder. It proposes zavo-drink-history-<date>.csv;
    // Return saves it.
    await waitUntil(() => s.run(closeHelper, ['--describe', CSV_DIALOG]).status === 0, 'the save dialog');
    assert.equal(s.run(closeHelper, ['--return', CSV_DIALOG]).status, 0);
    const file = await waitUntil(() => findExport([s.dirs.home]), 'the exported file');
    assert.equal(findExport([s.root]), null);
    await page.waitForFunction(() => document.body.textContent.includes('Drink history exported'), { timeout: LIMIT, polling: 'mutation' });
    const expected =
      '\uFEFF"Date","Daily total (ml)","Daily goal (ml)","Goal reached","Drink amount (ml)","Recorded at (ISO)","Drink type"\r\n' +
      '"2024-04-30","1800","1500","Yes","","",""\r\n' +
      '"2024-05-01","600","2000","No","300","2024-05-01T09:15:00+02:00","Tea"\r\n' +
      '"2024-05-01","600","2000","No","300","\'=1+1","Water"\r\n';
    assert.deepEqual([...fs.readFileSync(file)], [...Buffer.from(expected, 'utf8')]);
  }));

test("exports: the desktop's file chooser through the portal; the files are ordinary files of the user", () =>
  withSession(async (s) => {
    const previousUmask = process.umask(0o022);
    try {
      seedData(s, { 20240501: { total: 600, goal: 2000, entries: [{ amount: 600, timestamp: '2024-05-01T09:15:00+02:00', type: 'water' }] } });
      const documents = path.join(s.dirs.home, 'Documents');
      const saved = path.join(documents, 'mine.csv');
      const target = path.join(s.root, 'elsewhere', 'shared.png');
      fs.mkdirSync(documents);
      fs.mkdirSync(path.dirname(target));
      fs.writeFileSync(target, 'the old picture');
      fs.chmodSync(target, 0o640);
      fs.symlinkSync(target, path.join(documents, 'link.png'));
      const missing = path.join(documents, 'no-such-folder', 'x.csv');
      const portal = s.launch(['serve', saved, path.join(documents, 'link.png'), missing, 'cancel', 'ended'], {}, portalServer);
      await portal.waitForOutput('stdout', /portal ready/);
      const requests = () => portal.stdout.split('\n').filter((l) => l.startsWith('{')).map((l) => JSON.parse(l));

      // The page's export button: the portal's chooser is asked, in the documents folder.
      const page = await openRoute(s, '/setting/statistics/', '[data-stats-panel]');
      await clickButton(page, 'Export CSV');
      await page.waitForFunction(() => document.body.textContent.includes('Drink history exported'), { timeout: LIMIT, polling: 'mutation' });
      const [csv] = requests();
      assert.equal(csv.method, 'SaveFile');
      assert.equal(csv.title, CSV_DIALOG);
      assert.match(csv.current_name, /^zavo-drink-history-\d{8}\.csv$/);
      assert.equal(csv.current_folder, documents);
      assert.deepEqual(csv.filters, [{ name: 'CSV', patterns: ['*.csv'] }]);
      assert.match(fs.readFileSync(saved, 'utf8'), /"2024-05-01","600"/);
      // The user's umask, not a private file.
      assert.equal(fs.statSync(saved).mode & 0o777, 0o644);

      // A symlink is written through: the file it names gets the bytes and keeps its mode.
      const png = await call(page, 'save_stats_png', { bytes: [137, 80, 78, 71] });
      assert.deepEqual(png, { ok: true, value: path.join(documents, 'link.png') });
      assert.ok(fs.lstatSync(path.join(documents, 'link.png')).isSymbolicLink());
      assert.deepEqual([...fs.readFileSync(target)], [137, 80, 78, 71]);
      assert.equal(fs.statSync(target).mode & 0o777, 0o640);
      // (The portal helper's own log line can come a moment after its answer.)
      await waitUntil(() => requests().length >= 2, "the portal helper's second request line");
      assert.equal(requests()[1].title, 'Save picture');

      // A missing folder is not created; the page hears why.
      const failed = await call(page, 'save_drink_history_csv', { content: 'x' });
      assert.deepEqual(failed, { ok: false, value: 'Failed to write the export file: No such file or directory' });
      assert.equal(fs.existsSync(path.dirname(missing)), false);

      // Cancelled in the chooser (code 1), or ended another way (code 2, Escape in GTK's): nothing
      // written, and no second dialog (the command could not answer while one were open).
      for (const content of ['y', 'z']) {
        assert.deepEqual(await withTimeout(call(page, 'save_drink_history_csv', { content }), LIMIT, 'the cancelled export'), { ok: true, value: null });
      }
      await waitUntil(() => requests().length >= 5, "the portal helper's fifth request line");
      assert.equal(requests().length, 5);
    } finally {
      process.umask(previousUmask);
    }
  }));

// Whether `name` has an owner on the session's bus.
function owned(s, name) {
  const r = s.run('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.NameHasOwner', name]);
  return r.status === 0 && r.stdout.includes('true');
}

// The visible windows titled exactly `title`.
function windowsTitled(s, title) {
  return s.run('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`]).stdout.trim().split('\n').filter(Boolean);
}

// The process that owns window `id` (_NET_WM_PID), or null.
function windowPid(s, id) {
  const m = /= (\d+)/.exec(s.run('xprop', ['-id', id, '_NET_WM_PID']).stdout);
  return m ? Number(m[1]) : null;
}

test("Debian's own portal: Escape in GTK's chooser cancels, and nothing else opens; its title is in the user's language", () =>
  withSession(async (s) => {
    await startWindowManager(s);
    const backEnd = s.launch([], {}, '/usr/libexec/xdg-desktop-portal-gtk');
    await waitUntil(() => owned(s, 'org.freedesktop.impl.portal.desktop.gtk'), "the portal's GTK back end on the bus");
    s.launch([], { XDG_CURRENT_DESKTOP: 'GNOME' }, '/usr/libexec/xdg-desktop-portal');
    await waitUntil(() => owned(s, 'org.freedesktop.portal.Desktop'), 'the portal on the bus');
    const dir = path.join(s.dirs.data, 'com.zavo.app');
    fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(path.join(dir, 'config_store.json'), JSON.stringify({ language: 'de-DE', alert: { gold: '1500', gap: '20' } }));
    const page = await s.startApp([]);

    for (const [command, args, title] of [
      ['save_stats_png', { bytes: [137, 80, 78, 71] }, 'Bild speichern'],
      ['save_drink_history_csv', { content: 'x' }, 'Trinkeinträge exportieren'],
    ]) {
      const answer = call(page, command, args);
      // (Should a check below fail, the session ends under the pending call: the failure shows, not that.)
      answer.catch(() => {});
      const [id] = await waitUntil(() => windowsTitled(s, title).length === 1 && windowsTitled(s, title), `GTK's chooser titled ${title}`);
      // The portal's window, not Qt's own dialog (the program's fallback, under the same title).
      assert.equal(windowPid(s, id), backEnd.proc.pid, `the window titled ${title} belongs to the portal's GTK back end`);
      assert.equal(s.run('xdotool', ['windowactivate', '--sync', id, 'key', 'Escape']).status, 0);
      // Cancelled: the command answers, which it could not while a second dialog were open.
      assert.deepEqual(await withTimeout(answer, LIMIT, `${command} to answer`), { ok: true, value: null }, command);
      await waitUntil(() => windowsTitled(s, title).length === 0, `the chooser ${title} gone`);
    }
    assert.deepEqual(fs.readdirSync(s.dirs.home).filter((f) => /^zavo-/.test(f)), []);
  }));

// The trend chart's geometry as the engine lays it out: every bar at least one device pixel
// wide, labels inside the plot and apart, and nothing wider than the page.
function chartGeometry(page) {
  return page.evaluate(() => {
    const dpr = window.devicePixelRatio;
    const plot = document.querySelector('[data-plot]').getBoundingClientRect();
    const bars = [...document.querySelectorAll('[data-bar]')].map((b) => b.getBoundingClientRect().width * dpr);
    const labels = [...document.querySelectorAll('[data-label]')].map((l) => l.getBoundingClientRect());
    const root = document.scrollingElement;
    // Any element that scrolls sideways, apart from the chart's own plot.
    const sideways = [...document.querySelectorAll('*')]
      .filter((e) => !e.matches('[data-plot]') && e.scrollWidth > e.clientWidth + 1 && getComputedStyle(e).overflowX !== 'hidden' && getComputedStyle(e).overflowX !== 'visible')
      .map((e) => e.tagName + '.' + e.className);
    return {
      bars: bars.length,
      thinnest: Math.min(...bars),
      labels: labels.map((l) => ({ left: l.left, right: l.right })),
      plot: { left: plot.left, right: plot.right },
      pageScroll: root.scrollWidth - root.clientWidth,
      sideways,
    };
  });
}

test('statistics page: the year chart shows every bar and readable labels at any width', () =>
  withSession(async (s) => {
    const now = new Date();
    const history = {};
    for (let back = 0; back < 365; back += 3) {
      history[dayKey(new Date(now.getFullYear(), now.getMonth(), now.getDate() - back))] = { total: 400 + (back % 7) * 200, goal: 1500, entries: [] };
    }
    seedData(s, history);
    // Shown, as the user sees it (a hidden page skips resize observers and frames).
    const page = await s.startApp([]);
    await page.evaluate((to) => {
      window.history.pushState(null, '', to);
      window.dispatchEvent(new PopStateEvent('popstate'));
    }, '/setting/statistics/');
    await page.waitForSelector('[data-stats-panel]', { timeout: LIMIT });
    for (const width of [760, 560, 1280]) {
      await page.setViewport({ width, height: 700 });
      for (const period of ['7 days', '30 days', '365 days']) {
        await clickButton(page, period);
        const count = Number.parseInt(period, 10);
        await page.waitForFunction((n) => document.querySelectorAll('[data-bar]').length === n && document.querySelectorAll('[data-label]').length > 1, { timeout: LIMIT, polling: 100 }, count);
        const g = await chartGeometry(page);
        const where = `${period} at ${width} px`;
        assert.ok(g.thinnest >= 1 - 1e-6, `${where}: a bar is ${g.thinnest} device pixels wide`);
        assert.equal(g.pageScroll, 0, `${where}: the page scrolls sideways`);
        assert.deepEqual(g.sideways, [], `${where}: something scrolls sideways`);
        if (count === 7) assert.equal(g.labels.length, 7, where);
        const scrolls = await page.$eval('[data-plot]', (p) => p.scrollWidth > p.clientWidth);
        g.labels.forEach((l, i) => {
          if (!scrolls) assert.ok(l.left >= g.plot.left - 0.5 && l.right <= g.plot.right + 0.5, `${where}: label ${i} outside the plot`);
          if (i > 0) assert.ok(l.left >= g.labels[i - 1].right, `${where}: labels ${i - 1} and ${i} overlap`);
        });
        if (process.env.ZAVO_E2E_SHOTS) {
          const chart = await page.$('[data-chart="trend"]');
          await chart.screenshot({ path: path.join(process.env.ZAVO_E2E_SHOTS, `trend-${count}-${width}.png`) });
          if (count === 365) await page.screenshot({ path: path.join(process.env.ZAVO_E2E_SHOTS, `statistics-${width}.png`), fullPage: true });
        }
      }
    }
  }));
