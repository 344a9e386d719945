// Saving one switch of the General page into the stored `general` section, shown at once and
// put back when the write fails.
import { logEvent } from '../../analytics';
import { updateConfigSection } from '../../settings/config';

export const GENERAL_SWITCH_KEYS = {
  isAutoStart: 'autostart',
  isDesktopWidget: 'desktop_widget',
  isDesktopWidgetAlwaysOnTop: 'desktop_widget_always_on_top',
  isTrayProgress: 'tray_progress',
} as const;

export type GeneralSwitchKey = keyof typeof GENERAL_SWITCH_KEYS;

// Records the change, shows it at once, and writes it into the stored `general` section (re-read
// and written in turn with this window's other changes). When the write fails the shown value goes
// back and the error reaches the caller.
export async function saveGeneralSetting(key: GeneralSwitchKey, from: boolean, to: boolean, show: (value: boolean) => void): Promise<void> {
  logEvent('setting_changed', { key: GENERAL_SWITCH_KEYS[key], from, to, reschedule: false });
  show(to);
  try {
    await updateConfigSection('general', (stored) => ({ ...stored, [key]: to }));
  } catch (error) {
    show(from);
    throw error;
  }
}
