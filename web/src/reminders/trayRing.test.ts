// The tray's progress ring: its geometry and drawing, a paired device's drinks of today, the limit
// on redraws, and the plain icon when the setting is off or the ring cannot be drawn.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { todayKey } from '../drinks/model';
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '../platform/testing/fakeBridge';
import { RING_BYTES, RING_COLOR, RING_TRACK_COLOR, drawRing, ringArc, startTrayRing } from './trayRing';

const CONFIG = 'config_store.json';
const HISTORY = 'drink_history_store.json';
const REMOTE = 'cross_device_today_store.json';

interface Arc {
  start: number;
  end: number;
  cap: string;
  color: string;
}

// A 2D context that records the arcs stroked.
function recordingContext() {
  const arcs: Arc[] = [];
  const fills: string[] = [];
  let pending: { start: number; end: number } | null = null;
  const ctx = {
    lineWidth: 0,
    lineCap: 'butt',
    strokeStyle: '',
    fillStyle: '',
    clearRect: () => undefined,
    moveTo: () => undefined,
    lineTo: () => undefined,
    closePath: () => undefined,
    fill() {
      fills.push(this.fillStyle);
    },
    beginPath: () => {
      pending = null;
    },
    arc: (_x: number, _y: number, _r: number, start: number, end: number) => {
      pending = { start, end };
    },
    stroke() {
      if (pending) arcs.push({ ...pending, cap: this.lineCap, color: this.strokeStyle });
    },
    getImageData: () => ({ data: new Uint8ClampedArray(RING_BYTES) }),
  };
  return { ctx, arcs, fills };
}

describe('ring geometry', () => {
  it.each([
    [0, null],
    [-0.5, null],
    [0.5, { start: -Math.PI / 2, end: Math.PI / 2, lineCap: 'round' }],
    [0.998, { start: -Math.PI / 2, end: -Math.PI / 2 + 0.998 * 2 * Math.PI, lineCap: 'round' }],
    [1, { start: -Math.PI / 2, end: (3 * Math.PI) / 2, lineCap: 'butt' }],
    [1.2, { start: -Math.PI / 2, end: (3 * Math.PI) / 2, lineCap: 'butt' }],
  ])('fraction %s', (fraction, arc) => {
    expect(ringArc(fraction)).toEqual(arc);
  });

  it('draws the track and the glyph always and the arc above zero', () => {
    const empty = recordingContext();
    drawRing(empty.ctx as unknown as CanvasRenderingContext2D, 0);
    expect(empty.arcs).toHaveLength(1);
    // On a dark panel the faint track alone is a dim circle: the glyph in the full colour says whose it is.
    expect(empty.fills).toEqual([RING_COLOR]);
    const half = recordingContext();
    drawRing(half.ctx as unknown as CanvasRenderingContext2D, 0.5);
    // The track underneath is the faint form of the colour, never the ring colour itself.
    expect(half.arcs.map((a) => a.color)).toEqual([RING_TRACK_COLOR, RING_COLOR]);
    expect(half.arcs[0]?.color).not.toBe(RING_COLOR);
  });
});

