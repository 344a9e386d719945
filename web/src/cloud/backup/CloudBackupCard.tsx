// The cloud backup card of the data page: the signed-in account, automatic backup, the cloud
// copy's summary, back up / restore / delete / sign out, and Google sign-in when signed out.
import { CloudIcon } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { Button } from '../../components/ui/button';
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from '../../components/ui/dialog';
import { Switch } from '../../components/ui/switch';
import { RefusedDaysNote } from '../../backup/RefusedDaysNote';
import type { RefusedDay } from '../../platform/commands';
import { useI18n } from '../../i18n/I18nProvider';
import type { CloudBackupInfo } from './cloudBackup';
import { startCloudBackupAutomation } from './cloudBackupAutomation';
import { cloudErrorDetail, cloudErrorKey } from './cloudBackupErrors';
import { GoogleSignInControl } from '../account/GoogleSignInControl';
import { isAutoBackupEnabled, readLastBackupAt, setAutoBackupEnabled, writeLastBackupAt } from './cloudBackupState';
import { useSyncPaired } from '../../sync/useSyncPaired';
import { useCloudAccount } from '../account/useCloudAccount';

// The Firebase database client loads with the first cloud action, not with the page.
const loadBackup = () => import('./cloudBackup');

type Confirm = 'restore' | 'delete' | 'signOut';

interface Notice {
  key: string;
  values?: Record<string, string | number>;
  // Dates a restore left out because this device already had them.
  skipped?: number;
  // Days of the cloud copy the core left out, whole or in part (out of range, a drink it cannot
  // take), and reminder days it could not read, each with its reason.
  refused?: RefusedDay[];
  refusedReminders?: RefusedDay[];
}

const CONFIRM_TEXT: Record<Confirm, { title: string; description: string }> = {
  restore: { title: 'settings.data.cloud.restore', description: 'settings.data.cloud.restoreConfirm' },
  delete: { title: 'settings.data.cloud.delete', description: 'settings.data.cloud.deleteConfirm' },
  signOut: { title: 'settings.data.cloud.signOut', description: 'settings.data.cloud.signOutConfirm' },
};

