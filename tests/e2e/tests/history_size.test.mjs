// The drink history at its limits: what the program wrote it reads back at the next start, a file
// it cannot read is named on the pages and kept (and told at every start until the user has seen
// it), and what comes from elsewhere stays inside the history's bound.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { LIMIT, buildRoot, call, clickButton, closeHelper, dataDir, dayKey, goToRoute, previewImport, waitUntil, withSession, writeConfig } from '../harness.mjs';

const BOUND = 24 * 1024 * 1024; // the history's compact text
const READ_LIMIT = 4 * 64 * 1024 * 1024 + 32 * 1024 * 1024; // the history file is read up to this size (four times the earlier bound)
const notifyServer = path.join(buildRoot, 'tests', 'e2e', 'zavo_notify_server');

// `days` days before today of `perDay` drinks each, as the program stores them (written two-space
// pretty, as older versions did, 240 x 2,000 is over 64 MiB, the bound those versions held).
function heavyHistory(days, perDay, tag) {
  const history = {};
  const now = new Date();
  for (let back = 1; back <= days; back++) {
    const d = new Date(now.getFullYear(), now.getMonth(), now.getDate() - back);
    const key = dayKey(d);
    const stamp = `${key.slice(0, 4)}-${key.slice(4, 6)}-${key.slice(6)}T08:00:00+00:00`;
    const entries = [];
    for (let j = 0; j < perDay; j++) entries.push({ amount: 5, requestId: `${tag}:${key}-${j}`, timestamp: stamp, type: 'water' });
    history[key] = { entries, goal: 2000, revokedRequestIds: [], schemaVersion: 1, total: 5 * perDay };
  }
  return history;
}

// Full days of 2,000 drinks as heavyHistory makes them, as many as fit about 1 MiB under the bound.
const FULL_DAYS = Math.floor((BOUND - 1024 * 1024) / (JSON.stringify(heavyHistory(1, 2000, 'own')).length - 1));

// A backup file of these days, in the user's home.
function writeBackup(s, name, drinkHistory) {
  const file = path.join(s.dirs.home, name);
  fs.writeFileSync(file, JSON.stringify({ format: 'zavo-drink-backup', version: 1, exportedAt: '2026-01-02T10:00:00+00:00', drinkHistory }));
  return file;
}

async function confirmImport(page) {
  await clickButton(page, 'Import missing dates');
  return page.waitForFunction(() => [...document.querySelectorAll('[role="status"]')].find((e) => e.textContent.startsWith('Import finished'))?.textContent, {
    timeout: LIMIT,
    polling: 'mutation',
  }).then((h) => h.jsonValue());
}

async function notice(page) {
  return page.evaluate(() => document.querySelector('[data-testid="history-unreadable"]')?.textContent ?? null);
}

test('at start: a large history the program wrote is read back; a damaged one is kept, named on the pages and never written over', async () => {
  const cases = [
    { name: 'a history of 240 days of 2,000 drinks', text: () => JSON.stringify(heavyHistory(240, 2000, 'own'), null, 2), days: 240, minBytes: 64 * 1024 * 1024 },
    { name: 'a damaged history', text: () => '{"20260101": {"entries": [', days: 0, minBytes: 1 },
  ];
  for (const c of cases) {
    await withSession(async (s) => {
      writeConfig(s, { language: 'en-US' });
      const file = path.join(dataDir(s), 'drink_history_store.json');
      const text = c.text();
      fs.writeFileSync(file, text);
      assert.ok(fs.statSync(file).size > c.minBytes, c.name);
      const page = await s.startApp(['--silent']);
      const keys = await call(page, 'plugin:store|keys', { path: 'drink_history_store.json' });
      assert.equal(keys.value?.length, c.days, `${c.name}: ${JSON.stringify(keys).slice(0, 200)}`);

      await goToRoute(page, '/setting/history/');
      const kept = fs.readdirSync(dataDir(s)).filter((n) => n.startsWith('drink_history_store.json.corrupt-'));
      if (c.days > 0) {
        assert.deepEqual(kept, [], c.name);
      } else {
        assert.equal(kept.length, 1, c.name);
        const copy = path.join(dataDir(s), kept[0]);
        await page.waitForSelector('[data-testid="history-unreadable"]', { timeout: LIMIT });
        const shown = await notice(page);
        assert.match(shown, /drink history could not be read/, c.name);
        assert.ok(shown.includes(copy), `${c.name}: ${shown}`);
        // A drink recorded now goes to a new history; the kept copy stays as it was.
        assert.equal((await call(page, 'record_drink', { amount: 250, requestId: 'after-damage' })).ok, true);
        assert.equal(fs.readFileSync(copy, 'utf8'), text);
      }
    });
  }
});

