// The tray icon "main-tray" as a progress gauge: a ring that fills clockwise as today's drinks
// approach the daily goal. Runs in the main window only; the plain icon comes back when the
// setting `isTrayProgress` is off and when the ring stops.
//
// Linux trays (StatusNotifierItem) have no template images that the panel recolours, so the ring
// is drawn in one colour that keeps a contrast of at least 3:1 on light (#F0F0F0) and dark
// (#303030) panels alike; the track is the same colour, faint, and the drop inside is full.
import { readTodayProgress } from '../drinks/todayProgress';
import { listenStoreChange } from '../platform/event';
import { imageFromPath, imageFromRgba, resolveResource, setTrayIconWithAsTemplate, type ImageHandle } from '../platform/image';
import { detectPlatform, platformInfo } from '../platform/platform';
import { getTrayById } from '../platform/tray';
import { onDrinkHistoryChanged } from '../drinks/historyChanges';
import { onRefresh } from '../settings/config';
import { STORE_FILES } from '../platform/store';

export const TRAY_ID = 'main-tray';
export const RING_SIZE = 36;
export const RING_BYTES = RING_SIZE * RING_SIZE * 4;
export const RING_CENTER = 18;
export const RING_RADIUS = 13;
export const RING_LINE_WIDTH = 4;
export const RING_COLOR = 'rgba(47,128,237,1)'; // #2F80ED
export const RING_TRACK_COLOR = 'rgba(47,128,237,0.30)';
export const PLAIN_ICON = 'icons/icon-tray.ico';
const MIN_REDRAW_MS = 2_000;
const REFRESH_EVERY_MS = 60_000;
// The drinks themselves come with the core's drink-history event.
const WATCHED_FILES = [STORE_FILES.config, STORE_FILES.crossDevice];

export interface TrayProgress {
  total: number;
  goal: number;
  enabled: boolean;
}

export interface RingArc {
  start: number;
  end: number;
  lineCap: CanvasLineCap;
}

// The progress arc for `fraction` of the goal, from the top clockwise; none at 0 or below.
export function ringArc(fraction: number): RingArc | null {
  if (!(fraction > 0)) return null;
  const f = Math.min(1, fraction);
  const start = -Math.PI / 2;
  return { start, end: start + f * 2 * Math.PI, lineCap: f >= 0.999 ? 'butt' : 'round' };
}

// The program's water drop inside the ring, in the full colour, so that an empty ring on a dark
// panel still reads as this program's icon: a circle of radius 5 below a tip 10 px above its
// centre, the sides tangent to the circle (at 30 degrees from the axis).
function drawDrop(ctx: CanvasRenderingContext2D): void {
  const cy = RING_CENTER + 2;
  ctx.fillStyle = RING_COLOR;
  ctx.beginPath();
  ctx.moveTo(RING_CENTER, cy - 10);
  ctx.arc(RING_CENTER, cy, 5, -Math.PI / 6, (-5 * Math.PI) / 6);
  ctx.closePath();
  ctx.fill();
}

export function drawRing(ctx: CanvasRenderingContext2D, fraction: number): void {
  ctx.clearRect(0, 0, RING_SIZE, RING_SIZE);
  ctx.lineWidth = RING_LINE_WIDTH;
  ctx.strokeStyle = RING_TRACK_COLOR;
  ctx.beginPath();
  ctx.arc(RING_CENTER, RING_CENTER, RING_RADIUS, 0, 2 * Math.PI);
  ctx.stroke();
  drawDrop(ctx);
  const arc = ringArc(fraction);
  if (!arc) return;
  ctx.strokeStyle = RING_COLOR;
  ctx.lineCap = arc.lineCap;
  ctx.beginPath();
  ctx.arc(RING_CENTER, RING_CENTER, RING_RADIUS, arc.start, arc.end);
  ctx.stroke();
}

// RGBA bytes of the ring; fully transparent when no drawing surface can be had.
export function ringPixels(fraction: number): Uint8ClampedArray {
  try {
    const canvas = document.createElement('canvas');
    canvas.width = RING_SIZE;
    canvas.height = RING_SIZE;
    const ctx = canvas.getContext('2d');
    if (!ctx) return new Uint8ClampedArray(RING_BYTES);
    drawRing(ctx, fraction);
    return ctx.getImageData(0, 0, RING_SIZE, RING_SIZE).data;
  } catch {
    return new Uint8ClampedArray(RING_BYTES);
  }
}

export function ringPercent(total: number, goal: number): number {
  return goal > 0 ? Math.round((total / goal) * 100) : 0;
}

