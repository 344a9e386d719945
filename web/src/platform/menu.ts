// Client of the host's menu group: a whole native menu tree in one call.
//
//   plugin:menu|new {items: MenuEntry[]} -> {rid: number}
//     MenuEntry is one of
//       {kind: "item", id: string, text: string, enabled: boolean}
//       {kind: "submenu", text: string, items: MenuEntry[]}
//       {kind: "separator"}
//       {kind: "quit", text: string}   the shell's own quit item (ends the event loop, status 0)
//   When the user activates an item, the host emits "menu://action" {rid, id} to the window that
//   made the menu. A click the host sent for a menu replaced meanwhile runs the item of the same id
//   in the menu kept last, so a click made while the menu is rebuilt is not lost.
import { invoke, listen, type UnlistenFn } from './ipc';

export type MenuEntry =
  | { kind: 'item'; id: string; text: string; enabled: boolean; action: () => void }
  | { kind: 'submenu'; text: string; items: MenuEntry[] }
  | { kind: 'separator' }
  | { kind: 'quit'; text: string };

export interface NativeMenu {
  readonly rid: number;
}

const actions = new Map<number, Map<string, () => void>>();
let kept: Map<string, () => void> | undefined;
let subscription: Promise<UnlistenFn> | null = null;

function wire(items: MenuEntry[], into: Map<string, () => void>): unknown[] {
  return items.map((entry) => {
    switch (entry.kind) {
      case 'item':
        into.set(entry.id, entry.action);
        return { kind: 'item', id: entry.id, text: entry.text, enabled: entry.enabled };
      case 'submenu':
        return { kind: 'submenu', text: entry.text, items: wire(entry.items, into) };
      default:
        return entry;
    }
  });
}

function ensureSubscribed(): Promise<UnlistenFn> {
  if (!subscription) {
    subscription = listen<{ rid: number; id: string }>('menu://action', ({ payload }) => {
      (actions.get(payload?.rid) ?? kept)?.get(payload?.id)?.();
    }).catch((error: unknown) => {
      subscription = null;
      throw error;
    });
  }
  return subscription;
}

export async function createMenu(items: MenuEntry[]): Promise<NativeMenu> {
  await ensureSubscribed();
  const table = new Map<string, () => void>();
  const payload = wire(items, table);
  const { rid } = await invoke<{ rid: number }>('plugin:menu|new', { items: payload });
  actions.set(rid, table);
  return { rid };
}

// Forgets the actions of every menu but `keep` (the host has released the menus it replaced).
export function forgetMenusExcept(keep: NativeMenu): void {
  for (const rid of [...actions.keys()]) if (rid !== keep.rid) actions.delete(rid);
  kept = actions.get(keep.rid);
}
