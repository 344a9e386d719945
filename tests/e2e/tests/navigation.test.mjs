import assert from 'node:assert/strict';
import http from 'node:http';
import { once } from 'node:events';
import { test } from 'node:test';
import { LIMIT, call, waitUntil, withSession } from '../harness.mjs';

async function localServer() {
  const requests = [];
  const server = http.createServer((req, res) => {
    requests.push(req.url);
    res.end('outside');
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  return { server, requests, url: `http://127.0.0.1:${server.address().port}/page` };
}

test('a page cannot navigate off the app origin; web addresses go to the opener', () =>
  withSession(async (s) => {
    const page = await s.startApp(['--silent']);
    const outside = await localServer();
    try {
      await page.evaluate((url) => {
        window.__marker = 'still here';
        location.href = url;
      }, outside.url);
      await waitUntil(() => s.openedUrls().includes(outside.url), 'the opener to get the address');

      await page.evaluate(() => {
        location.href = 'file:///etc/passwd';
      });
      await page.evaluate(() => {
        location.href = 'mailto:someone@example.com';
      });
      await waitUntil(() => s.openedUrls().includes('mailto:someone@example.com'), 'the opener to get mailto');

      // No new window either; a bridge round trip lets the host act on the request first.
      await page.evaluate(async (url) => {
        window.open(url);
        window.open('zavo://app/widget/');
        await window.__ZAVO_IPC__.call('nosuch', '{}');
      }, outside.url);

      assert.equal(await page.evaluate(() => window.__marker), 'still here');
      assert.ok(page.url().startsWith('zavo://app/setting/'), page.url());
      assert.deepEqual(outside.requests, []);
      assert.ok(!s.openedUrls().some((u) => u.startsWith('file:')));
      const pages = (await s.browser.targets()).filter((t) => t.type() === 'page');
      assert.equal(pages.length, 1);

      // about:blank commits without asking the host first: the window goes straight back to the
      // app page, with the bridge, instead of staying blank until a restart.
      for (const go of [() => (location.href = 'about:blank'), () => window.open('about:blank', '_self')]) {
        await page.evaluate(go).catch(() => undefined); // the old page may be gone before it answers
        await page.waitForFunction(() => location.href.startsWith('zavo://app/setting/') && !!window.__ZAVO_IPC__, { timeout: LIMIT });
        await page.waitForSelector('[data-testid="route-setting"]', { timeout: LIMIT });
        assert.equal((await call(page, 'plugin:app|version')).ok, true);
      }
    } finally {
      outside.server.close();
    }
  }));

test('clicked links: _blank web links are taken over, others are left to the page', () =>
  withSession(async (s) => {
    const page = await s.startApp(['--silent']);
    const outcome = await page.evaluate(() => {
      const results = {};
      window.addEventListener('click', (event) => {
        results[event.target.id] = event.defaultPrevented;
        event.preventDefault(); // keep the page where it is for the next case
      });
      const cases = [
        ['blank-https', 'https://example.com/', '_blank', {}],
        ['blank-mailto', 'mailto:a@example.com', '_blank', {}],
        ['ctrl-http', 'http://example.com/', '', { ctrlKey: true }],
        ['plain-https', 'https://example.com/', '', {}],
        ['blank-file', 'file:///etc/hosts', '_blank', {}],
        ['blank-alt', 'https://example.com/', '_blank', { altKey: true }],
        ['blank-right-button', 'https://example.com/', '_blank', { button: 2 }],
      ];
      for (const [id, href, target, init] of cases) {
        const a = document.createElement('a');
        a.id = id;
        a.href = href;
        if (target) a.target = target;
        document.body.appendChild(a);
        a.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, ...init }));
      }
      return results;
    });
    assert.deepEqual(outcome, {
      'blank-https': true,
      'blank-mailto': true,
      'ctrl-http': true,
      'plain-https': false,
      'blank-file': false,
      'blank-alt': false,
      'blank-right-button': false,
    });
  }));

test('sub-frames show only the app origin: another origin is never requested', () =>
  withSession(async (s) => {
    const page = await s.startApp(['--silent']);
    const outside = await localServer();
    try {
      await page.evaluate((url) => {
        const frame = document.createElement('iframe');
        frame.id = 'outside';
        frame.src = url;
        document.body.appendChild(frame);
      }, outside.url);
      // An app-origin frame added after it loads; by then the other one has been decided.
      await page.evaluate(
        () =>
          new Promise((resolve) => {
            const frame = document.createElement('iframe');
            frame.src = 'zavo://app/widget/';
            frame.onload = resolve;
            document.body.appendChild(frame);
          }),
      );
      const urls = page.frames().map((f) => f.url());
      assert.ok(urls.some((u) => u.startsWith('zavo://app/widget/')), `frames: ${urls}`);
      assert.ok(!urls.includes(outside.url), `frames: ${urls}`);
      assert.deepEqual(outside.requests, []);
    } finally {
      outside.server.close();
    }
  }));