test('another device\'s days that would take the history past its bound are left out and named; a drink still records', () =>
  withSession(async (s) => {
    writeConfig(s, { language: 'en-US' });
    const bound = BOUND;
    // Full days here, about 1 MiB under the bound; the other device sends 30 full days before them.
    const own = heavyHistory(FULL_DAYS, 2000, 'own');
    const file = path.join(dataDir(s), 'drink_history_store.json');
    fs.writeFileSync(file, JSON.stringify(own));
    const before = fs.statSync(file).size;
    assert.ok(before < bound && before > bound - 2 * 1024 * 1024, `the history holds ${before} bytes`);
    const peer = heavyHistory(FULL_DAYS + 30, 2000, 'peer');
    const days = Object.entries(peer)
      .filter(([key]) => !(key in own))
      .map(([dateKey, day]) => ({ dateKey, entries: day.entries, revokedRequestIds: [], goal: 2000, legacyTotal: 0 }));
    assert.equal(days.length, 30);

    const page = await s.startApp(['--silent']);
    const merged = await call(page, 'sync_merge_remote_days', { days });
    assert.equal(merged.ok, true, JSON.stringify(merged.value).slice(0, 300));
    const refused = merged.value.refusedDays;
    assert.ok(merged.value.changedDays > 0 && refused.length > 0, JSON.stringify({ ...merged.value, coveredDays: undefined }).slice(0, 300));
    assert.equal(merged.value.changedDays + refused.length, 30);
    for (const day of refused) assert.match(day.reason, /size limit/, day.dateKey);
    const held = JSON.parse(fs.readFileSync(file, 'utf8'));
    assert.ok(Buffer.byteLength(JSON.stringify(held)) <= bound, 'the history stays inside its bound');
    for (const day of refused) assert.equal(held[day.dateKey], undefined, day.dateKey);

    const drink = await call(page, 'record_drink', { amount: 250, requestId: 'at-the-bound' });
    assert.equal(drink.ok, true, JSON.stringify(drink));
    const after = JSON.parse(fs.readFileSync(file, 'utf8'));
    assert.ok(after[dayKey()].entries.some((e) => e.requestId === 'manual:at-the-bound'));
  }));

// A long history as a user who drinks often has it: days back from yesterday of `perDay` drinks
// each (ids as the program makes them), written compact as a merge writes the file, up to `bytes`.
function longHistory(bytes, perDay = 54) {
  const parts = [];
  let size = 2;
  let drinks = 0;
  const now = new Date();
  for (let back = 1; ; back++) {
    const d = new Date(now.getFullYear(), now.getMonth(), now.getDate() - back);
    const key = dayKey(d);
    const date = `${key.slice(0, 4)}-${key.slice(4, 6)}-${key.slice(6)}`;
    const entries = [];
    for (let j = 0; j < perDay; j++) {
      const at = `${date}T${String(7 + Math.floor(j / 4)).padStart(2, '0')}:${String((j % 4) * 15).padStart(2, '0')}:00+01:00`;
      const id = `manual:${key}-${String(j).padStart(4, '0')}-4c1f-9a2b-${String(back).padStart(12, '0')}`;
      entries.push({ amount: 250, requestId: id, timestamp: at, type: j % 3 === 0 ? 'tea' : 'water' });
    }
    const member = `${JSON.stringify(key)}:${JSON.stringify({ entries, goal: 2000, revokedRequestIds: [], schemaVersion: 1, total: 250 * perDay })}`;
    if (size + member.length + 1 > bytes) break;
    size += member.length + (parts.length ? 1 : 0);
    parts.push(member);
    drinks += perDay;
  }
  return { text: `{${parts.reverse().join(',')}}`, days: parts.length, drinks };
}

