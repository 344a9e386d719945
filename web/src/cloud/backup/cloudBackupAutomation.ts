// Automatic cloud backup of one window: 20 seconds after the last of a burst of triggers (a drink
// recorded through a reminder notification, a change of "config_store.json", the window coming
// online, and the window's start) it uploads the account's backup, when automatic backup is on
// and a Google account is signed in. Every window runs its own; failures are dropped until the
// next trigger. The Firebase clients load only when a run actually uploads.
import { EVENTS, listen, type UnlistenFn } from '../../platform/event';
import { STORE_FILES } from '../../platform/store';
import { isAutoBackupEnabled, writeLastBackupAt } from './cloudBackupState';
import { isProjectConfigured } from '../account/config';

export const AUTO_BACKUP_DELAY_MS = 20_000;

let running = false;

function changedPath(payload: unknown): string {
  if (typeof payload === 'string') return payload;
  if (typeof payload === 'object' && payload !== null) {
    const path = (payload as { path?: unknown }).path;
    if (typeof path === 'string') return path;
  }
  return '';
}

// One automatic run: every failure ends it silently.
async function backUpNow(isStopped: () => boolean): Promise<void> {
  try {
    // A build without a cloud project never has anything to upload.
    if (isStopped() || !isProjectConfigured(0) || !(await isAutoBackupEnabled())) return;
    const account = await import('../account/cloudAccount');
    let identity = account.currentCloudIdentity();
    if (!identity || identity.anonymous) {
      await account.ensureCloudUid();
      identity = account.currentCloudIdentity();
    }
    if (!identity || identity.anonymous || isStopped()) return;
    const { uploadCloudBackup } = await import('./cloudBackup');
    const { updatedAt } = await uploadCloudBackup();
    await writeLastBackupAt(updatedAt);
  } catch {
    /* dropped: the next trigger tries again */
  }
}

// Starts this window's automation; answers its stop function (one that does nothing when the
// automation already runs here).
export function startCloudBackupAutomation(): () => void {
  if (running) return () => undefined;
  running = true;
  let stopped = false;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let subscriptions: UnlistenFn[] = [];

  const schedule = () => {
    if (stopped) return;
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      void backUpNow(() => stopped);
    }, AUTO_BACKUP_DELAY_MS);
  };
  const onOnline = () => schedule();

  void (async () => {
    const made: UnlistenFn[] = [];
    try {
      // Only a notification's drink counts here (a "reminder" source is not sent any more and
      // would trigger nothing); drinks recorded on the pages change only the drink history.
      made.push(
        await listen<unknown>(EVENTS.drinkRecorded, (event) => {
          const source = (event.payload as { source?: unknown } | null)?.source;
          if (source !== 'reminder') schedule();
        }),
      );
      made.push(
        await listen<unknown>(EVENTS.storeChange, (event) => {
          if (changedPath(event.payload).endsWith(STORE_FILES.config)) schedule();
        }),
      );
    } catch {
      for (const stop of made) stop();
      if (!stopped) running = false;
      return;
    }
    if (stopped) {
      for (const stop of made) stop();
      return;
    }
    subscriptions = made;
    window.addEventListener('online', onOnline);
    schedule();
  })();

  return () => {
    if (stopped) return;
    stopped = true;
    running = false;
    if (timer !== null) clearTimeout(timer);
    timer = null;
    for (const stop of subscriptions) stop();
    subscriptions = [];
    window.removeEventListener('online', onOnline);
  };
}
