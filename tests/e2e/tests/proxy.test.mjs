// A desktop whose proxy is chosen by a configuration script (PAC): the pages' network requests
// (cloud sign-in, backup and sync) go through the proxy the script names. The engine reads such a
// script only with its pages in processes of their own, so the program starts them so.
import assert from 'node:assert/strict';
import { once } from 'node:events';
import http from 'node:http';
import { test } from 'node:test';
import { renderers, withSession } from '../harness.mjs';

async function listen(handler) {
  const server = http.createServer(handler);
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  return server;
}

test('a proxy set by a configuration script carries the pages\' requests', async () => {
  // The proxy answers every request itself; the address exists nowhere else.
  const proxied = [];
  const proxy = await listen((req, res) => {
    proxied.push(req.url);
    res.writeHead(200, { 'access-control-allow-origin': '*', 'content-type': 'text/plain' });
    res.end('through the proxy');
  });
  const pac = await listen((req, res) => {
    res.writeHead(200, { 'content-type': 'application/x-ns-proxy-autoconfig' });
    res.end(`function FindProxyForURL(url, host) { return "PROXY 127.0.0.1:${proxy.address().port}"; }`);
  });
  try {
    await withSession(async (s) => {
      const page = await s.startApp(['--silent'], { env: { auto_proxy: `http://127.0.0.1:${pac.address().port}/proxy.pac` } });
      const answer = await page.evaluate(async () => {
        try {
          return await (await fetch('http://cloud.zavo-proxy-test.invalid/ping')).text();
        } catch (error) {
          return String(error);
        }
      });
      assert.equal(answer, 'through the proxy');
      assert.deepEqual(proxied, ['http://cloud.zavo-proxy-test.invalid/ping']);
      assert.ok(renderers(s.app.proc.pid).length >= 1, 'the pages run in processes of their own');
      assert.match(s.app.stderr, /the desktop's proxy is set by a configuration script/);
    });
  } finally {
    proxy.close();
    pac.close();
  }
});