describe('startTrayRing', () => {
  let bridge: FakeBridge;
  let clock = 100_000;
  let drawn: Arc[];

  beforeEach(() => {
    vi.useFakeTimers();
    // Mid-morning: the minutes the tests let pass must not carry today's drinks into tomorrow.
    vi.setSystemTime(new Date(2026, 0, 1, 10, 0));
    bridge = installFakeBridge();
    clock = 100_000;
    drawn = [];
    let rid = 0;
    bridge.handle('plugin:tray|get_by_id', (args) => args.id);
    bridge.handle('plugin:image|new', () => ++rid);
    bridge.handle('plugin:image|from_path', () => ++rid);
    bridge.handle('plugin:path|resolve_directory', (args) => `:/${String(args.path)}`);
    bridge.handle('plugin:tray|set_icon_with_as_template', () => null);
    bridge.handle('plugin:resources|close', () => null);
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation((() => {
      const { ctx, arcs } = recordingContext();
      const stroke = ctx.stroke;
      ctx.stroke = function () {
        stroke.call(this);
        drawn.push(...arcs.splice(0));
      };
      return ctx;
    }) as never);
    bridge.seed(CONFIG, 'alert', { gold: '1500' });
    bridge.seed(CONFIG, 'general', {});
    bridge.seed(HISTORY, todayKey(), { total: 750, goal: 1500, entries: [] });
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
    removeFakeBridge();
  });

  const settle = () => vi.advanceTimersByTimeAsync(0);
  const icons = () => bridge.callsOf('plugin:tray|set_icon_with_as_template');
  const progressArcs = () => drawn.filter((a) => a.color === RING_COLOR);

  it('draws half a ring for 750 of 1500 and restores the plain icon when stopped', async () => {
    const stop = startTrayRing({ now: () => clock });
    await settle();
    expect(progressArcs()).toEqual([{ start: -Math.PI / 2, end: Math.PI / 2, cap: 'round', color: RING_COLOR }]);
    expect(icons()).toEqual([{ id: 'main-tray', icon: 1, asTemplate: true }]);
    stop();
    await settle();
    expect(bridge.callsOf('plugin:image|from_path')).toEqual([{ path: ':/icons/icon-tray.ico' }]);
    expect(icons().at(-1)).toEqual({ id: 'main-tray', icon: 2, asTemplate: true });
  });

  it('adds the paired device amount of today only', async () => {
    bridge.seed(HISTORY, todayKey(), 900);
    bridge.seed(REMOTE, 'today', { dateKey: todayKey(), remoteAmount: 300 });
    const stop = startTrayRing({ now: () => clock });
    await settle();
    expect(progressArcs().at(-1)?.end).toBeCloseTo(-Math.PI / 2 + 0.8 * 2 * Math.PI);
    stop();
    await settle();
  });

  it('redraws at most every two seconds and draws a change from the pause when it ends', async () => {
    const stop = startTrayRing({ now: () => clock });
    await settle();
    expect(icons()).toHaveLength(1);
    clock += 3_000;
    bridge.changeDrinkDays({ [todayKey()]: 900 });
    await settle();
    expect(icons()).toHaveLength(2);
    clock += 500; // a second drink half a second later waits for the pause to end
    bridge.changeDrinkDays({ [todayKey()]: 1500 });
    await settle();
    expect(icons()).toHaveLength(2);
    clock += 1_499;
    await vi.advanceTimersByTimeAsync(1_499);
    expect(icons()).toHaveLength(2);
    clock += 1;
    await vi.advanceTimersByTimeAsync(1);
    expect(icons()).toHaveLength(3);
    expect(progressArcs().at(-1)?.cap).toBe('butt');
    // The same percentage again costs no image.
    clock += 60_000;
    await vi.advanceTimersByTimeAsync(60_000);
    expect(icons()).toHaveLength(3);
    stop();
    await settle();
  });

  it('shows the plain icon once while the setting is off and the ring again when it is back', async () => {
    bridge.seed(CONFIG, 'general', { isTrayProgress: false });
    const stop = startTrayRing({ now: () => clock });
    await settle();
    expect(bridge.callsOf('plugin:image|new')).toHaveLength(0);
    expect(bridge.callsOf('plugin:image|from_path')).toHaveLength(1);
    clock += 3_000;
    bridge.changeDrinkDays({ [todayKey()]: 100 });
    await settle();
    expect(bridge.callsOf('plugin:image|from_path')).toHaveLength(1);
    bridge.seed(CONFIG, 'general', { isTrayProgress: true });
    clock += 3_000;
    bridge.emit('store://change', { path: `/x/${CONFIG}`, key: 'general', value: { isTrayProgress: true } });
    await settle();
    expect(bridge.callsOf('plugin:image|new')).toHaveLength(1);
    stop();
    await settle();
  });

  it('falls back to the empty ring when the plain icon cannot be loaded', async () => {
    bridge.seed(CONFIG, 'general', { isTrayProgress: false });
    bridge.reject('plugin:image|from_path', 'cannot read the image');
    const stop = startTrayRing({ now: () => clock });
    await settle();
    expect(bridge.callsOf('plugin:image|new')).toHaveLength(1);
    expect(progressArcs()).toHaveLength(0);
    stop();
    await settle();
  });
});
