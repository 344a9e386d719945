// The settings window's history page: today's progress toward the goal, recording a drink by hand
// with the editable quick amounts, and the last 7 or 30 days with each drink's details and undo.
// A paired device's drinks of today are shown beside this device's own.
import { ChevronDown, Minus, Pencil, Plus } from 'lucide-react';
import { Fragment, forwardRef, memo, useCallback, useEffect, useMemo, useRef, useState, type HTMLAttributes, type ReactNode } from 'react';
import { toast } from 'sonner';
import { logDrinkResult, logEvent } from '../../analytics';
import { Button } from '../../components/ui/button';
import { Popover, PopoverContent, PopoverTrigger } from '../../components/ui/popover';
import { Progress } from '../../components/ui/progress';
import { clampToRecordRange, isRecordableAmount, RECORD_AMOUNT_MAX, RECORD_AMOUNT_MIN, RECORD_AMOUNT_STEP } from '../../drinks/amounts';
import { DrinkTypeIcon, DrinkTypePicker } from '../../drinks/DrinkTypePicker';
import {
  DRINK_TYPE_LABELS,
  formatDayDate,
  lastNDays,
  mergeRemoteIntoDay,
  normalizeDayRecord,
  revokedIdsOf,
  todayKey,
  type DrinkType,
  type PageDayRecord,
  type PageEntry,
} from '../../drinks/model';
import { formatNumber } from '../../i18n/figures';
import { useI18n } from '../../i18n/I18nProvider';
import { cn } from '../../components/ui/cn';
import { call } from '../../platform/commands';
import { loadStore, STORE_FILES } from '../../platform/store';
import {
  DEFAULT_ALERT,
  DEFAULT_QUICK_AMOUNTS,
  dispatchRefresh,
  formatClockTime,
  goalFromAlert,
  normalizeQuickAmounts,
  onRefresh,
  readConfigSection,
  writeConfigSection,
} from '../../settings/config';
import { storedDayRecord } from '../../drinks/storedDays';
import { useDayChange } from '../../drinks/useDayChange';
import { onDrinkHistoryChanged, withChangedDays, type ChangedDays } from '../../drinks/historyChanges';
import { platformLabel, useRemoteDevice, useRemoteTodayEntries } from '../../sync/syncFacade';
import { useKeptFocus } from '../../components/ui/kept-focus';
import { PageTitle } from './SettingRow';

type HistoryPeriod = 7 | 30;
const HISTORY_PERIODS: readonly HistoryPeriod[] = [7, 30];

interface PendingDrink {
  amount: number;
  id: string;
  type: DrinkType;
}

// The day a recorded drink went to, as the core's answer names it.
function dayOfAnswer(result: unknown): string | undefined {
  const date = typeof result === 'object' && result !== null ? (result as { date?: unknown }).date : undefined;
  return typeof date === 'string' ? date : undefined;
}

// An edited quick amount moved by one step, within the recordable range.
function clampStep(amount: number, delta: number): number {
  return clampToRecordRange(amount + delta);
}

