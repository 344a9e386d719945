// Client of the host's process group.
//   plugin:process|restart {} -> null   starts the program anew and ends this process
import { invoke } from './ipc';

export async function relaunch(): Promise<void> {
  await invoke('plugin:process|restart', {});
}
