// The settings window's data page: cloud backup when the build has a cloud project, and the local
// JSON backup of the drink history (export, and import with a preview before anything is written).
import { Download, Upload } from 'lucide-react';
import { Suspense, lazy, useEffect, useRef, useState } from 'react';
import { logEvent } from '../../analytics';
import { classifyBackupError, confirmDrinkImport, exportDrinkBackup, nativeErrorText, previewDrinkImport, type ImportPreview } from '../../backup/localBackup';
import type { RefusedDay } from '../../platform/commands';
import { RefusedDaysNote } from '../../backup/RefusedDaysNote';
import { Button } from '../../components/ui/button';
import { formatDayDate } from '../../drinks/model';
import { SectionHeading } from '../../components/ui/section-heading';
import { WholeWords } from '../../components/ui/whole-phrases';
import { isProjectConfigured } from '../../cloud/account/config';
import { useKeptFocus } from '../../components/ui/kept-focus';
import { useI18n } from '../../i18n/I18nProvider';
import { PageTitle } from './SettingRow';

// The cloud card brings the cloud clients with it, so it loads only when the page is shown.
const CloudBackupCard = lazy(() => import('../../cloud/backup/CloudBackupCard'));

interface Notice {
  key: string;
  values?: Record<string, string | number>;
  // Where a saved file went, shown after the text.
  path?: string;
  // The days an import left out, named after its counts.
  refused?: RefusedDay[];
}