export default function HistoryPage() {
  const { t, locale } = useI18n();
  const [period, setPeriod] = useState<HistoryPeriod>(7);
  const [reload, setReload] = useState(0);
  const [days, setDays] = useState<Array<[string, unknown]>>([]);
  const [goal, setGoal] = useState(0);
  const [loading, setLoading] = useState(true);
  // Whether a read has finished: a later one (after an undo, a refresh or a period switch)
  // keeps the list on screen, its open days and its scroll position, until it ends.
  const [loadedOnce, setLoadedOnce] = useState(false);
  const [failed, setFailed] = useState(false);
  const loadSeq = useRef(0);
  const alive = useRef(true);
  // The days changed while a load runs: put over what it read, which may be older.
  const changedDuringLoad = useRef<ChangedDays | null>(null);
  // The newest day the last load listed ('' before the first).
  const newestListed = useRef('');

  const bump = useCallback(() => setReload((n) => n + 1), []);
  // Changes applied since the page opened, and the last one of each day: a day read again is put
  // in only when no change of it came while it was read.
  const changeCount = useRef(0);
  const lastChangeOf = useRef(new Map<string, number>());
  const listedKeys = useRef<ReadonlySet<string>>(new Set());

  const applyChanged = useCallback(
    (changed: ChangedDays) => {
      changeCount.current += 1;
      for (const key of Object.keys(changed)) lastChangeOf.current.set(key, changeCount.current);
      if (changedDuringLoad.current) Object.assign(changedDuringLoad.current, changed);
      setDays((shown) => withChangedDays(shown, changed));
      // A day after the listed ones: the local day has moved on, so the list is read again.
      if (newestListed.current !== '' && Object.keys(changed).some((key) => key > newestListed.current)) bump();
    },
    [bump],
  );

  // After this page's own drink or undo: that day alone is read again (its change also comes as an
  // event; the reading makes sure of it), the other days stay as they are drawn.
  const readDay = useCallback(
    (key: string | undefined) => {
      if (!key || !listedKeys.current.has(key) || changedDuringLoad.current) {
        bump();
        return;
      }
      const since = changeCount.current;
      loadStore(STORE_FILES.drink_history, { autoSave: false })
        .then((history) => history.get(key))
        .then((value) => {
          if (!alive.current || (lastChangeOf.current.get(key) ?? 0) > since) return;
          applyChanged({ [key]: value ?? null });
        })
        .catch((error: unknown) => {
          console.error('Reading the drink history failed:', error);
          if (alive.current) bump();
        });
    },
    [applyChanged, bump],
  );

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  useEffect(() => onRefresh(bump), [bump]);
  useDayChange(bump);
  useEffect(() => onDrinkHistoryChanged(applyChanged), [applyChanged]);

  useEffect(() => {
    const seq = ++loadSeq.current;
    const current = () => alive.current && seq === loadSeq.current;
    setLoading(true);
    setFailed(false);
    changedDuringLoad.current = {};
    (async () => {
      const [config, history] = await Promise.all([
        loadStore(STORE_FILES.config, { autoSave: false }),
        loadStore(STORE_FILES.drink_history, { autoSave: false }),
      ]);
      const alert = await config.get('alert');
      const keys = lastNDays(period).map((date) => todayKey(date));
      const values = await Promise.all(keys.map((key) => history.get(key)));
      return { goal: goalFromAlert(alert), days: keys.map((key, i): [string, unknown] => [key, values[i]]) };
    })()
      .then((loaded) => {
        if (!current()) return;
        setGoal(loaded.goal);
        listedKeys.current = new Set(loaded.days.map(([key]) => key));
        newestListed.current =
          loaded.days
            .map(([key]) => key)
            .sort()
            .at(-1) ?? '';
        setDays(withChangedDays(loaded.days, changedDuringLoad.current ?? {}));
      })
      .catch((error: unknown) => {
        if (!current()) return; // a load that was overtaken or outlived the page
        console.error('Reading the drink history failed:', error);
        setFailed(true);
      })
      .finally(() => {
        if (!current()) return;
        changedDuringLoad.current = null;
        setLoading(false);
        setLoadedOnce(true);
      });
  }, [period, reload]);

  const today = todayKey();
  const remote = useRemoteTodayEntries(today);
  const device = useRemoteDevice();

  const shownDays = useMemo(() => {
    const index = days.findIndex(([key]) => key === today);
    if (!remote || remote.length === 0 || index < 0) return days;
    const stored = days[index]![1];
    const local = normalizeDayRecord(stored, goal, { preferFallbackGoal: true });
    const merged = mergeRemoteIntoDay(local, remote, revokedIdsOf(stored));
    const copy = [...days];
    copy[index] = [today, { schemaVersion: 1, total: merged.total, goal: local.goal, entries: merged.entries }];
    return copy;
  }, [days, goal, remote, today]);

  const changePeriod = (next: HistoryPeriod) => {
    if (next === period) return;
    logEvent('data_period_changed', { from: String(period), to: String(next), surface: 'history' });
    setPeriod(next);
  };

  const todayValue = shownDays.find(([key]) => key === today)?.[1];

  return (
    <div data-page="history">
      <div className="mb-6 flex items-center justify-between gap-4">
        <PageTitle>{t('settings.history.title')}</PageTitle>
        <div className="mb-6 flex gap-1 rounded-lg border p-1">
          {HISTORY_PERIODS.map((p) => (
            <Button key={p} size="sm" variant={p === period ? 'secondary' : 'ghost'} aria-pressed={p === period} onClick={() => changePeriod(p)}>
              {t('settings.statistics.period', { days: p })}
            </Button>
          ))}
        </div>
      </div>
      <TodayProgressCard value={todayValue} goal={goal} />
      <ManualDrinkCard onRecorded={readDay} />
      <DetailsCard
        loading={loading && !loadedOnce}
        failed={failed}
        days={shownDays}
        goal={goal}
        locale={locale}
        deviceLabel={device ? platformLabel(device.platform) : undefined}
        period={period}
        onUndone={readDay}
      />
    </div>
  );
}

