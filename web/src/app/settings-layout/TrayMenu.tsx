// The tray icon's menu and progress ring, kept up from the main window.
import { useEffect, useState } from 'react';
import { useI18n } from '../../i18n/I18nProvider';
import { detectPlatform } from '../../platform/platform';
import { onRefresh } from '../../settings/config';
import { syncFacade } from '../../sync/syncFacade';
import { refreshTrayMenu, traySyncRows, type TraySyncRows } from './trayMenu';

// Starts the tray's progress ring, loaded on demand; the answer stops it (also when it is still
// loading).
function startTrayRingOnDemand(): () => void {
  let stop: (() => void) | null = null;
  let stopped = false;
  void import('../../reminders/trayRing')
    .then((ring) => {
      if (!stopped) stop = ring.startTrayRing();
    })
    .catch((error: unknown) => console.error('Starting the tray progress ring failed:', error));
  return () => {
    stopped = true;
    stop?.();
  };
}

// Keeps the tray icon's menu built in the current language; lives in the main window only. The
// first menu waits for the stored choice of language: a panel sizes its menu window for the labels
// it holds when the menu opens, and one opened on labels in the page's first language and relabelled
// while shown keeps that size, cutting off the longer labels.
export function TrayMenu() {
  const { t, locale, settled } = useI18n();
  const [rows, setRows] = useState<TraySyncRows | null>(null);

  useEffect(() => startTrayRingOnDemand(), []);

  useEffect(() => {
    const platform = detectPlatform();
    if (platform === 'ios' || platform === 'android') return;
    syncFacade.restoreSync('desktop');
    return syncFacade.subscribe((state) => {
      const next = traySyncRows(state, t, locale, syncFacade.nowMs());
      setRows((prev) => (prev?.status === next?.status && prev?.reminder === next?.reminder ? prev : next));
    });
  }, [t, locale]);

  useEffect(() => {
    if (!settled) return;
    const platform = detectPlatform();
    const rebuild = () => void refreshTrayMenu({ t, locale, platform, syncRows: rows });
    rebuild();
    return onRefresh(rebuild);
  }, [t, locale, rows, settled]);

  return null;
}
