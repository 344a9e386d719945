// The statistics page's derived figures: the year heatmap's weeks and levels, its summary, the trend
// chart's axis and bars, interval texts, and the exported 760 x 420 picture.
import type { TranslateFn } from '../i18n/engine';
import { formatDuration, formatPercent } from '../i18n/figures';
import type { DayStat } from './statistics';

export const PERIODS = [7, 30, 365] as const;
export type Period = (typeof PERIODS)[number];

export const HEAT_COLOURS = ['rgba(16,185,129,0.22)', 'rgba(16,185,129,0.42)', 'rgba(16,185,129,0.66)', 'rgba(16,185,129,0.92)'] as const;

export type HeatLevel = 0 | 1 | 2 | 3 | 4;

export function heatLevel(total: number, goal: number): HeatLevel {
  if (!(total > 0)) return 0;
  const r = goal === 0 ? 1 : total / goal;
  if (r < 0.34) return 1;
  if (r < 0.67) return 2;
  if (r < 1) return 3;
  return 4;
}

export function cellGoal(day: DayStat, panelGoal: number): number {
  return day.goal === 0 ? panelGoal : day.goal;
}

// Columns of seven cells (Sunday first), newest week first; null is an empty cell.
export function buildWeeks(days: readonly DayStat[]): Array<Array<DayStat | null>> {
  if (days.length === 0) return [];
  const weeks: Array<Array<DayStat | null>> = [];
  let week: Array<DayStat | null> = Array.from({ length: days[0]!.date.getDay() }, () => null);
  for (const day of days) {
    week.push(day);
    if (week.length === 7) {
      weeks.push(week);
      week = [];
    }
  }
  if (week.length > 0) {
    while (week.length < 7) week.push(null);
    weeks.push(week);
  }
  return weeks.reverse();
}

export interface PanelSummary {
  completed: number;
  best: number;
  last30: number;
  prev30: number;
  change: number | null;
}

function meanTotal(days: readonly DayStat[]): number {
  if (days.length === 0) return 0;
  return Math.round(days.reduce((sum, d) => sum + d.total, 0) / days.length);
}

export function summarizePanel(days: readonly DayStat[]): PanelSummary {
  let completed = 0;
  let best = 0;
  let run = 0;
  for (const day of days) {
    if (day.completed) {
      completed += 1;
      run += 1;
      if (run > best) best = run;
    } else run = 0;
  }
  const last30 = meanTotal(days.slice(Math.max(0, days.length - 30)));
  const prev30 = meanTotal(days.slice(Math.max(0, days.length - 60), Math.max(0, days.length - 30)));
  const change = prev30 > 0 ? Math.round(((last30 - prev30) / prev30) * 100) : null;
  return { completed, best, last30, prev30, change };
}

export function formatChange(change: number | null, locale: string): string {
  if (change === null) return '--';
  return `${change > 0 ? '+' : ''}${formatPercent(change, locale)}`;
}

// The trend chart's axis maximum: a multiple of 500, at least 500.
export function axisMaximum(goal: number, totals: readonly number[]): number {
  let top = Math.max(goal, 1);
  for (const total of totals) if (total > top) top = total;
  return 500 * Math.ceil(top / 500);
}

export function barHeightPercent(total: number, max: number): number {
  if (!(total > 0)) return 0;
  return Math.max(Math.min((total / max) * 100, 100), 2);
}

export function goalLinePercent(goal: number, max: number): number {
  return Math.min((goal / max) * 100, 100);
}

// The trend chart's horizontal layout for `count` bars in a plot `width` CSS pixels wide. Every
// bar gets at least one device pixel (`minBar` CSS pixels); when they do not all fit, the plot is
// wider than the space and scrolls inside its own card. The gap between bars shrinks to nothing
// before a bar does.
export interface TrendLayout {
  slot: number; // width per bar, gap included
  gap: number;
  total: number; // width of all bars
}

export function trendLayout(count: number, width: number, minBar: number): TrendLayout {
  if (count <= 0) return { slot: 0, gap: 0, total: 0 };
  const slot = Math.max(width / count, minBar);
  const gap = slot >= 6 ? 2 : slot >= 3 ? 1 : 0;
  return { slot, gap, total: slot * count };
}

export interface TrendLabel {
  index: number; // bar position counted from the left
  left: number; // the label's left edge in CSS pixels, inside [0, total - labelWidth]
}