export async function readTrayProgress(): Promise<TrayProgress> {
  try {
    const { general, goal, localTotal, remoteTotal } = await readTodayProgress();
    return { total: localTotal + remoteTotal, goal, enabled: general.isTrayProgress !== false };
  } catch {
    return { total: 0, goal: 0, enabled: false };
  }
}

export interface TrayRingOptions {
  now?: () => number;
}

// Starts the ring; answers the function that stops it. Outside the desktop shell it does nothing.
export function startTrayRing(options: TrayRingOptions = {}): () => void {
  const now = options.now ?? Date.now;
  const platform = platformInfo(detectPlatform());
  if (!platform.isHosted || platform.isMobile) return () => undefined;

  let stopped = false;
  let active = false;
  let hasTray = false;
  let current: ImageHandle | null = null;
  let busy = false;
  let lastPercent = -1;
  let lastDraw = 0;
  // A change that came during the redraw pause or while a redraw ran: drawn once it is over.
  let missed = false;
  let catchUp: ReturnType<typeof setTimeout> | null = null;
  const cleanups: Array<() => void> = [];

  const replaceImage = (next: ImageHandle | null) => {
    const previous = current;
    current = next;
    if (previous) void previous.close().catch(() => undefined);
  };

  const setRing = async (fraction: number) => {
    const image = await imageFromRgba(ringPixels(fraction), RING_SIZE, RING_SIZE);
    await setTrayIconWithAsTemplate(TRAY_ID, image, true);
    replaceImage(image);
  };

  const restoreDefaultTrayIcon = async () => {
    try {
      const image = await imageFromPath(await resolveResource(PLAIN_ICON));
      try {
        await setTrayIconWithAsTemplate(TRAY_ID, image, true);
      } finally {
        void image.close().catch(() => undefined);
      }
    } catch {
      await setRing(0).catch(() => undefined);
    }
  };

  const catchUpLater = (delay: number) => {
    missed = true;
    if (catchUp !== null) return;
    catchUp = setTimeout(
      () => {
        catchUp = null;
        if (missed) void refreshTrayRing(false);
      },
      Math.max(0, delay),
    );
  };

  const refreshTrayRing = async (forced: boolean): Promise<void> => {
    if (stopped || !active || !hasTray) return;
    if (busy) {
      missed = true;
      return;
    }
    const wait = lastDraw + MIN_REDRAW_MS - now();
    if (!forced && wait > 0) {
      catchUpLater(wait);
      return;
    }
    missed = false;
    busy = true;
    try {
      const progress = await readTrayProgress();
      if (stopped) return;
      if (!progress.enabled) {
        if (lastPercent !== -2) {
          lastPercent = -2;
          await restoreDefaultTrayIcon();
        }
        return;
      }
      const percent = ringPercent(progress.total, progress.goal);
      if (forced || percent !== lastPercent) {
        lastDraw = now();
        lastPercent = percent;
        await setRing(progress.goal > 0 ? progress.total / progress.goal : 0);
      }
    } catch {
      // The worst outcome is an unchanged icon.
    } finally {
      busy = false;
      if (missed && !stopped && catchUp === null) catchUpLater(lastDraw + MIN_REDRAW_MS - now());
    }
  };

  const begin = async () => {
    try {
      hasTray = (await getTrayById(TRAY_ID)) !== null;
    } catch {
      hasTray = false;
    }
    if (!hasTray || stopped) return;
    if (!active) {
      active = true;
      await refreshTrayRing(true);
    }
    if (stopped) return;
    cleanups.push(onDrinkHistoryChanged(() => void refreshTrayRing(false)));
    // This window changed its settings.
    cleanups.push(onRefresh(() => void refreshTrayRing(false)));
    const unlisten = listenStoreChange((change) => {
      const path = change.path;
      if (typeof path === 'string' && WATCHED_FILES.some((file) => path.endsWith(file))) void refreshTrayRing(false);
    });
    cleanups.push(() => void unlisten.then((stop) => stop()).catch(() => undefined));
    const timer = setInterval(() => void refreshTrayRing(false), REFRESH_EVERY_MS);
    cleanups.push(() => clearInterval(timer));
    cleanups.push(() => {
      if (catchUp !== null) clearTimeout(catchUp);
      catchUp = null;
    });
    if (stopped) for (const cleanup of cleanups.splice(0)) cleanup();
  };
  void begin();

  return () => {
    if (stopped) return;
    stopped = true;
    if (active) {
      active = false;
      lastPercent = -1;
      void restoreDefaultTrayIcon();
    }
    for (const cleanup of cleanups.splice(0)) cleanup();
    replaceImage(null);
  };
}
