// Tab goes round the window: from its last control to its first, and Shift+Tab from its first to
// its last. Past either end the web view would hand the keyboard to the window itself, a stop on
// nothing where no control shows the focus, before coming back. A layer that keeps the keyboard to
// itself (a dialog, the tour's bubble) turns its own Tab presses away first; those are left alone.
import { useEffect } from 'react';

const CONTROLS = 'a[href], button, input, select, textarea, summary, [tabindex]';

// The controls Tab stops at, in the order it does: enabled, drawn, and in the Tab order.
export function tabStops(root: ParentNode = document): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(CONTROLS)].filter(
    (el) =>
      el.tabIndex >= 0 &&
      !(el as HTMLButtonElement).disabled &&
      !el.closest('[inert], [aria-hidden="true"]') &&
      el.getClientRects().length > 0 &&
      getComputedStyle(el).visibility !== 'hidden' &&
      // a summary inside a closed <details> is drawn; anything else inside it is not
      !(el.tagName !== 'SUMMARY' && el.closest('details:not([open])')),
  );
}

export function TabGoesRound() {
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Tab' || event.defaultPrevented || event.altKey || event.ctrlKey || event.metaKey) return;
      const stops = tabStops();
      if (stops.length === 0) return;
      const active = document.activeElement;
      const [first, last] = [stops[0]!, stops.at(-1)!];
      const to = event.shiftKey ? (active === first ? last : null) : active === last ? first : null;
      if (!to) return;
      event.preventDefault();
      to.focus();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
  return null;
}
