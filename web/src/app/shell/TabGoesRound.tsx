// Tab goes round the window: from its last control to its first, and Shift+Tab from its first to
// its last. Past either end the web view would hand the keyboard to the window itself, a stop on
// nothing where no control shows the focus, before coming back. A layer that keeps the keyboard to
// itself (a dialog, the tour's bubble) turns its own Tab presses away first; those are left alone.
import { useEffect } from 'react';

const CONTROLS = 'a[href], button, input, select, textarea, summary, [tabindex]';

// A control Tab can land on: enabled, drawn, and in the Tab order.
function reachable(el: HTMLElement): boolean {
  return (
    el.tabIndex >= 0 &&
    !(el as HTMLButtonElement).disabled &&
    !el.closest('[inert], [aria-hidden="true"]') &&
    el.getClientRects().length > 0 &&
    getComputedStyle(el).visibility !== 'hidden' &&
    // a summary inside a closed <details> is drawn; anything else inside it is not
    !(el.tagName !== 'SUMMARY' && el.closest('details:not([open])'))
  );
}

// The named radio buttons of one group (same name, same form or none) share one stop.
function radioGroupOf(el: HTMLElement): string | null {
  if (!(el instanceof HTMLInputElement) || el.type !== 'radio' || el.name === '') return null;
  return el.name;
}

function sameRadioGroup(a: HTMLElement, b: HTMLElement): boolean {
  const name = radioGroupOf(a);
  return name !== null && name === radioGroupOf(b) && (a as HTMLInputElement).form === (b as HTMLInputElement).form;
}

// The stops Tab makes, in its order: controls with a positive tabindex first, by that number (equal
// numbers in page order), then the rest in page order. Each stop lists its controls: one, or the
// radio buttons of a group.
function tabStopGroups(root: ParentNode): HTMLElement[][] {
  const controls = [...root.querySelectorAll<HTMLElement>(CONTROLS)].filter(reachable);
  const ordered = controls
    .map((el, at) => ({ el, at }))
    .sort((a, b) => {
      const [x, y] = [a.el.tabIndex, b.el.tabIndex];
      if (x !== y && (x === 0 || y === 0)) return x === 0 ? 1 : -1;
      return x - y || a.at - b.at;
    })
    .map(({ el }) => el);
  const groups: HTMLElement[][] = [];
  for (const el of ordered) {
    const group = radioGroupOf(el) === null ? undefined : groups.find((g) => sameRadioGroup(g[0]!, el));
    if (group) group.push(el);
    else groups.push([el]);
  }
  return groups;
}

// The control of a stop that Tab lands on: a radio group's checked button, else its first going
// forward and its last going back.
function landing(group: HTMLElement[], forward: boolean): HTMLElement {
  const checked = group.find((el) => (el as HTMLInputElement).checked === true && radioGroupOf(el) !== null);
  return checked ?? (forward ? group[0]! : group.at(-1)!);
}

// The controls Tab stops at, in the order it does: enabled, drawn, and in the Tab order (one per
// radio group, the one Tab lands on going forward).
export function tabStops(root: ParentNode = document): HTMLElement[] {
  return tabStopGroups(root).map((group) => landing(group, true));
}

export function TabGoesRound() {
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Tab' || event.defaultPrevented || event.altKey || event.ctrlKey || event.metaKey) return;
      const groups = tabStopGroups(document);
      if (groups.length === 0) return;
      const active = document.activeElement;
      const [first, last] = [groups[0]!, groups.at(-1)!];
      const on = (group: HTMLElement[]) => group.some((el) => el === active);
      const to = event.shiftKey ? (on(first) ? landing(last, false) : null) : on(last) ? landing(first, true) : null;
      if (!to) return;
      event.preventDefault();
      to.focus();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
  return null;
}
