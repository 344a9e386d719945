import { useI18n } from '../i18n/I18nProvider';
import { shortDate } from './StatsPanel';
import type { DayStat, DrinkPattern } from './statistics';
import { axisMaximum, barHeightPercent, formatInterval, goalLinePercent } from './statsFigures';

// Daily totals of the period against the goal, today on the left.
export function IntakeTrendChart({ days, goal, period }: { days: readonly DayStat[]; goal: number; period: number }) {
  const { t, locale } = useI18n();
  const max = axisMaximum(goal, days.map((d) => d.total));
  const number = new Intl.NumberFormat(locale);
  const bars = [...days].reverse();
  const labelled = (i: number) => period === 7 || i % 5 === 0 || i === bars.length - 1;
  return (
    <section className="mb-4 rounded-lg border p-4" data-chart="trend">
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
          <span>{number.format(max)}</span>
          <span>{number.format(Math.round(max / 2))}</span>
          <span>0</span>
        </div>
        <div className="min-w-0 flex-1">
          <div className="relative h-40 border-b">
            <div className="absolute inset-x-0 top-1/2 border-t border-dashed border-muted-foreground/30" />
            {goal > 0 && (
              <div
                data-goal-line=""
                className="absolute inset-x-0 border-t-2 border-dashed border-emerald-500"
                style={{ bottom: `${goalLinePercent(goal, max)}%` }}
              />
            )}
            <div className="absolute inset-0 flex items-end gap-[2px]">
              {bars.map((day) => (
                <div
                  key={day.key}
                  className="flex h-full min-w-0 flex-1 items-end"
                  title={t('settings.statistics.chart.tooltip', { date: shortDate(day.date, locale), total: day.total, goal: day.goal })}
                >
                  <div data-bar={day.key} className="w-full rounded-t-sm bg-sky-500" style={{ height: `${barHeightPercent(day.total, max)}%` }} />
                </div>
              ))}
            </div>
          </div>
          <div className="mt-1 flex gap-[2px] text-[10px] text-muted-foreground">
            {bars.map((day, i) => (
              <span key={day.key} className="min-w-0 flex-1 overflow-visible whitespace-nowrap text-center">
                {labelled(i) ? shortDate(day.date, locale) : ''}
              </span>
            ))}
          </div>
        </div>
      </div>
    </section>
  );
}

const BUCKET_KEYS = {
  overnight: 'settings.statistics.bucket.overnight',
  morning: 'settings.statistics.bucket.morning',
  afternoon: 'settings.statistics.bucket.afternoon',
  evening: 'settings.statistics.bucket.evening',
} as const;

export function DrinkPatternCards({ pattern }: { pattern: DrinkPattern }) {
  const { t } = useI18n();
  return (
    <div className="mb-4 grid gap-4 md:grid-cols-2" data-pattern="">
      <section className="rounded-lg border p-4" data-pattern-card="timing">
        <h2 className="text-sm font-medium">{t('settings.statistics.pattern.timing.title')}</h2>
        <p className="mb-3 mt-0.5 text-xs text-muted-foreground">
          {t('settings.statistics.pattern.timing.description', { count: pattern.totalEntries })}
        </p>
        {pattern.totalEntries === 0 ? (
          <p className="text-sm text-muted-foreground">{t('settings.statistics.pattern.timing.empty')}</p>
        ) : (
          <div className="space-y-2">
            {pattern.timeBuckets.map((bucket) => (
              <div key={bucket.key} data-bucket={bucket.key}>
                <div className="flex justify-between text-xs">
                  <span>
                    {t(BUCKET_KEYS[bucket.key])} <span className="text-muted-foreground">{bucket.range}</span>
                  </span>
                  <span className="text-muted-foreground">
                    {t('settings.statistics.pattern.timing.entry', { amount: bucket.amount, count: bucket.count })}
                  </span>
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
