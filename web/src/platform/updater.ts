// Client of the host's updater group (granted to "main" only).
//
//   plugin:updater|check {} -> {version: string, currentVersion: string} | null
//       null when no newer release is offered. A build without a manifest address or key rejects
//       with "updates are not configured in this build".
//   plugin:updater|download_and_install {} -> null
//       downloads, verifies and installs the release that the last check offered; while it runs
//       the host emits "updater://progress" to the calling window:
//         {event: "Started", contentLength?: number} | {event: "Progress", chunkLength: number}
//         | {event: "Finished"}
import { invoke, listen } from './ipc';

export interface UpdateOffer {
  version: string;
  currentVersion?: string;
}

export type DownloadEvent = { event: 'Started'; contentLength?: number } | { event: 'Progress'; chunkLength: number } | { event: 'Finished' };

export async function checkForUpdate(): Promise<UpdateOffer | null> {
  const offer = await invoke<UpdateOffer | null>('plugin:updater|check', {});
  return offer && typeof offer.version === 'string' ? offer : null;
}

export async function downloadAndInstall(onEvent: (event: DownloadEvent) => void): Promise<void> {
  const stop = await listen<DownloadEvent>('updater://progress', ({ payload }) => {
    if (payload && typeof payload === 'object') onEvent(payload);
  });
  try {
    await invoke('plugin:updater|download_and_install', {});
  } finally {
    stop();
  }
}
