import assert from 'node:assert/strict';
import { test } from 'node:test';
import { withSession } from '../harness.mjs';

test('an invoke reaches the core and gets exactly one reply', () =>
  withSession(async (s) => {
    const page = await s.startApp(['--silent']);
    const result = await page.evaluate(async () => {
      // Count the reply signals on the wire, under the bridge client. The settings page makes
      // calls of its own meanwhile, so only the ids of this test's calls are counted.
      const transport = window.qt.webChannelTransport;
      const inner = transport.onmessage;
      const innerSend = transport.send.bind(transport);
      const ours = new Set();
      const replies = [];
      transport.send = (message) => {
        const data = typeof message === 'string' ? JSON.parse(message) : message;
        const args = data && data.args;
        if (Array.isArray(args) && args.length === 3 && typeof args[2] === 'string' && args[2].includes('"e2e":1')) {
          ours.add(args[0]);
        }
        innerSend(message);
      };
      transport.onmessage = (message) => {
        const data = typeof message.data === 'string' ? JSON.parse(message.data) : message.data;
        if (data.type === 1 && data.object === 'ipc' && Array.isArray(data.args) && data.args.length === 3) replies.push(data.args);
        inner(message);
      };
      const ipc = window.__ZAVO_IPC__;
      const first = await ipc.call('nosuch', '{"e2e":1}');
      const malformed = await ipc.call('nosuch', '{"e2e":1,');
      const plugin = await ipc.call('plugin:store|load', '{"path":"config_store.json","e2e":1}');
      // Answers come in order: once this one is here, a duplicate of the first would be too.
      await ipc.call('nosuch', '{"e2e":1}');
      transport.onmessage = inner;
      transport.send = innerSend;
      return { first, malformed, plugin, ours: [...ours], replies: replies.filter(([id]) => ours.has(id)) };
    });
    assert.deepEqual(result.first, { ok: false, payload: '"Command nosuch not found"' });
    assert.equal(result.malformed.ok, false);
    assert.match(JSON.parse(result.malformed.payload), /^invalid args `args` for command `nosuch`: /);
    assert.deepEqual(result.plugin, { ok: true, payload: 'null' });
    assert.equal(result.ours.length, 4, 'the test saw its four calls go out');
    const ids = result.replies.map(([id]) => id);
    assert.equal(ids.length, 4);
    assert.equal(new Set(ids).size, 4, `one reply per call, got ids ${ids}`);
  }));

test('sub-frames have no bridge of their own', () =>
  withSession(async (s) => {
    const page = await s.startApp(['--silent']);
    await page.evaluate(
      () =>
        new Promise((resolve) => {
          const frame = document.createElement('iframe');
          frame.srcdoc = '<p>frame</p>';
          frame.onload = resolve;
          document.body.appendChild(frame);
        }),
    );
    const frame = page.frames().find((f) => f !== page.mainFrame());
    assert.deepEqual(await frame.evaluate(() => [typeof window.qt, typeof window.__ZAVO_IPC__]), ['undefined', 'undefined']);
  }));

test('a long argument leaves the page in pieces and arrives whole, before a call made after it', () =>
  withSession(async (s) => {
    const page = await s.startApp(['--silent']);
    const result = await page.evaluate(async () => {
      const transport = window.qt.webChannelTransport;
      const innerSend = transport.send.bind(transport);
      let longest = 0;
      transport.send = (message) => {
        longest = Math.max(longest, message.length);
        innerSend(message);
      };
      const ipc = window.__ZAVO_IPC__;
      const path = 'cloud_backup_store.json';
      await ipc.call('plugin:store|load', JSON.stringify({ path }));
      // 3 Mi UTF-16 units of surrogate pairs, placed so that a piece edge of 1 Mi units would
      // fall inside a pair.
      let prefix = `{"path":"${path}","key":"e2eLong","value":"`;
      if (prefix.length % 2 === 0) prefix = `{"path":"${path}","key":"e2eLong1","value":"`;
      const key = JSON.parse(`${prefix}"}`).key;
      const value = '😀'.repeat(3 << 19);
      const set = ipc.call('plugin:store|set', `${prefix}${value}"}`);
      const get = ipc.call('plugin:store|get', JSON.stringify({ path, key }));
      const [setAnswer, getAnswer] = await Promise.all([set, get]);
      transport.send = innerSend;
      const got = JSON.parse(getAnswer.payload);
      return { set: setAnswer, exists: got.exists, whole: got.value === value, length: got.value?.length, longest };
    });
    assert.deepEqual(result.set, { ok: true, payload: 'null' });
    assert.equal(result.exists, true, 'the call made after the long one saw its value');
    assert.equal(result.whole, true, `the value came back whole (${result.length} units)`);
    assert.ok(result.longest < 1.2 * 2 ** 20, `no message longer than a piece, the longest ${result.longest}`);
  }));
