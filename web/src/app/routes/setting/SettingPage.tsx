// The main window: the settings layout with the page its address names, General by default, and
// the table of the settings routes.
import type { ComponentType } from 'react';
import AboutPage from '../../pages/AboutPage';
import DataSettingsPage from '../../pages/DataSettingsPage';
import FeedbackPage from '../../pages/FeedbackPage';
import GeneralPage from '../../pages/GeneralPage';
import HistoryPage from '../../pages/HistoryPage';
import ReminderSettingsPage from '../../pages/ReminderSettingsPage';
import ShortcutPage from '../../pages/ShortcutPage';
import StatisticsPage from '../../pages/StatisticsPage';
import SyncPage from '../../pages/SyncPage';
import { SettingsLayout } from '../../settings-layout/SettingsLayout';
import { RootLayout } from '../../shell/RootLayout';
import { RouterProvider, useRouter } from '../../shell/router';

export const SETTING_ROUTES: Record<string, ComponentType> = {
  '/setting/': GeneralPage,
  '/setting/reminder/': ReminderSettingsPage,
  '/setting/sync/': SyncPage,
  '/setting/history/': HistoryPage,
  '/setting/statistics/': StatisticsPage,
  '/setting/data/': DataSettingsPage,
  '/setting/about/': AboutPage,
  '/setting/feedback/': FeedbackPage,
  '/setting/shortcut/': ShortcutPage,
};

function normalize(pathname: string): string {
  const path = pathname.endsWith('/') ? pathname : `${pathname}/`;
  return path.replace(/\/index\.html\/$/, '/');
}

function CurrentPage() {
  const { pathname } = useRouter();
  const Page = SETTING_ROUTES[normalize(pathname)] ?? GeneralPage;
  return <Page />;
}

export function SettingPage() {
  return (
    <RootLayout withUpdates>
      <RouterProvider>
        <div data-testid="route-setting" className="h-full">
          <SettingsLayout>
            <CurrentPage />
          </SettingsLayout>
        </div>
      </RouterProvider>
    </RootLayout>
  );
}
