// The statistics: each day against its goal, the drinking pattern, reminder totals, the CSV
// export's exact bytes, the year panel, the picture, and the trend chart's layout and labels.
process.env.TZ = 'Europe/Berlin';

import { describe, expect, it } from 'vitest';
import { translate } from '../i18n/engine';
import { CSV_HEADER_KEYS, analyzeDrinkPattern, buildDayStats, buildDrinkHistoryCsv, sumReminderOutcomes, type DayStat } from './statistics';
import {
  axisMaximum,
  barHeightPercent,
  buildWeeks,
  drawStatsPicture,
  formatChange,
  formatInterval,
  goalLinePercent,
  heatLevel,
  renderStatsPng,
  summarizePanel,
  trendLabels,
  trendLayout,
  type PictureBlob,
  type PictureCanvas,
  type PictureContext,
} from './statsFigures';

const ts = (key: string, hhmm: string) => `${key.slice(0, 4)}-${key.slice(4, 6)}-${key.slice(6, 8)}T${hhmm}:00+02:00`;
const entry = (key: string, hhmm: string, amount = 100, extra: Record<string, unknown> = {}) => ({
  amount,
  timestamp: ts(key, hhmm),
  type: 'water',
  ...extra,
});

describe('buildDayStats', () => {
  it('judges each day against its own goal, else the fallback', () => {
    const dates = [new Date(2024, 4, 1), new Date(2024, 4, 2), new Date(2024, 4, 3), new Date(2024, 4, 4)];
    const stats = buildDayStats(dates, [1800, { total: 1800, goal: 2000 }, undefined, { total: 1500, goal: '1200' }], 1500);
    expect(stats.map(({ key, total, goal, completed, hasHistoricalGoal }) => ({ key, total, goal, completed, hasHistoricalGoal }))).toEqual([
      { key: '20240501', total: 1800, goal: 1500, completed: true, hasHistoricalGoal: false },
      { key: '20240502', total: 1800, goal: 2000, completed: false, hasHistoricalGoal: true },
      { key: '20240503', total: 0, goal: 1500, completed: false, hasHistoricalGoal: false },
      { key: '20240504', total: 1500, goal: 1200, completed: true, hasHistoricalGoal: true },
    ]);
    expect(buildDayStats([dates[0]!], [500], 0)[0]).toMatchObject({ goal: 0, completed: false });
  });
});

