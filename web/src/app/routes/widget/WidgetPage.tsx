// The desktop widget's page: a small card with today's progress ring, the next reminder (the core
// timer's, asked again when the core tells of a change, after a jump of the wall clock and every
// tick), buttons that record a drink, and a way to open the main window.
// A paired device's drinks of today are counted in.
import { useCallback, useEffect, useRef, useState, type CSSProperties, type MouseEvent } from 'react';
import { logDrinkResult } from '../../../analytics';
import { readTodayProgress } from '../../../drinks/todayProgress';
import { formatNumber, formatPercent, progressPercent } from '../../../i18n/figures';
import { useI18n } from '../../../i18n/I18nProvider';
import { call } from '../../../platform/commands';
import { invoke, listen } from '../../../platform/ipc';
import { listenStoreChange } from '../../../platform/event';
import { playConfirmSound } from '../../../reminders/notifications';
import { onDrinkHistoryChanged } from '../../../drinks/historyChanges';
import { describeNextReminder, estimateNextReminder, isPausedNow, type ReminderSchedule } from '../../../reminders/nextReminder';
import { formatClockTime, normalizeQuickAmounts, onRefresh } from '../../../settings/config';
import { formatTimeOfDay, formatWeekdayInSentence } from '../../../i18n/dateFormats';
import { STORE_FILES } from '../../../platform/store';
import { useOptionalTheme } from '../../shell/ThemeProvider';
import { useDayChange } from '../../../drinks/useDayChange';

export const WIDGET_LABEL = 'desktop_widget';
const CLOCK_TICK_MS = 30_000;
// The engine's timers run on monotonic time, which a jump of the wall clock (a resume, the clock
// set, another time zone) does not move: the local time's distance from the monotonic clock is
// looked at every few seconds, and a jump of it shows the time of day anew.
const CLOCK_CHECK_MS = 5_000;
const CLOCK_JUMP_MS = 2_000;
const localClockOffset = () => Date.now() - new Date().getTimezoneOffset() * 60_000 - performance.now();
const RING_SIZE = 74;
const RING_RADIUS = 30;
const RING_STROKE = 7;
const RING_CIRCUMFERENCE = 2 * Math.PI * RING_RADIUS;
// The program opens the widget with "?window=opaque" where no compositor runs: its window cannot
// show through at rounded corners, so the card is drawn square.
const OPAQUE_WINDOW = new URLSearchParams(window.location.search).get('window') === 'opaque';
// The drinks themselves come with the core's drink-history event.
const WATCHED_FILES = [STORE_FILES.config, STORE_FILES.crossDevice];

export const WIDGET_PALETTES = {
  light: {
    background: 'linear-gradient(135deg, #F6F4FF 0%, #E3F3FF 100%)',
    primary: '#26215C',
    muted: '#3E4470',
    track: '#CECBF6',
    progress: '#378ADD',
    buttons: [
      ['#E1F5EE', '#0F6E56'],
      ['#E6F1FB', '#185FA5'],
      ['#FAECE7', '#993C1D'],
    ],
  },
  dark: {
    background: 'linear-gradient(135deg, #2B2858 0%, #25355C 100%)',
    primary: '#E7EBFF',
    muted: '#B9C2E3',
    track: '#3A3F6E',
    progress: '#378ADD',
    buttons: [
      ['#085041', '#9FE1CB'],
      ['#0C447C', '#B5D4F4'],
      ['#712B13', '#F5C4B3'],
    ],
  },
} as const;

// The dash pattern of the progress circle for a percentage (0 to 100).
export function ringDash(percent: number): string {
  return `${(percent / 100) * RING_CIRCUMFERENCE} ${RING_CIRCUMFERENCE}`;
}

interface WidgetData {
  goal: number;
  localTotal: number;
  remoteTotal: number;
  schedule: ReminderSchedule;
  // The timed pause of the settings, told at each tick.
  pause: { isPaused: boolean; pausedUntil: number };
}

