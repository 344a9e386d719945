// Client of the host's window group, for windows named by label.
//   plugin:window|get_all_windows {}              -> string[]   labels of the open windows
//   plugin:window|is_minimized    {label: string} -> boolean
//   plugin:window|unminimize      {label: string} -> null
//   plugin:window|show            {label: string} -> null
//   plugin:window|set_focus       {label: string} -> null
import { invoke } from './ipc';

export interface WindowHandle {
  readonly label: string;
  isMinimized(): Promise<boolean>;
  unminimize(): Promise<void>;
  show(): Promise<void>;
  setFocus(): Promise<void>;
}

function handle(label: string): WindowHandle {
  return {
    label,
    isMinimized: () => invoke<boolean>('plugin:window|is_minimized', { label }),
    unminimize: async () => void (await invoke('plugin:window|unminimize', { label })),
    show: async () => void (await invoke('plugin:window|show', { label })),
    setFocus: async () => void (await invoke('plugin:window|set_focus', { label })),
  };
}

export async function getWindow(label: string): Promise<WindowHandle | null> {
  const labels = await invoke<string[]>('plugin:window|get_all_windows', {});
  return Array.isArray(labels) && labels.includes(label) ? handle(label) : null;
}