describe('analyzeDrinkPattern', () => {
  it('counts buckets, types and same-day intervals', () => {
    const pattern = analyzeDrinkPattern([
      ['20240501', { total: 700, entries: [entry('20240501', '08:00'), entry('20240501', '08:30', 200, { type: 'tea' }), entry('20240501', '10:30', 400)] }],
      [
        '20240502',
        { total: 300, entries: [entry('20240502', '05:59', 100), entry('20240502', '05:59', 100), entry('20240502', '18:00', 100, { type: 'tea' })] },
      ],
    ]);
    expect(pattern.timeBuckets.map(({ key, amount, count, percentage }) => [key, amount, count, percentage])).toEqual([
      ['overnight', 200, 2, 20],
      ['morning', 700, 3, 70],
      ['afternoon', 0, 0, 0],
      ['evening', 100, 1, 10],
    ]);
    expect(pattern.totalEntries).toBe(6);
    expect(pattern.totalAmount).toBe(1000);
    expect(pattern.typeBuckets).toEqual([
      { type: 'water', amount: 700, count: 4, percentage: 70 },
      { type: 'tea', amount: 300, count: 2, percentage: 30 },
    ]);
    // 30 and 120 on the first day; on the second the equal times give none, then 12 h 1 min.
    expect(pattern.intervalCount).toBe(3);
    expect(pattern.shortestIntervalMinutes).toBe(30);
    expect(pattern.medianIntervalMinutes).toBe(120);
    expect(pattern.longestIntervalMinutes).toBe(721);
    expect(pattern.averageIntervalMinutes).toBeCloseTo((30 + 120 + 721) / 3, 10);
  });

  it('median and average of three drinks at 08:00, 08:30 and 10:30 are 75', () => {
    const p = analyzeDrinkPattern([['20240501', { entries: [entry('20240501', '08:00'), entry('20240501', '08:30'), entry('20240501', '10:30')] }]]);
    expect([p.medianIntervalMinutes, p.averageIntervalMinutes]).toEqual([75, 75]);
  });

  it('files each drink under its own local day and drops days outside the range', () => {
    const p = analyzeDrinkPattern([
      ['20240501', { entries: [entry('20240501', '23:59'), entry('20240502', '00:05'), entry('20240430', '12:00'), entry('20240501', 'xx')] }],
      ['20240502', { entries: [] }],
      ['junk', { entries: [entry('20240501', '07:00')] }],
    ]);
    expect(p.totalEntries).toBe(2);
    expect(p.intervalCount).toBe(0);
    expect([p.averageIntervalMinutes, p.medianIntervalMinutes, p.shortestIntervalMinutes, p.longestIntervalMinutes]).toEqual([null, null, null, null]);
  });

  it("a drink stored on another day of the period joins that day's intervals, also when one day changes", () => {
    const first = { entries: [entry('20240501', '08:00'), entry('20240502', '09:00')] };
    const second = { entries: [entry('20240502', '08:00'), entry('20240502', '10:00')] };
    const p = analyzeDrinkPattern([
      ['20240501', first],
      ['20240502', second],
    ]);
    // 20240502: 08:00, 09:00 (stored on the 1st), 10:00.
    expect([p.totalEntries, p.intervalCount, p.shortestIntervalMinutes, p.longestIntervalMinutes]).toEqual([4, 2, 60, 60]);
    const changed = { entries: [...second.entries, entry('20240502', '13:00')] };
    const q = analyzeDrinkPattern([
      ['20240501', first],
      ['20240502', changed],
    ]);
    expect([q.totalEntries, q.intervalCount, q.medianIntervalMinutes, q.longestIntervalMinutes]).toEqual([5, 3, 60, 180]);
  });

  it('rounds percentages half up without forcing a sum of 100', () => {
    const p = analyzeDrinkPattern([['20240501', { entries: [entry('20240501', '01:00', 1), entry('20240501', '07:00', 1), entry('20240501', '13:00', 1)] }]]);
    expect(p.timeBuckets.map((b) => b.percentage)).toEqual([33, 33, 33, 0]);
    const half = analyzeDrinkPattern([['20240501', { entries: [entry('20240501', '01:00', 1), entry('20240501', '07:00', 7)] }]]);
    expect(half.timeBuckets.map((b) => b.percentage)).toEqual([13, 88, 0, 0]); // 12.5 and 87.5
  });
});

describe('sumReminderOutcomes', () => {
  it('adds safe non-negative integers only', () => {
    expect(
      sumReminderOutcomes([
        { completed: 3, confirmed: 2, skipped: 1, timedOut: 0, displaySeconds: '90' },
        undefined,
        null,
        [1, 2, 3, 0, 60],
        { completed: -1, confirmed: 1.5, skipped: 2 ** 53, timedOut: 2, displaySeconds: 75 },
      ]),
    ).toEqual({ completed: 3, confirmed: 2, skipped: 1, timedOut: 2, displaySeconds: 75 });
  });
});

const bytes = (text: string) => [...new TextEncoder().encode(text)];

