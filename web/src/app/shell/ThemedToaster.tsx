// Where a window's toasts are shown, in its theme.
import type { ToasterProps } from 'sonner';
import { Toaster } from '../../components/ui/sonner';
import { useOptionalTheme } from './ThemeProvider';

// The toast host in the window's chosen theme ("system" outside a ThemeProvider); `onRoom` hears
// how far up from the bottom edge its toasts reach.
export function ThemedToaster({ onRoom }: { onRoom?: (px: number) => void }) {
  const theme = useOptionalTheme()?.theme ?? 'system';
  return <Toaster theme={theme as ToasterProps['theme']} onRoom={onRoom} />;
}
