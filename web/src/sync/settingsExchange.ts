// The shared reminder settings of a room, both ways: this device's go up into the room document
// 2 s after the last change, and the other device's come down when newer, checked by the same
// rules as settings restored from the cloud (sharedConfig.ts); only `alert` and `general` are
// written. The store changes that applied settings make are not sent straight back (a 2-s guard).
import { doc, serverTimestamp, updateDoc } from 'firebase/firestore';
import { call } from '../platform/commands';
import { loadStore, STORE_FILES } from '../platform/store';
import { dispatchRefresh } from '../settings/config';
import { CONFIG_DELAY_MS, ECHO_GUARD_MS } from './exchangeLimits';
import type { ExchangeHost } from './exchangeRoom';
import { mergeSharedConfig, readSharedConfig } from './sharedConfig';
import { saveConfigStamp, type RoomRecord } from './syncStore';

export interface RemoteConfig {
  config: unknown;
  updatedAt: number;
  writerUid: string;
}

export class SettingsExchange {
  private configTimer: unknown = null;
  configDirty = false;
  private configSnapshotSeen = false;
  private applyingRemoteConfig = false;
  private remoteConfigAppliedAt = 0;

  constructor(private readonly host: ExchangeHost) {}

  // Listening to a room begins: its first settings snapshot shows what the room held already.
  start(): void {
    this.configSnapshotSeen = false;
  }

  stop(): void {
    if (this.configTimer !== null) this.host.clearTimeout(this.configTimer);
    this.configTimer = null;
    this.configSnapshotSeen = false;
  }

  onStoreChange(path: unknown): void {
    if (typeof path !== 'string') return;
    if (path.endsWith('config_store.json')) {
      if (!this.applyingRemoteConfig && this.host.now() - this.remoteConfigAppliedAt >= ECHO_GUARD_MS) this.scheduleConfigUpload();
    }
  }

  onForeground(): void {
    if (this.configDirty) this.scheduleConfigUpload();
  }

  scheduleConfigUpload(): void {
    this.configDirty = true;
    if (this.configTimer !== null) this.host.clearTimeout(this.configTimer);
    this.configTimer = this.host.setTimeout(() => {
      this.configTimer = null;
      void this.uploadConfig();
    }, CONFIG_DELAY_MS);
  }

  async uploadConfig(): Promise<void> {
    const room = this.host.room();
    const uid = this.host.uid();
    if (!room || !uid || this.host.joinPending()) return;
    try {
      const config = await readSharedConfig();
      await updateDoc(doc(this.host.db(room.roomId), 'rooms', room.roomId), { config, configUpdatedAt: serverTimestamp(), configWriter: uid });
      this.configDirty = false;
      this.host.resetRetry();
    } catch {
      this.host.scheduleRetry();
    }
  }

  // A room snapshot whose settings stamp moved on from `since`.
  async applyRemoteConfig(room: RoomRecord, remote: RemoteConfig, since: number): Promise<void> {
    const first = !this.configSnapshotSeen;
    this.configSnapshotSeen = true;
    const uid = this.host.uid();
    if (remote.writerUid === uid) {
      await saveConfigStamp(room.roomId, remote.updatedAt);
      return;
    }
    const config = remote.config;
    const apply = room.members.length >= 2 && typeof config === 'object' && config !== null && remote.updatedAt > since;
    if (!apply) return;
    this.applyingRemoteConfig = true;
    this.remoteConfigAppliedAt = this.host.now();
    try {
      const store = await loadStore(STORE_FILES.config, { autoSave: false });
      // Read just before writing, so a change made meanwhile on this device is not undone.
      const merged = mergeSharedConfig(await store.get('alert'), await store.get('general'), config);
      if (merged) {
        if (merged.alert) await store.set('alert', merged.alert);
        if (merged.general) await store.set('general', merged.general);
        await store.save();
      }
      await saveConfigStamp(room.roomId, remote.updatedAt);
      await call('reset_timer').catch(() => undefined);
      if (!first) this.host.emit({ configAppliedAt: this.host.now() });
      dispatchRefresh();
    } catch {
      // Dropped: tried again when the room's settings change again, or after a restart.
    } finally {
      this.remoteConfigAppliedAt = this.host.now();
      this.applyingRemoteConfig = false;
    }
  }
}
