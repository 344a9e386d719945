// Page-side notification helpers shared by the main window, the reminder windows and the widget.
import { call, type DesktopNotificationState } from '../platform/commands';
import { listen } from '../platform/event';
import { loadStore, STORE_FILES } from '../platform/store';
import { DEFAULT_ALERT, distinctAmounts, normalizeQuickAmounts, readConfigSection } from '../settings/config';
import { detectPlatform } from '../platform/platform';

export const DRINK_RECORDED_EVENT = 'zavo:drink-recorded';
export const CONFIRM_SOUND_URL = '/sounds/confirm_bubble.mp3';

export async function sendReminderNotification(): Promise<void> {
  try {
    const alert = await readConfigSection('alert', { ...DEFAULT_ALERT });
    const amounts = distinctAmounts(normalizeQuickAmounts(alert.quickAmounts));
    await call('send_desktop_reminder_notification', { amounts });
  } catch (error) {
    console.error('Sending the desktop notification failed:', error);
  }
}

export type { DesktopNotificationState };

export function getNotificationState(): Promise<DesktopNotificationState> {
  return call('get_desktop_notification_state', {});
}

export async function openNotificationSettings(): Promise<void> {
  await call('open_desktop_notification_settings', {});
}

export async function sendTestNotification(): Promise<void> {
  await call('send_desktop_test_notification', {});
}

export async function playConfirmSound(): Promise<void> {
  try {
    const store = await loadStore(STORE_FILES.config, { autoSave: false });
    const general = await store.get<Record<string, unknown>>('general');
    if (general && typeof general === 'object' && general.isSound === false) return;
  } catch {
    // An unreadable setting counts as on.
  }
  try {
    const audio = new Audio(CONFIRM_SOUND_URL);
    audio.volume = 0.5;
    await audio.play();
  } catch (error) {
    console.warn('Playing the confirmation sound failed (the drink is recorded):', error);
  }
}

let drinkListening = false;

export async function listenDrinkRecorded(): Promise<void> {
  if (drinkListening) return;
  drinkListening = true;
  if (detectPlatform() === 'android') return;
  try {
    // The pages learn of the drink itself from the drink-history event; this one only sounds it.
    await listen<{ source?: unknown } | null>(DRINK_RECORDED_EVENT, ({ payload }) => {
      // A reminder window plays its own sound for its drink.
      if (payload?.source !== 'reminder') void playConfirmSound();
    });
  } catch (error) {
    drinkListening = false;
    console.warn('Listening for drinks recorded from notifications failed:', error);
  }
}
