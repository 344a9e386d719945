// Device sync between two real program instances (each its own display, bus and data folder)
// through the Firestore and Auth emulators. The second instance stands in for the phone
// (role=mobile in its emulator setting): a room pairs one device of each role.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { clickButton, clickInDialog, cloudEmulators, hasButton, openSyncPage } from '../cloud.mjs';
import { call, LIMIT, storedValue, waitUntil, withSession } from '../harness.mjs';

const labels = (node) => (node.children ?? []).map((c) => c.label ?? c.type);
const syncRows = (session, service) => labels(session.readTray(service).menu).filter((l) => /^Sync ·|^Reminders come from/.test(l));
const text = (page, selector) => page.$eval(selector, (el) => el.textContent.trim()).catch(() => null);
const count = (page, selector) => page.$$eval(selector, (els) => els.length);
const storedRoom = (page) => storedValue(page, 'sync_store.json', 'room');

async function typeCode(page, code) {
  const field = await page.waitForSelector('[data-sync-code-input]', { timeout: LIMIT });
  await field.focus();
  await field.evaluate((el) => el.select());
  await page.keyboard.press('Backspace');
  await field.type(code);
  await waitUntil(async () => (await field.evaluate((el) => el.value)) === code.toUpperCase(), `the code field to read ${code}`);
}

