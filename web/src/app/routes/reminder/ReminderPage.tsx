// The full-screen reminder window's page: the countdown, today's total against the goal, a tip,
// the quick amounts that record a drink and close the reminder, and skip (also on Esc).
import { X } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { amountBucket, logDrinkResult, logEvent, progressBucket } from '../../../analytics';
import { Progress } from '../../../components/ui/progress';
import { normalizeDayRecord, todayKey } from '../../../drinks/model';
import { getStreak } from '../../../drinks/streak';
import { formatDuration, formatNumber } from '../../../i18n/figures';
import { useI18n } from '../../../i18n/I18nProvider';
import { listen } from '../../../platform/ipc';
import { usePlatform } from '../../../platform/platform';
import { loadStore, STORE_FILES } from '../../../platform/store';
import {
  COUNTDOWN_EVENT,
  REMINDER_HIDDEN_EVENT,
  WINDOW_MOVED_EVENT,
  closeReminder,
  currentMonitorName,
  getReminderSession,
  hideReminderWindow,
  holdReminderCountdown,
  progressPercent,
  randomTipKey,
  recordReminderDrink,
  showGoalNotification,
  windowLabelFromLocation,
} from '../../../reminders/reminderSession';
import { DEFAULT_QUICK_AMOUNTS, goalFromAlert, normalizeQuickAmounts } from '../../../settings/config';
import { GoalCelebration, type Celebration } from './GoalCelebration';

const PAGE_BACKGROUND = [
  'radial-gradient(circle at 12% 18%, rgb(56 189 248 / 18%) 0 6%, transparent 7%)',
  'radial-gradient(circle at 84% 12%, rgb(129 140 248 / 16%) 0 5%, transparent 6%)',
  'radial-gradient(circle at 72% 78%, rgb(45 212 191 / 16%) 0 7%, transparent 8%)',
  'radial-gradient(circle at 22% 82%, rgb(251 191 36 / 14%) 0 5%, transparent 6%)',
  'radial-gradient(circle at 50% 45%, rgb(244 114 182 / 10%) 0 4%, transparent 5%)',
  'radial-gradient(circle at 92% 52%, rgb(56 189 248 / 14%) 0 3%, transparent 4%)',
  'radial-gradient(circle at 6% 50%, rgb(129 140 248 / 12%) 0 3%, transparent 4%)',
  // The page colour of the theme over the dots, light or dark.
  'linear-gradient(hsl(var(--background) / 80%), hsl(var(--background) / 80%))',
].join(', ');

const sameAmounts = (a: number[], b: number[]) => a.length === b.length && a.every((v, i) => v === b[i]);
const delay = (ms: number) => new Promise<void>((resolve) => window.setTimeout(resolve, ms));