const Card = forwardRef<HTMLElement, HTMLAttributes<HTMLElement>>(function Card({ className, ...props }, ref) {
  return <section ref={ref} className={cn('mb-4 rounded-lg border p-4', className)} {...props} />;
});

function TodayProgressCard({ value, goal }: { value: unknown; goal: number }) {
  const { t } = useI18n();
  const day = normalizeDayRecord(value, goal, { preferFallbackGoal: true });
  const ratio = day.goal > 0 ? Math.min(day.total / day.goal, 1) : 0;
  const reached = day.goal > 0 && day.total >= day.goal;
  const remoteAmount = day.entries.reduce((sum, e) => (e.remote ? sum + e.amount : sum), 0);
  return (
    <Card aria-label={t('settings.history.todayProgress')} data-card="today">
      <h2 className="mb-2 text-sm font-medium">{t('settings.history.todayProgress')}</h2>
      <div className="mb-2 flex items-baseline gap-2 text-sm">
        <span data-testid="today-amount">{t('settings.history.todayAmount', { total: day.total, goal: day.goal })}</span>
        {reached && <span className="font-medium text-emerald-600 dark:text-emerald-400">{t('settings.history.goalReached')}</span>}
      </div>
      <Progress value={100 * ratio} aria-label={t('settings.history.todayProgress')} />
      {remoteAmount > 0 && <p className="mt-2 text-xs text-muted-foreground">{t('mobile.today.remoteAmount', { amount: remoteAmount })}</p>}
      {day.goal === 0 && <p className="mt-2 text-xs text-muted-foreground">{t('settings.history.noGoal')}</p>}
    </Card>
  );
}

