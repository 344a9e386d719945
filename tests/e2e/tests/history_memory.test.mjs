// A backup import and a cloud restore into the longest histories the program holds, with the
// memory an ordinary laptop leaves it: the whole process tree runs in a memory cgroup of 1.5 GiB
// (made here; the test fails when it cannot be made). Each completes, the program is the one
// started (never killed and started again), and a drink from the tray meanwhile is on disk. And a
// whole bound's days brought into a new profile: the tray drinks clicked meanwhile go in between.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { LIMIT, call, clickButton, dataDir, dayKey, fullDaysHistory, historyFileState, previewImport, waitUntil, withSession, writeConfig, zavoBinary } from '../harness.mjs';

const MEMORY_LIMIT = 1536 * 1024 * 1024;
const CGROUP_ROOT = '/sys/fs/cgroup/memory';

// A memory cgroup of its own with `bytes` as the limit of memory (and of memory with swap, where
// the kernel counts it). Throws, naming the step, when the machine does not let it be made.
function memoryCgroup(name, bytes) {
  const dir = path.join(CGROUP_ROOT, name);
  const step = (what, fn) => {
    try {
      fn();
    } catch (e) {
      throw new Error(`the memory cgroup ${dir} could not be made (${what}): ${e.message}`);
    }
  };
  step('the cgroup v1 memory hierarchy', () => fs.accessSync(path.join(CGROUP_ROOT, 'cgroup.procs'), fs.constants.W_OK));
  step('mkdir', () => fs.mkdirSync(dir));
  try {
    step('memory.limit_in_bytes', () => fs.writeFileSync(path.join(dir, 'memory.limit_in_bytes'), String(bytes)));
    if (fs.existsSync(path.join(dir, 'memory.memsw.limit_in_bytes'))) {
      step('memory.memsw.limit_in_bytes', () => fs.writeFileSync(path.join(dir, 'memory.memsw.limit_in_bytes'), String(bytes)));
    }
  } catch (e) {
    fs.rmdirSync(dir);
    throw e;
  }
  return {
    // A program that joins the cgroup before it runs (its memory is charged there from its first
    // page; its children follow it): a shell that moves itself in, then executes `binary`.
    wrapper(folder, binary) {
      const file = path.join(folder, 'in-memory-cgroup');
      fs.writeFileSync(file, `#!/bin/sh\necho $$ > '${path.join(dir, 'cgroup.procs')}' || exit 97\nexec '${binary}' "$@"\n`, { mode: 0o755 });
      return file;
    },
    members: () => fs.readFileSync(path.join(dir, 'cgroup.procs'), 'utf8').split('\n').filter(Boolean).map(Number),
    peak: () => Number(fs.readFileSync(path.join(dir, 'memory.max_usage_in_bytes'), 'utf8')),
    usage: () => Number(fs.readFileSync(path.join(dir, 'memory.usage_in_bytes'), 'utf8')),
    // The cgroup's processes go back to the root one; the cgroup goes.
    remove() {
      for (const p of fs.readFileSync(path.join(dir, 'cgroup.procs'), 'utf8').split('\n').filter(Boolean)) {
        try {
          fs.writeFileSync(path.join(CGROUP_ROOT, 'cgroup.procs'), p);
        } catch {
          /* gone */
        }
      }
      fs.rmdirSync(dir);
    },
  };
}

// One day of one drink, two years back (before every full day above).
function oneDrinkDay() {
  const now = new Date();
  const key = dayKey(new Date(now.getFullYear() - 2, now.getMonth(), 15));
  const stamp = `${key.slice(0, 4)}-${key.slice(4, 6)}-${key.slice(6)}T08:00:00+00:00`;
  return { key, days: { [key]: { entries: [{ amount: 250, requestId: 'elsewhere:1', timestamp: stamp, type: 'water' }], goal: 2000, schemaVersion: 1, total: 250 } } };
}

function readHistory(file) {
  try {
    return JSON.parse(fs.readFileSync(file, 'utf8'));
  } catch {
    return null; // not there yet
  }
}

