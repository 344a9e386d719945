// The tray menu of the main window and the answer to the core's "timer-complete".
import { toast } from 'sonner';
import { logDrinkResult, logEvent } from '../../analytics';
import { formatTimeOfDay } from '../../i18n/dateFormats';
import { formatNumber } from '../../i18n/figures';
import type { TranslateFn } from '../../i18n/engine';
import { getVersion } from '../../platform/app';
import { call } from '../../platform/commands';
import { createMenu, forgetMenusExcept, type MenuEntry } from '../../platform/menu';
import { getTrayById } from '../../platform/tray';
import { getWindow } from '../../platform/window';
import { playConfirmSound, sendReminderNotification } from '../../reminders/notifications';
import { DEFAULT_ALERT, distinctAmounts, normalizeQuickAmounts, readConfigSection, readGeneralSettings } from '../../settings/config';
import { PRESENCE_FRESH_MS, deviceLabel, type SyncState } from '../../sync/syncFacade';

export const TRAY_ID = 'main-tray';

export interface TraySyncRows {
  status: string;
  reminder: string;
}

export function traySyncRows(state: SyncState | null | undefined, t: TranslateFn, locale: string, now: number): TraySyncRows | null {
  if (!state?.room || state.status === 'disabled') return null;
  const members = Array.isArray(state.room.members) ? state.room.members.length : 0;
  const other = (state.devices ?? []).find((d) => !d.isSelf);
  const device = other ? (deviceLabel(other.platform) ?? t(other.role === 'mobile' ? 'sync.deviceMobile' : 'sync.deviceDesktop')) : t('sync.deviceMobile');

  let status: string;
  if (state.pendingMerge || state.status === 'connecting') status = t('tray.sync.connecting');
  else if (members < 2) status = t('tray.sync.waiting');
  else if (state.status === 'offline') status = t('tray.sync.offline');
  else if (state.status === 'error') status = t('tray.sync.error');
  else status = t('tray.sync.connected', { device });

  if (members < 2 || state.status === 'connecting' || state.status === 'error') return { status, reminder: '' };

  const next = state.nextReminderAt && state.nextReminderAt > now ? state.nextReminderAt : 0;
  const time = next ? formatTimeOfDay(next, locale) : '';
  let reminder: string;
  if (state.isPrimary) {
    reminder = time ? t('tray.sync.remindSelfNext', { time }) : t('tray.sync.remindSelf');
  } else if (!other?.lastSeen || now - other.lastSeen > PRESENCE_FRESH_MS) {
    reminder = t('tray.sync.fallback', { device });
  } else {
    reminder = time ? t('tray.sync.remindDeviceNext', { device, time }) : t('tray.sync.remindDevice', { device });
  }
  return { status, reminder };
}

export async function openMainWindow(): Promise<void> {
  logEvent('tray_action', { action: 'open_settings' });
  const main = await getWindow('main');
  if (!main) return;
  if (await main.isMinimized()) await main.unminimize();
  await main.show();
  await main.setFocus();
}

export async function recordTrayDrink(amount: number, t: TranslateFn): Promise<void> {
  try {
    const result = await call('record_drink', { amount, requestId: crypto.randomUUID() });
    logDrinkResult(result, amount, 'tray');
    void playConfirmSound();
  } catch (error) {
    console.error('Recording a drink from the tray failed:', error);
    toast.error(t('common.manualDrink.uncertain'));
  }
}

export interface TrayMenuInput {
  t: TranslateFn;
  locale: string;
  platform: string;
  syncRows: TraySyncRows | null;
  quickAmounts: number[];
}