function ManualDrinkCard({ onRecorded }: { onRecorded: (day: string | undefined) => void }) {
  const { t, locale } = useI18n();
  const [drinkType, setDrinkType] = useState<DrinkType>('water');
  const [typeOpen, setTypeOpen] = useState(false);
  const [quickAmounts, setQuickAmounts] = useState<number[]>([...DEFAULT_QUICK_AMOUNTS]);
  const [editedAmounts, setEditedAmounts] = useState<number[]>([...DEFAULT_QUICK_AMOUNTS]);
  const [editing, setEditing] = useState(false);
  const [savingAmounts, setSavingAmounts] = useState(false);
  const [saving, setSaving] = useState(false);
  const [uncertain, setUncertain] = useState(false);
  const [refusedAmount, setRefusedAmount] = useState<number | null>(null);
  const pending = useRef<PendingDrink | null>(null);
  const running = useRef(false);
  const savingAmountsRef = useRef(false);
  const alive = useRef(true);
  const { root: cardRef, keep: keepFocus } = useKeptFocus<HTMLElement>();

  useEffect(() => {
    alive.current = true;
    void readConfigSection('alert', DEFAULT_ALERT).then((alert) => {
      if (!alive.current) return;
      const amounts = normalizeQuickAmounts(alert.quickAmounts);
      setQuickAmounts(amounts);
      setEditedAmounts(amounts);
    });
    return () => {
      alive.current = false;
    };
  }, []);

  const record = async (amount: number, button?: string) => {
    if (running.current) return;
    if (button) keepFocus(button);
    if (!pending.current) {
      if (!isRecordableAmount(amount)) {
        setRefusedAmount(amount);
        return;
      }
      pending.current = { amount, id: crypto.randomUUID(), type: drinkType };
    }
    const drink = pending.current;
    running.current = true;
    setSaving(true);
    setUncertain(false);
    setRefusedAmount(null);
    try {
      const result = await call('record_drink', { amount: drink.amount, requestId: drink.id, drinkType: drink.type });
      if (pending.current === drink) pending.current = null;
      logDrinkResult(result, drink.amount, 'manual_today');
      onRecorded(dayOfAnswer(result));
    } catch (error) {
      console.error('Recording the drink failed:', error);
      if (alive.current) setUncertain(true);
    } finally {
      running.current = false;
      if (alive.current) setSaving(false);
    }
  };

  // A drink the core keeps refusing can be given up; if an earlier attempt was in fact stored, the
  // reload shows it.
  const discard = () => {
    if (running.current) return;
    pending.current = null;
    setUncertain(false);
    onRecorded(undefined);
  };

  const saveAmounts = async () => {
    if (savingAmountsRef.current) return;
    savingAmountsRef.current = true;
    setSavingAmounts(true);
    const edited = [...editedAmounts];
    try {
      const alert = await readConfigSection('alert', DEFAULT_ALERT);
      await writeConfigSection('alert', { ...alert, quickAmounts: edited });
      if (!alive.current) return;
      setQuickAmounts(edited);
      setEditing(false);
      keepFocus('[data-edit-amounts]');
      dispatchRefresh();
    } catch (error) {
      console.error('Saving the quick amounts failed:', error);
      toast.error(t('common.manualDrink.quickAmountsSaveFailed'));
    } finally {
      savingAmountsRef.current = false;
      if (alive.current) setSavingAmounts(false);
    }
  };

  const locked = saving || uncertain;
  const typeLabel = t(DRINK_TYPE_LABELS[drinkType]);
  let status = '';
  if (saving) status = t('common.manualDrink.saving');
  else if (uncertain) status = t('common.manualDrink.uncertain');
  else if (refusedAmount !== null) status = t('common.manualDrink.invalidAmount', { amount: refusedAmount });

  return (
    <Card ref={cardRef} aria-label={t('common.manualDrink.label')} data-card="manual">
      <h2 className="text-sm font-medium">{t('common.manualDrink.title')}</h2>
      <p className="mb-3 mt-0.5 text-xs text-muted-foreground">{t('common.manualDrink.description')}</p>
      {editing ? (
        <div className="space-y-2" data-quick-editor="">
          {editedAmounts.map((amount, index) => (
            <div key={index} className="flex items-center gap-3">
              <Button
                size="icon"
                variant="outline"
                aria-label={t('common.manualDrink.decrease')}
                disabled={savingAmounts || amount <= RECORD_AMOUNT_MIN}
                onClick={() => setEditedAmounts((list) => list.map((a, i) => (i === index ? clampStep(a, -RECORD_AMOUNT_STEP) : a)))}
              >
                <Minus />
              </Button>
              <span className="w-20 text-center text-sm tabular-nums" data-testid="edited-amount">
                {formatNumber(amount, locale)} ml
              </span>
              <Button
                size="icon"
                variant="outline"
                aria-label={t('common.manualDrink.increase')}
                disabled={savingAmounts || amount >= RECORD_AMOUNT_MAX}
                onClick={() => setEditedAmounts((list) => list.map((a, i) => (i === index ? clampStep(a, RECORD_AMOUNT_STEP) : a)))}
              >
                <Plus />
              </Button>
            </div>
          ))}
          <div className="flex gap-2 pt-1">
            <Button variant="outline" size="sm" disabled={savingAmounts} onClick={() => setEditedAmounts([...DEFAULT_QUICK_AMOUNTS])}>
              {t('common.manualDrink.resetQuickAmounts')}
            </Button>
            <Button
              size="sm"
              disabled={savingAmounts}
              data-quick-editor-done=""
              onClick={() => {
                keepFocus('[data-quick-editor-done]');
                void saveAmounts();
              }}
            >
              {t('common.manualDrink.done')}
            </Button>
          </div>
        </div>
      ) : (
        <>
          <div className="mb-3 flex items-center gap-2 text-sm">
            <span className="text-muted-foreground">{t('common.manualDrink.typeLabel')}</span>
            <Popover open={typeOpen} onOpenChange={setTypeOpen}>
              <PopoverTrigger asChild>
                <Button variant="outline" size="sm" disabled={locked} aria-label={`${t('common.manualDrink.typeLabel')} · ${typeLabel}`}>
                  <DrinkTypeIcon type={drinkType} />
                  {typeLabel}
                  <span className="text-muted-foreground">{t('common.manualDrink.moreTypes')}</span>
                  <ChevronDown />
                </Button>
              </PopoverTrigger>
              {/* Taller than the window's lower part: it keeps inside the window and scrolls. */}
              <PopoverContent
                align="end"
                collisionPadding={8}
                className="max-h-[var(--radix-popover-content-available-height)] w-max min-w-80 max-w-[var(--radix-popover-content-available-width)] overflow-y-auto overscroll-contain"
                data-drink-type-popover=""
              >
                <DrinkTypePicker
                  value={drinkType}
                  disabled={locked}
                  onChange={(type) => {
                    setDrinkType(type);
                    setTypeOpen(false);
                  }}
                />
              </PopoverContent>
            </Popover>
          </div>
          <div className="flex flex-wrap items-center gap-2">
            {quickAmounts.map((amount, index) => (
              <Button
                key={index}
                variant="outline"
                disabled={locked}
                data-quick-amount={index}
                onClick={() => void record(amount, `[data-quick-amount="${index}"]`)}
              >
                +{formatNumber(amount, locale)} ml
              </Button>
            ))}
            <Button
              variant="ghost"
              size="icon"
              aria-label={t('common.manualDrink.editQuickAmounts')}
              title={t('common.manualDrink.editQuickAmounts')}
              data-edit-amounts=""
              onClick={() => {
                setEditedAmounts([...quickAmounts]);
                setEditing(true);
                keepFocus('[data-quick-editor] button:enabled');
              }}
            >
              <Pencil />
            </Button>
            {uncertain && (
              <>
                <Button variant="secondary" disabled={saving} onClick={() => void record(pending.current?.amount ?? 0)}>
                  {t('common.manualDrink.retry')}
                </Button>
                <Button variant="ghost" disabled={saving} onClick={discard}>
                  {t('common.manualDrink.discard')}
                </Button>
              </>
            )}
          </div>
        </>
      )}
      <p
        className={cn('mt-2 min-h-4 text-xs', uncertain || refusedAmount !== null ? 'text-destructive' : 'text-muted-foreground')}
        role={uncertain || refusedAmount !== null ? 'alert' : undefined}
        data-testid="manual-status"
      >
        {status}
      </p>
    </Card>
  );
}

