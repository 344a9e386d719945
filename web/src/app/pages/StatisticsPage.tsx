// The settings window's statistics page: totals, averages and streaks over a chosen period, the
// intake trend and drinking pattern, the reminder outcomes, and the export of the history as CSV
// or of the figures as a picture. A paired device's drinks of today are counted in.
import { Download } from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { toast } from 'sonner';
import { logEvent } from '../../analytics';
import { Button } from '../../components/ui/button';
import { mergeRemoteIntoDay, normalizeDayRecord, revokedIdsOf, todayKey, DAY_KEY_PATTERN } from '../../drinks/model';
import { DrinkPatternCards, IntakeTrendChart } from '../../drinks/StatisticsCharts';
import {
  analyzeDrinkPattern,
  buildDayStats,
  drinkHistoryCsvTexts,
  lastNDays,
  sumReminderOutcomes,
  type DayStat,
  type ReminderTotals,
} from '../../drinks/statistics';
import { PERIODS, type Period } from '../../drinks/statsFigures';
import { StatsPanel } from '../../drinks/StatsPanel';
import { getStreak, type StreakSummary } from '../../drinks/streak';
import { WholeWords } from '../../components/ui/whole-phrases';
import { formatDuration, formatNumber } from '../../i18n/figures';
import { useI18n } from '../../i18n/I18nProvider';
import { call } from '../../platform/commands';
import { listenStoreChange } from '../../platform/event';
import { loadStore, STORE_FILES } from '../../platform/store';
import { goalFromAlert, onRefresh } from '../../settings/config';
import { onDrinkHistoryChanged, type ChangedDays } from '../../drinks/historyChanges';
import { useDayChange } from '../../drinks/useDayChange';
import { useRemoteTodayEntries } from '../../sync/syncFacade';

const YEAR = 365;
const NO_REMINDERS: ReminderTotals = { completed: 0, confirmed: 0, skipped: 0, timedOut: 0, displaySeconds: 0 };

// The values read for `keys` with the changed days put in.
function laidOver(keys: string[], values: unknown[], changed: ChangedDays): unknown[] {
  return keys.map((key, i) => (Object.hasOwn(changed, key) ? (changed[key] === null ? undefined : changed[key]) : values[i]));
}

// The stored values of `keys` with the paired device's drinks of today merged into today's.
function withRemoteToday(keys: string[], stored: unknown[], remote: ReturnType<typeof useRemoteTodayEntries>, goal: number, today: string): unknown[] {
  const values = [...stored];
  const last = values.length - 1;
  if (remote && remote.length > 0 && keys[last] === today) {
    const day = values[last];
    const local = normalizeDayRecord(day, goal, { preferFallbackGoal: true });
    const merged = mergeRemoteIntoDay(local, remote, revokedIdsOf(day));
    values[last] = { schemaVersion: 1, total: merged.total, goal: local.goal, entries: merged.entries };
  }
  return values;
}