// Where the trend chart's date labels go. The chart's own positions are under every bar for a
// week, else under bars 0, 5, 10, ... and under the last bar. Each label is centred under its bar
// but kept inside the plot. Where labels `labelWidth` wide would come closer than `spacing`,
// only every k-th of those positions is kept (k as small as will do), and the last bar keeps its
// label at the cost of the ones just before it. No labels when not even one fits.
export function trendLabels(count: number, period: number, slot: number, labelWidth: number, spacing = 6): TrendLabel[] {
  const total = slot * count;
  if (count <= 0 || !(slot > 0) || labelWidth > total) return [];
  const step = period === 7 ? 1 : 5;
  const place = (index: number): TrendLabel => {
    const centred = (index + 0.5) * slot - labelWidth / 2;
    return { index, left: Math.min(Math.max(centred, 0), total - labelWidth) };
  };
  const apart = (a: TrendLabel, b: TrendLabel) => b.left - (a.left + labelWidth) >= spacing;
  for (let k = 1; k * step <= count; k += 1) {
    const labels: TrendLabel[] = [];
    for (let i = 0; i < count; i += k * step) labels.push(place(i));
    if (labels[labels.length - 1]!.index !== count - 1) {
      const last = place(count - 1);
      while (labels.length > 1 && !apart(labels[labels.length - 1]!, last)) labels.pop();
      if (labels.length === 1 && !apart(labels[0]!, last)) labels.pop();
      labels.push(last);
    }
    if (labels.every((label, i) => i === 0 || apart(labels[i - 1]!, label))) return labels;
  }
  return [place(count - 1)];
}

export function formatInterval(minutes: number | null, t: TranslateFn): string {
  if (minutes === null) return '--';
  if (minutes < 1) return t('settings.statistics.interval.lessThanMinute');
  // Whole minutes, in the same words as every other length of time.
  return formatDuration(Math.round(minutes) * 60, t);
}

export const PNG_WIDTH = 760;
export const PNG_HEIGHT = 420;

// The part of CanvasRenderingContext2D that the picture uses.
export interface PictureContext {
  fillStyle: string | CanvasGradient | CanvasPattern;
  font: string;
  fillRect(x: number, y: number, w: number, h: number): void;
  fillText(text: string, x: number, y: number): void;
}

export interface PictureTexts {
  title: string;
  summary: string;
  less: string;
  more: string;
}

export function drawStatsPicture(ctx: PictureContext, weeks: ReadonlyArray<ReadonlyArray<DayStat | null>>, panelGoal: number, texts: PictureTexts): void {
  ctx.fillStyle = '#ffffff';
  ctx.fillRect(0, 0, PNG_WIDTH, PNG_HEIGHT);
  ctx.fillStyle = '#111827';
  ctx.font = '600 22px sans-serif';
  ctx.fillText(texts.title, 32, 48);
  ctx.fillStyle = '#4b5563';
  ctx.font = '14px sans-serif';
  ctx.fillText(texts.summary, 32, 78);
  weeks.forEach((week, c) => {
    week.forEach((day, r) => {
      if (!day) return;
      const level = heatLevel(day.total, cellGoal(day, panelGoal));
      ctx.fillStyle = level === 0 ? '#e5e7eb' : HEAT_COLOURS[level - 1]!;
      ctx.fillRect(32 + 13 * c, 104 + 13 * r, 10, 10);
    });
  });
  ctx.fillStyle = '#6b7280';
  ctx.font = '13px sans-serif';
  ctx.fillText(`${texts.less}  \u00b7  ${texts.more}`, 32, 223);
}

export interface PictureBlob {
  arrayBuffer(): Promise<ArrayBuffer>;
}

export interface PictureCanvas {
  width: number;
  height: number;
  getContext(kind: '2d'): PictureContext | null;
  toBlob(callback: (blob: PictureBlob | null) => void, type?: string): void;
}

// The picture as PNG bytes; rejects with "canvas_unavailable" or "blob_failed".
export async function renderStatsPng(
  canvas: PictureCanvas,
  weeks: ReadonlyArray<ReadonlyArray<DayStat | null>>,
  panelGoal: number,
  texts: PictureTexts,
): Promise<number[]> {
  canvas.width = PNG_WIDTH;
  canvas.height = PNG_HEIGHT;
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error('canvas_unavailable');
  drawStatsPicture(ctx, weeks, panelGoal, texts);
  const blob = await new Promise<PictureBlob | null>((resolve) => canvas.toBlob(resolve, 'image/png'));
  if (!blob) throw new Error('blob_failed');
  return Array.from(new Uint8Array(await blob.arrayBuffer()));
}
