// The settings window's keyboard shortcut page: the key that closes the reminder.
import { useI18n } from '../../i18n/I18nProvider';
import { KeyCap, PageTitle, SettingRow } from './SettingRow';

export default function ShortcutPage() {
  const { t } = useI18n();
  return (
    <div>
      <PageTitle>{t('settings.shortcut.title')}</PageTitle>
      <SettingRow label={t('settings.shortcut.quit.label')} description={t('settings.shortcut.quit.description')}>
        <KeyCap>{t('settings.shortcut.quit.key')}</KeyCap>
      </SettingRow>
    </div>
  );
}
