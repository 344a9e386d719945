// Which device reminds, between two real program instances paired through the Firestore and Auth
// emulators (the second instance plays the phone: role=mobile). The primary reminds; the other
// one's core holds its timer ("suppressed") and shows the primary's next reminder; a takeover
// moves the reminders for two hours; when the primary leaves, the other one reminds again.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { clickButton, clickInDialog, cloudEmulators, hasButton, openSyncPage } from '../cloud.mjs';
import { call, LIMIT, nextEvent, storedValue, waitUntil, withSession } from '../harness.mjs';

const ALERT = { gold: '1500', gap: '20', weekdays: [0, 1, 2, 3, 4, 5, 6], timeStart: '00:00', timeEnd: '00:00' };

// English, reminding all day by notification (no full-screen windows).
function seedConfig(s) {
  const dir = path.join(s.dirs.data, 'com.zavo.app');
  fs.mkdirSync(dir, { recursive: true });
  const config = { language: 'en-US', alert: ALERT, general: { isFullScreen: false, isCountDown: true, isSound: false } };
  fs.writeFileSync(path.join(dir, 'config_store.json'), JSON.stringify(config, null, 2));
}

const labels = (node) => (node.children ?? []).map((c) => c.label ?? c.type);
const reminderRow = (session, service) => labels(session.readTray(service).menu).find((l) => /^Reminders come from|is offline ·/.test(l)) ?? '';
const desktopState = async (page) => (await call(page, 'sync_desktop_state')).value;
const storedRoom = (page) => storedValue(page, 'sync_store.json', 'room');
const primaryBadge = (page) =>
  page.$$eval('[data-sync-device]', (rows) => rows.filter((r) => /sends reminders/.test(r.textContent)).map((r) => r.getAttribute('data-sync-device')));

async function setGap(page, gap) {
  const alert = (await storedValue(page, 'config_store.json', 'alert')) ?? ALERT;
  for (const [name, args] of [
    ['plugin:store|set', { path: 'config_store.json', key: 'alert', value: { ...alert, gap } }],
    ['plugin:store|save', { path: 'config_store.json' }],
  ]) {
    assert.equal((await call(page, name, args)).ok, true, name);
  }
}

const TAKEOVER = 'Remind on this computer for 2 hours';