// The core timer as the desktop state tells it: counting towards `nextAt`, held by a pause, or
// idle (outside the reminder hours and the like); `phone` while the paired phone reminds instead.
interface TimerView {
  phone: boolean;
  phoneAt: number;
  timer: 'counting' | 'paused' | 'idle';
  nextAt: number;
}

const IDLE_TIMER: TimerView = { phone: false, phoneAt: 0, timer: 'idle', nextAt: 0 };

async function readTimer(): Promise<TimerView> {
  const state = await call('sync_desktop_state', {});
  const timer = state?.timer === 'counting' || state?.timer === 'paused' ? state.timer : 'idle';
  return {
    phone: state?.reason === 'suppressed',
    phoneAt: typeof state?.remoteReminderAt === 'number' ? state.remoteReminderAt : 0,
    timer,
    nextAt: typeof state?.nextReminderAt === 'number' ? state.nextReminderAt : 0,
  };
}

// The core writes its due time on every pass from the whole seconds left, so the same reminder
// moves by a second now and then: that is no change.
const sameTimer = (a: TimerView, b: TimerView) => a.phone === b.phone && a.phoneAt === b.phoneAt && a.timer === b.timer && Math.abs(a.nextAt - b.nextAt) < 5000;

const orNull = (value: unknown) => (value === null || value === undefined ? undefined : value);
const textOr = (value: unknown, fallback: string) => (typeof value === 'string' ? value : fallback);
const sameAmounts = (a: number[], b: number[]) => a.length === b.length && a.every((v, i) => v === b[i]);

async function loadWidgetData(): Promise<{ data: WidgetData; quickAmounts: number[] }> {
  const { alert, general, goal, localTotal, remoteTotal } = await readTodayProgress();
  const pausedUntil = Number(general.pausedUntil);
  const pause = { isPaused: general.isPaused === true, pausedUntil: Number.isFinite(pausedUntil) ? pausedUntil : 0 };
  const schedule: ReminderSchedule = {
    gap: orNull(alert.gap) ?? 20,
    weekdays: orNull(alert.weekdays),
    timeStart: textOr(orNull(alert.timeStart), '09:00'),
    timeEnd: textOr(orNull(alert.timeEnd), '18:00'),
    quietEnabled: general.quietEnabled === true,
    quietStart: textOr(orNull(general.quietStart), '22:00'),
    quietEnd: textOr(orNull(general.quietEnd), '08:00'),
    isPaused: false,
    goal,
    todayTotal: localTotal + remoteTotal,
  };
  return { data: { goal, localTotal, remoteTotal, schedule, pause }, quickAmounts: normalizeQuickAmounts(alert.quickAmounts).slice(0, 3) };
}

// Dragging on the marked areas moves the window through the window manager.
function startDragging(event: MouseEvent) {
  if (event.button !== 0) return;
  if ((event.target as HTMLElement).closest('[data-no-drag]')) return;
  void invoke('plugin:window|start_dragging', { label: WIDGET_LABEL }).catch(() => undefined);
}