export function ReminderPage() {
  const { t, locale } = useI18n();
  const platform = usePlatform();
  const [secondsLeft, setSecondsLeft] = useState(30);
  const [tip, setTip] = useState<string | null>(null);
  const [quickAmounts, setQuickAmounts] = useState<number[]>([...DEFAULT_QUICK_AMOUNTS]);
  const [goal, setGoal] = useState(0);
  const [drunk, setDrunk] = useState(0);
  const [busy, setBusy] = useState(false);
  const [fading, setFading] = useState(false);
  const [errorKey, setErrorKey] = useState<string | null>(null);
  const [celebration, setCelebration] = useState<Celebration | null>(null);

  const busyRef = useRef(false);
  const numbers = useRef({ goal: 0, drunk: 0 });
  numbers.current = { goal, drunk };
  const shownRecorded = useRef(false);
  const tipChosen = useRef(false);

  // Today's numbers, at start and whenever the seconds left change.
  useEffect(() => {
    let alive = true;
    void (async () => {
      try {
        const config = await loadStore(STORE_FILES.config, { autoSave: false });
        const alert = await config.get<Record<string, unknown>>('alert');
        const history = await loadStore(STORE_FILES.drink_history, { autoSave: false });
        const today = await history.get(todayKey());
        if (!alive) return;
        const amounts = normalizeQuickAmounts(alert && typeof alert === 'object' ? alert.quickAmounts : undefined);
        setQuickAmounts((previous) => (sameAmounts(previous, amounts) ? previous : amounts));
        const nextGoal = goalFromAlert(alert);
        const total = normalizeDayRecord(today ?? 0, nextGoal).total;
        setGoal(nextGoal);
        setDrunk(total);
        if (!shownRecorded.current) {
          shownRecorded.current = true;
          logEvent('fullscreen_reminder_shown', { trigger: 'desktop', progress_bucket: progressBucket(total, nextGoal) });
        }
      } catch (error) {
        // The previous numbers stay on screen.
        console.error('Reading the reminder data failed:', error);
      }
    })();
    return () => {
      alive = false;
    };
  }, [secondsLeft]);

  // A fresh tip whenever today's total changes: at once the first time, later after a second.
  useEffect(() => {
    if (!tipChosen.current) {
      tipChosen.current = true;
      setTip(randomTipKey());
      return;
    }
    const timer = window.setTimeout(() => setTip(randomTipKey()), 1000);
    return () => window.clearTimeout(timer);
  }, [drunk]);

  // The countdown, and the display this window was on when its reminder began.
  useEffect(() => {
    const label = windowLabelFromLocation();
    let baseline = '';
    let movesCount = false;
    let disposed = false;
    const unlisteners: Array<() => void> = [];

    const takeBaseline = async () => {
      movesCount = false;
      const name = await currentMonitorName();
      if (disposed) return;
      baseline = name;
      movesCount = name !== '';
    };
    const keep = (promise: Promise<() => void>) => void promise.then((off) => (disposed ? off() : unlisteners.push(off))).catch(() => undefined);
    // The buttons are Tab stops, and the window takes the keyboard when it shows: each reminder
    // starts with none focused, so a key typed elsewhere as it appears records no drink.
    const dropFocus = () => (document.activeElement instanceof HTMLElement ? document.activeElement.blur() : undefined);

    keep(
      listen<number>(COUNTDOWN_EVENT, (event) => {
        if (typeof event.payload !== 'number') return;
        setSecondsLeft(event.payload);
        // A new reminder: the core may have moved this window onto another display.
        if (event.payload === 30) {
          dropFocus();
          void takeBaseline();
        }
      }),
    );
    // A hidden window's moves mean nothing until its next reminder begins.
    keep(
      listen(REMINDER_HIDDEN_EVENT, () => {
        movesCount = false;
        dropFocus();
      }),
    );
    keep(
      listen(WINDOW_MOVED_EVENT, () => {
        if (!movesCount || !label) return;
        void currentMonitorName().then((name) => {
          if (disposed || !movesCount || name === '' || name === baseline) return;
          movesCount = false;
          void hideReminderWindow(label).catch((error) => console.error('Hiding the reminder window failed:', error));
        });
      }),
    );
    void takeBaseline();
    return () => {
      disposed = true;
      for (const off of unlisteners) off();
    };
  }, []);

  // On Linux the page hears Esc itself too.
  useEffect(() => {
    if (!platform.isLinux) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      console.log('Esc key detected via keyboard event');
      void closeReminder('skipped');
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [platform.isLinux]);

  const drink = useCallback(
    async (amount: number) => {
      if (busyRef.current) return;
      busyRef.current = true;
      setBusy(true);
      setErrorKey(null);
      logEvent('fullscreen_drink_click', { amount_bucket: amountBucket(amount), source: 'fullscreen' });
      const done = () => {
        busyRef.current = false;
        setBusy(false);
      };
      try {
        const session = await getReminderSession();
        if (!session) throw new Error(t('mobile.fullscreen.sessionEnded'));
        const { goal: goalBefore, drunk: drunkBefore } = numbers.current;
        const alreadyReached = goalBefore > 0 && drunkBefore >= goalBefore;
        const result = await recordReminderDrink(amount, session);
        setGoal(result.goal);
        setDrunk(result.total);
        logDrinkResult(result, amount, 'fullscreen');
        if (result.goalReached && result.added && !alreadyReached) {
          try {
            await holdReminderCountdown();
          } catch {
            // The countdown may end the session meanwhile; the celebration still shows.
          }
          const streak = await getStreak();
          setCelebration({
            total: result.total,
            streakDays: streak ? streak.current : 0,
            nextDay: streak ? streak.current + 1 : 0,
            session,
          });
          done();
          return;
        }
        if (result.goalReached) void showGoalNotification(t('desktop.reminder.goalToast.title'), t('desktop.reminder.goalToast.body'));
        setFading(true);
        await delay(platform.isLinux ? 100 : 300);
        await closeReminder('confirmed', session);
        setFading(false);
        done();
      } catch (error) {
        console.error('Saving the drink failed:', error);
        setErrorKey('desktop.reminder.saveFailed');
        setFading(false);
        done();
      }
    },
    [platform.isLinux, t],
  );

  const endCelebration = useCallback(async () => {
    const ended = celebration;
    setCelebration(null);
    if (!ended) return;
    setFading(true);
    await closeReminder('confirmed', ended.session);
    setFading(false);
  }, [celebration]);

  return (
    <main
      data-testid="route-reminder"
      className="reminder-page relative flex h-screen w-screen select-none items-center justify-center overflow-hidden text-foreground"
      style={{ backgroundImage: PAGE_BACKGROUND }}
      onContextMenu={(event) => event.preventDefault()}
    >
      <div className="flex w-full max-w-md flex-col items-center gap-6 px-6 transition-opacity duration-300" style={{ opacity: fading ? 0 : 1 }}>
        <div data-testid="reminder-countdown" className="rounded-full bg-card/80 px-4 py-1 text-sm text-muted-foreground shadow-sm">
          {t('desktop.reminder.autoClose', { duration: formatDuration(secondsLeft, t) })}
        </div>
        <section className="w-full rounded-2xl bg-card/90 p-6 text-card-foreground shadow-lg">
          <h1 className="text-center text-3xl font-semibold">{t('mobile.fullscreen.heading')}</h1>
          <p data-testid="reminder-tip" className="mt-3 min-h-6 text-center text-muted-foreground">
            {tip ? t(tip) : ''}
          </p>
          <div className="mt-5 flex justify-between text-sm text-muted-foreground">
            <span data-testid="reminder-drank">{t('desktop.reminder.drank', { amount: drunk })}</span>
            <span data-testid="reminder-goal">{t('desktop.reminder.goal', { amount: goal })}</span>
          </div>
          <Progress className="mt-2" value={progressPercent(drunk, goal)} />
        </section>
        <div className="grid w-full grid-cols-2 gap-3">
          {quickAmounts.map((amount) => (
            <button
              key={amount}
              type="button"
              disabled={busy}
              data-testid={`reminder-drink-${amount}`}
              onClick={() => void drink(amount)}
              className="rounded-xl bg-sky-500 py-4 text-lg font-semibold text-white shadow-md outline-none transition-colors hover:bg-sky-600 focus-visible:ring-4 focus-visible:ring-ring focus-visible:ring-offset-2 focus-visible:ring-offset-background disabled:opacity-60"
            >
              {formatNumber(amount, locale)} ml
            </button>
          ))}
        </div>
        {errorKey && (
          <p role="alert" className="text-center text-sm text-destructive">
            {t(errorKey)}
          </p>
        )}
        <button
          type="button"
          data-testid="reminder-skip"
          onClick={() => void closeReminder('skipped')}
          className="inline-flex items-center gap-1 rounded-md px-2 py-1 text-sm text-muted-foreground outline-none hover:text-foreground focus-visible:ring-2 focus-visible:ring-ring"
        >
          <X className="size-4" />
          {t('mobile.fullscreen.skip')}
        </button>
      </div>
      {celebration && <GoalCelebration celebration={celebration} onClose={() => void endCelebration()} />}
    </main>
  );
}