function entriesSum(entries: readonly PageEntry[]): number {
  return entries.reduce((sum, e) => sum + e.amount, 0);
}

// What an undo came to, told in its day where the entry was (`at`, its place in the day's list as
// shown), so the user reads it where they are looking, in place of the line that went. An undone
// entry (`gone`) may still be listed until its day is read again: the words take its line.
interface UndoStatus {
  key: string;
  day: string;
  at: number;
  gone?: string;
}

interface UndoActions {
  ask: (id: string) => void;
  cancel: (id: string) => void;
  undo: (date: string, requestId: string) => void;
}

// The drink lines drawn in one task of a long list.
const LINES_PER_TASK = 150;

// The keys of a day's lines, newest first: a drink's request id (legacy drinks and a repeated id by
// their place from the oldest), so a new drink leaves the keys of the lines before it as they were.
function entryKeys(shown: readonly PageEntry[]): string[] {
  const seen = new Set<string>();
  return shown.map((entry, index) => {
    const id = entry.requestId;
    if (id !== undefined && !seen.has(id)) {
      seen.add(id);
      return `id:${id}`;
    }
    return `at:${shown.length - 1 - index}`;
  });
}

function DetailsCard({
  loading,
  failed,
  days,
  goal,
  locale,
  deviceLabel,
  period,
  onUndone,
}: {
  loading: boolean;
  failed: boolean;
  days: ReadonlyArray<[string, unknown]>;
  goal: number;
  locale: string;
  deviceLabel: string | undefined;
  period: number;
  onUndone: (day: string) => void;
}) {
  const { t } = useI18n();
  const [confirmingId, setConfirmingId] = useState<string | null>(null);
  const [undoingId, setUndoingId] = useState<string | null>(null);
  const [status, setStatus] = useState<UndoStatus | null>(null);
  const undoing = useRef(false);
  const { root: cardRef, keep: keepFocus } = useKeptFocus<HTMLElement>();

  // How many drink lines are drawn, newest first: a long list (days of thousands of drinks) is
  // drawn a slice per task after its first screen, so no task of the page draws it whole; once
  // every line is drawn, every line stays drawn.
  const [drawn, setDrawn] = useState(LINES_PER_TASK);

  // Another period lists other days: what was said of an undo no longer applies, and the list is
  // drawn anew a slice at a time.
  const shownPeriod = useRef(period);
  useEffect(() => {
    if (shownPeriod.current === period) return;
    shownPeriod.current = period;
    setStatus(null);
    setDrawn(LINES_PER_TASK);
  }, [period]);

  const listed = useMemo(
    () =>
      days
        .map(([key, value]) => ({ key, value, day: storedDayRecord(value, goal) }))
        // the day an undo emptied stays, to say so
        .filter(({ key, day }) => day.total > 0 || day.entries.length > 0 || key === status?.day)
        .reverse(),
    [days, goal, status?.day],
  );
  const listedRef = useRef(listed);
  listedRef.current = listed;

  const lines = listed.reduce((n, { day }) => n + day.entries.length, 0);
  useEffect(() => {
    if (drawn === Number.POSITIVE_INFINITY) return;
    if (lines <= drawn) {
      // (an empty list may still be loading)
      if (lines > 0) setDrawn(Number.POSITIVE_INFINITY);
      return;
    }
    const next = setTimeout(() => setDrawn((n) => n + LINES_PER_TASK), 0);
    return () => clearTimeout(next);
  }, [drawn, lines]);
  // Each day's share of the lines drawn, newest day first.
  const limits = useMemo(() => {
    let left = drawn;
    return listed.map(({ day }) => {
      const limit = Math.min(day.entries.length, left);
      left -= limit;
      return limit;
    });
  }, [listed, drawn]);

  const entrySelector = (id: string) => `[data-entry=${JSON.stringify(id)}]`;

  const ask = (id: string) => {
    setConfirmingId(id);
    setStatus(null);
    keepFocus(`${entrySelector(id)} [data-undo-confirm]`);
  };

  const cancel = (id: string) => {
    if (undoing.current) return;
    setConfirmingId(null);
    keepFocus(`${entrySelector(id)} [data-undo]`);
  };

  const undo = async (date: string, requestId: string) => {
    if (undoing.current) return;
    undoing.current = true;
    // The entry's place in its day as shown now, newest first.
    const shown = [...(listedRef.current.find(({ key }) => key === date)?.day.entries ?? [])].reverse();
    const at = Math.max(
      0,
      shown.findIndex((entry) => entry.requestId === requestId),
    );
    setUndoingId(requestId);
    setStatus(null);
    try {
      await call('undo_drink', { date, requestId });
      logEvent('drink_undo', { result: 'success', surface: 'details' });
      setConfirmingId(null);
      setStatus({ key: 'common.details.undoSuccess', day: date, at, gone: requestId });
      // The entry is gone: the focus stays on its day, across the day's reading again.
      keepFocus(`[data-day="${date}"] > summary`);
      onUndone(date);
    } catch (error) {
      console.error('Undoing the drink failed:', error);
      logEvent('drink_undo', { result: 'failed', surface: 'details' });
      setStatus({ key: 'common.details.undoFailed', day: date, at });
    } finally {
      undoing.current = false;
      setUndoingId(null);
    }
  };

  // The lines are drawn again only when their own drink or question changes: the actions they
  // are handed stay the same while the card's state moves on.
  const latest = useRef<UndoActions>({ ask, cancel, undo: (date, id) => void undo(date, id) });
  latest.current = { ask, cancel, undo: (date, id) => void undo(date, id) };
  const actions = useMemo<UndoActions>(
    () => ({
      ask: (id) => latest.current.ask(id),
      cancel: (id) => latest.current.cancel(id),
      undo: (date, id) => latest.current.undo(date, id),
    }),
    [],
  );

  let body: ReactNode;
  if (loading) body = <p className="text-sm text-muted-foreground">{t('settings.history.loading')}</p>;
  else if (failed)
    body = (
      <p role="alert" className="text-sm text-destructive">
        {t('settings.history.error')}
      </p>
    );
  else
    body =
      listed.length === 0 ? (
        <p className="text-sm text-muted-foreground">{t('common.details.empty')}</p>
      ) : (
        // While an undo runs every button of the list is disabled at once, without drawing a line again.
        <fieldset disabled={undoingId !== null} className="min-w-0 space-y-2">
          {listed.map(({ key, day }, index) => (
            <DayDetails
              key={key}
              dayKey={key}
              day={day}
              drawn={limits[index]!}
              locale={locale}
              deviceLabel={deviceLabel}
              status={status?.day === key ? status : null}
              confirmingId={confirmingId}
              undoingId={undoingId}
              actions={actions}
            />
          ))}
        </fieldset>
      );

  return (
    <Card ref={cardRef} data-card="details">
      <h2 className="text-sm font-medium">{t('common.details.title')}</h2>
      <p className="mb-3 mt-0.5 text-xs text-muted-foreground">{t('common.details.description')}</p>
      {body}
    </Card>
  );
}

