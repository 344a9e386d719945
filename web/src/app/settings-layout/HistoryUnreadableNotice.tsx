// Said on every page of the main window when the drink history file could not be read at a start:
// the program started a new history and kept the file where the notice says. The core remembers
// the kept copy until the notice is dismissed here, so it is said at every start until then.
import { useEffect, useState } from 'react';
import { Button } from '../../components/ui/button';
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

  // The answer names the next kept copy still untold, if any.
  const dismiss = (path: string) => {
    setKept(null);
    call('drink_history_kept_copy', { dismiss: path })
      .then(setKept)
      .catch(() => undefined);
  };

  if (!kept) return null;
  return (
    <div role="alert" data-testid="history-unreadable" className="mb-6 rounded-lg border border-destructive/50 p-4 text-sm text-destructive">
      <p>{t('settings.historyUnreadable', { path: kept })}</p>
      <Button variant="outline" size="sm" className="mt-3" onClick={() => dismiss(kept)}>
        {t('settings.historyUnreadable.dismiss')}
      </Button>
    </div>
  );
}
