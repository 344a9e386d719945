// The main window's frame around every settings page: the sidebar, the tray menu, streak
// celebrations and the first-start tour, and what the window does once when it opens.
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { installErrorReporting, logEvent, logScreenView, syncAnalyticsProperties } from '../../analytics';
import { listen, EVENTS } from '../../platform/event';
import { usePlatform } from '../../platform/platform';
import { listenDrinkRecorded } from '../../reminders/notifications';
import { useRouter } from '../shell/router';
import { ThemedToaster } from '../shell/ThemedToaster';
import { syncFacade } from '../../sync/syncFacade';
import { DesktopOnboarding } from './DesktopOnboarding';
import { HistoryUnreadableNotice } from './HistoryUnreadableNotice';
import { onboardingSeen } from './onboarding';
import { SettingsSidebar } from './SettingsSidebar';
import { StreakMilestoneWatcher } from './StreakMilestoneWatcher';
import { TrayMenu } from './TrayMenu';
import { answerTimerComplete } from './trayMenu';

export const REMINDER_ROUTE = '/setting/reminder/';
export const HISTORY_ROUTE = '/setting/history/';

// "/setting/" → "overview", "/setting/reminder/" → "reminder".
export function screenName(pathname: string): string {
  const name = pathname.replace(/^\/setting\/?/, '').replace(/\/$/, '');
  return name === '' ? 'overview' : name;
}

export function SettingsLayout({ children }: { children: ReactNode }) {
  const { pathname, navigate } = useRouter();
  const { isDesktop } = usePlatform();
  const [platformChecked, setPlatformChecked] = useState(false);
  const [tourOpen, setTourOpen] = useState(false);
  const onboardingChecked = useRef(false);
  const tourPending = useRef(false);
  const navigateRef = useRef(navigate);
  navigateRef.current = navigate;
  const mainRef = useRef<HTMLElement | null>(null);
  // The page ends above the toasts shown, so a toast covers none of its controls.
  const [toastRoom, setToastRoom] = useState(0);

  // Every page opens at its top: the pages share one scrolling area, which would otherwise keep
  // the place the page before was scrolled to.
  useLayoutEffect(() => {
    if (mainRef.current) mainRef.current.scrollTop = 0;
  }, [pathname]);

  useEffect(() => {
    setPlatformChecked(true);
    if (!isDesktop) return;
    void listenDrinkRecorded();
    syncFacade.restoreSync('desktop');
    let alive = true;
    const stops: Array<() => void> = [];
    const keep = (pending: Promise<() => void>) => pending.then((stop) => (alive ? stops.push(stop) : stop())).catch(() => undefined);
    keep(listen(EVENTS.openDrinkHistory, () => navigateRef.current(HISTORY_ROUTE)));
    keep(listen(EVENTS.timerComplete, (event) => void answerTimerComplete(event.payload)));
    return () => {
      alive = false;
      for (const stop of stops) stop();
    };
    // Once per load of the layout.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    if (!platformChecked || onboardingChecked.current) return;
    onboardingChecked.current = true;
    if (!onboardingSeen()) {
      if (window.location.pathname === REMINDER_ROUTE) setTourOpen(true);
      else {
        tourPending.current = true;
        navigate(REMINDER_ROUTE, { replace: true });
      }
    }
    logEvent('app_open', { launch_source: 'icon', cold_start: true });
    installErrorReporting();
    syncAnalyticsProperties();
  }, [platformChecked, navigate]);

  useEffect(() => {
    if (tourPending.current && pathname === REMINDER_ROUTE) {
      tourPending.current = false;
      setTourOpen(true);
    }
  }, [pathname]);

  useEffect(() => {
    if (platformChecked) logScreenView(screenName(pathname));
  }, [platformChecked, pathname]);

  useEffect(() => {
    const suppress = (event: MouseEvent) => event.preventDefault();
    document.addEventListener('contextmenu', suppress);
    return () => document.removeEventListener('contextmenu', suppress);
  }, []);

  return (
    <div className="flex h-full overflow-hidden">
      <SettingsSidebar />
      <main ref={mainRef} className="min-w-0 flex-1 overflow-y-auto px-10 pb-10 pt-8" style={toastRoom > 0 ? { marginBottom: toastRoom } : undefined}>
        <HistoryUnreadableNotice />
        {children}
      </main>
      <ThemedToaster onRoom={setToastRoom} />
      {isDesktop && <TrayMenu />}
      <StreakMilestoneWatcher />
      <DesktopOnboarding open={tourOpen} away={pathname !== REMINDER_ROUTE} onClose={() => setTourOpen(false)} />
    </div>
  );
}
