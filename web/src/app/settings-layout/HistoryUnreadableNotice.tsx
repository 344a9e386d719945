// Said on every page of the main window when the drink history file could not be read at start:
// the program started a new history and kept the file where the notice says.
import { useEffect, useState } from 'react';
import { useI18n } from '../../i18n/I18nProvider';
import { call } from '../../platform/commands';
import { usePlatform } from '../../platform/platform';

export function HistoryUnreadableNotice() {
  const { t } = useI18n();
  const { isDesktop } = usePlatform();
  const [kept, setKept] = useState<string | null>(null);

  useEffect(() => {
    if (!isDesktop) return;
    let alive = true;
    call('drink_history_kept_copy', {})
      .then((path) => {
        if (alive) setKept(path);
      })
      .catch(() => undefined);
    return () => {
      alive = false;
    };
  }, [isDesktop]);

  if (!kept) return null;
  return (
    <p role="alert" data-testid="history-unreadable" className="mb-6 rounded-lg border border-destructive/50 p-4 text-sm text-destructive">
      {t('settings.historyUnreadable', { path: kept })}
    </p>
  );
}