export function StatisticsPage() {
  const { t, locale } = useI18n();
  const [period, setPeriod] = useState<Period>(7);
  const [refresh, setRefresh] = useState(0);
  const [goal, setGoal] = useState(0);
  const [reminders, setReminders] = useState<ReminderTotals>(NO_REMINDERS);
  const [reminderError, setReminderError] = useState(false);
  const [dayStats, setDayStats] = useState<DayStat[]>([]);
  const [rawDays, setRawDays] = useState<Array<[string, unknown]>>([]);
  const [loading, setLoading] = useState(true);
  const [exporting, setExporting] = useState(false);
  const [loadError, setLoadError] = useState(false);
  const [streak, setStreak] = useState<StreakSummary | null>(null);
  const loadSeq = useRef(0);
  const alive = useRef(true);
  const exportingRef = useRef(false);
  // What the last finished load read (the stored values, before the paired device's drinks of
  // today), so that a changed day is put in place instead of reading the year again.
  const shown = useRef<{ days: Date[]; keys: string[]; stored: unknown[]; goal: number; remote: typeof remote } | null>(null);
  // The days changed while a load runs: put over what it read, which may be older.
  const changedDuringLoad = useRef<ChangedDays>({});

  const bump = useCallback(() => setRefresh((n) => n + 1), []);
  useEffect(() => onRefresh(bump), [bump]);
  useDayChange(bump);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const today = todayKey();
  const remote = useRemoteTodayEntries(today);

  useEffect(
    () =>
      onDrinkHistoryChanged((changed) => {
        const base = shown.current;
        if (!base) {
          Object.assign(changedDuringLoad.current, changed);
          return;
        }
        const stored = laidOver(base.keys, base.stored, changed);
        base.stored = stored;
        const values = withRemoteToday(base.keys, stored, base.remote, base.goal, todayKey());
        setDayStats(buildDayStats(base.days, values, base.goal));
        setRawDays(base.keys.map((key, i): [string, unknown] => [key, values[i]]));
        const seq = loadSeq.current;
        void getStreak()
          .then((next) => {
            if (alive.current && seq === loadSeq.current) setStreak(next);
          })
          .catch(() => undefined);
      }),
    [bump],
  );

  useEffect(() => {
    const seq = ++loadSeq.current;
    const current = () => alive.current && seq === loadSeq.current;
    setLoading(true);
    setLoadError(false);
    shown.current = null;
    changedDuringLoad.current = {};
    (async () => {
      const [config, history] = await Promise.all([
        loadStore(STORE_FILES.config, { autoSave: false }),
        loadStore(STORE_FILES.drink_history, { autoSave: false }),
      ]);
      const loadedGoal = goalFromAlert(await config.get('alert'));
      const days = lastNDays(YEAR);
      const keys = days.map((day) => todayKey(day));

      const read: unknown[] = await Promise.all(keys.map((key) => history.get(key)));
      const stored = laidOver(keys, read, changedDuringLoad.current);
      const values = withRemoteToday(keys, stored, remote, loadedGoal, today);
      const loadedStreak = await getStreak();
      if (!current()) return;
      shown.current = { days, keys, stored, goal: loadedGoal, remote };
      setStreak(loadedStreak);
      setGoal(loadedGoal);
      setDayStats(buildDayStats(days, values, loadedGoal));
      setRawDays(keys.map((key, i): [string, unknown] => [key, values[i]]));
    })()
      .catch((error: unknown) => {
        if (!current()) return; // a load that was overtaken or outlived the page
        console.error('Loading the drink statistics failed:', error);
        setLoadError(true);
      })
      .finally(() => {
        if (current()) setLoading(false);
      });
  }, [period, refresh, today, remote]);

  // The reminder outcomes of the period, read again whenever the core counts a closed reminder
  // (its store announces the changed day) and with every load of the page.
  const [reminderChanges, setReminderChanges] = useState(0);
  useEffect(() => {
    const pending = listenStoreChange((change) => {
      if (typeof change.path === 'string' && change.path.endsWith(STORE_FILES.reminder_history)) setReminderChanges((n) => n + 1);
    });
    return () => void pending.then((stop) => stop()).catch(() => undefined);
  }, []);
  const reminderSeq = useRef(0);
  useEffect(() => {
    const seq = ++reminderSeq.current;
    const current = () => alive.current && seq === reminderSeq.current;
    void (async () => {
      try {
        const reminderStore = await loadStore(STORE_FILES.reminder_history, { autoSave: false });
        const summaries = await Promise.all(lastNDays(period).map((day) => reminderStore.get(todayKey(day))));
        const totals = sumReminderOutcomes(summaries);
        if (current()) {
          setReminders(totals);
          setReminderError(false);
        }
      } catch (error) {
        console.error('Reading the reminder history failed:', error);
        if (current()) setReminderError(true);
      }
    })();
  }, [period, refresh, today, reminderChanges]);

  const periodDays = useMemo(() => dayStats.slice(-period), [dayStats, period]);
  const periodRaw = useMemo(() => rawDays.slice(-period), [rawDays, period]);
  // The average counts the days since the first record: the days before the user began are not
  // days without drinks.
  const firstRecord = useMemo(() => rawDays.findIndex(([, value]) => value !== undefined && value !== null), [rawDays]);
  const summary = useMemo(() => {
    const sum = periodDays.reduce((acc, d) => acc + d.total, 0);
    const counted = firstRecord < 0 ? 0 : Math.min(periodDays.length, rawDays.length - firstRecord);
    return {
      average: counted > 0 ? Math.round(sum / counted) : 0,
      completed: periodDays.filter((d) => d.completed).length,
      today: periodDays.length > 0 ? periodDays[periodDays.length - 1]!.total : 0,
    };
  }, [periodDays, firstRecord, rawDays.length]);
  const pattern = useMemo(() => analyzeDrinkPattern(periodRaw), [periodRaw]);
  const legacy = periodDays.some((d) => d.total > 0 && !d.hasHistoricalGoal);

  const changePeriod = (next: Period) => {
    if (next === period) return;
    logEvent('data_period_changed', { from: String(period), to: String(next) });
    setPeriod(next);
  };

  const exportCsv = async () => {
    if (exportingRef.current) return;
    exportingRef.current = true;
    setExporting(true);
    try {
      const [config, history] = await Promise.all([
        loadStore(STORE_FILES.config, { autoSave: false }),
        loadStore(STORE_FILES.drink_history, { autoSave: false }),
      ]);
      const alert = await config.get('alert');
      // Only the day keys here: the core writes the CSV of the stored days itself, so a long
      // history never passes through this page's heap.
      const days = (await history.keys()).filter((key) => DAY_KEY_PATTERN.test(key));
      if (days.length === 0) {
        logEvent('data_export_csv', { period: String(period), result: 'empty' });
        toast.info(t('settings.statistics.export.empty'));
        return;
      }
      const saved = await call('save_drink_history_csv', { texts: drinkHistoryCsvTexts(goalFromAlert(alert), (key) => t(key)) });
      if (saved) {
        logEvent('data_export_csv', { period: String(period), result: 'success' });
        toast.success(t('settings.statistics.export.success'), { description: t('common.savedTo', { path: saved }) });
      }
    } catch (error) {
      console.error('Exporting the drink history failed:', error);
      logEvent('data_export_csv', { period: String(period), result: 'failed' });
      toast.error(t('settings.statistics.export.failed'));
    } finally {
      exportingRef.current = false;
      if (alive.current) setExporting(false);
    }
  };

  const dash = '--';
  return (
    <div data-page="statistics">
      <div className="mb-6 flex flex-wrap items-start justify-between gap-4">
        <div>
          <h1 className="text-2xl font-semibold">{t('settings.statistics.title')}</h1>
          <p className="mt-1 text-sm text-muted-foreground">{t('settings.statistics.description')}</p>
        </div>
        {/* Wraps in a narrow window rather than widening the page. */}
        <div className="flex flex-wrap items-center gap-2">
          <Button variant="outline" size="sm" disabled={exporting} onClick={() => void exportCsv()}>
            <Download />
            {exporting ? t('settings.statistics.exporting') : t('settings.statistics.export')}
          </Button>
          <div className="flex gap-1 rounded-lg border p-1">
            {PERIODS.map((p) => (
              <Button key={p} size="sm" variant={p === period ? 'secondary' : 'ghost'} aria-pressed={p === period} onClick={() => changePeriod(p)}>
                {t('settings.statistics.period', { days: p })}
              </Button>
            ))}
          </div>
        </div>
      </div>
      {loadError ? (
        <div role="alert" className="rounded-lg border border-destructive/50 p-4 text-sm text-destructive">
          {t('settings.statistics.error.load')}
        </div>
      ) : (
        <>
          <div className="mb-4 grid grid-cols-2 gap-3">
            <SummaryCard name="today" label={t('settings.statistics.today')} value={loading ? dash : `${formatNumber(summary.today, locale)} ml`} />
            <SummaryCard name="average" label={t('settings.statistics.average')} value={loading ? dash : `${formatNumber(summary.average, locale)} ml`} />
            <SummaryCard
              name="completed"
              label={t('settings.statistics.completedDays')}
              value={loading ? dash : t('settings.statistics.dayCount', { days: summary.completed })}
            />
            <SummaryCard
              name="streak"
              label={t('settings.statistics.streak')}
              value={loading || !streak ? dash : t('settings.statistics.dayCount', { days: streak.current })}
            >
              {!loading && streak && streak.best > 0 && (
                <div className="mt-1 text-xs text-muted-foreground">{t('settings.statistics.streakBest', { days: streak.best })}</div>
              )}
            </SummaryCard>
          </div>
          {loading ? (
            <div className="mb-4 rounded-lg border p-6 text-center text-sm text-muted-foreground">{t('settings.statistics.loading')}</div>
          ) : (
            <>
              <IntakeTrendChart days={periodDays} goal={goal} period={period} />
              <StatsPanel days={dayStats} goal={goal} showExport fill />
              <DrinkPatternCards pattern={pattern} />
              <ReminderSection totals={reminders} error={reminderError} />
              <p className="text-xs text-muted-foreground">
                <WholeWords text={t('settings.statistics.note')} />
              </p>
            </>
          )}
          {legacy && (
            <p className="mt-2 text-xs text-muted-foreground" data-testid="legacy-note">
              {t('settings.statistics.legacy', { goal })}
            </p>
          )}
        </>
      )}
    </div>
  );
}