describe('buildDrinkHistoryCsv', () => {
  it('writes the exact bytes: BOM, every cell quoted, CRLF after each row, days in key order', () => {
    const csv = buildDrinkHistoryCsv(
      [
        ['20240502', { total: 1800, goal: 2000, entries: [{ amount: 12.5, timestamp: '2024-05-02T09:15:00+02:00', type: 'tea' }] }],
        ['zzz', 100],
        ['20240501', 1800],
        ['20240503', { total: 300, entries: [{ amount: 300 }] }],
      ],
      1500,
      (key) => (key.startsWith('settings.statistics.csv.') ? translate('zh-CN', key) : key),
    );
    const expected =
      '\uFEFF"日期","每日总量(ml)","当日目标(ml)","是否达标","单次饮水量(ml)","记录时间(ISO)","饮品类型"\r\n' +
      '"2024-05-01","1800","1500","是","","",""\r\n' +
      '"2024-05-02","1800","2000","否","12.5","2024-05-02T09:15:00+02:00","drink.type.tea"\r\n' +
      '"2024-05-03","300","1500","否","","",""\r\n';
    expect(bytes(csv)).toEqual(bytes(expected));
    expect(bytes(csv).slice(0, 3)).toEqual([0xef, 0xbb, 0xbf]);
  });

  it("an empty history is the header row alone, in the page's language", () => {
    expect(buildDrinkHistoryCsv([], 1500, (key) => translate('de-DE', key))).toBe(
      `\uFEFF${(['date', 'total', 'goal', 'reached', 'amount', 'time', 'type'] as const)
        .map((c) => CSV_HEADER_KEYS[c])
        .map((key) => `"${translate('de-DE', key)}"`)
        .join(',')}\r\n`,
    );
  });

  it('uses the translate function, doubles quotes and keeps text from elsewhere from running as a formula', () => {
    const t = (key: string) => (key === 'drink.type.tea' ? 'Tea "green"' : translate('en-US', key));
    const csv = buildDrinkHistoryCsv(
      [
        [
          '20240501',
          {
            total: 400,
            goal: 300,
            entries: [
              { amount: 100, timestamp: '=HYPERLINK("http://x")', type: 'tea' },
              { amount: 100, timestamp: '+1', type: 'water' },
              { amount: 100, timestamp: '-1', type: 'water' },
              { amount: 100, timestamp: '@SUM(A1)', type: 'water' },
            ],
          },
        ],
      ],
      1500,
      t,
    );
    expect(csv.split('\r\n')).toEqual([
      '\uFEFF"Date","Daily total (ml)","Daily goal (ml)","Goal reached","Drink amount (ml)","Recorded at (ISO)","Drink type"',
      '"2024-05-01","400","300","Yes","100","\'=HYPERLINK(""http://x"")","Tea ""green"""',
      '"2024-05-01","400","300","Yes","100","\'+1","Water"',
      '"2024-05-01","400","300","Yes","100","\'-1","Water"',
      '"2024-05-01","400","300","Yes","100","\'@SUM(A1)","Water"',
      '',
    ]);
  });
});

const stat = (y: number, m: number, d: number, total: number, goal = 1000): DayStat => ({
  key: '',
  date: new Date(y, m - 1, d),
  total,
  goal,
  completed: goal > 0 && total >= goal,
  hasHistoricalGoal: false,
});

describe('the year panel', () => {
  it('lays the days into Sunday-first weeks, newest week first', () => {
    // 1 May 2024 is a Wednesday: three empty cells before it.
    const days = Array.from({ length: 9 }, (_, i) => stat(2024, 5, 1 + i, 100));
    const weeks = buildWeeks(days);
    expect(weeks).toHaveLength(2);
    expect(weeks[1]!.slice(0, 3)).toEqual([null, null, null]);
    expect(weeks[1]![3]).toBe(days[0]);
    expect(weeks[0]).toEqual([...days.slice(4, 9), null, null]);
    expect(weeks.every((w) => w.length === 7)).toBe(true);
  });

  it.each([
    [0, 1000, 0],
    [-5, 1000, 0],
    [339, 1000, 1],
    [340, 1000, 2],
    [669, 1000, 2],
    [670, 1000, 3],
    [999, 1000, 3],
    [1000, 1000, 4],
    [1, 0, 4],
  ])('heatLevel(%d, %d) is %d', (total, goal, level) => {
    expect(heatLevel(total, goal)).toBe(level);
  });

  it('summarizes completed days, the longest run and the 30-day change', () => {
    const days = [
      ...Array.from({ length: 30 }, () => stat(2024, 1, 1, 1200)),
      ...Array.from({ length: 30 }, (_, i) => stat(2024, 2, 1, 1500, i < 3 || i > 25 ? 1000 : 2000)),
    ];
    expect(summarizePanel(days)).toEqual({ completed: 37, best: 33, last30: 1500, prev30: 1200, change: 25 });
    expect(summarizePanel([]).change).toBeNull();
    expect([formatChange(null, 'en-US'), formatChange(25, 'en-US'), formatChange(-3, 'en-US'), formatChange(0, 'en-US')]).toEqual(['--', '+25%', '-3%', '0%']);
  });

  it('chart axis, bars and goal line', () => {
    expect(axisMaximum(0, [])).toBe(500);
    expect(axisMaximum(1700, [800, 2600])).toBe(3000);
    expect(goalLinePercent(1700, 3000)).toBeCloseTo(56.67, 2);
    expect(barHeightPercent(5, 2000)).toBe(2);
    expect(barHeightPercent(0, 2000)).toBe(0);
    expect(barHeightPercent(1000, 2000)).toBe(50);
  });

  it.each([
    [null, '--'],
    [0.5, 'Under 1 min'],
    [59.4, '59 min'],
    [59.6, '1 h'],
    [125, '2 h 5 min'],
  ])('formatInterval(%j) is %s', (minutes, text) => {
    expect(formatInterval(minutes, (key, values) => translate('en-US', key, values))).toBe(text);
  });
});

