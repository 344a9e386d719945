// The exchange of drink days and shared reminder settings within a room, as the device sync
// provider sees it: one face over the rooms that do the work.
//   - dayUpload.ts: this device's days go up into the room, in transactions that merge what the
//     other device wrote there (with the database client's shortcuts of clientTransaction.ts);
//   - dayDownload.ts: the other device's days come down, by a first reading and then listeners
//     with their margins, and go into the core's merge (those left out for the history's bound
//     wait in waitingDays.ts);
//   - settingsExchange.ts: the shared reminder settings, both ways;
//   - exchangeRoom.ts and exchangeLimits.ts: what these share, the room's documents as they were
//     seen and the local days, and the sizes and waits they keep.
import { DayDownload } from './dayDownload';
import { DayUpload } from './dayUpload';
import type { DrinkSnapshot } from './drinkWatchQuery';
import { SharedExchange, type ExchangeHost } from './exchangeRoom';
import { SettingsExchange, type RemoteConfig } from './settingsExchange';
import type { RoomRecord } from './syncStore';

export type { ExchangeHost, ExchangeState } from './exchangeRoom';

export class DayExchange {
  private readonly shared: SharedExchange;
  private readonly upload: DayUpload;
  private readonly download: DayDownload;
  private readonly settings: SettingsExchange;

  constructor(host: ExchangeHost) {
    this.shared = new SharedExchange(host);
    this.upload = new DayUpload(this.shared);
    this.download = new DayDownload(this.shared, this.upload);
    this.settings = new SettingsExchange(host);
  }

  // The fingerprints of the days this device has uploaded to the room listened to, by room date.
  get uploadedFingerprints(): Map<string, string> {
    return this.shared.uploadedFingerprints;
  }

  // Whether the settings changed here wait for their upload.
  get configDirty(): boolean {
    return this.settings.configDirty;
  }

  // ---- lifecycle

  // Listening to `roomId` begins: its days are read or listened to from the stored stamp.
  start(roomId: string): void {
    this.settings.start();
    this.download.start(roomId);
  }

  // The room listened to was created by this device just now (see DayUpload.roomCreatedHere).
  roomCreatedHere(): void {
    this.upload.roomCreatedHere();
  }

  stop(): void {
    this.shared.reset();
    this.download.stop();
    this.upload.stop();
    this.settings.stop();
  }

  // Leaving the room: nothing waits for upload any more.
  forget(): void {
    this.stop();
    this.settings.configDirty = false;
  }

  // ---- core events

  onStoreChange(path: unknown): void {
    this.settings.onStoreChange(path);
  }

  onForeground(): void {
    this.settings.onForeground();
  }

  // ---- days

  scheduleUpload(): void {
    this.upload.schedule();
  }

  uploadLocalDays(): Promise<void> {
    return this.upload.run();
  }

  onDrinkSnapshot(snap: DrinkSnapshot): void {
    this.download.onDrinkSnapshot(snap);
  }

  // ---- shared settings

  uploadConfig(): Promise<void> {
    return this.settings.uploadConfig();
  }

  applyRemoteConfig(room: RoomRecord, remote: RemoteConfig, since: number): Promise<void> {
    return this.settings.applyRemoteConfig(room, remote, since);
  }
}
