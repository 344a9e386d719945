import { useI18n } from '../i18n/I18nProvider';
import { PageTitle } from './SettingRow';

// A settings route whose page comes with its own work shows its title only.
export function PendingPage({ titleKey }: { titleKey: string }) {
  const { t } = useI18n();
  return (
    <div data-pending-page="">
      <PageTitle>{t(titleKey)}</PageTitle>
    </div>
  );
}