test('the primary reminds, the other device is held; a takeover moves the reminders; the last one left reminds again', async () => {
  const bed = await cloudEmulators();
  const project = bed.projectId('primary');
  await withSession(async (a) => {
    await withSession(async (b) => {
      seedConfig(a);
      seedConfig(b);
      await b.startTrayWatcher();
      const pageA = await a.startApp([], { env: { ZAVO_CLOUD_EMULATORS: bed.appEnv(project) } });
      const pageB = await b.startApp([], { env: { ZAVO_CLOUD_EMULATORS: `${bed.appEnv(project)},role=mobile` } });
      const trayB = await b.trayService();

      // A makes a room; B joins with its code and confirms the merge.
      await openSyncPage(pageA);
      await waitUntil(() => clickButton(pageA, 'Create a pairing code'), 'the create button on A');
      const codeField = await pageA.waitForSelector('[data-sync-invite-code]', { timeout: LIMIT });
      const code = await codeField.evaluate((el) => el.textContent.trim());
      await openSyncPage(pageB);
      await waitUntil(() => clickButton(pageB, 'Already have a code? Join here'), 'the join link on B');
      const field = await pageB.waitForSelector('[data-sync-code-input]', { timeout: LIMIT });
      await field.type(code);
      await waitUntil(() => clickButton(pageB, 'Join'), 'the join button on B');
      await pageB.waitForSelector('[data-sync-merge]', { timeout: LIMIT });
      await waitUntil(() => clickButton(pageB, 'Start merging'), 'the merge button on B');
      const roomA = await waitUntil(async () => {
        const room = await storedRoom(pageA);
        return room?.members.length === 2 && room;
      }, 'two members in A\'s stored room');
      const [uidA, uidB] = roomA.members;

      // A, the desktop and the room's maker, reminds; B's core holds its timer and keeps A's next
      // reminder as the time to show.
      // (A's due time is recomputed every second from whole seconds left, so it may move by one.)
      const held = await waitUntil(async () => {
        const s = await desktopState(pageB);
        const own = await desktopState(pageA);
        return s?.reason === 'suppressed' && Math.abs(s.remoteReminderAt - own.nextReminderAt) <= 2_000 && s;
      }, 'B suppressed with A\'s next reminder');
      assert.equal(held.available, true);
      assert.ok(held.remoteReminderAt > Date.now(), `${held.remoteReminderAt}`);
      assert.equal((await desktopState(pageA)).reason, 'active');
      assert.equal((await call(pageB, 'get_app_runtime_info')).value.is_running, false);
      await waitUntil(() => /^Reminders come from Linux · next \d{1,2}:\d\d [AP]M$/.test(reminderRow(b, trayB)), 'B\'s tray naming A as the reminding device').catch((e) => {
        throw new Error(`${e.message}; the tray row reads "${reminderRow(b, trayB)}"`);
      });
      assert.deepEqual(await primaryBadge(pageB), ['other']);
      assert.equal(await hasButton(pageA, TAKEOVER), false);

      // B takes the reminders over for two hours: the room's primary moves to B and A is held.
      await waitUntil(() => clickButton(pageB, TAKEOVER), 'the takeover button on B');
      await waitUntil(async () => (await storedRoom(pageA))?.primaryUid === uidB, 'B as the primary in A\'s room');
      await waitUntil(async () => (await desktopState(pageA))?.reason === 'suppressed', 'A suppressed');
      await waitUntil(async () => (await desktopState(pageB))?.reason === 'active', 'B reminding');
      await waitUntil(async () => (await hasButton(pageA, TAKEOVER)) && !(await hasButton(pageB, TAKEOVER)), 'the takeover button on A only');
      await waitUntil(async () => (await primaryBadge(pageB)).join() === 'self', 'B marked as the reminding device');

      // A takes them back: its takeover ends later than B's, so A is the primary again.
      assert.equal(await clickButton(pageA, TAKEOVER), true);
      await waitUntil(async () => (await storedRoom(pageB))?.primaryUid === uidA, 'A as the primary in B\'s room');
      await waitUntil(async () => (await desktopState(pageB))?.reason === 'suppressed', 'B suppressed again');
      await waitUntil(async () => (await desktopState(pageA))?.reason === 'active', 'A reminding again');

      // Held, B does not remind even with an interval of 0, which a running timer completes at
      // its first pass (one second): no "timer-complete" within five seconds of a restart.
      await setGap(pageB, '0');
      const early = await nextEvent(pageB, 'timer-complete', '() => true', 5_000);
      await call(pageB, 'reset_timer');
      await assert.rejects(early(), /timed out/);
      assert.equal((await desktopState(pageB)).reason, 'suppressed');
      assert.equal((await storedRoom(pageB))?.primaryUid, uidA, 'the primary stayed while B was held');

      // A unlinks: B is alone, reminds again and shows no other device's time.
      const reminded = await nextEvent(pageB, 'timer-complete', '() => true', LIMIT);
      await waitUntil(() => clickButton(pageA, 'Unlink'), 'the unlink button on A');
      await waitUntil(() => clickInDialog(pageA, 'Unlink'), 'the unlink dialog on A');
      assert.deepEqual(await reminded(), { reason: 'timer' });
      const free = await desktopState(pageB);
      assert.equal(free.reason, 'active');
      assert.equal(free.remoteReminderAt, 0);
      assert.equal((await desktopState(pageA)).reason, 'active');
      await waitUntil(async () => (await storedRoom(pageB))?.primaryUid === uidB, 'B the primary of its room of one');
      await setGap(pageB, '20');
    });
  });
});
