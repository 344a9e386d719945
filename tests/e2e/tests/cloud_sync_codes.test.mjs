// The pairing code a device shows always pairs: three real instances through the emulators. A
// device left alone by an unlink or by removing the other shows a code that a new device joins
// with, and a device that left joins again only with the code shown now.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { clickButton, clickInDialog, cloudEmulators, hasButton, openSyncPage, pairInstances } from '../cloud.mjs';
import { LIMIT, storedValue, waitUntil, withSession } from '../harness.mjs';

const EXPIRED = 'This pairing code was not found or has expired. Check the code, or ask the other device to refresh it and try again.';
const text = (page, selector) => page.$eval(selector, (el) => el.textContent.trim()).catch(() => null);
const storedRoom = (page) => storedValue(page, 'sync_store.json', 'room');
const deviceCount = (page) => page.$$eval('[data-sync-device]', (els) => els.length);

// The code the page shows once it is the stored room's code and differs from `not`.
function shownCode(page, not, what) {
  return waitUntil(async () => {
    const shown = await text(page, '[data-sync-invite-code]');
    if (!shown || shown === not) return null;
    return (await storedRoom(page))?.inviteCode === shown ? shown : null;
  }, what);
}

// Types `code` on a page without a room and asks to join.
async function tryCode(page, code) {
  await openSyncPage(page);
  // The form stays open after a refused code.
  await waitUntil(() => clickButton(page, 'Already have a code? Join here').then((ok) => ok || hasButton(page, 'Join')), 'the join form');
  const field = await page.waitForSelector('[data-sync-code-input]', { timeout: LIMIT });
  await field.focus();
  await field.evaluate((el) => el.select());
  await page.keyboard.press('Backspace');
  await field.type(code);
  await waitUntil(() => clickButton(page, 'Join'), `the join button for ${code}`);
}

async function joinWith(page, code, what) {
  await tryCode(page, code);
  await page.waitForSelector('[data-sync-merge]', { timeout: LIMIT });
  await waitUntil(() => clickButton(page, 'Start merging'), `the merge confirmation of ${what}`);
  await waitUntil(async () => (await deviceCount(page)) === 2, `${what} paired`);
}

async function refused(page, code, what) {
  await tryCode(page, code);
  await waitUntil(async () => (await text(page, '[data-sync-error]')) === EXPIRED, `${what} refused`);
  assert.equal(await storedRoom(page), null, what);
}

test('after an unlink and after a removal the remaining device shows a code that pairs; old codes do not', async () => {
  const bed = await cloudEmulators();
  const project = bed.projectId('codes');
  const env = (role) => ({ ZAVO_CLOUD_EMULATORS: role ? `${bed.appEnv(project)},role=${role}` : bed.appEnv(project) });
  await withSession(async (a) => {
    await withSession(async (b) => {
      await withSession(async (c) => {
        const pageA = await a.startApp([], { env: env('') });
        const pageB = await b.startApp([], { env: env('mobile') });
        const pageC = await c.startApp([], { env: env('mobile') });

        const { code: first } = await pairInstances(pageA, pageB);

        // B unlinks (its cloud data not kept); A, alone, shows a code that C joins with.
        await waitUntil(() => clickButton(pageB, 'Unlink'), 'the unlink button on B');
        await waitUntil(() => clickInDialog(pageB, 'Unlink'), 'the unlink dialog on B');
        await waitUntil(() => hasButton(pageB, 'Create a pairing code'), 'B without a room');
        await waitUntil(async () => (await storedRoom(pageA))?.members.length === 1, 'A alone in its room');
        const second = await shownCode(pageA, null, 'the code A shows after the unlink');
        await joinWith(pageC, second, 'C');
        const roomId = (await storedRoom(pageA)).roomId;
        assert.equal((await storedRoom(pageC)).roomId, roomId);

        // A removes C and shows a new code again.
        await waitUntil(() => clickButton(pageA, 'Remove'), 'the remove button on A');
        await waitUntil(() => clickInDialog(pageA, 'Remove'), 'the remove dialog on A');
        await waitUntil(async () => (await storedRoom(pageC)) === null, 'C told it was removed');
        const third = await shownCode(pageA, second, 'a new code on A after the removal');
        assert.notEqual(third, first);

        // The codes the two devices knew open nothing, although the room has a free place.
        await refused(pageB, first, 'B with the code of its first pairing');
        await refused(pageC, second, 'C with the code it joined with');
        // The device that left pairs again with the code A shows now, like any other device.
        await joinWith(pageB, third, 'B again');
        assert.equal((await storedRoom(pageB)).roomId, roomId);
        await waitUntil(async () => (await deviceCount(pageA)) === 2, 'A lists B again');
      });
    });
  });
});
