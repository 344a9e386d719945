import assert from 'node:assert/strict';
import { test } from 'node:test';
import { closeHelper, withSession } from '../harness.mjs';

test('a close request hides main, the process lives on, a second launch shows it again', () =>
  withSession(async (s) => {
    const page = await s.startApp([]);
    await s.waitForVisibility('visible');
    const close = s.run(closeHelper, ['Zavo Zur']);
    assert.equal(close.status, 0, close.stderr);
    await s.app.waitForOutput('stdout', /window close request intercepted\n/);
    await s.waitForVisibility('hidden');
    // Still alive and answering.
    const answer = await page.evaluate(() => window.__ZAVO_IPC__.call('nosuch', '{}'));
    assert.deepEqual(answer, { ok: false, payload: '"Command nosuch not found"' });
    assert.ok(s.app.running);

    const again = s.launch([]);
    assert.deepEqual(await again.waitForExit(), { code: 0, signal: null });
    await s.waitForVisibility('visible');
  }));
