// With renderers in processes of their own (the default), a renderer that is
// killed is noticed by the program, logged, and its page loaded again; the main process (timer,
// reminders) carries on. (The reloaded page's bridge to the core does not come back yet: the
// engine does not hand the profile's page scripts to the new renderer.)
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';
import puppeteer from 'puppeteer-core';
import { LIMIT, waitUntil, withSession } from '../harness.mjs';

function descendants(root) {
  const kids = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!kids.has(ppid)) kids.set(ppid, []);
      kids.get(ppid).push(Number(entry));
    } catch {
      /* gone */
    }
  }
  const out = [];
  const stack = [...(kids.get(root) ?? [])];
  while (stack.length) {
    const pid = stack.pop();
    out.push(pid);
    stack.push(...(kids.get(pid) ?? []));
  }
  return out;
}

function renderers(root) {
  return descendants(root).filter((pid) => {
    try {
      return /(^|[\0 ])--type=renderer([\0 ]|$)/.test(fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8'));
    } catch {
      return false;
    }
  });
}

test('a killed renderer: the program logs it, loads the page again and keeps working', () =>
  withSession(async (s) => {
    await s.startApp(['--silent']);
    const pid = s.app.proc.pid;
    const before = renderers(pid);
    assert.ok(before.length >= 1, 'the page runs in a renderer process of its own');
    for (const renderer of before) process.kill(renderer, 'SIGKILL');

    await s.app.waitForOutput('stderr', /window main: the page's renderer (was killed|crashed|ended abnormally) .*reloading zavo:\/\/app\//);
    assert.ok(s.app.running, 'the program lives on');
    // The page is back in a new renderer.
    await waitUntil(() => renderers(pid).some((r) => !before.includes(r)), 'a new renderer');
    s.browser.disconnect();
    // A fresh DevTools connection: the old one still knows the crashed target.
    const page = await waitUntil(async () => {
      try {
        s.browser = await puppeteer.connect({ browserURL: `http://127.0.0.1:${s.port}`, defaultViewport: null });
        const p = await s.pageAt((u) => u.startsWith('zavo://app/setting/'));
        await p.waitForSelector('[data-testid="route-setting"]', { timeout: 5000 });
        return p;
      } catch {
        s.browser?.disconnect();
        s.browser = null;
        return null;
      }
    }, 'the page loaded again');
    await page.waitForSelector('[data-testid="route-setting"]', { timeout: LIMIT });
    assert.ok(s.app.running, 'the program lives on');
  }));