// The data page: cloud backup, and the local JSON backup (export, and import in two steps with a
// preview between them). Nothing is loaded when the page opens; everything runs on a button.
export function DataSettingsPage() {
  const { t, locale } = useI18n();
  const cloudConfigured = isProjectConfigured(0);
  const [busy, setBusy] = useState(false);
  const inFlight = useRef(false);
  const [preview, setPreview] = useState<ImportPreview | null>(null);
  const previewRef = useRef<HTMLDivElement>(null);
  const [notice, setNotice] = useState<Notice | null>(null);
  const [error, setError] = useState<{ value: unknown } | null>(null);
  // Each action ends with the focus on the control to use next: the one that ran it, or the
  // preview's first button once a file was read. (Its button is disabled while it runs, a file
  // dialog on screen, which lets the focus go.)
  const { root: pageRef, keep: keepFocus } = useKeptFocus<HTMLDivElement>();

  // One action at a time: the flag turns a second click away before the buttons are redrawn.
  const runPageAction = async (action: () => Promise<void>) => {
    if (inFlight.current) return;
    inFlight.current = true;
    setBusy(true);
    setError(null);
    setNotice(null);
    try {
      await action();
    } catch (rejection) {
      setError({ value: rejection });
    } finally {
      inFlight.current = false;
      setBusy(false);
    }
  };

  const exportBackup = () =>
    runPageAction(async () => {
      const path = await exportDrinkBackup();
      logEvent('backup_export', { result: path ? 'success' : 'canceled' });
      setNotice(path ? { key: 'settings.data.backup.saved', path } : { key: 'settings.data.backup.canceled' });
    });

  const exportBackupFromPage = () => {
    keepFocus('[data-action="export"]');
    void exportBackup();
  };

  const chooseFile = () =>
    runPageAction(async () => {
      keepFocus('[data-action="choose"]');
      setPreview(null);
      const next = await previewDrinkImport();
      setPreview(next);
      if (next) keepFocus('[data-import-preview] button:enabled');
      if (next) {
        logEvent('backup_import_preview', { days: next.days, new_days: next.newDays, skipped_days: next.skippedDays });
      } else {
        setNotice({ key: 'settings.data.import.canceled' });
      }
    });

  const confirmImport = () => {
    if (!preview) return;
    const { token } = preview;
    keepFocus('[data-import-preview] button:enabled');
    return runPageAction(async () => {
      const result = await confirmDrinkImport(token);
      logEvent('backup_import_confirm', {
        imported_days: result.importedDays,
        imported_amount: result.importedAmount,
        skipped_days: result.skippedDays,
        already_imported: result.alreadyImported,
      });
      setPreview(null);
      keepFocus('[data-action="choose"]');
      setNotice({
        key: result.alreadyImported ? 'settings.data.import.alreadyReceived' : 'settings.data.import.received',
        values: { days: result.importedDays, amount: result.importedAmount, skipped: result.skippedDays },
        refused: result.refusedDays,
      });
    });
  };

  const cancelImport = () => {
    logEvent('backup_import_cancel');
    keepFocus('[data-action="choose"]');
    setPreview(null);
    setError(null);
    setNotice({ key: 'settings.data.import.canceledNotice' });
  };

  // The preview opens below the import row, usually under the window's lower edge: it is brought
  // into view with its buttons once a file was read.
  useEffect(() => {
    if (preview) previewRef.current?.scrollIntoView({ block: 'nearest', behavior: 'smooth' });
  }, [preview]);

  const errorText = (value: unknown) =>
    classifyBackupError(value) === 'android-only' ? t('settings.data.import.encryptedDesktop') : nativeErrorText(value, t('settings.data.error'), locale);

  const refused = preview?.refusedDays ?? [];

  return (
    <div ref={pageRef} data-page="data">
      <PageTitle>{t('settings.data.title')}</PageTitle>

      {/* Without a cloud project there is nothing to show under the cloud heading. */}
      {cloudConfigured && (
        <section data-section="cloud">
          <SectionHeading first>{t('settings.data.cloud.group')}</SectionHeading>
          <Suspense fallback={null}>
            <CloudBackupCard />
          </Suspense>
        </section>
      )}

      <section data-section="local">
        <SectionHeading first={!cloudConfigured}>{t('settings.data.local.title')}</SectionHeading>
        <p className="mb-3 text-sm text-muted-foreground">
          <WholeWords text={t('settings.data.local.description')} />
        </p>
        <div className="rounded-lg border px-4 py-3">
          <div className="flex items-center justify-between gap-4">
            <div className="min-w-0">
              <div className="text-sm font-medium">{t('settings.data.backup.title')}</div>
              <div className="mt-0.5 text-xs text-muted-foreground">
                <WholeWords text={t('settings.data.backup.description')} />
              </div>
            </div>
            <Button variant="outline" size="sm" disabled={busy} data-action="export" onClick={exportBackupFromPage}>
              <Download />
              {t('settings.data.backup.export')}
            </Button>
          </div>
          <hr className="my-3" />
          <div className="flex items-center justify-between gap-4">
            <div className="min-w-0">
              <div className="text-sm font-medium">{t('settings.data.import.title')}</div>
              <div className="mt-0.5 text-xs text-muted-foreground">
                <WholeWords text={t('settings.data.import.description')} />
              </div>
            </div>
            <Button variant="outline" size="sm" disabled={busy} data-action="choose" onClick={() => void chooseFile()}>
              <Upload />
              {t('settings.data.import.choose')}
            </Button>
          </div>
          {preview && (
            <div
              ref={previewRef}
              role="region"
              aria-label={t('settings.data.import.previewLabel')}
              data-import-preview=""
              className="mt-3 rounded-md border bg-muted/40 p-3 text-sm"
            >
              <div className="break-words font-medium">{preview.fileName}</div>
              {preview.firstDate !== '' && (
                <div className="mt-1 text-xs text-muted-foreground" data-preview="dates">
                  {/* A file of one day names it once, not as a range from that day to itself. */}
                  {preview.firstDate === preview.lastDate
                    ? formatDayDate(preview.firstDate, locale)
                    : t('settings.data.import.range', { from: formatDayDate(preview.firstDate, locale), to: formatDayDate(preview.lastDate, locale) })}
                </div>
              )}
              <dl className="mt-2 grid grid-cols-2 gap-x-4 gap-y-1">
                <dt className="text-muted-foreground">{t('settings.data.import.backupRecords')}</dt>
                <dd data-preview="records">{t('settings.data.import.backupRecordsValue', { days: preview.days, entries: preview.detailedEntries })}</dd>
                <dt className="text-muted-foreground">{t('settings.data.import.expectedNew')}</dt>
                <dd data-preview="new">{t('settings.data.import.expectedNewValue', { days: preview.newDays, amount: preview.newAmount })}</dd>
                <dt className="text-muted-foreground">{t('settings.data.import.existingDates')}</dt>
                <dd data-preview="skipped">{t('settings.data.import.existingDatesValue', { days: preview.skippedDays })}</dd>
              </dl>
              {refused.length > 0 && <RefusedDaysNote days={refused} data-preview="refused" />}
              <p className="mt-2 text-xs text-muted-foreground">{t('settings.data.import.confirmNote')}</p>
              <div className="mt-3 flex gap-2">
                <Button size="sm" disabled={busy || preview.newDays === 0} onClick={() => void confirmImport()}>
                  {busy ? t('settings.data.import.importing') : t('settings.data.import.confirm')}
                </Button>
                <Button variant="ghost" size="sm" disabled={busy} onClick={cancelImport}>
                  {t('common.cancel')}
                </Button>
              </div>
              {preview.newDays === 0 && <p className="mt-2 text-xs text-muted-foreground">{t('settings.data.import.allExist')}</p>}
            </div>
          )}
        </div>
      </section>

      <div className="mt-3 space-y-1 text-sm">
        {busy && !preview && <p role="status">{t('settings.data.busy')}</p>}
        {notice && (
          <p role="status" className="break-words">
            {t(notice.key, notice.values)}
            {notice.path && ` ${t('common.savedTo', { path: notice.path })}`}
          </p>
        )}
        {notice?.refused && notice.refused.length > 0 && <RefusedDaysNote days={notice.refused} data-import-result="refused" />}
        {error && (
          <p role="alert" className="text-destructive">
            {errorText(error.value)}
          </p>
        )}
      </div>
    </div>
  );
}

export default DataSettingsPage;
