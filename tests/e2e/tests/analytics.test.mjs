// Usage analytics on the real binary: the general page's switch turns it off for good, and a build
// without a measurement configuration sends nothing.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { LIMIT, call, goToRoute, waitUntil, withSession } from '../harness.mjs';

const UNCONFIGURED = '[analytics] ZAVO_GA4_MEASUREMENT_ID / ZAVO_GA4_API_SECRET not configured; desktop analytics skipped';

function readState(file) {
  try {
    return JSON.parse(fs.readFileSync(file, 'utf8'));
  } catch {
    return undefined; // not written yet
  }
}

// Socket inodes of every process in the program's group (the web engine's helpers included).
function socketInodes(pgid) {
  const inodes = new Set();
  for (const pid of fs.readdirSync('/proc').filter((n) => /^\d+$/.test(n))) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(fields[2]) !== pgid) continue;
      for (const fd of fs.readdirSync(`/proc/${pid}/fd`)) {
        const target = fs.readlinkSync(`/proc/${pid}/fd/${fd}`);
        const m = target.match(/^socket:\[(\d+)\]$/);
        if (m) inodes.add(m[1]);
      }
    } catch {
      /* the process ended meanwhile */
    }
  }
  return inodes;
}

// The program's internet sockets: local ports, and those whose far end is neither loopback nor unset.
function internetSockets(pgid) {
  const inodes = socketInodes(pgid);
  const ports = [];
  const remote = [];
  for (const table of ['tcp', 'tcp6', 'udp', 'udp6']) {
    const lines = fs.readFileSync(`/proc/net/${table}`, 'utf8').trim().split('\n').slice(1);
    for (const line of lines) {
      const cols = line.trim().split(/\s+/);
      if (!inodes.has(cols[9])) continue;
      ports.push(parseInt(cols[1].split(':')[1], 16));
      const [address] = cols[2].split(':');
      const loopbackOrUnset = /^(0{8}|0100007F|0{32}|0{24}01000000|0{16}FFFF00000100007F)$/i.test(address);
      if (!loopbackOrUnset) remote.push(`${table} ${line.trim()}`);
    }
  }
  return { ports, remote };
}

test('analytics: the general page switches it off on disk; unconfigured, nothing is sent', () =>
  withSession(async (s) => {
    const file = path.join(s.dirs.data, 'com.zavo.app', 'desktop-analytics.json');
    const page = await s.startApp([]);
    await s.waitForVisibility('visible');
    assert.deepEqual(await call(page, 'analytics_is_enabled'), { ok: true, value: true });

    // The general page's switch, through the page wrapper.
    await goToRoute(page, '/setting/');
    const toggle = await page.waitForSelector('[aria-labelledby="general-analytics"][aria-checked="true"]', { timeout: LIMIT });
    await toggle.click();
    await page.waitForSelector('[aria-labelledby="general-analytics"][aria-checked="false"]', { timeout: LIMIT });
    const state = await waitUntil(() => readState(file)?.enabled === false && readState(file), 'the off state on disk');
    assert.match(state.client_id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    assert.deepEqual(await call(page, 'analytics_is_enabled'), { ok: true, value: false });

    // Events still come from the pages (app open, screen views, the opt-out); none goes anywhere.
    assert.deepEqual(await call(page, 'analytics_log', { name: 'e2e_probe', params: { n: 1 } }), { ok: true, value: null });
    const lines = s.app.stderr.split('\n').filter((l) => l.includes('[analytics]'));
    assert.deepEqual(lines, [UNCONFIGURED]);
    const sockets = internetSockets(s.app.proc.pid);
    assert.ok(sockets.ports.includes(s.port), `the DevTools listener is seen: ${sockets.ports}`);
    assert.deepEqual(sockets.remote, []);

    // The choice survives a restart: the page shows it and the core answers it.
    await s.app.stop();
    assert.deepEqual(s.app.exit, { code: 0, signal: null });
    s.browser.disconnect();
    const again = await s.startApp([]);
    await goToRoute(again, '/setting/');
    assert.deepEqual(await call(again, 'analytics_is_enabled'), { ok: true, value: false });
    await again.waitForSelector('[aria-labelledby="general-analytics"][aria-checked="false"]', { timeout: LIMIT });
    assert.equal(readState(file).client_id, state.client_id);
  }));
