// What an end of the program at the worst moment leaves: a kill while an export writes into the
// user's folder leaves nothing there, and a kept copy of the drink history is still named when the
// list that remembers it was damaged afterwards.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { LIMIT, call, clickButton, closeHelper, dataDir, dayKey, goToRoute, waitUntil, withSession, writeConfig } from '../harness.mjs';

const SAVE_DIALOG = 'Export drink history';

// Days back from yesterday of 54 drinks each, written compact, up to `bytes` of text.
function longHistory(bytes) {
  const parts = [];
  let size = 2;
  const now = new Date();
  for (let back = 1; ; back++) {
    const key = dayKey(new Date(now.getFullYear(), now.getMonth(), now.getDate() - back));
    const stamp = `${key.slice(0, 4)}-${key.slice(4, 6)}-${key.slice(6)}T07:00:00+01:00`;
    const entries = Array.from({ length: 54 }, (_, j) => ({ amount: 250, requestId: `manual:${key}-${j}`, timestamp: stamp, type: 'tea' }));
    const member = `${JSON.stringify(key)}:${JSON.stringify({ entries, goal: 2000, revokedRequestIds: [], schemaVersion: 1, total: 13500 })}`;
    if (size + member.length + 1 > bytes) break;
    size += member.length + (parts.length ? 1 : 0);
    parts.push(member);
  }
  return `{${parts.reverse().join(',')}}`;
}

// The files `pid` has open in `folder` (by the path the kernel gives them).
function openIn(pid, folder) {
  const out = [];
  let fds = [];
  try {
    fds = fs.readdirSync(`/proc/${pid}/fd`);
  } catch {
    return out;
  }
  for (const fd of fds) {
    try {
      const target = fs.readlinkSync(`/proc/${pid}/fd/${fd}`);
      if (target.startsWith(`${folder}/`)) out.push(target);
    } catch {
      /* closed meanwhile */
    }
  }
  return out;
}

test('a kill while "Export CSV" writes into the chosen folder leaves nothing there, at once and after the next start', () =>
  withSession(async (s) => {
    writeConfig(s, { language: 'en-US', alert: { gold: '1500', gap: '20' } });
    fs.writeFileSync(path.join(dataDir(s), 'drink_history_store.json'), longHistory(24 * 1024 * 1024));
    let page = await s.startApp(['--silent']);
    const chosen = (name) => /^zavo-drink-history-\d{8}\.csv$/.test(name);
    let caught = null;
    // The write lasts a moment: the export is tried again until the kill falls inside it.
    for (let attempt = 1; attempt <= 6 && !caught; attempt++) {
      await goToRoute(page, '/setting/statistics/');
      await page.waitForSelector('[data-stats-panel]', { timeout: LIMIT });
      for (const name of fs.readdirSync(s.dirs.home).filter(chosen)) fs.rmSync(path.join(s.dirs.home, name));
      await clickButton(page, 'Export CSV');
      await waitUntil(() => s.run(closeHelper, ['--describe', SAVE_DIALOG]).status === 0, 'the save dialog');
      const program = s.programPid();
      assert.equal(s.run(closeHelper, ['--return', SAVE_DIALOG]).status, 0);
      // Watched without a pause until the program has a file of the folder open (or the export is done).
      const until = Date.now() + LIMIT;
      while (Date.now() < until) {
        const open = openIn(program, s.dirs.home);
        if (open.length > 0) {
          process.kill(program, 'SIGKILL');
          caught = open;
          break;
        }
        if (fs.readdirSync(s.dirs.home).some(chosen)) break;
      }
      if (!caught) continue;
      // The supervisor starts the program again.
      await waitUntil(() => s.programPid() !== program, 'the program started again');
      page = await s.reconnect();
    }
    assert.ok(caught, 'no kill fell inside the write of the export');
    const left = () => fs.readdirSync(s.dirs.home).filter((n) => n.includes('.tmp-') || n.includes('.csv'));
    assert.deepEqual(left(), [], `killed with ${caught.join(', ')} open`);
    await s.app.stop();
    page = await s.startApp(['--silent']);
    assert.equal((await call(page, 'get_streak')).ok, true);
    assert.deepEqual(left(), []);
  }));

test('a kept copy of the drink history is named at a later start although the list that remembers it was damaged', async () => {
  const damages = [
    { name: 'truncated', damage: (file) => fs.writeFileSync(file, fs.readFileSync(file, 'utf8').slice(0, 10)) },
    {
      name: 'a folder in its place',
      damage: (file) => {
        fs.rmSync(file);
        fs.mkdirSync(path.join(file, 'inside'), { recursive: true });
      },
    },
    { name: 'mode 000', damage: (file) => fs.chmodSync(file, 0) },
  ];
  for (const d of damages) {
    await withSession(async (s) => {
      writeConfig(s, { language: 'en-US' });
      fs.writeFileSync(path.join(dataDir(s), 'drink_history_store.json'), '{"20260101": {"entries": [');
      let page = await s.startApp(['--silent']);
      const [copy] = fs.readdirSync(dataDir(s)).filter((n) => n.startsWith('drink_history_store.json.corrupt-'));
      const kept = path.join(dataDir(s), copy);
      assert.equal((await call(page, 'drink_history_kept_copy')).value, kept, d.name);
      const notice = path.join(dataDir(s), 'drink_history_notice.json');
      assert.ok(fs.readFileSync(notice, 'utf8').includes(copy), d.name);
      await s.app.stop();

      d.damage(notice);
      page = await s.startApp(['--silent']);
      assert.equal((await call(page, 'drink_history_kept_copy')).value, kept, d.name);
      await goToRoute(page, '/setting/history/');
      await page.waitForSelector('[data-testid="history-unreadable"]', { timeout: LIMIT });
      const shown = await page.$eval('[data-testid="history-unreadable"]', (e) => e.textContent);
      assert.ok(shown.includes(kept), `${d.name}: ${shown}`);
      // Dismissed, it stays dismissed at the next start.
      await clickButton(page, 'Got it');
      await page.waitForFunction(() => !document.querySelector('[data-testid="history-unreadable"]'), { timeout: LIMIT, polling: 'mutation' });
      await s.app.stop();
      page = await s.startApp(['--silent']);
      assert.equal((await call(page, 'drink_history_kept_copy')).value, null, d.name);
    });
  }
});
