// The frame every window's page is drawn in: theme, language, update checks where they run,
// automatic cloud backup, and a Tab order that goes round the window.
import type { ReactNode } from 'react';
import { CloudBackupAutomation } from '../../cloud/backup/CloudBackupAutomation';
import { I18nProvider } from '../../i18n/I18nProvider';
import { UpdateProvider } from '../../update/UpdateProvider';
import { TabGoesRound } from './TabGoesRound';
import { ThemeProvider } from './ThemeProvider';

// The providers every window shares. Update checks run only where they can succeed: the main
// window, the one window granted the updater.
export function RootLayout({ children, withUpdates = false }: { children: ReactNode; withUpdates?: boolean }) {
  return (
    <ThemeProvider>
      <I18nProvider>
        {withUpdates ? <UpdateProvider>{children}</UpdateProvider> : children}
        <CloudBackupAutomation />
        <TabGoesRound />
      </I18nProvider>
    </ThemeProvider>
  );
}
