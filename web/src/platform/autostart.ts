// Client of the host's autostart group (the start-at-login entry). Switching on goes through the
// application command `enable_silent_autostart`, which adds the login argument.
//   plugin:autostart|is_enabled {} -> boolean
//   plugin:autostart|disable    {} -> null
import { invoke } from './ipc';

export function isEnabled(): Promise<boolean> {
  return invoke<boolean>('plugin:autostart|is_enabled', {});
}

export async function disable(): Promise<void> {
  await invoke('plugin:autostart|disable', {});
}