// Saves through Qt's own dialog (no portal on this bus), in the home folder.
async function saveInDialog(s, title, pattern) {
  await waitUntil(() => s.run(closeHelper, ['--describe', title]).status === 0, `the dialog ${title}`);
  assert.equal(s.run(closeHelper, ['--return', title]).status, 0);
  return waitUntil(() => {
    const name = fs.readdirSync(s.dirs.home).find((f) => pattern.test(f));
    return name && path.join(s.dirs.home, name);
  }, `the file of ${title}`);
}

test('the statistics page\'s exports of a long history: every drink in the CSV, the picture saved, the program still running', async () => {
  const cases = [
    { name: '36 MiB of history', bytes: 36 * 1024 * 1024 },
    { name: 'a history at the bound', bytes: BOUND },
  ];
  for (const c of cases) {
    await withSession(async (s) => {
      writeConfig(s, { language: 'en-US', alert: { gold: '1500', gap: '20' } });
      const history = longHistory(c.bytes);
      fs.writeFileSync(path.join(dataDir(s), 'drink_history_store.json'), history.text);
      const page = await s.startApp(['--silent']);
      const program = s.app.proc;
      await goToRoute(page, '/setting/statistics/');
      await page.waitForSelector('[data-stats-panel]', { timeout: LIMIT });

      await clickButton(page, 'Export CSV');
      const csvFile = await saveInDialog(s, 'Export drink history', /^zavo-drink-history-\d{8}\.csv$/);
      await page.waitForFunction(() => document.body.textContent.includes('Drink history exported'), { timeout: LIMIT, polling: 'mutation' });
      const lines = fs.readFileSync(csvFile, 'utf8').split('\r\n');
      assert.equal(lines.length, history.drinks + 2, `${c.name}: a header, a line per drink and the final line break`);
      const first = new Date();
      first.setDate(first.getDate() - history.days);
      const firstDate = dayKey(first).replace(/(\d{4})(\d\d)(\d\d)/, '$1-$2-$3');
      assert.equal(lines[1], `"${firstDate}","13500","2000","Yes","250","${firstDate}T07:00:00+01:00","Tea"`, c.name);

      await clickButton(page, 'Save picture');
      const pngFile = await saveInDialog(s, 'Save picture', /^zavo-statistics-\d{8}\.png$/);
      await page.waitForFunction(() => document.body.textContent.includes('Picture saved'), { timeout: LIMIT, polling: 'mutation' });
      assert.deepEqual([...fs.readFileSync(pngFile).subarray(0, 4)], [137, 80, 78, 71], c.name);

      // The same program answers: it neither ended nor was started again.
      assert.equal(program.exitCode, null, c.name);
      assert.equal(s.launches.length, 1, c.name);
      assert.equal((await call(page, 'get_streak')).ok, true, c.name);
    });
  }
});