// One day of the details: drawn again when its stored value, the goal it counts against, the words
// of an undo in it or the undo question changes.
const DayDetails = memo(function DayDetails({
  dayKey,
  day,
  drawn,
  locale,
  deviceLabel,
  status,
  confirmingId,
  undoingId,
  actions,
}: {
  dayKey: string;
  day: PageDayRecord;
  // how many of its lines, newest first, are drawn yet
  drawn: number;
  locale: string;
  deviceLabel: string | undefined;
  status: UndoStatus | null;
  confirmingId: string | null;
  undoingId: string | null;
  actions: UndoActions;
}) {
  const { t } = useI18n();
  const untracked = day.total - entriesSum(day.entries);
  const shown = useMemo(() => [...day.entries].reverse(), [day.entries]);
  const keys = useMemo(() => entryKeys(shown), [shown]);
  const goneAt = status?.gone ? shown.findIndex((entry) => entry.requestId === status.gone) : -1;
  const saidAt = goneAt >= 0 ? goneAt : status ? status.at : -1;
  const said = status ? (
    <p role="status" className="text-sm" data-testid="undo-status">
      {t(status.key)}
    </p>
  ) : null;
  return (
    <details className="rounded-md border px-3 py-2" data-day={dayKey}>
      <summary className="cursor-pointer rounded-sm text-sm font-medium outline-none focus-visible:ring-[3px] focus-visible:ring-ring/50">
        {formatDayDate(dayKey, locale)} · {formatNumber(day.total, locale)} ml
      </summary>
      <div className="mt-2 space-y-1">
        {untracked > 0 && <p className="text-xs text-muted-foreground">{t('common.details.untracked', { amount: untracked })}</p>}
        {shown.slice(0, drawn).map((entry, index) => (
          <Fragment key={keys[index]}>
            {saidAt === index && said}
            {goneAt !== index && (
              <EntryLine
                dayKey={dayKey}
                id={entry.requestId}
                timestamp={entry.timestamp}
                type={entry.type}
                amount={entry.amount}
                remote={entry.remote === true}
                locale={locale}
                deviceLabel={deviceLabel}
                confirming={entry.requestId !== undefined && confirmingId === entry.requestId}
                undoing={entry.requestId !== undefined && undoingId === entry.requestId}
                actions={actions}
              />
            )}
          </Fragment>
        ))}
        {saidAt >= shown.length && said}
      </div>
    </details>
  );
});

