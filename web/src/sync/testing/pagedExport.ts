// A whole local history handed over by the fake bridge a page at a time, as the core does.
import type { FakeBridge } from '../../platform/testing/fakeBridge';

// Answers sync_export_changed_days with `days`, `size` of them a page (the cursor names the page's
// first index); the list returned notes, for every page asked for, whether the page had a turn (a
// task of its own) since the page before was handed over.
export function answerInPages(bridge: FakeBridge, days: ReadonlyArray<{ dateKey: string }>, size: number): boolean[] {
  let turned = true;
  const turns: boolean[] = [];
  bridge.handle('sync_export_changed_days', (args) => {
    turns.push(turned);
    turned = false;
    setTimeout(() => (turned = true), 0);
    const from = typeof args.after === 'string' ? days.findIndex((d) => d.dateKey > (args.after as string)) : 0;
    return { cursor: `c${from}`, full: true, removed: [], days: days.slice(from, from + size), more: from + size < days.length };
  });
  return turns;
}
