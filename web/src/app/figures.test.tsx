// One figure, one form, on every screen and in each of the nine languages: the widget's progress
// percentage and day's total, a time of day on the widget's phone line, the reminder window's
// countdown and labels, the statistics page's time on screen, the feedback page's count of
// letters. Each table holds what a reader of
// the language expects to see.
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { todayKey } from '../drinks/model';
import { translate } from '../i18n/engine';
import { I18nProvider } from '../i18n/I18nProvider';
import { LANGUAGE_STORAGE_KEY, SUPPORTED_LOCALES } from '../i18n/locales';
import type { FakeBridge } from '../platform/testing/fakeBridge';
import { installPageBridge, removePageBridge } from '../platform/testing/pageBridge';
import FeedbackPage from './pages/FeedbackPage';
import { StatisticsPage } from './pages/StatisticsPage';
import { RouterProvider } from './shell/router';
import { ReminderPage } from './routes/reminder/ReminderPage';
import { WidgetPage } from './routes/widget/WidgetPage';

const analytics = vi.hoisted(() => ({
  logEvent: vi.fn(),
  logDrinkResult: vi.fn(),
  amountBucket: (n: number) => `b${n}`,
  progressBucket: () => 'p0',
}));
vi.mock('../analytics', () => analytics);

const CONFIG = 'config_store.json';
const HISTORY = 'drink_history_store.json';
let bridge: FakeBridge;

beforeEach(() => {
  bridge = installPageBridge();
  vi.stubGlobal(
    'Audio',
    class {
      play() {
        return Promise.resolve();
      }
    },
  );
});
afterEach(() => {
  cleanup();
  window.localStorage.clear();
  vi.unstubAllGlobals();
  removePageBridge();
});

function speak(locale: string) {
  window.localStorage.setItem(LANGUAGE_STORAGE_KEY, locale);
  bridge.seed(CONFIG, 'language', locale);
}

function mountWidget() {
  render(
    <I18nProvider>
      <WidgetPage />
    </I18nProvider>,
  );
}

const NBSP = '\u00a0';
const NNBSP = '\u202f';

describe('the widget', { timeout: 30_000 }, () => {
  beforeEach(() => {
    bridge.seed(CONFIG, 'alert', { gold: '2000', gap: '30', timeStart: '00:00', timeEnd: '00:00', quickAmounts: [100, 200, 300, 400] });
    bridge.seed(CONFIG, 'general', {});
  });

  // 750 of 2,000 ml is 37.5 %: the share shown is rounded down, as the notification shows it.
  const PERCENT: Record<(typeof SUPPORTED_LOCALES)[number], string> = {
    'zh-CN': '37%',
    'zh-TW': '37%',
    'en-US': '37%',
    'es-ES': `37${NBSP}%`,
    'pt-BR': '37%',
    'ja-JP': '37%',
    'de-DE': `37${NBSP}%`,
    'fr-FR': `37${NBSP}%`,
    'ko-KR': '37%',
  };
  it.each(SUPPORTED_LOCALES)('shows 750 of 2,000 ml as the percentage %s writes', async (locale) => {
    speak(locale);
    bridge.handle('sync_desktop_state', () => ({ reason: 'active', remoteReminderAt: 0 }));
    bridge.seed(HISTORY, todayKey(), { total: 750, goal: 2000, entries: [] });
    mountWidget();
    const ring = await screen.findByTestId('widget-ring');
    await waitFor(() => expect(ring.querySelector('text')?.textContent).toBe(PERCENT[locale]));
  });

  const TOTAL: Record<(typeof SUPPORTED_LOCALES)[number], string> = {
    'zh-CN': '2,071 ml',
    'zh-TW': '2,071 ml',
    'en-US': '2,071 ml',
    'es-ES': '2071 ml',
    'pt-BR': '2.071 ml',
    'ja-JP': '2,071 ml',
    'de-DE': '2.071 ml',
    'fr-FR': `2${NNBSP}071 ml`,
    'ko-KR': '2,071 ml',
  };
  it.each(SUPPORTED_LOCALES)("groups the digits of the day's total as %s does", async (locale) => {
    speak(locale);
    bridge.handle('sync_desktop_state', () => ({ reason: 'active', remoteReminderAt: 0 }));
    bridge.seed(HISTORY, todayKey(), { total: 2071, goal: 2000, entries: [] });
    mountWidget();
    const total = await screen.findByTestId('widget-total');
    await waitFor(() => expect(total.textContent?.replace(/\s+ml$/, ' ml')).toBe(TOTAL[locale]));
  });

  // 08:05 on the phone line of the widget.
  const TIME: Record<(typeof SUPPORTED_LOCALES)[number], string> = {
    'zh-CN': '08:05',
    'zh-TW': '上午8:05',
    'en-US': '8:05 AM',
    'es-ES': '8:05',
    'pt-BR': '08:05',
    'ja-JP': '8:05',
    'de-DE': '08:05',
    'fr-FR': '08:05',
    'ko-KR': '오전 8:05',
  };
  it.each(SUPPORTED_LOCALES)('tells a time of day by the clock of %s', async (locale) => {
    speak(locale);
    const at = new Date(2026, 0, 1, 8, 5).getTime();
    bridge.handle('sync_desktop_state', () => ({ reason: 'suppressed', remoteReminderAt: at }));
    mountWidget();
    const next = await screen.findByTestId('widget-next');
    // The time closes the line or stands before the language's words after it.
    await waitFor(() => expect(next.textContent).toMatch(new RegExp(`(^|[^\\d:])${TIME[locale]}($|[^\\d])`)));
  });
});