export function buildTrayMenuEntries({ t, locale, platform, syncRows, quickAmounts }: TrayMenuInput): MenuEntry[] {
  const entries: MenuEntry[] = [];
  const noop = () => undefined;
  if (syncRows) {
    entries.push({ kind: 'item', id: 'sync-status', text: syncRows.status, enabled: false, action: noop });
    if (syncRows.reminder) entries.push({ kind: 'item', id: 'sync-reminder', text: syncRows.reminder, enabled: false, action: noop });
    entries.push({ kind: 'separator' });
  }
  entries.push({ kind: 'item', id: 'preferences', text: t('tray.preferences'), enabled: true, action: () => void openMainWindow() });
  entries.push({ kind: 'separator' });
  entries.push({
    kind: 'item',
    id: 'rest-now',
    text: t('tray.restNow'),
    enabled: true,
    action: () => {
      logEvent('tray_action', { action: 'rest_now' });
      void remindNow();
    },
  });
  entries.push({
    kind: 'submenu',
    text: t('tray.recordDrink'),
    items: distinctAmounts(quickAmounts).map((amount) => ({
      kind: 'item' as const,
      id: `drink-${amount}`,
      text: `+${formatNumber(amount, locale)} ml`,
      enabled: true,
      action: () => void recordTrayDrink(amount, t),
    })),
  });
  entries.push({
    kind: 'submenu',
    text: t('tray.timerControl'),
    items: [
      {
        kind: 'item',
        id: 'pause',
        text: t('tray.pause'),
        enabled: true,
        action: () => {
          logEvent('tray_action', { action: 'pause' });
          void call('pause_timer', {});
        },
      },
      {
        kind: 'item',
        id: 'restart',
        text: t('tray.restart'),
        enabled: true,
        action: () => {
          logEvent('tray_action', { action: 'resume' });
          void call('start_timer', {});
        },
      },
    ],
  });
  entries.push({ kind: 'separator' });
  if (platform === 'linux') {
    entries.push({
      kind: 'item',
      id: 'quit',
      text: t('tray.quit'),
      enabled: true,
      action: () => {
        console.log('Quitting the application');
        void call('quit', {});
      },
    });
  } else {
    entries.push({ kind: 'quit', text: t('tray.quit') });
  }
  return entries;
}

type RefreshInput = Omit<TrayMenuInput, 'quickAmounts'>;

// Builds run one at a time, and a request made while one runs replaces any request still waiting:
// each build sets its menu and then forgets the actions of every other menu, so two overlapping
// builds would drop each other's actions (the menu shown would do nothing). The last request
// always builds last, so the menu shown is in the current language and its actions are alive.
let runningRefresh: Promise<void> | null = null;
let waitingRefresh: RefreshInput | null = null;

export function refreshTrayMenu(input: RefreshInput): Promise<void> {
  waitingRefresh = input;
  if (!runningRefresh) {
    runningRefresh = (async () => {
      try {
        while (waitingRefresh) {
          const next = waitingRefresh;
          waitingRefresh = null;
          await buildAndAttachTrayMenu(next);
        }
      } finally {
        runningRefresh = null;
      }
    })();
  }
  return runningRefresh;
}

async function buildAndAttachTrayMenu(input: RefreshInput): Promise<void> {
  try {
    try {
      await getVersion();
    } catch (error) {
      console.log('Not inside the desktop program; the tray is left alone');
      throw error;
    }
    const tray = await getTrayById(TRAY_ID);
    console.log('trayInstance', tray);
    if (!tray) return;
    const alert = await readConfigSection('alert', { ...DEFAULT_ALERT });
    const menu = await createMenu(buildTrayMenuEntries({ ...input, quickAmounts: normalizeQuickAmounts(alert.quickAmounts) }));
    await tray.setMenu(menu.rid);
    forgetMenusExcept(menu);
  } catch (error) {
    console.error('Setting up the tray failed:', error);
  }
}

export type TimerCompleteAnswer = 'call_reminder' | 'notification';

// "whitelist" always notifies; otherwise full screen unless `isFullScreen` is stored as false.
// When the settings cannot be read the answer is full screen, so the stopped timer restarts.
export async function decideTimerComplete(payload: unknown): Promise<TimerCompleteAnswer> {
  const reason = payload && typeof payload === 'object' ? (payload as { reason?: unknown }).reason : undefined;
  if (reason === 'whitelist') return 'notification';
  try {
    const general = await readGeneralSettings();
    return general.isFullScreen ? 'call_reminder' : 'notification';
  } catch (error) {
    console.error('Reading the general settings failed:', error);
    return 'call_reminder';
  }
}

export async function answerTimerComplete(payload: unknown): Promise<void> {
  console.log('Timer completed', payload);
  await remindWith(await decideTimerComplete(payload));
}

// "Take a drink break" reminds the way the timer would: full screen, or a notification when the user
// switched full-screen reminders off.
async function remindNow(): Promise<void> {
  await remindWith(await decideTimerComplete({ reason: 'tray' }));
}

async function remindWith(answer: TimerCompleteAnswer): Promise<void> {
  if (answer === 'call_reminder') {
    void call('call_reminder', {});
  } else {
    void sendReminderNotification();
    void call('reset_timer', {});
  }
}
