import type { CSSProperties } from 'react';
import { Toaster as Sonner, type ToasterProps } from 'sonner';
import { useOptionalTheme } from '../../app/shell/ThemeProvider';

export { toast } from 'sonner';

export function Toaster(props: ToasterProps) {
  const theme = useOptionalTheme()?.theme ?? 'system';
  return (
    <Sonner
      theme={theme as ToasterProps['theme']}
      className="toaster group"
      style={
        {
          '--normal-bg': 'hsl(var(--popover))',
          '--normal-text': 'hsl(var(--popover-foreground))',
          '--normal-border': 'hsl(var(--border))',
        } as CSSProperties
      }
      {...props}
    />
  );
}
