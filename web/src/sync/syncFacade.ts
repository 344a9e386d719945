// The pages' entry to device sync: the sync card, the start-up restore, the provider's state for
// the tray and the provider's clock. Each piece is loaded on first use, and the cloud clients
// only when the cloud is configured.
import type { ComponentType } from 'react';
import { cloudEmulators, isProjectConfigured } from '../cloud/account/config';
import { platformLabel, readCrossDeviceRoom } from './crossDeviceToday';
import type { FirebaseSyncProvider, SyncState as ProviderSyncState } from './firebaseSyncProvider';

// The tray's name for the one presence freshness window (presence.ts, already loaded with the
// cross-device readers).
export { PRESENCE_ONLINE_MS as PRESENCE_FRESH_MS } from './presence';

// What the readers of the facade (the tray rows) look at in the provider's state.
export interface SyncDevice {
  isSelf: boolean;
  platform?: string;
  role?: 'desktop' | 'mobile' | null;
  lastSeen?: number;
}

export interface SyncState {
  room: { members: string[] } | null;
  status: 'disabled' | 'connecting' | 'waiting' | 'synced' | 'offline' | 'error' | 'revoked';
  pendingMerge: unknown;
  isPrimary: boolean;
  nextReminderAt: number | null;
  devices: SyncDevice[];
}

export const DISABLED_SYNC_STATE: SyncState = {
  room: null,
  status: 'disabled',
  pendingMerge: null,
  isPrimary: true,
  nextReminderAt: 0,
  devices: [],
};

// The label of a device platform (one table with the history page's device names).
export const deviceLabel = platformLabel;

// This program is the desktop; only a test instance on the emulators may play the phone.
export function localDeviceRole(): 'desktop' | 'mobile' {
  return cloudEmulators()?.deviceRole ?? 'desktop';
}

let provider: FirebaseSyncProvider | null = null;
let providerLoad: Promise<FirebaseSyncProvider> | null = null;
let lastState: ProviderSyncState | null = null;
const facadeListeners = new Set<(state: SyncState) => void>();

function loadProvider(): Promise<FirebaseSyncProvider> {
  if (!providerLoad) {
    providerLoad = import('./firebaseSyncProvider').then(
      (module) => {
        provider = module.firebaseSyncProvider;
        provider.subscribe((state) => {
          lastState = state;
          for (const listener of [...facadeListeners]) {
            try {
              listener(state);
            } catch {
              // One listener's fault must not keep the others from the state.
            }
          }
        });
        return provider;
      },
      (error: unknown) => {
        providerLoad = null;
        throw error;
      },
    );
  }
  return providerLoad;
}

let restoreRun: Promise<void> | null = null;

// Resumes a stored room, or a clean-up left for later, at start; without either the provider is
// not even loaded.
async function restoreStoredRoom(role: 'desktop' | 'mobile'): Promise<void> {
  const store = await import('./syncStore');
  if (!(await store.loadRoom()) && (await store.loadPendingCleanups()).length === 0) return;
  const { firebaseSyncProvider } = await import('./firebaseSyncProvider');
  await firebaseSyncProvider.restore(role);
}

async function restoreOnce(role: 'desktop' | 'mobile'): Promise<void> {
  try {
    await restoreStoredRoom(role);
  } catch (error) {
    console.error('Resuming sync failed:', error);
  }
  try {
    if (!(await readCrossDeviceRoom())) return;
    const { firebaseSyncProvider } = await import('./firebaseSyncProvider');
    if (firebaseSyncProvider.getState().room) return;
    const session = await import('./crossDeviceSession');
    await session.restoreCrossDevice(role);
  } catch (error) {
    console.error("Resuming the paired device's today failed:", error);
  }
}

export const syncFacade = {
  // The sync card, loaded on first use.
  loadSyncCard(): Promise<ComponentType<{ variant?: 'desktop' | 'mobile'; showTitle?: boolean }>> {
    return import('./SyncCard').then((m) => m.SyncCard);
  },
  // Resumes a stored room. When the provider holds no room after its restore, the cross-device
  // today session takes over as a fallback (the provider stands it down once it has a room).
  // Callers at the same time share one run, so a second caller sees the first one's outcome and
  // never starts the fallback while the provider is still restoring.
  restoreSync(role: 'desktop' | 'mobile'): Promise<void> {
    if (!restoreRun) {
      restoreRun = restoreOnce(role === 'desktop' ? localDeviceRole() : role).finally(() => {
        restoreRun = null;
      });
    }
    return restoreRun;
  },
  subscribe(listener: (state: SyncState) => void): () => void {
    facadeListeners.add(listener);
    if (lastState) {
      try {
        listener(lastState);
      } catch {
        // As above.
      }
    } else if (!isProjectConfigured(0)) {
      listener(DISABLED_SYNC_STATE);
    }
    if (isProjectConfigured(0)) void loadProvider().catch(() => undefined);
    return () => {
      facadeListeners.delete(listener);
    };
  },
  nowMs(): number {
    return provider ? provider.nowMs() : Date.now();
  },
};

// The cross-device today state of this window and its readers (the tray ring, the widget, the
// history and statistics pages).
export {
  getCrossDeviceState,
  platformLabel,
  readRemoteTodayAmount,
  remoteTodayEntriesOf,
  resetCrossDeviceState,
  subscribeCrossDeviceState,
  updateCrossDeviceState,
  useRemoteDevice,
  useRemoteTodayEntries,
  type CrossDeviceDevice,
  type CrossDeviceRoom,
  type CrossDeviceState,
  type CrossDeviceStatus,
  type CrossDeviceTotals,
} from './crossDeviceToday';