export default StatisticsPage;

function SummaryCard({ name, label, value, children }: { name: string; label: string; value: string; children?: ReactNode }) {
  return (
    <div className="rounded-lg border p-4" data-summary={name}>
      <div className="text-xs text-muted-foreground">{label}</div>
      <div className="mt-1 text-xl font-semibold tabular-nums" data-value="">
        {value}
      </div>
      {children}
    </div>
  );
}

function ReminderSection({ totals, error }: { totals: ReminderTotals; error: boolean }) {
  const { t } = useI18n();
  const rows: Array<[string, string]> = [
    ['completed', t('settings.statistics.reminder.count', { count: totals.completed })],
    ['confirmed', t('settings.statistics.reminder.count', { count: totals.confirmed })],
    ['skipped', t('settings.statistics.reminder.count', { count: totals.skipped })],
    ['timedOut', t('settings.statistics.reminder.count', { count: totals.timedOut })],
    ['duration', formatDuration(totals.displaySeconds, t)],
  ];
  return (
    <section className="mb-4 rounded-lg border p-4" aria-label={t('settings.statistics.reminder.title')} data-reminders="">
      <h2 className="text-sm font-medium">{t('settings.statistics.reminder.title')}</h2>
      <p className="mb-3 mt-0.5 text-xs text-muted-foreground">{t('settings.statistics.reminder.description')}</p>
      {error ? (
        <p role="alert" className="text-sm text-destructive">
          {t('settings.statistics.reminder.error')}
        </p>
      ) : (
        <>
          <dl className="grid grid-cols-2 gap-x-4 gap-y-1 text-sm sm:grid-cols-5">
            {rows.map(([key, value]) => (
              // A label on two lines (German) leaves the values of its row on one line.
              <div key={key} data-reminder={key} className="flex flex-col">
                <dt className="text-xs text-muted-foreground">
                  <WholeWords text={t(`settings.statistics.reminder.${key}`)} />
                </dt>
                <dd className="mt-auto tabular-nums">{value}</dd>
              </div>
            ))}
          </dl>
          {totals.completed === 0 && <p className="mt-2 text-xs text-muted-foreground">{t('settings.statistics.reminder.empty')}</p>}
        </>
      )}
      <p className="mt-2 text-xs text-muted-foreground">{t('settings.statistics.reminder.note')}</p>
    </section>
  );
}
