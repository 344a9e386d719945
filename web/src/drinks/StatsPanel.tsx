// The statistics page's year panel: the heatmap of every day, its summary cards, and the picture of
// it saved as PNG.
import { ImageDown } from 'lucide-react';
import { memo, useMemo, useState } from 'react';
import { toast } from 'sonner';
import { Button } from '../components/ui/button';
import { useOptionalTheme } from '../app/shell/ThemeProvider';
import { useI18n } from '../i18n/I18nProvider';
import { cn } from '../components/ui/cn';
import { call } from '../platform/commands';
import type { DayStat } from './statistics';
import { HEAT_COLOURS, buildWeeks, cellGoal, formatChange, heatLevel, renderStatsPng, summarizePanel, type PictureCanvas } from './statsFigures';

const WEEKDAY_ROWS = [0, 1, 2, 3, 4, 5, 6];

// One formatter per language: building one for each of the heatmap's 371 cells took most of a
// page task of over 100 ms on every redraw of the panel.
const shortDateFormats = new Map<string, Intl.DateTimeFormat>();

export function shortDate(date: Date, locale: string): string {
  let format = shortDateFormats.get(locale);
  if (!format) {
    format = new Intl.DateTimeFormat(locale, { month: 'numeric', day: 'numeric' });
    shortDateFormats.set(locale, format);
  }
  return format.format(date);
}

// Canvas used for the picture; tests replace it.
export const pictureCanvas = {
  create: (): PictureCanvas => document.createElement('canvas') as unknown as PictureCanvas,
};

// The year heatmap with its three small cards and the PNG export. The picture's summary line names
// the days shown here, like the cards. Drawn again only when its days or goal change, not when the
// page around it or its own export button changes.
export const StatsPanel = memo(function StatsPanel({
  days,
  goal,
  showExport = false,
  fill = false,
}: {
  days: readonly DayStat[];
  goal: number;
  showExport?: boolean;
  fill?: boolean;
}) {
  const { t, locale } = useI18n();
  const [exporting, setExporting] = useState(false);
  const weeks = useMemo(() => buildWeeks(days), [days]);
  const summary = useMemo(() => summarizePanel(days), [days]);
  // The cells are green laid over the page: on a dark page the goal days are the brighter ones.
  const dark = useOptionalTheme()?.resolvedTheme === 'dark';

  const exportPng = async () => {
    setExporting(true);
    try {
      const bytes = await renderStatsPng(pictureCanvas.create(), weeks, goal, {
        title: t('settings.statistics.zur.title'),
        summary: t('settings.statistics.zur.summary', { completed: summary.completed, best: summary.best, period: days.length }),
        less: t('settings.statistics.heatmap.less'),
        more: t('settings.statistics.heatmap.more'),
      });
      const saved = await call('save_stats_png', { bytes });
      if (saved) toast.success(t('settings.statistics.exportPng.success'), { description: t('common.savedTo', { path: saved }) });
    } catch (error) {
      console.error('Saving the statistics picture failed:', error);
      toast.error(t('settings.statistics.exportPng.failed'));
    } finally {
      setExporting(false);
    }
  };

  const filled = fill && weeks.length > 0;
  const heatmap = useMemo(
    () => (
      <div className={cn('flex', filled ? 'gap-px' : 'gap-[3px] overflow-x-auto')} data-heatmap="">
        {weeks.map((week, c) => (
          <div key={c} className={cn('flex flex-col', filled ? 'min-w-0 flex-1 gap-px' : 'w-[10px] shrink-0 gap-[3px]')}>
            {WEEKDAY_ROWS.map((r) => {
              const day = week[r] ?? null;
              const dayGoal = day ? cellGoal(day, goal) : 0;
              const level = day ? heatLevel(day.total, dayGoal) : 0;
              return (
                <div
                  key={r}
                  data-level={day ? level : 'empty'}
                  className={cn('rounded-[2px]', filled ? 'aspect-square w-full' : 'size-[10px]', level === 0 && 'bg-muted')}
                  style={level > 0 ? { backgroundColor: HEAT_COLOURS[level - 1] } : undefined}
                  title={day ? t('settings.statistics.chart.tooltip', { date: shortDate(day.date, locale), total: day.total, goal: dayGoal }) : undefined}
                />
              );
            })}
          </div>
        ))}
      </div>
    ),
    [weeks, goal, locale, t, filled],
  );
  return (
    <section className="mb-4 rounded-lg border p-4" data-stats-panel="">
      <div className="mb-3 flex items-start justify-between gap-4">
        <div>
          <h2 className="text-sm font-medium">{t('settings.statistics.zur.title')}</h2>
          <p className="mt-0.5 text-xs text-muted-foreground">
            {t(dark ? 'settings.statistics.heatmap.descriptionDark' : 'settings.statistics.heatmap.description')}
          </p>
        </div>
        {showExport && (
          <Button variant="outline" size="sm" disabled={exporting} onClick={() => void exportPng()}>
            <ImageDown />
            {exporting ? t('settings.statistics.exporting') : t('settings.statistics.exportPng')}
          </Button>
        )}
      </div>
      <div className="mb-3 grid grid-cols-3 gap-2">
        <SmallCard label={t('settings.statistics.zur.completed')} value={t('settings.statistics.dayCount', { days: summary.completed })} />
        <SmallCard label={t('settings.statistics.zur.bestStreak')} value={t('settings.statistics.dayCount', { days: summary.best })} />
        <SmallCard label={t('settings.statistics.zur.change')} value={formatChange(summary.change, locale)} />
      </div>
      {heatmap}
      <div className="mt-2 flex items-center justify-end gap-1 text-xs text-muted-foreground">
        <span>{t('settings.statistics.heatmap.less')}</span>
        {HEAT_COLOURS.map((colour) => (
          <span key={colour} className="size-[10px] rounded-[2px]" style={{ backgroundColor: colour }} />
        ))}
        <span>{t('settings.statistics.heatmap.more')}</span>
      </div>
    </section>
  );
});

function SmallCard({ label, value }: { label: string; value: string }) {
  return (
    <div className="rounded-md border px-3 py-2">
      <div className="text-xs text-muted-foreground">{label}</div>
      <div className="text-sm font-semibold tabular-nums">{value}</div>
    </div>
  );
}
