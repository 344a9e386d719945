// Client of the host's image, resources and path groups, and the tray's icon setter.
//   plugin:image|new        {rgba: number[], width: number, height: number} -> number   image rid
//   plugin:image|from_path  {path: string}                                  -> number   (resource folder only)
//   plugin:resources|close  {rid: number}                                   -> null
//   plugin:path|resolve_directory {directory: "Resource", path: string}     -> string
//   plugin:tray|set_icon_with_as_template {id, icon: number | null, asTemplate: boolean} -> null
//       icon null puts the program's own icon back; the template mark has no effect on Linux.
import { invoke } from './ipc';

export interface ImageHandle {
  readonly rid: number;
  close(): Promise<void>;
}

function handle(rid: number): ImageHandle {
  return { rid, close: async () => void (await invoke('plugin:resources|close', { rid })) };
}

export async function imageFromRgba(rgba: ArrayLike<number>, width: number, height: number): Promise<ImageHandle> {
  return handle(await invoke<number>('plugin:image|new', { rgba: Array.from(rgba), width, height }));
}

export async function imageFromPath(path: string): Promise<ImageHandle> {
  return handle(await invoke<number>('plugin:image|from_path', { path }));
}

export function resolveResource(path: string): Promise<string> {
  return invoke<string>('plugin:path|resolve_directory', { directory: 'Resource', path });
}

export async function setTrayIconWithAsTemplate(trayId: string, icon: ImageHandle | null, asTemplate: boolean): Promise<void> {
  await invoke('plugin:tray|set_icon_with_as_template', { id: trayId, icon: icon?.rid ?? null, asTemplate });
}
