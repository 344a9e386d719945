// The statistics page's charts: the daily intake trend against the goal, and the cards of when and
// what the user drinks.
import { memo, useLayoutEffect, useRef, useState } from 'react';
import { formatClockRange, formatNumber } from '../i18n/figures';
import { useI18n } from '../i18n/I18nProvider';
import { shortDate } from './StatsPanel';
import type { DayStat, DrinkPattern } from './statistics';
import { axisMaximum, barHeightPercent, formatInterval, goalLinePercent, trendLabels, trendLayout } from './statsFigures';

// The plot's width and the widest date label, measured before each paint and on every resize.
function usePlotMeasure(labelsKey: string) {
  const plot = useRef<HTMLDivElement>(null);
  const probe = useRef<HTMLDivElement>(null);
  const [size, setSize] = useState({ width: 0, label: 0, pixel: 1 });
  useLayoutEffect(() => {
    const measure = () => {
      // Whole pixels: a plot a fraction wider than its box would scroll.
      const width = Math.floor(plot.current?.getBoundingClientRect().width ?? 0);
      let label = 0;
      for (const span of Array.from(probe.current?.children ?? [])) label = Math.max(label, span.getBoundingClientRect().width);
      const pixel = 1 / (window.devicePixelRatio || 1);
      setSize((old) => (old.width === width && old.label === label && old.pixel === pixel ? old : { width, label, pixel }));
    };
    measure();
    const observer = new ResizeObserver(measure);
    if (plot.current) observer.observe(plot.current);
    return () => observer.disconnect();
  }, [labelsKey]);
  return { plot, probe, ...size };
}

// Daily totals of the period against the goal, today on the left. Drawn again only when its
// props change (not while the page's export runs).
export const IntakeTrendChart = memo(function IntakeTrendChart({ days, goal, period }: { days: readonly DayStat[]; goal: number; period: number }) {
  const { t, locale } = useI18n();
  const max = axisMaximum(
    goal,
    days.map((d) => d.total),
  );
  const bars = [...days].reverse();
  const dates = bars.map((day) => shortDate(day.date, locale));
  const { plot, probe, width, label, pixel } = usePlotMeasure(`${locale}:${dates.join(',')}`);
  // Every bar at least one device pixel wide. Until the plot's width is known (drawn while the
  // window was hidden or not yet laid out, with no resize to tell it since), the bars share the
  // row by the stylesheet alone and the first and last dates stand at its two ends.
  const layout = trendLayout(bars.length, width, Math.max(1, pixel));
  const measured = width > 0;
  const labels = measured ? trendLabels(bars.length, period, layout.slot, label) : [];
  const ends = measured || bars.length === 0 ? [] : [...new Set([0, bars.length - 1])];
  return (
    <section className="mb-4 min-w-0 rounded-lg border p-4" data-chart="trend">
      <h2 className="text-sm font-medium">{t('settings.statistics.chart.title')}</h2>
      <p className="mb-2 mt-0.5 text-xs text-muted-foreground">{t('settings.statistics.chart.description')}</p>
      <div className="mb-2 flex items-center gap-4 text-xs text-muted-foreground">
        <span className="flex items-center gap-1.5">
          <span className="size-2.5 rounded-sm bg-sky-500" />
          {t('settings.statistics.chart.intake')}
        </span>
        <span className="flex items-center gap-1.5">
          <span className="w-4 border-t-2 border-dashed border-emerald-500" />
          {t('settings.statistics.chart.goal')}
        </span>
      </div>
      <div className="flex gap-2">
        <div className="flex h-40 flex-col justify-between text-right text-[10px] tabular-nums text-muted-foreground" data-axis="">
          <span>{formatNumber(max, locale)}</span>
          <span>{formatNumber(Math.round(max / 2), locale)}</span>
          <span>0</span>
        </div>
        <div ref={plot} className="relative min-w-0 flex-1 overflow-x-auto overflow-y-hidden" data-plot="">
          <div style={measured ? { width: `${layout.total}px` } : undefined}>
            <div className="relative h-40 border-b">
              <div className="absolute inset-x-0 top-1/2 border-t border-dashed border-muted-foreground/30" />
              {goal > 0 && (
                <div
                  data-goal-line=""
                  className="absolute inset-x-0 border-t-2 border-dashed border-emerald-500"
                  style={{ bottom: `${goalLinePercent(goal, max)}%` }}
                />
              )}
              <div
                className="absolute inset-0 grid items-end"
                style={{
                  gridTemplateColumns: measured ? `repeat(${bars.length}, ${layout.slot}px)` : `repeat(${bars.length}, minmax(0, 1fr))`,
                }}
              >
                {bars.map((day) => (
                  <div
                    key={day.key}
                    className="flex h-full items-end"
                    style={{ paddingRight: measured ? `${layout.gap}px` : 'min(2px, 25%)' }}
                    title={t('settings.statistics.chart.tooltip', { date: shortDate(day.date, locale), total: day.total, goal: day.goal })}
                  >
                    <div data-bar={day.key} className="w-full rounded-t-sm bg-sky-500" style={{ height: `${barHeightPercent(day.total, max)}%` }} />
                  </div>
                ))}
              </div>
            </div>
            <div className="relative mt-1 h-4 text-[10px] text-muted-foreground" data-labels="">
              {labels.map(({ index, left }) => (
                <span key={bars[index]!.key} data-label={bars[index]!.key} className="absolute top-0 whitespace-nowrap" style={{ left: `${left}px` }}>
                  {dates[index]}
                </span>
              ))}
              {ends.map((index) => (
                <span
                  key={bars[index]!.key}
                  data-label={bars[index]!.key}
                  className="absolute top-0 whitespace-nowrap"
                  style={index === 0 ? { left: 0 } : { right: 0 }}
                >
                  {dates[index]}
                </span>
              ))}
            </div>
          </div>
          {/* The texts that may stand as labels, measured for the label layout and never shown. */}
          <div ref={probe} aria-hidden="true" className="invisible absolute left-0 top-0 h-0 w-0 overflow-hidden whitespace-nowrap text-[10px]">
            {[...new Set(dates.filter((_, i) => period === 7 || i % 5 === 0 || i === dates.length - 1))].map((date) => (
              <span key={date} className="inline-block">
                {date}
              </span>
            ))}
          </div>
        </div>
      </div>
    </section>
  );
});