// The tray's "+200 ml"; answers once the menu took the click.
async function trayDrink(s, service) {
  const tray = await waitUntil(() => {
    const state = s.readTray(service);
    return state.menu.children.some((c) => c.label === 'Add a drink') && state;
  }, 'the tray menu');
  const add = tray.menu.children.find((c) => c.label === 'Add a drink');
  s.clickTray(service, add.children.find((c) => c.label === '+200 ml').id);
}

test('an import or a restore into the longest histories, in 1.5 GiB: it completes, the program runs on and a tray drink is on disk', async () => {
  const incoming = oneDrinkDay();
  const cases = [
    {
      name: 'a backup confirmed at the bound, a tray drink clicked during the confirmation',
      history: fullDaysHistory(24 * 1024 * 1024 - 64 * 1024),
      run: async (s, page, service) => {
        fs.writeFileSync(path.join(s.dirs.home, 'one.json'), JSON.stringify({ format: 'zavo-drink-backup', version: 1, exportedAt: '2026-01-02T10:00:00+00:00', drinkHistory: incoming.days }));
        const preview = await previewImport(s, page, 'one.json');
        assert.deepEqual(preview.refused, []);
        await clickButton(page, 'Import missing dates');
        await trayDrink(s, service);
        await page.waitForFunction(() => [...document.querySelectorAll('[role="status"]')].some((e) => e.textContent.startsWith('Import finished: 1 new day,')), {
          timeout: LIMIT,
          polling: 'mutation',
        });
        return true;
      },
    },
    {
      // Past today's bound: the day is left out and named, at the preview and at the restore.
      name: 'a history an earlier version let grow to 64 MiB: a backup previewed, a cloud copy restored with a tray drink clicked meanwhile',
      history: fullDaysHistory(64 * 1024 * 1024 - 1024 * 1024),
      run: async (s, page, service) => {
        fs.writeFileSync(path.join(s.dirs.home, 'one.json'), JSON.stringify({ format: 'zavo-drink-backup', version: 1, exportedAt: '2026-01-02T10:00:00+00:00', drinkHistory: incoming.days }));
        const preview = await previewImport(s, page, 'one.json');
        const payload = { format: 'zavo-cloud-backup', version: 1, exportedAt: '2026-01-02T10:00:00+00:00', drinkHistory: incoming.days, config: {}, reminderHistory: {} };
        const restoring = call(page, 'restore_cloud_snapshot', { payload });
        await trayDrink(s, service);
        const restored = await restoring;
        assert.equal(restored.ok, true, JSON.stringify(restored).slice(0, 300));
        assert.deepEqual(restored.value.refusedDays.map((d) => d.dateKey), [incoming.key]);
        assert.deepEqual(preview.refused, [incoming.key]);
        assert.match(preview.reasons, /size limit/);
        return false;
      },
    },
  ];
  for (const c of cases) {
    const cgroup = memoryCgroup(`zavo-e2e-${process.pid}-${cases.indexOf(c)}`, MEMORY_LIMIT);
    try {
      await withSession(async (s) => {
        writeConfig(s, { language: 'en-US', alert: { gold: '2000', gap: '120' } });
        const file = path.join(dataDir(s), 'drink_history_store.json');
        fs.writeFileSync(file, c.history.text);
        await s.startTrayWatcher();
        const page = await s.startApp(['--silent'], { binary: cgroup.wrapper(s.dirs.bin, zavoBinary) });
        const service = await s.trayService();
        const program = s.programPid();
        assert.ok(cgroup.members().includes(program), `the program ${program} runs in the memory cgroup`);
        const before = cgroup.usage();
        const added = await c.run(s, page, service).finally(() =>
          console.log(`# ${c.name}: ${(before / 1048576).toFixed(0)} MiB before, peak ${(cgroup.peak() / 1048576).toFixed(0)} MiB`),
        );

        // The tray drink is on disk, with every day the history held, and the imported one when added.
        const held = await waitUntil(() => {
          const h = readHistory(file);
          return h?.[dayKey()]?.total === 200 && h;
        }, `${c.name}: the tray drink on disk`);
        assert.equal(Object.keys(held).length, c.history.days + 1 + (added ? 1 : 0), c.name);
        assert.equal(incoming.key in held, added, c.name);
        // The same program answers: it was neither killed nor started again by its supervisor.
        assert.equal(s.programPid(), program, c.name);
        assert.equal((await call(page, 'get_streak')).ok, true, c.name);
        assert.ok(cgroup.peak() < MEMORY_LIMIT, `${c.name}: peak ${cgroup.peak()} bytes`);
      });
    } finally {
      cgroup.remove();
    }
  }
});