test('two instances pair with a code, merge, list two devices and unlink; wrong codes block joining', async () => {
  const bed = await cloudEmulators();
  const project = bed.projectId('sync');
  await withSession(async (a) => {
    await withSession(async (b) => {
      await a.startTrayWatcher();
      const pageA = await a.startApp([], { env: { ZAVO_CLOUD_EMULATORS: bed.appEnv(project) } });
      const trayA = await a.trayService();
      const pageB = await b.startApp([], { env: { ZAVO_CLOUD_EMULATORS: `${bed.appEnv(project)},role=mobile` } });

      // A's reminder interval differs from B's, so B's merge preview lists it.
      const alert = (await storedValue(pageA, 'config_store.json', 'alert')) ?? {};
      await call(pageA, 'plugin:store|set', { path: 'config_store.json', key: 'alert', value: { ...alert, gap: '45' } });
      await call(pageA, 'plugin:store|save', { path: 'config_store.json' });

      // A creates a room and shows its pairing code. This build has no phone app address, so the
      // page offers no dead "Get the phone app" button.
      await openSyncPage(pageA);
      await waitUntil(() => hasButton(pageA, 'Create a pairing code'), 'the create button on A');
      assert.equal(await hasButton(pageA, 'Get the phone app'), false);
      await waitUntil(() => clickButton(pageA, 'Create a pairing code'), 'the create button on A');
      await pageA.waitForSelector('[data-sync-invite-code]', { timeout: LIMIT });
      const code = await text(pageA, '[data-sync-invite-code]');
      assert.match(code, /^[ABCDEFGHJKMNPQRSTVWXYZ2-9]{8}$/);
      await waitUntil(async () => (await storedRoom(pageA))?.inviteCode === code, 'the room stored on A');

      // B types it in lower case with a dash, sees the merge preview and confirms.
      await openSyncPage(pageB);
      await waitUntil(() => clickButton(pageB, 'Already have a code? Join here'), 'the join link on B');
      await typeCode(pageB, `${code.slice(0, 4).toLowerCase()}-${code.slice(4).toLowerCase()}`);
      assert.equal(await pageB.$eval('[data-sync-code-input]', (el) => el.value), `${code.slice(0, 4)}-${code.slice(4)}`);
      await pageB.keyboard.press('Enter');
      await pageB.waitForSelector('[data-sync-merge]', { timeout: LIMIT });
      const merge = await text(pageB, '[data-sync-merge]');
      assert.match(merge, /The cloud has 0 drinks on 0 days; this device has 0 drinks on 0 days/);
      assert.match(merge, /Reminder interval\s*45 min/);
      await waitUntil(async () => {
        const pending = await storedValue(pageB, 'sync_store.json', 'pendingJoin');
        return pending?.roomId && pending.roomId === (await storedRoom(pageB))?.roomId;
      }, 'the held join stored on B');
      assert.equal(await clickButton(pageB, 'Start merging'), true);

      // Both list two devices, each marking itself.
      for (const page of [pageA, pageB]) {
        await waitUntil(async () => (await count(page, '[data-sync-device]')) === 2, 'two devices on the sync page');
        assert.equal(await count(page, '[data-sync-device="self"]'), 1);
      }
      await waitUntil(async () => /Connected to Linux/.test((await text(pageA, '[data-sync-status-line]')) ?? ''), 'A connected to B');
      // A's tray shows the pairing and that this computer, the room's primary, reminds.
      await waitUntil(async () => {
        const rows = syncRows(a, trayA);
        return rows[0] === 'Sync · Connected to Linux' && /^Reminders come from this computer/.test(rows[1] ?? '');
      }, 'the sync rows of A\'s tray');
      const roomA = await storedRoom(pageA);
      const roomB = await storedRoom(pageB);
      assert.equal(roomA.roomId, roomB.roomId);
      assert.equal(roomA.members.length, 2);
      // B joined as the phone: it holds the mobile slot next to A's desktop slot.
      assert.deepEqual(roomB.slots, { desktop: roomA.members[0], mobile: roomA.members[1] });

      // B unlinks; A is alone again and shows its code.
      await waitUntil(() => clickButton(pageB, 'Unlink'), 'the unlink button on B');
      await waitUntil(() => clickInDialog(pageB, 'Unlink'), 'the unlink dialog on B');
      await waitUntil(() => hasButton(pageB, 'Create a pairing code'), 'B without a room');
      assert.equal(await storedRoom(pageB), null);
      await pageA.waitForSelector('[data-sync-invite-code]', { timeout: LIMIT });
      await waitUntil(async () => (await storedRoom(pageA))?.members.length === 1, 'A alone in the stored room');
      assert.equal(await count(pageA, '[data-sync-device]'), 0);
      await waitUntil(() => syncRows(a, trayA).join('|') === 'Sync · Waiting for another device', 'A\'s tray waiting again');

      // Three codes that name no room block joining for 60 seconds.
      await waitUntil(() => clickButton(pageB, 'Already have a code? Join here'), 'the join link on B again');
      let wrong = 'ZZZZZZZZ';
      if (wrong === code) wrong = 'YYYYYYYY';
      for (let i = 1; i <= 3; i++) {
        await typeCode(pageB, wrong);
        await waitUntil(() => clickButton(pageB, 'Join'), `join attempt ${i}`);
        await waitUntil(
          async () => (await text(pageB, '[data-sync-error]')) ===
            'This pairing code was not found or has expired. Check the code, or ask the other device to refresh it and try again.',
          `the not-found-or-expired error after attempt ${i}`,
        );
      }
      const blocked = await pageB.waitForSelector('[data-sync-blocked]', { timeout: LIMIT });
      const line = await blocked.evaluate((el) => el.textContent);
      // "Try again in 1 min" or "Try again in 59 s".
      const wait = /Try again in (?:(\d+) min\b)? ?(?:(\d+) s\b)?/.exec(line);
      const seconds = wait && (wait[1] || wait[2]) ? Number(wait[1] ?? 0) * 60 + Number(wait[2] ?? 0) : Number.NaN;
      assert.ok(seconds >= 50 && seconds <= 60, line);
      await typeCode(pageB, 'abcd-efgh');
      const joinDisabled = await pageB.evaluate(() => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Join')?.disabled);
      assert.equal(joinDisabled, true);

      // The last member unlinks and the room is gone from the cloud.
      await waitUntil(() => clickButton(pageA, 'Unlink'), 'the unlink button on A');
      await waitUntil(() => clickInDialog(pageA, 'Unlink'), 'the unlink dialog on A');
      await waitUntil(() => hasButton(pageA, 'Create a pairing code'), 'A without a room');
      assert.equal(await storedRoom(pageA), null);
      await waitUntil(() => syncRows(a, trayA).length === 0, 'A\'s tray without sync rows');
    });
  });
});