test('a backup or a cloud snapshot at the bound adds the days that fit, and leaves out and names the rest', async () => {
  // Full days here, about 1 MiB under the bound; the backup or snapshot brings 20 full days before them.
  const own = heavyHistory(FULL_DAYS, 2000, 'own');
  const incoming = Object.fromEntries(Object.entries(heavyHistory(FULL_DAYS + 20, 2000, 'peer')).filter(([key]) => !(key in own)));
  assert.equal(Object.keys(incoming).length, 20);
  const ways = [
    {
      name: 'a backup file, previewed and confirmed',
      bring: async (s, page) => {
        writeBackup(s, 'days.json', incoming);
        const preview = await previewImport(s, page, 'days.json');
        assert.ok(preview.refused.length > 0, JSON.stringify(preview));
        for (const key of preview.refused) assert.match(preview.reasons, new RegExp(`${key}: The drink history has reached its size limit`));
        const status = await confirmImport(page);
        const added = 20 - preview.refused.length;
        assert.match(status, new RegExp(`^Import finished: ${added} new days?,`), status);
        assert.match(preview.records, new RegExp(`^${added} days? / `), preview.records);
        // After the import the page still names the days left out, and why.
        const result = await page.$eval('[data-import-result="refused"]', (e) => ({
          days: e.dataset.refusedDays.split(' '),
          reasons: [...e.querySelectorAll('[data-refused-reason]')].map((r) => r.textContent),
        })).catch(() => null);
        assert.deepEqual(result, { days: preview.refused, reasons: ['The drink history has reached its size limit, so this day was not added.'] });
        return preview.refused;
      },
    },
    {
      name: 'a cloud snapshot restored',
      bring: async (s, page) => {
        const payload = { format: 'zavo-cloud-backup', version: 1, exportedAt: '2026-01-02T10:00:00+00:00', drinkHistory: incoming, config: {}, reminderHistory: {} };
        const restored = await call(page, 'restore_cloud_snapshot', { payload });
        assert.equal(restored.ok, true, JSON.stringify(restored).slice(0, 300));
        const refused = restored.value.refusedDays;
        for (const day of refused) assert.match(day.reason, /size limit/, day.dateKey);
        assert.equal(restored.value.importedDays + refused.length, 20);
        return refused.map((d) => d.dateKey);
      },
    },
  ];
  for (const way of ways) {
    await withSession(async (s) => {
      writeConfig(s, { language: 'en-US' });
      const file = path.join(dataDir(s), 'drink_history_store.json');
      fs.writeFileSync(file, JSON.stringify(own));
      const page = await s.startApp(['--silent']);
      const refused = await way.bring(s, page);
      assert.ok(refused.length > 0 && refused.length < 20, `${way.name}: ${refused}`);
      const held = JSON.parse(fs.readFileSync(file, 'utf8'));
      assert.ok(Buffer.byteLength(JSON.stringify(held)) <= BOUND, `${way.name}: the history stays inside its bound`);
      for (const key of Object.keys(incoming)) assert.equal(key in held, !refused.includes(key), `${way.name}: ${key}`);
    });
  }
});

// One day of one drink, with an extra member of `depth` nested arrays around zeros, in a file of
// about `bytes` bytes.
function deepBackupDays(depth, bytes) {
  const key = dayKey(new Date(Date.now() - 86_400_000));
  const stamp = `${key.slice(0, 4)}-${key.slice(4, 6)}-${key.slice(6)}T08:00:00+00:00`;
  const day = (zeros) => {
    let extra = new Array(zeros).fill(0);
    for (let level = 1; level < depth; level++) extra = [extra];
    return { [key]: { entries: [{ amount: 250, requestId: 'elsewhere:1', timestamp: stamp, type: 'water' }], extra, goal: 2000, schemaVersion: 1, total: 250 } };
  };
  const frame = JSON.stringify(day(1)).length + 120;
  return day(Math.floor((bytes - frame) / 2));
}

