// The pages' toast messages: the host that shows them, in the pages' colours, and `toast` to raise
// one.
import type { CSSProperties } from 'react';
import { Toaster as Sonner, type ToasterProps } from 'sonner';

export { toast } from 'sonner';

// A toast keeps its words whole: the toast library lets a word break at any letter, so a long
// German compound beside a button was cut in two ("Systembenachrichtigu-ngen"). The title's longest
// word sets the text's least width (never more than the toast's), and a button that leaves no room
// for it goes below the text. A description may be a file path longer than any line, which still
// breaks where it must.
const TOAST_CLASSES: NonNullable<ToasterProps['toastOptions']>['classNames'] = {
  toast: '!flex-wrap ![overflow-wrap:break-word]',
  content: '!min-w-[auto] max-w-full',
  description: '[overflow-wrap:anywhere]',
  actionButton: '!ml-auto',
};

// The toast host; without a theme it follows the system's light or dark preference.
export function Toaster(props: ToasterProps) {
  return (
    <Sonner
      theme="system"
      className="toaster group"
      style={
        {
          '--normal-bg': 'hsl(var(--popover))',
          '--normal-text': 'hsl(var(--popover-foreground))',
          '--normal-border': 'hsl(var(--border))',
        } as CSSProperties
      }
      toastOptions={{ classNames: TOAST_CLASSES }}
      {...props}
    />
  );
}