test('an import or a restore adding a whole bound of days to a new profile: a tray drink clicked meanwhile is on disk before it answers', async () => {
  // Nearly a whole bound of full days, none of them in the profile yet.
  const incoming = fullDaysHistory(24 * 1024 * 1024 - 64 * 1024);
  const drinkHistory = JSON.parse(incoming.text);
  const cases = [
    {
      name: 'a backup confirmed',
      start: async (s, page) => {
        fs.writeFileSync(path.join(s.dirs.home, 'all.json'), JSON.stringify({ format: 'zavo-drink-backup', version: 1, exportedAt: '2026-01-02T10:00:00+00:00', drinkHistory }));
        const preview = await previewImport(s, page, 'all.json');
        assert.deepEqual(preview.refused, []);
        await clickButton(page, 'Import missing dates');
        const shown = page.waitForFunction(() => [...document.querySelectorAll('[role="status"]')].map((e) => e.textContent).find((t) => t.startsWith('Import finished')) ?? null, {
          timeout: 4 * LIMIT,
          polling: 'mutation',
        });
        return { answer: shown.then((h) => h.jsonValue()) };
      },
    },
    {
      name: 'a cloud copy restored',
      start: async (s, page) => {
        const payload = { format: 'zavo-cloud-backup', version: 1, exportedAt: '2026-01-02T10:00:00+00:00', drinkHistory, config: {}, reminderHistory: {} };
        const restored = call(page, 'restore_cloud_snapshot', { payload });
        return { answer: restored.then((r) => (r.ok ? `restored ${r.value.importedDays} days` : JSON.stringify(r).slice(0, 300))) };
      },
    },
  ];
  for (const c of cases) {
    await withSession(async (s) => {
      writeConfig(s, { language: 'en-US', alert: { gold: '2000', gap: '120' } });
      const file = path.join(dataDir(s), 'drink_history_store.json');
      await s.startTrayWatcher();
      const page = await s.startApp(['--silent']);
      const service = await s.trayService();
      const { answer } = await c.start(s, page);
      let answered = null;
      let settled = false;
      answer.then(
        (text) => {
          answered = text;
          settled = true;
        },
        // Its error ends the test at `await answer` below.
        () => (settled = true),
      );
      // Tray drinks, each clicked once the one before is on disk, until the answer: one of them
      // reaches the file while it holds part of the days, not only before or after all of them.
      const seen = [];
      let clicks = 0;
      while (!settled) {
        await trayDrink(s, service);
        clicks += 1;
        seen.push(await waitUntil(() => {
          const state = historyFileState(file);
          return state.today === 200 * clicks && state;
        }, `${c.name}: tray drink ${clicks} on disk`, 4 * LIMIT));
      }
      await answer;
      const between = seen.filter((state) => state.days > 0 && state.days < incoming.days);
      console.log(`# ${c.name}: ${clicks} drinks; days in the file as each reached it: ${seen.map((state) => state.days).join(' ')}`);
      assert.ok(between.length > 0, `${c.name}: no drink reached the file while it held part of the ${incoming.days} days (answered "${answered}")`);
      assert.match(answered, new RegExp(`^(Import finished: ${incoming.days} new days|restored ${incoming.days} days)`), c.name);
      // Every day and every drink, once all is done.
      const held = JSON.parse(fs.readFileSync(file, 'utf8'));
      assert.equal(Object.keys(held).length, incoming.days + 1, c.name);
      assert.equal(held[dayKey()]?.total, 200 * clicks, c.name);
    });
  }
});