test('what a day from elsewhere carries, however deep and large, keeps the history file within its text and its read limit', async () => {
  // The file is read with the document nested up to 127 levels: the day's extra member sits at the
  // fourth, so 124 arrays are the deepest a backup brings.
  const cases = [
    { name: 'a 3 MB backup whose day has a member nested 115 deep', depth: 115, bytes: 3_000_000 },
    { name: 'a 16 MiB backup whose day has a member nested as deep as allowed', depth: 124, bytes: 16 * 1024 * 1024 },
  ];
  for (const c of cases) {
    await withSession(async (s) => {
      writeConfig(s, { language: 'en-US' });
      const backup = writeBackup(s, 'deep.json', deepBackupDays(c.depth, c.bytes));
      assert.ok(fs.statSync(backup).size <= 16 * 1024 * 1024 && fs.statSync(backup).size > c.bytes - 1000, `${c.name}: ${fs.statSync(backup).size}`);
      const page = await s.startApp(['--silent']);
      await previewImport(s, page, 'deep.json');
      assert.match(await confirmImport(page), /^Import finished: 1 new day,/);
      // The next drink has the store write the whole file.
      const drink = await call(page, 'record_drink', { amount: 250, requestId: 'after-import' });
      assert.equal(drink.ok, true, JSON.stringify(drink));
      const file = path.join(dataDir(s), 'drink_history_store.json');
      const size = fs.statSync(file).size;
      const compact = Buffer.byteLength(JSON.stringify(JSON.parse(fs.readFileSync(file, 'utf8'))));
      assert.ok(size <= compact + 64, `${c.name}: the file holds ${size} bytes for ${compact} bytes of compact text`);
      assert.ok(size <= READ_LIMIT, `${c.name}: ${size} bytes`);

      await s.app.stop();
      const again = await s.startApp(['--silent']);
      const keys = await call(again, 'plugin:store|keys', { path: 'drink_history_store.json' });
      assert.equal(keys.value?.length, 2, `${c.name}: ${JSON.stringify(keys).slice(0, 200)}`);
    });
  }
});

test('an unreadable history is told at every start until its notice is dismissed; a start at login says it on the desktop too', () =>
  withSession(async (s) => {
    writeConfig(s, { language: 'en-US' });
    const server = s.launch(['serve'], {}, notifyServer);
    await server.waitForOutput('stdout', /server ready/);
    const told = () => server.stdout.split('\n').filter((l) => l.includes('"summary":"Your drink history could not be read"')).map((l) => JSON.parse(l));
    fs.writeFileSync(path.join(dataDir(s), 'drink_history_store.json'), '{"20260101": {"entries": [');

    // Two starts at login; the window is never opened.
    let page;
    for (const start of [1, 2]) {
      if (start > 1) await s.app.stop();
      page = await s.startApp(['--silent']);
      await waitUntil(() => told().length === start, `the desktop notification at start ${start}`);
      const [copy, ...more] = fs.readdirSync(dataDir(s)).filter((n) => n.startsWith('drink_history_store.json.corrupt-'));
      assert.deepEqual(more, []);
      assert.equal((await call(page, 'drink_history_kept_copy')).value, path.join(dataDir(s), copy), `start ${start}`);
      await page.waitForSelector('[data-testid="history-unreadable"]', { timeout: LIMIT });
      assert.equal(await s.visibility(page), 'hidden');
    }

    // Its click opens the history page, where the notice names the kept copy until dismissed.
    const shown = s.waitForVisibility('visible', page);
    const opened = s.run(notifyServer, ['action', String(told()[1].id), 'default']);
    assert.equal(opened.status, 0, opened.stderr);
    await shown;
    await page.waitForFunction(() => location.pathname.startsWith('/setting/history'), { timeout: LIMIT, polling: 'mutation' });
    assert.match(await notice(page), /drink history could not be read/);
    await clickButton(page, 'Got it');
    await page.waitForFunction(() => !document.querySelector('[data-testid="history-unreadable"]'), { timeout: LIMIT, polling: 'mutation' });

    await s.app.stop();
    const again = await s.startApp(['--silent']);
    assert.equal((await call(again, 'drink_history_kept_copy')).value, null);
    assert.equal(told().length, 2);
  }));
