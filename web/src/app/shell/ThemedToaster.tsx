// Where a window's toasts are shown, in its theme.
import type { ToasterProps } from 'sonner';
import { Toaster } from '../../components/ui/sonner';
import { useOptionalTheme } from './ThemeProvider';

// The toast host in the window's chosen theme ("system" outside a ThemeProvider).
export function ThemedToaster() {
  const theme = useOptionalTheme()?.theme ?? 'system';
  return <Toaster theme={theme as ToasterProps['theme']} />;
}
