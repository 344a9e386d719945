// Page side of a full-screen reminder: the session commands, the goal notification and the tips.
// Command answers and rejections come from the core's reminder session.
import { logEvent } from '../analytics';
import { call, type DrinkRecorded } from '../platform/commands';
import { invoke } from '../platform/ipc';

export const COUNTDOWN_EVENT = 'countdown';
export const REMINDER_HIDDEN_EVENT = 'reminder_already_hidden';
export const WINDOW_MOVED_EVENT = 'window://moved';
export const WATER_DROP_SOUND_URL = '/sounds/water-drop.mp3';
export const TIP_COUNT = 16;

export type ReminderOutcome = 'confirmed' | 'skipped' | 'timedOut';

export type ReminderDrinkResult = DrinkRecorded;

export function tipKey(index: number): string {
  return `desktop.reminder.tip${index + 1}`;
}

export function randomTipKey(random: () => number = Math.random): string {
  return tipKey(Math.min(TIP_COUNT - 1, Math.floor(random() * TIP_COUNT)));
}

export function progressPercent(total: number, goal: number): number {
  if (!(goal > 0)) return 0;
  return Math.min(100, (total / goal) * 100);
}

// The label of this window: the reminder windows are opened as "reminder/?label=reminder_<n>".
export function windowLabelFromLocation(search: string = window.location.search): string {
  return new URLSearchParams(search).get('label') ?? '';
}

export function getReminderSession(): Promise<string | null> {
  return call('get_reminder_session', {});
}

export function recordReminderDrink(amount: number, session: string): Promise<ReminderDrinkResult> {
  return call('record_reminder_drink', { amount, session });
}

export function holdReminderCountdown(): Promise<void> {
  return call('hold_reminder_countdown', {});
}

export function hideReminderWindow(label: string): Promise<void> {
  return call('hide_reminder_window', { label });
}

// Records the outcome, then asks the core to end the session (it hides every reminder window).
export async function closeReminder(outcome: 'confirmed' | 'skipped', session: string | null = null): Promise<void> {
  logEvent('reminder_outcome', { outcome, trigger: 'desktop' });
  if (outcome === 'skipped') logEvent('fullscreen_skip', { trigger: 'desktop' });
  try {
    await call('hide_reminder_windows', { outcome, expectedSession: session });
  } catch (error) {
    console.error('Closing the reminder window failed:', error);
  }
}

// The name of the display this window is on; empty when unknown.
export async function currentMonitorName(): Promise<string> {
  try {
    const monitor = await invoke<{ name?: unknown } | null>('plugin:window|current_monitor', {});
    return monitor && typeof monitor.name === 'string' ? monitor.name : '';
  } catch {
    return '';
  }
}

async function notificationsPermitted(): Promise<boolean> {
  if (await invoke<boolean>('plugin:notification|is_permission_granted', {})) return true;
  return (await invoke<string>('plugin:notification|request_permission', {})) === 'granted';
}

// The sound and a system notification when the goal is reached; nothing without permission.
export async function showGoalNotification(title: string, body: string): Promise<void> {
  try {
    if (!(await notificationsPermitted())) return;
  } catch {
    return;
  }
  try {
    const audio = new Audio(WATER_DROP_SOUND_URL);
    audio.volume = 0.5;
    await audio.play();
  } catch (error) {
    console.error('Playing the sound failed:', error);
  }
  try {
    await invoke('plugin:notification|notify', { title, body });
  } catch (error) {
    console.error('Sending the desktop notification failed:', error);
  }
}
