import { useI18n } from '../i18n/I18nProvider';

// The cloud backup card. Cloud backup needs the account sign-in, which this build does not offer
// yet, so the card shows that it is not available.
export function CloudBackupCard() {
  const { t } = useI18n();
  return (
    <div data-cloud-backup-card="unavailable" className="rounded-lg border px-4 py-3 text-sm text-muted-foreground">
      {t('account.unavailable')}
    </div>
  );
}
