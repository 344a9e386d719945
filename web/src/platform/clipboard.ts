// Client of the host's clipboard-manager group.
//   plugin:clipboard-manager|write_text {text: string} -> null
import { invoke } from './ipc';

export async function writeText(text: string): Promise<void> {
  await invoke('plugin:clipboard-manager|write_text', { text });
}
