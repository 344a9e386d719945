// The pages' toast messages: the host that shows them, in the pages' colours, and `toast` to raise
// one.
import { useEffect, useRef, type CSSProperties } from 'react';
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

// How far up from the window's bottom edge the toasts reach: the front toast, the host's offset
// and the edges of up to two toasts stacked behind it (0 with none shown).
const STACK_PEEK = 14;
function toastRoom(section: HTMLElement): number {
  const toasts = [...section.querySelectorAll<HTMLElement>('[data-sonner-toast]')].filter((toast) => toast.dataset.removed !== 'true');
  const list = section.querySelector<HTMLElement>('[data-sonner-toaster]');
  if (toasts.length === 0 || !list) return 0;
  const front = Math.max(...toasts.map((toast) => toast.offsetHeight));
  const offset = Number.parseFloat(getComputedStyle(list).bottom) || 0;
  return Math.ceil(front + offset + STACK_PEEK * Math.min(toasts.length - 1, 2));
}

// A toast is no stop of the Tab order: it tells something and its buttons (an action) keep their
// own stops. The toast library makes every toast focusable, so each is taken out as it comes. The
// room the toasts take is told to `onRoom` as it changes, for a page that keeps it free.
//
// Tab passes through a toast's button and goes on. The library sends the focus back to where it
// came from whenever it leaves the toasts, so Tab bounced between the button and the control
// before it until the toast closed; its focus handlers are kept out, and the host does the one
// thing they are for: when a toast closes under the focus, the focus goes back where it came from.
function useToastHost(onRoom?: (px: number) => void) {
  const host = useRef<HTMLElement | null>(null);
  const report = useRef(onRoom);
  report.current = onRoom;
  useEffect(() => {
    const section = host.current;
    if (!section) return;
    let room = 0;
    let cameFrom: HTMLElement | null = null;
    const focusIn = (event: FocusEvent) => {
      event.stopPropagation();
      if (!section.contains(event.relatedTarget as Node | null)) cameFrom = event.relatedTarget instanceof HTMLElement ? event.relatedTarget : null;
    };
    const focusOut = (event: FocusEvent) => {
      event.stopPropagation();
      if (event.relatedTarget instanceof Node && !section.contains(event.relatedTarget)) cameFrom = null;
    };
    section.addEventListener('focusin', focusIn);
    section.addEventListener('focusout', focusOut);
    const follow = () => {
      for (const toast of section.querySelectorAll<HTMLElement>('[data-sonner-toast]')) if (toast.tabIndex >= 0) toast.tabIndex = -1;
      if (cameFrom && !section.contains(document.activeElement) && (document.activeElement === document.body || !document.activeElement)) {
        if (cameFrom.isConnected) cameFrom.focus({ preventScroll: true });
        cameFrom = null;
      }
      const now = toastRoom(section);
      if (now !== room) {
        room = now;
        report.current?.(now);
      }
    };
    follow();
    const observer = new MutationObserver(follow);
    observer.observe(section, { childList: true, subtree: true, attributes: true, attributeFilter: ['data-removed', 'data-mounted'], characterData: true });
    return () => {
      observer.disconnect();
      section.removeEventListener('focusin', focusIn);
      section.removeEventListener('focusout', focusOut);
    };
  }, []);
  return host;
}

// The toast host; without a theme it follows the system's light or dark preference.
export function Toaster({ onRoom, ...props }: ToasterProps & { onRoom?: (px: number) => void }) {
  const host = useToastHost(onRoom);
  return (
    <Sonner
      ref={host}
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
