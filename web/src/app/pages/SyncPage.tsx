// The settings window's device pairing page: its title and the sync card, loaded on first use.
import { type ComponentType, useEffect, useState } from 'react';
import { useI18n } from '../../i18n/I18nProvider';
import { localDeviceRole, syncFacade } from '../../sync/syncFacade';
import { PageTitle } from './SettingRow';

type CardType = ComponentType<{ variant?: 'desktop' | 'mobile'; showTitle?: boolean }>;

// The device pairing page: its heading and the sync card, loaded on first use.
export default function SyncPage() {
  const { t } = useI18n();
  const [Card, setCard] = useState<CardType | null>(null);

  useEffect(() => {
    let alive = true;
    syncFacade
      .loadSyncCard()
      .then((card) => alive && setCard(() => card))
      .catch((error: unknown) => console.error('Loading the sync card failed:', error));
    return () => {
      alive = false;
    };
  }, []);

  return (
    <div data-sync-page="" className="space-y-4">
      <PageTitle>{t('sync.title')}</PageTitle>
      {Card && <Card variant={localDeviceRole()} showTitle={false} />}
    </div>
  );
}