const BUCKET_KEYS = {
  overnight: 'settings.statistics.bucket.overnight',
  morning: 'settings.statistics.bucket.morning',
  afternoon: 'settings.statistics.bucket.afternoon',
  evening: 'settings.statistics.bucket.evening',
} as const;

// A part of the day by its name and hours. Where the name is the day period the hours begin with
// (오전, 上午), it is said once: "오전 6:00–오후 12:00", not "오전 오전 6:00–오후 12:00".
function BucketName({ name, range }: { name: string; range: string }) {
  const rest = name !== '' && range.startsWith(name) ? range.slice(name.length) : ` ${range}`;
  return (
    <span data-bucket-name="">
      {name}
      <span className="text-muted-foreground">{rest}</span>
    </span>
  );
}

export function DrinkPatternCards({ pattern }: { pattern: DrinkPattern }) {
  const { t, locale } = useI18n();
  return (
    <div className="mb-4 grid gap-4 md:grid-cols-2" data-pattern="">
      <section className="rounded-lg border p-4" data-pattern-card="timing">
        <h2 className="text-sm font-medium">{t('settings.statistics.pattern.timing.title')}</h2>
        <p className="mb-3 mt-0.5 text-xs text-muted-foreground">{t('settings.statistics.pattern.timing.description', { count: pattern.totalEntries })}</p>
        {pattern.totalEntries === 0 ? (
          <p className="text-sm text-muted-foreground">{t('settings.statistics.pattern.timing.empty')}</p>
        ) : (
          <div className="space-y-2">
            {pattern.timeBuckets.map((bucket) => (
              <div key={bucket.key} data-bucket={bucket.key}>
                <div className="flex justify-between text-xs">
                  <BucketName name={t(BUCKET_KEYS[bucket.key])} range={formatClockRange(...(bucket.range.split('\u2013') as [string, string]), locale)} />
                  <span className="text-muted-foreground">{t('settings.statistics.pattern.timing.entry', { amount: bucket.amount, count: bucket.count })}</span>
                </div>
                <div className="mt-1 h-1.5 overflow-hidden rounded-full bg-muted">
                  <div className="h-full rounded-full bg-sky-500" style={{ width: `${bucket.percentage}%` }} />
                </div>
              </div>
            ))}
          </div>
        )}
      </section>
      <section className="rounded-lg border p-4" data-pattern-card="interval">
        <h2 className="text-sm font-medium">{t('settings.statistics.pattern.interval.title')}</h2>
        <p className="mb-3 mt-0.5 text-xs text-muted-foreground">{t('settings.statistics.pattern.interval.description')}</p>
        {pattern.intervalCount === 0 ? (
          <p className="text-sm text-muted-foreground">{t('settings.statistics.pattern.interval.empty')}</p>
        ) : (
          <>
            <div className="text-xs text-muted-foreground">{t('settings.statistics.pattern.interval.average')}</div>
            <div className="mb-3 text-lg font-semibold" data-interval="average">
              {formatInterval(pattern.averageIntervalMinutes, t)}
            </div>
            <div className="mb-2 grid grid-cols-3 gap-2 text-sm">
              {(
                [
                  ['shortest', pattern.shortestIntervalMinutes],
                  ['median', pattern.medianIntervalMinutes],
                  ['longest', pattern.longestIntervalMinutes],
                ] as const
              ).map(([name, value]) => (
                <div key={name}>
                  <div className="text-xs text-muted-foreground">{t(`settings.statistics.pattern.interval.${name}`)}</div>
                  <div data-interval={name}>{formatInterval(value, t)}</div>
                </div>
              ))}
            </div>
            <p className="text-xs text-muted-foreground">{t('settings.statistics.pattern.interval.basis', { count: pattern.intervalCount })}</p>
          </>
        )}
      </section>
    </div>
  );
}
