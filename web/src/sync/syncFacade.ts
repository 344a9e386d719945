// The pages' entry to device sync: the sync card, the start-up restore, the provider's state for
// the tray and the provider's clock. Each piece is loaded on first use, and the cloud clients
// only when the cloud is configured. The tray progress ring is loaded on demand.
import { type ComponentType, useSyncExternalStore } from 'react';
import { cloudEmulators, isProjectConfigured } from '../cloud/config';
import type { RemoteEntry } from '../drinks/model';
import { loadStore } from '../platform/store';
import { STORE_FILES } from '../settings/config';
import type { FirebaseSyncProvider, SyncState as ProviderSyncState } from './firebaseSyncProvider';

export const PRESENCE_FRESH_MS = 2_700_000;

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

const DEVICE_LABELS: Record<string, string> = {
  macos: 'macOS',
  windows: 'Windows',
  linux: 'Linux',
  ios: 'iPhone',
  android: 'Android',
};

export function deviceLabel(platform: string | undefined): string | undefined {
  return platform === undefined ? undefined : DEVICE_LABELS[platform];
}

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

export const syncFacade = {
  // The sync card, loaded on first use.
  loadSyncCard(): Promise<ComponentType<{ variant?: 'desktop' | 'mobile'; showTitle?: boolean }>> {
    return import('./SyncCard').then((m) => m.SyncCard);
  },
  // Resumes a stored room. The cross-device today session would take over when no room is
  // restored; it is not part of this build, so nothing follows.
  async restoreSync(role: 'desktop' | 'mobile'): Promise<void> {
    try {
      const store = await import('./syncStore');
      await store.restoreSync(role === 'desktop' ? localDeviceRole() : role);
    } catch (error) {
      console.error('同步恢复失败:', error);
    }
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
  startTrayRing(): () => void {
    let stop: (() => void) | null = null;
    let stopped = false;
    void import('../reminders/trayRing')
      .then((ring) => {
        if (!stopped) stop = ring.startTrayRing();
      })
      .catch((error: unknown) => console.error('托盘进度环启动失败:', error));
    return () => {
      stopped = true;
      stop?.();
    };
  },
};

// The in-page cross-device state of this window and its readers. The cross-device session of
// device sync updates it; until it runs (and in windows that never run it) the state stays
// initial and the readers answer nothing.
export type CrossDeviceStatus = 'disabled' | 'offline' | 'waiting' | 'connected';

export interface CrossDeviceRoom {
  roomId: string;
  inviteCode: string;
  members: string[];
  timezone: string;
  slots: { desktop: string; mobile: string };
}

export interface CrossDeviceDevice {
  uid: string;
  role: 'desktop' | 'mobile' | null;
  platform: string;
  isSelf: boolean;
  online: boolean;
  lastSeen: number;
}

export interface CrossDeviceTotals {
  dateKey: string;
  total: number;
  goal: number;
  localAmount: number;
  remoteAmount: number;
  entries: RemoteEntry[];
}

export interface CrossDeviceState {
  status: CrossDeviceStatus;
  room: CrossDeviceRoom | null;
  devices: CrossDeviceDevice[];
  today: CrossDeviceTotals | null;
  syncing: boolean;
  lastSyncedAt: number | null;
  error: 'NETWORK' | 'AUTH' | 'PERMISSION' | 'GENERIC' | 'REMOVED' | null;
}

const INITIAL_CROSS_DEVICE_STATE: CrossDeviceState = Object.freeze({
  status: 'disabled',
  room: null,
  devices: [],
  today: null,
  syncing: false,
  lastSyncedAt: null,
  error: null,
}) as CrossDeviceState;

let crossDeviceState: CrossDeviceState = INITIAL_CROSS_DEVICE_STATE;
const crossDeviceSubscribers = new Set<(state: CrossDeviceState) => void>();

export function getCrossDeviceState(): CrossDeviceState {
  return crossDeviceState;
}

export function updateCrossDeviceState(partial: Partial<CrossDeviceState>): void {
  crossDeviceState = { ...crossDeviceState, ...partial };
  for (const subscriber of [...crossDeviceSubscribers]) {
    try {
      subscriber(crossDeviceState);
    } catch {
      // One subscriber's fault must not keep the others from the new state.
    }
  }
}

export function resetCrossDeviceState(): void {
  updateCrossDeviceState({ ...INITIAL_CROSS_DEVICE_STATE, devices: [] });
}

export function subscribeCrossDeviceState(subscriber: (state: CrossDeviceState) => void): () => void {
  crossDeviceSubscribers.add(subscriber);
  try {
    subscriber(crossDeviceState);
  } catch {
    // As in updateCrossDeviceState.
  }
  return () => crossDeviceSubscribers.delete(subscriber);
}

function useCrossDeviceState(): CrossDeviceState {
  return useSyncExternalStore(
    (onChange) => subscribeCrossDeviceState(() => onChange()),
    getCrossDeviceState,
  );
}

// The paired device's drinks of `dayKey` (the same array while the state is unchanged), or null.
export function remoteTodayEntriesOf(state: CrossDeviceState, dayKey: string): RemoteEntry[] | null {
  const today = state.today;
  if (!state.room || state.room.members.length < 2 || !today) return null;
  if (today.dateKey !== dayKey || today.entries.length === 0) return null;
  return today.entries;
}

export function useRemoteTodayEntries(dayKey: string): RemoteEntry[] | null {
  return remoteTodayEntriesOf(useCrossDeviceState(), dayKey);
}

export function useRemoteDevice(): CrossDeviceDevice | null {
  return useCrossDeviceState().devices.find((device) => !device.isSelf) ?? null;
}

// The label of a device platform, or undefined for an unknown one.
export const platformLabel = deviceLabel;

// The paired device's millilitres of `dayKey` as the sync pages stored them; 0 when none.
export async function readRemoteTodayAmount(dayKey: string): Promise<number> {
  try {
    const store = await loadStore(STORE_FILES.crossDevice, { autoSave: false });
    const today = await store.get<unknown>('today');
    if (typeof today !== 'object' || today === null) return 0;
    const { dateKey, remoteAmount } = today as Record<string, unknown>;
    if (dateKey !== dayKey) return 0;
    const amount = typeof remoteAmount === 'number' || typeof remoteAmount === 'string' ? Number(remoteAmount) : Number.NaN;
    return Number.isFinite(amount) && amount > 0 ? amount : 0;
  } catch {
    return 0;
  }
}
