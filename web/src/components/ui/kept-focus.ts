// The keyboard's place after an action. An action often takes away the control that held the
// focus (a question answered, an editor closed, a list read again) or disables it while it runs
// (a file dialog, a save), and the focus then falls to the page, where no ring shows. `keep`
// names the control the focus belongs on next; once it is drawn and enabled it gets the focus, and
// gets it back whenever a redraw drops it again, until the user moves the focus elsewhere.
import { useCallback, useEffect, useRef } from 'react';

function focusLost(): boolean {
  const active = document.activeElement as HTMLElement | null;
  return !active || active === document.body || !active.isConnected || (active as HTMLButtonElement).disabled === true;
}

export function useKeptFocus<T extends HTMLElement>() {
  const root = useRef<T>(null);
  const wanted = useRef<string | null>(null);

  const place = useCallback(() => {
    const selector = wanted.current;
    const target = selector ? root.current?.querySelector<HTMLElement>(selector) : null;
    if (!target || target === document.activeElement || (target as HTMLButtonElement).disabled || !focusLost()) return;
    target.focus();
  }, []);

  // After every redraw.
  useEffect(place);

  // A focus moved by the user to another control ends the wish, and so does a press of the mouse
  // anywhere but on that control: a click on empty space takes the focus away without giving it to
  // anything, and the next redraw must not bring it back. The page's own fall to the body (a
  // disabled control let go) does not.
  useEffect(() => {
    const moved = (event: Event) => {
      const selector = wanted.current;
      if (selector && !(event.target instanceof Element && event.target.closest(selector))) wanted.current = null;
    };
    document.addEventListener('focusin', moved);
    document.addEventListener('pointerdown', moved, true);
    return () => {
      document.removeEventListener('focusin', moved);
      document.removeEventListener('pointerdown', moved, true);
    };
  }, []);

  const keep = useCallback(
    (selector: string) => {
      wanted.current = selector;
      place();
    },
    [place],
  );
  return { root, keep };
}
