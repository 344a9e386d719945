// "cloud_backup_store.json": whether automatic cloud backup is on and when this device last
// uploaded. Written only by the pages, saved after every write.
import { loadStore, STORE_FILES } from '../../platform/store';

const openStore = () => loadStore(STORE_FILES.cloud, { autoSave: false });

// On only when the stored value is exactly true; any failure reads as off.
export async function isAutoBackupEnabled(): Promise<boolean> {
  try {
    return (await (await openStore()).get('enabled')) === true;
  } catch {
    return false;
  }
}

// Failures reach the caller (the card puts the switch back).
export async function setAutoBackupEnabled(enabled: boolean): Promise<void> {
  const store = await openStore();
  await store.set('enabled', enabled);
  await store.save();
}

// Milliseconds since the epoch; anything else, or a failure, reads as 0.
export async function readLastBackupAt(): Promise<number> {
  try {
    const value = await (await openStore()).get('lastBackupAt');
    return typeof value === 'number' && Number.isFinite(value) ? value : 0;
  } catch {
    return 0;
  }
}

// Failures are ignored: the time is only shown.
export async function writeLastBackupAt(ms: number): Promise<void> {
  try {
    const store = await openStore();
    await store.set('lastBackupAt', ms);
    await store.save();
  } catch {
    /* shown only; the next backup writes it again */
  }
}
