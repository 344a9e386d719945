// Where a window's toasts are shown, in its theme and language.
import { useEffect, useRef } from 'react';
import type { ToasterProps } from 'sonner';
import { toast, Toaster } from '../../components/ui/sonner';
import { useOptionalI18n } from '../../i18n/I18nProvider';
import { useOptionalTheme } from './ThemeProvider';

// The toast host in the window's chosen theme ("system" outside a ThemeProvider); `onRoom` hears
// how far up from the bottom edge its toasts reach. A toast is written in the language in force
// when it shows; when the language changes, the toasts on screen close rather than stay in the
// old one.
export function ThemedToaster({ onRoom }: { onRoom?: (px: number) => void }) {
  const theme = useOptionalTheme()?.theme ?? 'system';
  const locale = useOptionalI18n()?.locale;
  const shownIn = useRef(locale);
  useEffect(() => {
    if (shownIn.current === locale) return;
    shownIn.current = locale;
    toast.dismiss();
  }, [locale]);
  return <Toaster theme={theme as ToasterProps['theme']} onRoom={onRoom} />;
}
