// Client of the host's opener group.
//   plugin:opener|open_url {url: string} -> null
//       hands the URL to the system's handler; only mailto:, tel:, http:// and https:// are in
//       scope ("Not allowed to open url <url>" otherwise); rejects when no handler exists.
import { invoke } from './ipc';

export async function openUrl(url: string): Promise<void> {
  await invoke('plugin:opener|open_url', { url });
}
