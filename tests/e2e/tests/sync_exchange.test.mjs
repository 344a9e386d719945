// The core's cloud snapshot and device sync commands, called from the pages of two real program
// instances (each with its own display, bus and data folder): days exported on one device merge
// into the other, and a cloud snapshot taken on one restores on the other.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { call, dayKey, nextEvent, withSession } from '../harness.mjs';

function seed(s, files) {
  const dir = path.join(s.dirs.data, 'com.zavo.app');
  fs.mkdirSync(dir, { recursive: true });
  for (const [name, value] of Object.entries(files)) fs.writeFileSync(path.join(dir, name), JSON.stringify(value, null, 2));
  return dir;
}

function readJson(file) {
  try {
    return JSON.parse(fs.readFileSync(file, 'utf8'));
  } catch {
    return undefined;
  }
}

test('sync and cloud snapshot: days and settings travel between two program instances', () =>
  withSession((a) =>
    withSession(async (b) => {
      const today = dayKey();
      const dirA = seed(a, {
        'config_store.json': { language: 'en-US', alert: { gold: '2000', gap: '30', quickAmounts: [100, 250] } },
        'drink_history_store.json': { 20240301: 500 },
        'reminder_history_store.json': { 20240301: { completed: 4, confirmed: 3, skipped: 1 } },
      });
      const dirB = seed(b, { 'config_store.json': { language: 'en-US', alert: { gold: '1500', gap: '20' } } });
      const pageA = await a.startApp(['--silent']);
      const pageB = await b.startApp(['--silent']);

      // A drink on A, then A's cloud snapshot restored on B: its days, reminder counts, settings.
      const recorded = await call(pageA, 'record_drink', { amount: 250, requestId: 'e2e-a' });
      assert.equal(recorded.ok, true, JSON.stringify(recorded.value));
      const snapshot = await call(pageA, 'export_cloud_snapshot');
      assert.equal(snapshot.ok, true, JSON.stringify(snapshot.value));
      assert.equal(snapshot.value.format, 'zavo-cloud-backup');
      assert.deepEqual(snapshot.value.config, { alert: { gap: '30', gold: '2000', quickAmounts: [100, 250] }, language: 'en-US' });
      assert.deepEqual(snapshot.value.summary, {
        days: 2, entries: 1, amount: 750, reminderDays: 1, configKeys: 4, firstDate: '20240301', lastDate: today,
      });
      const restored = await call(pageB, 'restore_cloud_snapshot', { payload: snapshot.value });
      assert.deepEqual(restored, {
        ok: true,
        value: { importedDays: 2, skippedDays: 0, importedAmount: 750, reminderDays: 1, configKeys: 4, refusedDays: [], refusedReminderDays: [] },
      });
      const fileB = path.join(dirB, 'drink_history_store.json');
      assert.deepEqual(readJson(fileB)[today].entries.map((e) => e.requestId), ['manual:e2e-a']);
      assert.deepEqual(readJson(path.join(dirB, 'reminder_history_store.json'))['20240301'], { completed: 4, confirmed: 3, skipped: 1 });
      assert.deepEqual(readJson(path.join(dirB, 'config_store.json')).alert, { gap: '30', gold: '2000', quickAmounts: [100, 250] });
      const again = await call(pageB, 'restore_cloud_snapshot', { payload: snapshot.value });
      assert.deepEqual(again.value, { importedDays: 0, skippedDays: 2, importedAmount: 0, reminderDays: 0, configKeys: 4, refusedDays: [], refusedReminderDays: [] });

      // A drink on B travels to A through the day exchange; A's pages are told of the merged days.
      assert.equal((await call(pageB, 'record_drink', { amount: 300, requestId: 'e2e-b' })).ok, true);
      const exported = await call(pageB, 'sync_export_local_days');
      assert.equal(exported.ok, true, JSON.stringify(exported.value));
      assert.deepEqual(
        exported.value.map((d) => [d.dateKey, d.legacyTotal, d.entries.map((e) => e.requestId)]),
        [['20240301', 500, []], [today, 0, ['manual:e2e-a', 'manual:e2e-b']]],
      );
      const refreshed = await nextEvent(pageA, 'drink-history-changed', `(p) => Object.hasOwn(p.days, '${today}')`);
      const merged = await call(pageA, 'sync_merge_remote_days', { days: exported.value });
      assert.deepEqual(merged, {
        ok: true,
        value: {
          changedDays: 2, addedEntries: 1, revokedEntries: 0, rejectedDays: 0, refusedDays: [], coveredDays: ['20240301', today],
          historyRoom: 24 * 1024 * 1024 - fs.statSync(path.join(dirA, 'drink_history_store.json')).size,
        },
      });
      await refreshed();
      const fileA = path.join(dirA, 'drink_history_store.json');
      assert.equal(readJson(fileA)[today].total, 550);

      // A undoes B's drink; the undo travels back and lowers B's total the same way.
      assert.equal((await call(pageA, 'undo_drink', { date: today, requestId: 'manual:e2e-b' })).ok, true);
      const back = await call(pageA, 'sync_export_local_days');
      const mergedBack = await call(pageB, 'sync_merge_remote_days', { days: back.value });
      assert.deepEqual(mergedBack.value, {
        changedDays: 2, addedEntries: 0, revokedEntries: 1, rejectedDays: 0, refusedDays: [], coveredDays: ['20240301', today],
        historyRoom: 24 * 1024 * 1024 - fs.statSync(path.join(dirB, 'drink_history_store.json')).size,
      });
      const dayB = readJson(fileB)[today];
      assert.deepEqual([dayB.total, dayB.revokedRequestIds], [250, ['manual:e2e-b']]);
      assert.equal(readJson(fileA)[today].total, 250);

      // An entry of the wrong shape is left out on its own and its day named; a batch that is no
      // list is refused before anything runs.
      const cut = await call(pageA, 'sync_merge_remote_days', { days: [{ dateKey: today, entries: [{ amount: 10 }] }] });
      assert.deepEqual(cut.value.refusedDays, [{ dateKey: today, reason: 'Invalid timestamp in synced data' }]);
      assert.equal(readJson(fileA)[today].total, 250);
      const refused = await call(pageA, 'sync_merge_remote_days', { days: { dateKey: today } });
      assert.equal(refused.ok, false);
      assert.match(refused.value, /invalid args `days` for command `sync_merge_remote_days`/);
    })));