describe('the reminder window', { timeout: 30_000 }, () => {
  beforeEach(() => {
    window.history.replaceState(null, '', '/reminder/?label=reminder_1');
    bridge.seed(CONFIG, 'alert', { gold: '1000', quickAmounts: [100, 200, 300, 500] });
    bridge.seed(HISTORY, todayKey(), { total: 750, goal: 1000, entries: [] });
    bridge.handle('get_reminder_session', () => 'pid-1');
    bridge.handle('get_streak', () => ({ current: 1 }));
    bridge.handle('plugin:window|current_monitor', () => ({ name: 'DP-1' }));
  });

  // 28 seconds left, in the same units the statistics page counts reminder time in.
  const COUNTDOWN: Record<(typeof SUPPORTED_LOCALES)[number], string> = {
    'zh-CN': '28 秒后自动关闭',
    'zh-TW': '28 秒後自動關閉',
    'en-US': 'Closing automatically in 28 s',
    'es-ES': 'Se cerrará automáticamente dentro de 28 s',
    'pt-BR': 'Fechando automaticamente em 28 s',
    'ja-JP': '28 秒後に自動で閉じます',
    'de-DE': 'Schließt automatisch in 28 s',
    'fr-FR': 'Fermeture automatique dans 28 s',
    'ko-KR': '28초 후 자동으로 닫힙니다',
  };
  // The day's amount, its label ending in the language's own colon.
  const DRANK: Record<(typeof SUPPORTED_LOCALES)[number], string> = {
    'zh-CN': '今日已喝：750 ml',
    'zh-TW': '今日已喝：750 ml',
    'en-US': 'So far today: 750 ml',
    'es-ES': 'Hoy llevas: 750 ml',
    'pt-BR': 'Você já bebeu hoje: 750 ml',
    'ja-JP': '今日の摂取量：750 ml',
    'de-DE': 'Heute getrunken: 750 ml',
    'fr-FR': `Déjà bu aujourd’hui${NBSP}: 750 ml`,
    'ko-KR': '오늘 마신 양: 750 ml',
  };
  it.each(SUPPORTED_LOCALES)('counts down and labels the amount as %s writes them', async (locale) => {
    speak(locale);
    render(
      <I18nProvider>
        <ReminderPage />
      </I18nProvider>,
    );
    await waitFor(() => expect(screen.getByTestId('reminder-drank')).toHaveTextContent('750 ml'));
    act(() => bridge.emit('countdown', 28));
    await waitFor(() => expect(screen.getByTestId('reminder-countdown').textContent).toBe(COUNTDOWN[locale]));
    expect(screen.getByTestId('reminder-drank').textContent).toBe(DRANK[locale]);
  });
});

describe('the statistics page', { timeout: 30_000 }, () => {
  // 686 seconds of reminders on screen, in the units the reminder window counts down in.
  const ON_SCREEN: Record<(typeof SUPPORTED_LOCALES)[number], string> = {
    'zh-CN': '11 分钟 26 秒',
    'zh-TW': '11 分鐘 26 秒',
    'en-US': '11 min 26 s',
    'es-ES': '11 min 26 s',
    'pt-BR': '11 min 26 s',
    'ja-JP': '11 分 26 秒',
    'de-DE': '11 Min. 26 s',
    'fr-FR': '11 min 26 s',
    'ko-KR': '11분 26초',
  };
  it.each(SUPPORTED_LOCALES)('tells the time reminders were on screen as %s writes it', async (locale) => {
    speak(locale);
    bridge.seed(CONFIG, 'alert', { gold: '2000' });
    bridge.handle('get_streak', () => ({ current: 0, best: 0, todayCompleted: false, milestone: 0, cardsLeft: 0, makeups: [], candidates: [] }));
    bridge.seed('reminder_history_store.json', todayKey(), { completed: 2, confirmed: 1, skipped: 1, timedOut: 0, displaySeconds: 686 });
    render(
      <I18nProvider>
        <StatisticsPage />
      </I18nProvider>,
    );
    await waitFor(() => expect(document.querySelector('[data-reminder="duration"] dd')?.textContent).toBe(ON_SCREEN[locale]));
  });
});

describe('the feedback page', () => {
  // The count of letters written against the most a message may hold.
  const COUNTER: Record<(typeof SUPPORTED_LOCALES)[number], string> = {
    'zh-CN': '12 / 2,000',
    'zh-TW': '12 / 2,000',
    'en-US': '12 / 2,000',
    'es-ES': '12 / 2000',
    'pt-BR': '12 / 2.000',
    'ja-JP': '12 / 2,000',
    'de-DE': '12 / 2.000',
    'fr-FR': '12 / 2\u202f000',
    'ko-KR': '12 / 2,000',
  };
  it.each(SUPPORTED_LOCALES)("counts a message's letters as %s writes numbers", async (locale) => {
    speak(locale);
    bridge.handle('plugin:app|version', () => '0.6.5');
    render(
      <RouterProvider>
        <I18nProvider>
          <FeedbackPage />
        </I18nProvider>
      </RouterProvider>,
    );
    const message = await screen.findByRole('textbox', { name: translate(locale, 'feedback.content.label') });
    fireEvent.change(message, { target: { value: 'Tray is mute' } });
    // The count stands right below the message box.
    await waitFor(() => expect(message.nextElementSibling?.textContent).toBe(COUNTER[locale]));
  });
});