// One drink of a day, with its undo (or whose it is, or that it is a legacy entry).
const EntryLine = memo(function EntryLine({
  dayKey,
  id,
  timestamp,
  type,
  amount,
  remote,
  locale,
  deviceLabel,
  confirming,
  undoing,
  actions,
}: {
  dayKey: string;
  id: string | undefined;
  timestamp: string;
  type: DrinkType;
  amount: number;
  remote: boolean;
  locale: string;
  deviceLabel: string | undefined;
  confirming: boolean;
  undoing: boolean;
  actions: UndoActions;
}) {
  const { t } = useI18n();
  const time = formatClockTime(Date.parse(timestamp), t('common.details.unknownTime'), locale);
  return (
    // The entry keeps its one line; a long confirmation (German, Japanese) wraps below it instead
    // of squeezing it into a narrow column.
    <div className="flex flex-wrap items-center justify-between gap-x-2 gap-y-1 text-sm" data-entry={id ?? ''}>
      <span data-entry-text="" className="whitespace-nowrap">
        {time} · {t(DRINK_TYPE_LABELS[type])} · {formatNumber(amount, locale)} ml
      </span>
      <span className="ml-auto flex shrink-0 items-center gap-2 text-xs text-muted-foreground">
        {remote ? (
          <span>{deviceLabel ?? t('common.details.remoteDevice')}</span>
        ) : id ? (
          confirming ? (
            // The question holds the focus; Escape answers it no.
            <span
              role="group"
              aria-label={t('common.details.confirmUndo')}
              className="flex items-center gap-2"
              onKeyDown={(event) => {
                if (event.key !== 'Escape') return;
                event.preventDefault();
                event.stopPropagation();
                actions.cancel(id);
              }}
            >
              <span>{t('common.details.confirmUndo')}</span>
              <Button size="sm" variant="destructive" data-undo-confirm="" onClick={() => actions.undo(dayKey, id)}>
                {undoing ? t('common.details.undoing') : t('common.details.confirm')}
              </Button>
              <Button size="sm" variant="outline" onClick={() => actions.cancel(id)}>
                {t('common.details.keep')}
              </Button>
            </span>
          ) : (
            <Button size="sm" variant="ghost" data-undo="" onClick={() => actions.ask(id)}>
              {t('common.details.undo')}
            </Button>
          )
        ) : (
          <span>{t('common.details.legacy')}</span>
        )}
      </span>
    </div>
  );
});
