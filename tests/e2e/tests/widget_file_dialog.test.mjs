// The widget, kept above other windows, and the program's file dialogs under openbox with Debian's
// own portal: while GTK's chooser is open it is stacked over the widget; once it closes the widget
// is above other windows again. It stays out of task lists all the while.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';
import { LIMIT, call, englishConfig, startWindowManager, waitUntil, withSession, withTimeout, writeConfig } from '../harness.mjs';

// Whether `name` has an owner on the session's bus.
function owned(s, name) {
  const r = s.run('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.NameHasOwner', name]);
  return r.status === 0 && r.stdout.includes('true');
}

// The window manager's stacking order, bottom first, as window ids.
function stacking(s) {
  const out = s.run('xprop', ['-root', '_NET_CLIENT_LIST_STACKING']).stdout;
  return [...out.matchAll(/0x[0-9a-f]+/gi)].map((m) => Number.parseInt(m[0], 16));
}

function visibleWindows(s, args) {
  return s.run('xdotool', ['search', '--onlyvisible', ...args]).stdout.trim().split('\n').filter(Boolean).map(Number);
}

function wmState(s, id) {
  return s.run('xprop', ['-id', String(id), '_NET_WM_STATE']).stdout;
}

// The window's _NET_WM_STATE atoms without their prefix, sorted: ['ABOVE', 'SKIP_TASKBAR'].
function wmStates(s, id) {
  return [...wmState(s, id).matchAll(/_NET_WM_STATE_(\w+)/g)].map((m) => m[1]).sort();
}

test("widget: Debian's portal file chooser is stacked over the widget while open; the widget is on top again after", () =>
  withSession(async (s) => {
    await startWindowManager(s);
    const gtk = s.launch([], {}, '/usr/libexec/xdg-desktop-portal-gtk');
    await waitUntil(() => owned(s, 'org.freedesktop.impl.portal.desktop.gtk'), "the portal's GTK back end on the bus");
    s.launch([], { XDG_CURRENT_DESKTOP: 'GNOME' }, '/usr/libexec/xdg-desktop-portal');
    await waitUntil(() => owned(s, 'org.freedesktop.portal.Desktop'), 'the portal on the bus');
    writeConfig(s, englishConfig({ general: { isDesktopWidget: true, isFullScreen: false, isSound: false } }));
    const page = await s.startApp([]);
    // The widget's window, looked up each time: stepping below may give it a new one.
    const widgetWindow = () => {
      const found = visibleWindows(s, ['--name', '^Zavo Widget$']);
      return found.length === 1 ? found[0] : null;
    };
    await waitUntil(() => {
      const widget = widgetWindow();
      return widget && wmState(s, widget).includes('_NET_WM_STATE_ABOVE');
    }, 'the widget on screen, kept above');
    assert.deepEqual(wmStates(s, widgetWindow()), ['ABOVE', 'SKIP_TASKBAR'], 'the widget before the chooser');

    const answer = call(page, 'save_drink_history_csv', { content: 'x' });
    answer.catch(() => undefined); // awaited below; a failure before then ends the session first
    // GTK's chooser: a window of the portal's own process, not a dialog of the program.
    const [chooser] = await waitUntil(() => {
      const found = visibleWindows(s, ['--pid', String(gtk.proc.pid), '--name', '^Export drink history$']);
      return found.length === 1 && found;
    }, "GTK's chooser on screen");
    await waitUntil(() => {
      const order = stacking(s);
      const widget = widgetWindow();
      return widget && order.includes(chooser) && order.includes(widget) && order.indexOf(chooser) > order.indexOf(widget);
    }, 'the chooser stacked over the widget').catch(() => {
      const widget = widgetWindow();
      throw new Error(
        `the widget stays over the open chooser: stacking ${stacking(s).map((w) => w.toString(16)).join(' ')}, widget ${widget?.toString(16)} (${widget ? wmState(s, widget).trim() : 'not shown'}), chooser ${chooser.toString(16)}`,
      );
    });
    // Below the chooser, and still no task-list entry of its own.
    assert.deepEqual(wmStates(s, widgetWindow()), ['SKIP_TASKBAR'], 'the widget while the chooser is open');

    assert.equal(s.run('xdotool', ['windowactivate', '--sync', String(chooser), 'key', 'Escape']).status, 0);
    assert.deepEqual(await withTimeout(answer, LIMIT, 'the cancelled export'), { ok: true, value: null });
    await waitUntil(() => visibleWindows(s, ['--pid', String(gtk.proc.pid), '--name', '^Export drink history$']).length === 0, 'the chooser gone');
    // The widget is kept above again, one window.
    await waitUntil(() => {
      const widget = widgetWindow();
      return widget && wmState(s, widget).includes('_NET_WM_STATE_ABOVE');
    }, 'the widget kept above again');
    // Every hint it had before the chooser, on the one widget window.
    assert.deepEqual(wmStates(s, widgetWindow()), ['ABOVE', 'SKIP_TASKBAR'], 'the widget after the chooser');
    assert.deepEqual(fs.readdirSync(s.dirs.home).filter((f) => /^zavo-/.test(f)), []);
  }));
