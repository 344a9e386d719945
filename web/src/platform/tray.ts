// Client of the host's tray group.
//   plugin:tray|get_by_id {id: string}               -> string | null   the id when the icon exists
//   plugin:tray|set_menu  {id: string, menu: number | null} -> null
//       attaches a menu made by plugin:menu|new (its rid) and releases the menu it replaces.
import { invoke } from './ipc';

export interface TrayIconHandle {
  readonly id: string;
  setMenu(menuRid: number | null): Promise<void>;
}

export async function getTrayById(id: string): Promise<TrayIconHandle | null> {
  const found = await invoke<string | null>('plugin:tray|get_by_id', { id });
  if (found === null || found === undefined) return null;
  return {
    id,
    setMenu: async (menu) => void (await invoke('plugin:tray|set_menu', { id, menu })),
  };
}