export function CloudBackupCard({ variant = 'desktop' }: { variant?: 'desktop' }) {
  const { t, locale } = useI18n();
  const cloud = useCloudAccount();
  const [working, setWorking] = useState(false);
  const workingRef = useRef(false);
  // Counts the actions that put a fresh cloud copy on the card: a read that one of them
  // overtook does not replace it with what the cloud held before.
  const infoWritesRef = useRef(0);
  const [autoEnabled, setAutoEnabled] = useState(false);
  const [lastBackupAt, setLastBackupAt] = useState(0);
  const [info, setInfo] = useState<CloudBackupInfo | null>(null);
  const [infoLoaded, setInfoLoaded] = useState(false);
  const [confirm, setConfirm] = useState<Confirm | null>(null);
  const [notice, setNotice] = useState<Notice | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [detail, setDetail] = useState<string | null>(null);
  const [readFailed, setReadFailed] = useState(false);

  const uid = cloud.account?.uid ?? null;
  const busy = working || cloud.busy;

  // The cloud copy and the stored switch, read again whenever the account changes.
  useEffect(() => {
    setReadFailed(false);
    if (!uid) {
      setInfo(null);
      setInfoLoaded(false);
      setAutoEnabled(false);
      setLastBackupAt(0);
      return;
    }
    let current = true;
    // The switch and the last backup time are this device's own; they show whatever the cloud
    // read does. A failed cloud read is an error, never "no backup in the cloud". A read that a
    // backup, restore or delete has overtaken leaves the newer figures alone.
    const writesAtStart = infoWritesRef.current;
    const overtaken = () => infoWritesRef.current !== writesAtStart;
    void Promise.all([isAutoBackupEnabled(), readLastBackupAt()]).then(([enabled, last]) => {
      if (!current) return;
      setAutoEnabled(enabled);
      if (!overtaken()) setLastBackupAt(last);
    });
    loadBackup()
      .then((b) => b.readCloudBackupInfo())
      .then(
        (read) => {
          if (!current || overtaken()) return;
          setInfo(read);
          setInfoLoaded(true);
        },
        (failure: unknown) => {
          if (!current || overtaken()) return;
          setReadFailed(true);
          setError(cloudErrorKey(failure));
          setDetail(cloudErrorDetail('read', failure));
        },
      );
    return () => {
      current = false;
    };
  }, [uid]);

  // Whether this computer is paired for device sync, which an account change unlinks.
  const syncPaired = useSyncPaired(`${confirm}:${uid}`);

  // One action at a time; the ref turns a second click away before the buttons are redrawn.
  const runAction = async (action: () => Promise<void>) => {
    if (workingRef.current) return;
    workingRef.current = true;
    setWorking(true);
    setError(null);
    setNotice(null);
    setConfirm(null);
    try {
      await action();
    } catch (failure) {
      setError(cloudErrorKey(failure));
      setDetail(cloudErrorDetail('op', failure));
    } finally {
      workingRef.current = false;
      setWorking(false);
    }
  };

  const backUp = () =>
    runAction(async () => {
      const result = await (await loadBackup()).uploadCloudBackup();
      infoWritesRef.current += 1;
      setLastBackupAt(result.updatedAt);
      setInfo(result);
      setInfoLoaded(true);
      setReadFailed(false);
      await writeLastBackupAt(result.updatedAt);
      setNotice({ key: 'settings.data.cloud.backedUp' });
    });

  const restore = () =>
    runAction(async () => {
      const backup = await loadBackup();
      const result = await backup.restoreCloudBackup();
      const read = await backup.readCloudBackupInfo().catch(() => null);
      if (read) {
        infoWritesRef.current += 1;
        setInfo(read);
        setInfoLoaded(true);
        setReadFailed(false);
        setLastBackupAt(read.updatedAt);
      }
      const outcome: Notice =
        result.importedDays === 0 && result.reminderDays === 0 && result.configKeys === 0
          ? { key: 'settings.data.cloud.restoreNoChange' }
          : { key: 'settings.data.cloud.restoreDone', values: { days: result.importedDays } };
      // A date this device already has is never overwritten: say which were left as they are.
      const refused = result.refusedDays ?? [];
      const refusedReminders = result.refusedReminderDays ?? [];
      setNotice({
        ...outcome,
        ...(result.skippedDays > 0 ? { skipped: result.skippedDays } : {}),
        ...(refused.length > 0 ? { refused } : {}),
        ...(refusedReminders.length > 0 ? { refusedReminders } : {}),
      });
    });

  const remove = () =>
    runAction(async () => {
      await (await loadBackup()).deleteCloudBackup();
      infoWritesRef.current += 1;
      setInfo(null);
      setInfoLoaded(true);
      setReadFailed(false);
      setNotice({ key: 'settings.data.cloud.deleted' });
    });

  const signOut = () =>
    runAction(async () => {
      await cloud.signOut();
    });

  const confirmAction = () => {
    if (confirm === 'restore') void restore();
    else if (confirm === 'delete') void remove();
    else if (confirm === 'signOut') void signOut();
  };

  const switchAuto = (enabled: boolean) => {
    setAutoEnabled(enabled);
    setAutoBackupEnabled(enabled).then(
      () => {
        if (enabled) startCloudBackupAutomation();
      },
      () => {
        setAutoEnabled(!enabled);
        setError('settings.data.cloud.error.generic');
      },
    );
  };

  if (!cloud.configured || !cloud.ready) return null;

  const shownError = error;
  const shownDetail = detail;
  const workingLabel = t('settings.data.cloud.working');
  // One backup time: the cloud copy's own (whichever computer wrote it), or this device's last
  // upload while the copy cannot be read. None when there is no copy.
  const backupTime = info ? info.updatedAt || lastBackupAt : readFailed ? lastBackupAt : 0;

  return (
    <div data-cloud-backup-card={variant} className="rounded-lg border px-4 py-3 text-sm">
      <div className="flex items-center gap-2 font-medium">
        <CloudIcon className="size-4" />
        {t('settings.data.cloud.title')}
      </div>
      <p className="mt-1 text-xs text-muted-foreground">{t('settings.data.cloud.description')}</p>

      {cloud.account ? (
        <div className="mt-3 space-y-3">
          <div className="flex flex-wrap items-center justify-between gap-2 text-xs">
            <span data-cloud="account">{t('settings.data.cloud.signedInAs', { email: cloud.account.email ?? '' })}</span>
            {backupTime > 0 && (
              <span data-cloud="last-backup" className="text-muted-foreground">
                {t('settings.data.cloud.lastBackup', { date: new Date(backupTime).toLocaleString(locale) })}
              </span>
            )}
          </div>
          <label className="flex items-center justify-between gap-4">
            <span className="min-w-0">
              <span className="block font-medium">{t('settings.data.cloud.autoBackup')}</span>
              <span className="block text-xs text-muted-foreground">{t('settings.data.cloud.autoBackupHint')}</span>
            </span>
            <Switch data-cloud="auto-backup" checked={autoEnabled} disabled={busy} onCheckedChange={switchAuto} />
          </label>
          <div data-cloud="info" className="rounded-md border bg-muted/40 p-3 text-xs">
            {info ? (
              <>
                <p>
                  {t('settings.data.cloud.summary', {
                    days: info.summary.days,
                    entries: info.summary.entries,
                    amount: info.summary.amount,
                  })}
                </p>
                <p className="mt-1 text-muted-foreground">
                  {t('settings.data.cloud.summaryExtra', {
                    reminderDays: info.summary.reminderDays,
                    configKeys: info.summary.configKeys,
                  })}
                </p>
              </>
            ) : readFailed ? null : (
              <p>{infoLoaded ? t('settings.data.cloud.noCloud') : workingLabel}</p>
            )}
          </div>
          <div className="flex flex-wrap gap-2">
            <Button size="sm" disabled={busy} onClick={() => void backUp()}>
              {busy ? workingLabel : t('settings.data.cloud.backupNow')}
            </Button>
            <Button variant="outline" size="sm" disabled={busy || !info || info.summary.days === 0} onClick={() => setConfirm('restore')}>
              {t('settings.data.cloud.restore')}
            </Button>
            <Button variant="outline" size="sm" disabled={busy || !info} onClick={() => setConfirm('delete')}>
              {t('settings.data.cloud.delete')}
            </Button>
            <Button variant="ghost" size="sm" disabled={busy} onClick={() => setConfirm('signOut')}>
              {t('settings.data.cloud.signOut')}
            </Button>
          </div>
        </div>
      ) : (
        <div className="mt-3 space-y-2">
          <p className="text-xs text-muted-foreground">{t('settings.data.cloud.anonymous')}</p>
          <p className="text-xs text-muted-foreground">{t('settings.data.account.description')}</p>
          {cloud.googleChecked && !cloud.googleAvailable && <p className="text-xs text-muted-foreground">{t('account.unavailable')}</p>}
          {cloud.googleAvailable && syncPaired && (
            <p data-cloud-signin-sync="" className="text-xs text-muted-foreground">
              {t('settings.data.cloud.signInUnlinksSync')}
            </p>
          )}
          {cloud.googleAvailable && <GoogleSignInControl cloud={cloud} className="w-full" />}
        </div>
      )}

      <Dialog open={confirm !== null} onOpenChange={(open) => !open && !busy && setConfirm(null)}>
        <DialogContent onEscapeKeyDown={(e) => busy && e.preventDefault()} onInteractOutside={(e) => busy && e.preventDefault()}>
          {confirm && (
            <>
              <DialogHeader>
                <DialogTitle>{t(CONFIRM_TEXT[confirm].title)}</DialogTitle>
                <DialogDescription>{t(CONFIRM_TEXT[confirm].description)}</DialogDescription>
                {confirm === 'signOut' && syncPaired && (
                  <p data-cloud-signout-sync="" className="text-sm text-muted-foreground">
                    {t('settings.data.cloud.signOutUnlinksSync')}
                  </p>
                )}
              </DialogHeader>
              <DialogFooter>
                <Button variant="outline" disabled={busy} onClick={() => setConfirm(null)}>
                  {t('common.cancel')}
                </Button>
                <Button data-cloud-confirm={confirm} variant={confirm === 'restore' ? 'default' : 'destructive'} disabled={busy} onClick={confirmAction}>
                  {busy ? workingLabel : t(CONFIRM_TEXT[confirm].title)}
                </Button>
              </DialogFooter>
            </>
          )}
        </DialogContent>
      </Dialog>

      {(notice || shownError) && (
        <div className="mt-3 space-y-1">
          {notice && (
            <p role="status" data-cloud="notice">
              {t(notice.key, notice.values)}
              {notice.skipped ? `${/^(ja|zh)/.test(locale) ? '' : ' '}${t('settings.data.cloud.restoreSkipped', { days: notice.skipped })}` : null}
            </p>
          )}
          {notice?.refused && <RefusedDaysNote days={notice.refused} data-cloud="refused" />}
          {notice?.refusedReminders && (
            <RefusedDaysNote
              days={notice.refusedReminders}
              text="settings.data.cloud.refusedReminderDays"
              textMore="settings.data.cloud.refusedReminderDaysMore"
              data-cloud="refused-reminders"
            />
          )}
          {shownError && (
            <>
              <p role="alert" data-cloud="error" className="text-destructive">
                {t(shownError)}
              </p>
              {shownDetail && <p className="break-words font-mono text-[11px] text-muted-foreground">{shownDetail}</p>}
            </>
          )}
        </div>
      )}
    </div>
  );
}

export default CloudBackupCard;
