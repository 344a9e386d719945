// Client of the host's app group.
//   plugin:app|version {} -> string   the application's version, e.g. "0.1.0"
import { invoke } from './ipc';

export function getVersion(): Promise<string> {
  return invoke<string>('plugin:app|version', {});
}