export function WidgetPage() {
  const { t, locale } = useI18n();
  const theme = useOptionalTheme();
  const palette = WIDGET_PALETTES[theme?.resolvedTheme === 'dark' ? 'dark' : 'light'];
  const [data, setData] = useState<WidgetData | null>(null);
  const [quickAmounts, setQuickAmounts] = useState<number[]>([]);
  const [timer, setTimer] = useState<TimerView>(IDLE_TIMER);
  const [now, setNow] = useState(() => new Date());
  const alive = useRef(true);

  // One load at a time: a change while one runs asks for one more load after it, so a burst of
  // changes (each store change carries the whole day) costs two loads, not one per change.
  const loading = useRef(false);
  const again = useRef(false);
  // The line is made from the timer's answer and the time of day it was read at.
  const askTimer = useCallback(
    () =>
      readTimer()
        .then((next) => {
          if (!alive.current) return;
          setTimer((current) => (sameTimer(current, next) ? current : next));
          setNow(new Date());
        })
        .catch(() => alive.current && setTimer(IDLE_TIMER)),
    [],
  );
  const loadOnce = useCallback(async () => {
    await Promise.all([
      loadWidgetData()
        .then((loaded) => {
          if (!alive.current) return;
          setData(loaded.data);
          setQuickAmounts((current) => (sameAmounts(current, loaded.quickAmounts) ? current : loaded.quickAmounts));
        })
        .catch((error: unknown) => console.error('The widget could not read its data:', error)),
      askTimer(),
    ]);
  }, [askTimer]);
  const reload = useCallback(() => {
    if (loading.current) {
      again.current = true;
      return;
    }
    loading.current = true;
    void (async () => {
      do {
        again.current = false;
        await loadOnce();
      } while (again.current && alive.current);
      loading.current = false;
    })();
  }, [loadOnce]);

  useEffect(() => {
    alive.current = true;
    document.body.style.background = 'transparent';
    document.documentElement.style.background = 'transparent';
    const suppressMenu = (event: Event) => event.preventDefault();
    document.addEventListener('contextmenu', suppressMenu);
    reload();
    // The drinks come with the core's event; the window event says this window changed settings.
    const stops: Array<() => void> = [onDrinkHistoryChanged(reload), onRefresh(reload)];
    const pending = [
      listen('zavo:sync-state-changed', reload),
      listenStoreChange((change) => {
        const path = change.path;
        if (typeof path === 'string' && WATCHED_FILES.some((file) => path.endsWith(file))) reload();
      }),
    ];
    const clock = setInterval(() => {
      setNow(new Date());
      void askTimer();
    }, CLOCK_TICK_MS);
    let clockOffset = localClockOffset();
    const jumps = setInterval(() => {
      const offset = localClockOffset();
      if (Math.abs(offset - clockOffset) < CLOCK_JUMP_MS) return;
      clockOffset = offset;
      void askTimer();
    }, CLOCK_CHECK_MS);
    return () => {
      alive.current = false;
      clearInterval(clock);
      clearInterval(jumps);
      document.removeEventListener('contextmenu', suppressMenu);
      for (const stop of stops) stop();
      for (const p of pending) void p.then((stop) => stop()).catch(() => undefined);
    };
  }, [reload, askTimer]);

  // When the reminder is due the timer starts its next interval (or waits for an answer): ask
  // again then rather than at the next tick.
  useEffect(() => {
    if (timer.timer !== 'counting' || timer.nextAt <= 0) return;
    const wait = timer.nextAt - Date.now() + 1500;
    // Past it: this answer came after the due time (a timer held at its end), and the tick asks.
    if (wait < 0 || wait > CLOCK_TICK_MS) return;
    const due = setTimeout(() => void askTimer(), wait);
    return () => clearTimeout(due);
  }, [timer, now, askTimer]);

  useDayChange(reload);

  const drink = async (amount: number) => {
    try {
      const answer = await call('record_drink', { amount, requestId: crypto.randomUUID() });
      if (!answer?.added) return;
      setData((current) => (current ? { ...current, localTotal: answer.total } : current));
      logDrinkResult(answer, amount, 'widget');
      void playConfirmSound();
    } catch (error) {
      console.error('The widget could not record the drink:', error);
    }
  };

  if (!data) return null;

  const total = data.localTotal + data.remoteTotal;
  const percent = progressPercent(total, data.goal);
  const nextLine = (() => {
    if (timer.phone) {
      const time = timer.phoneAt > 0 ? formatClockTime(timer.phoneAt, '', locale) : '';
      return time ? t('mobile.today.next.byPhone', { time }) : t('mobile.today.next.byPhoneNoTime');
    }
    const schedule = { ...data.schedule, todayTotal: total, isPaused: timer.timer === 'paused' || isPausedNow(data.pause, now.getTime()) };
    const next = describeNextReminder(estimateNextReminder(schedule, now, timer.timer === 'counting' ? timer.nextAt : undefined), now);
    switch (next.kind) {
      case 'paused':
        return t('mobile.today.next.paused');
      case 'goalReached':
        return t('widget.goalReached');
      case 'none':
        return t('mobile.today.next.none');
      case 'today':
        return t('mobile.today.next.today', { time: formatTimeOfDay(next.at, locale) });
      default:
        return next.weekday === null
          ? t('mobile.today.next.tomorrow', { time: formatTimeOfDay(next.at, locale) })
          : t('mobile.today.next.weekday', { weekday: formatWeekdayInSentence(next.at, locale), time: formatTimeOfDay(next.at, locale) });
    }
  })();

  const card: CSSProperties = {
    width: 340,
    height: 132,
    background: palette.background,
    borderRadius: OPAQUE_WINDOW ? 0 : 16,
    padding: '12px 18px',
    display: 'flex',
    flexDirection: 'row',
    gap: 16,
    alignItems: 'center',
    overflow: 'hidden',
    userSelect: 'none',
    boxSizing: 'border-box',
  };

  return (
    <main data-testid="route-widget" data-corners={OPAQUE_WINDOW ? 'square' : 'round'} data-drag-region style={card} onMouseDown={startDragging}>
      <div data-drag-region style={{ flex: 1, minWidth: 0 }}>
        <div data-drag-region style={{ fontSize: 12, lineHeight: '16px', color: palette.muted, marginBottom: 2 }}>
          {t('widget.title')}
        </div>
        <div data-drag-region data-testid="widget-total" style={{ fontSize: 30, lineHeight: '32px', fontWeight: 500, color: palette.primary }}>
          {formatNumber(total, locale)} <span style={{ fontSize: 14, fontWeight: 400 }}>ml</span>
        </div>
        {/* One line, cut with an ellipsis where the card is too narrow for it: its whole text is
            its tooltip. */}
        <div
          data-no-drag
          data-testid="widget-next"
          title={nextLine}
          style={{
            fontSize: 12,
            lineHeight: '16px',
            color: palette.muted,
            marginTop: 4,
            whiteSpace: 'nowrap',
            overflow: 'hidden',
            textOverflow: 'ellipsis',
          }}
        >
          {nextLine}
        </div>
        <div data-no-drag style={{ display: 'flex', gap: 6, marginTop: 10 }}>
          {quickAmounts.map((amount, index) => {
            const [background, color] = palette.buttons[index % 3] ?? palette.buttons[0];
            return (
              <button
                key={`${amount}-${index}`}
                type="button"
                data-testid={`widget-drink-${amount}`}
                aria-label={t('mobile.today.record.aria', { amount })}
                onClick={() => void drink(amount)}
                style={{
                  background,
                  color,
                  border: 'none',
                  borderRadius: 9999,
                  padding: '3px 10px',
                  fontSize: 12,
                  fontWeight: 500,
                  cursor: 'pointer',
                }}
              >
                +{amount}
              </button>
            );
          })}
        </div>
      </div>
      <button
        type="button"
        data-no-drag
        data-testid="widget-ring"
        title={t('widget.openApp')}
        aria-label={`${t('widget.openApp')} ${formatPercent(percent, locale)}`}
        onClick={() => void call('open_desktop_widget_main', {}).catch((error: unknown) => console.error('Showing the main window failed:', error))}
        className="transition-transform duration-150 ease-in-out hover:scale-[1.04]"
        style={{ border: 'none', background: 'none', padding: 0, cursor: 'pointer', flex: 'none' }}
      >
        <svg width={RING_SIZE} height={RING_SIZE} viewBox={`0 0 ${RING_SIZE} ${RING_SIZE}`}>
          <circle cx={37} cy={37} r={RING_RADIUS} fill="none" stroke={palette.track} strokeWidth={RING_STROKE} />
          <circle
            data-testid="widget-ring-progress"
            cx={37}
            cy={37}
            r={RING_RADIUS}
            fill="none"
            stroke={palette.progress}
            strokeWidth={RING_STROKE}
            strokeLinecap="round"
            strokeDasharray={ringDash(percent)}
            transform="rotate(-90 37 37)"
          />
          <text x={37} y={44} textAnchor="middle" fontSize={17} fontWeight={500} fill={palette.primary}>
            {formatPercent(percent, locale)}
          </text>
        </svg>
      </button>
    </main>
  );
}
