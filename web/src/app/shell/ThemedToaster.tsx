// Where a window's toasts are shown, in its theme and language.
import { useEffect, useRef } from 'react';
import type { ToasterProps } from 'sonner';
import { toast, Toaster } from '../../components/ui/sonner';
import { useOptionalI18n } from '../../i18n/I18nProvider';
import { useOptionalTheme } from './ThemeProvider';

// The keys that take the keyboard to the toasts, as the toast area's name tells them.
const HOTKEY = ['altKey', 'KeyT'];
const HOTKEY_TEXT = 'Alt+T';

// The toast host in the window's chosen theme ("system" outside a ThemeProvider); `onRoom` hears
// how far up from the bottom edge its toasts reach. A toast is written in the language in force
// when it shows; when the language changes, the toasts on screen close rather than stay in the
// old one. The area is named in that language, with the keys that reach it.
export function ThemedToaster({ onRoom }: { onRoom?: (px: number) => void }) {
  const theme = useOptionalTheme()?.theme ?? 'system';
  const i18n = useOptionalI18n();
  const locale = i18n?.locale;
  const shownIn = useRef(locale);
  useEffect(() => {
    if (shownIn.current === locale) return;
    shownIn.current = locale;
    toast.dismiss();
  }, [locale]);
  const label = i18n?.t('common.toasts.label', { shortcut: HOTKEY_TEXT });
  return <Toaster theme={theme as ToasterProps['theme']} onRoom={onRoom} hotkey={HOTKEY} customAriaLabel={label} />;
}