class RecordingContext implements PictureContext {
  readonly ops: unknown[][] = [];
  private fill: string | CanvasGradient | CanvasPattern = '#000000';
  private currentFont = '10px sans-serif';
  get fillStyle() {
    return this.fill;
  }
  set fillStyle(value) {
    this.fill = value;
    this.ops.push(['fillStyle', value]);
  }
  get font() {
    return this.currentFont;
  }
  set font(value) {
    this.currentFont = value;
    this.ops.push(['font', value]);
  }
  fillRect(x: number, y: number, w: number, h: number) {
    this.ops.push(['fillRect', x, y, w, h]);
  }
  fillText(text: string, x: number, y: number) {
    this.ops.push(['fillText', text, x, y]);
  }
}

describe('the statistics picture', () => {
  const texts = { title: 'Year', summary: 'Sum', less: 'Less', more: 'More' };

  it('draws background, texts, one square per day and the legend', () => {
    // Saturday 4 May and Sunday 5 May 2024: two weeks, the newest in column 0.
    const days = [stat(2024, 5, 4, 0), { ...stat(2024, 5, 5, 700, 0) }];
    const ctx = new RecordingContext();
    drawStatsPicture(ctx, buildWeeks(days), 1000, texts);
    expect(ctx.ops).toEqual([
      ['fillStyle', '#ffffff'],
      ['fillRect', 0, 0, 760, 420],
      ['fillStyle', '#111827'],
      ['font', '600 22px sans-serif'],
      ['fillText', 'Year', 32, 48],
      ['fillStyle', '#4b5563'],
      ['font', '14px sans-serif'],
      ['fillText', 'Sum', 32, 78],
      ['fillStyle', 'rgba(16,185,129,0.66)'], // 700 of the panel goal 1000: level 3
      ['fillRect', 32, 104, 10, 10],
      ['fillStyle', '#e5e7eb'],
      ['fillRect', 45, 104 + 13 * 6, 10, 10],
      ['fillStyle', '#6b7280'],
      ['font', '13px sans-serif'],
      ['fillText', 'Less  \u00b7  More', 32, 223],
    ]);
  });

  it('fails with canvas_unavailable or blob_failed, else answers the PNG bytes', async () => {
    const canvas = (ctx: PictureContext | null, blob: PictureBlob | null): PictureCanvas => ({
      width: 0,
      height: 0,
      getContext: () => ctx,
      toBlob: (cb, type) => {
        expect(type).toBe('image/png');
        cb(blob);
      },
    });
    await expect(renderStatsPng(canvas(null, null), [], 0, texts)).rejects.toThrow('canvas_unavailable');
    await expect(renderStatsPng(canvas(new RecordingContext(), null), [], 0, texts)).rejects.toThrow('blob_failed');
    const target = canvas(new RecordingContext(), { arrayBuffer: async () => new Uint8Array([0x89, 0x50, 0x4e, 0x47]).buffer });
    await expect(renderStatsPng(target, [], 0, texts)).resolves.toEqual([0x89, 0x50, 0x4e, 0x47]);
    expect([target.width, target.height]).toEqual([760, 420]);
  });
});

describe('trend chart layout', () => {
  it.each([
    // count, plot width, smallest bar, slot, gap, total
    [7, 560, 1, 80, 2, 560],
    [30, 450, 1, 15, 2, 450],
    [30, 120, 1, 4, 1, 120],
    [365, 730, 1, 2, 0, 730],
    [365, 1095, 1, 3, 1, 1095],
    [365, 300, 1, 1, 0, 365], // wider than its space: scrolls inside the card
    [365, 300, 2, 2, 0, 730], // zoomed out to half: one device pixel is two CSS pixels
  ])('%i bars in %i px (min %i): slot %f, gap %i, total %f', (count, width, minBar, slot, gap, total) => {
    expect(trendLayout(count, width, minBar)).toEqual({ slot, gap, total });
  });
});

describe('trendLabels', () => {
  const indices = (count: number, period: number, slot: number, label: number) => trendLabels(count, period, slot, label).map((l) => l.index);
  const multiples = (step: number, below: number) => Array.from({ length: Math.ceil(below / step) }, (_, i) => i * step);

  it.each([
    // where the chart's own positions fit, they stay
    ['a week', 7, 7, 80, 30, [0, 1, 2, 3, 4, 5, 6]],
    ['a month', 30, 30, 15, 30, [0, 5, 10, 15, 20, 25, 29]],
    // a narrow week: every 4th, then the last one pushes out the 4th
    ['a narrow week', 7, 7, 10, 28, [0, 6]],
    // a year at 1.5 px a bar: every 35th, as today's label, kept inside the plot at its left
    // edge, needs room before the next one; the last bar's label displaces the 350th
    ['a year at 1.5 px a bar', 365, 365, 1.5, 28, [...multiples(35, 350), 364]],
    // a year at 1 px a bar: every 50th; the last bar's label displaces the 350th
    ['a year at 1 px a bar', 365, 365, 1, 28, [...multiples(50, 350), 364]],
    ['a label wider than the plot', 7, 7, 3, 28, []],
  ])('%s', (_name, count, period, slot, label, expected) => {
    expect(indices(count, period, slot, label)).toEqual(expected);
  });

  it.each([
    [365, 1.5, 28],
    [365, 1, 40],
    [365, 2.3, 24],
    [365, 4, 60],
    [30, 5, 34],
    [30, 3, 28],
    [7, 12, 30],
  ])('%i bars of %f px with %i px labels: inside the plot, none touching, the last one kept', (count, slot, label) => {
    const labels = trendLabels(count, count === 7 ? 7 : count, slot, label);
    const total = count * slot;
    expect(labels.length).toBeGreaterThan(1);
    expect(labels[0]!.index).toBe(0);
    expect(labels[labels.length - 1]!.index).toBe(count - 1);
    labels.forEach((l, i) => {
      expect(l.left).toBeGreaterThanOrEqual(0);
      expect(l.left + label).toBeLessThanOrEqual(total + 1e-9);
      if (i > 0) expect(l.left - (labels[i - 1]!.left + label)).toBeGreaterThanOrEqual(6);
    });
    // thinned evenly: every k-th of the chart's positions, apart from the last bar
    const inner = labels.slice(0, -1).map((l) => l.index);
    const step = inner[1]! - inner[0]!;
    if (inner.length > 1) expect(inner.every((index, i) => index === i * step && index % (count === 7 ? 1 : 5) === 0)).toBe(true);
    // the last bar sits at its own place, centred or pushed inside the plot
    const last = labels[labels.length - 1]!;
    expect(last.left).toBeCloseTo(Math.min((count - 0.5) * slot - label / 2, total - label));
  });
});
