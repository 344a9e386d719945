// The settings window's sidebar: the entries of its main pages, the update dot and the account
// card.
import { AlarmClockIcon, ChartLineIcon, DatabaseBackupIcon, DropletsIcon, InfoIcon, MonitorSmartphoneIcon, SettingsIcon, type LucideIcon } from 'lucide-react';
import { AttentionDot } from '../../components/ui/attention-dot';
import { useI18n } from '../../i18n/I18nProvider';
import { cn } from '../../components/ui/cn';
import { usePlatform } from '../../platform/platform';
import { Link, useRouter } from '../shell/router';
import { useUpdate } from '../../update/UpdateProvider';
import { AccountCard } from './AccountCard';

export const SIDEBAR_ENTRIES: ReadonlyArray<{ key: string; route: string; icon: LucideIcon }> = [
  { key: 'settings.nav.general', route: '/setting/', icon: SettingsIcon },
  { key: 'settings.nav.reminder', route: '/setting/reminder/', icon: AlarmClockIcon },
  { key: 'settings.nav.sync', route: '/setting/sync/', icon: MonitorSmartphoneIcon },
  { key: 'settings.nav.history', route: '/setting/history/', icon: DropletsIcon },
  { key: 'settings.nav.statistics', route: '/setting/statistics/', icon: ChartLineIcon },
  { key: 'settings.nav.data', route: '/setting/data/', icon: DatabaseBackupIcon },
  { key: 'settings.nav.about', route: '/setting/about/', icon: InfoIcon },
];

export function SettingsSidebar() {
  const { t } = useI18n();
  const { pathname } = useRouter();
  const { available, seen } = useUpdate();
  const { isMacOS } = usePlatform();

  return (
    // As wide as its longest page name ("このアプリについて"), at least 10rem.
    <nav className={cn('flex w-max min-w-40 shrink-0 flex-col border-r px-2 pb-3', isMacOS ? 'pt-8' : 'pt-6')}>
      <ul className="flex flex-1 flex-col gap-1">
        {SIDEBAR_ENTRIES.map(({ key, route, icon: Icon }) => {
          const active = pathname === route;
          return (
            <li key={route}>
              <Link
                href={route}
                aria-current={active ? 'page' : undefined}
                className={cn(
                  'relative flex items-center gap-2 rounded-md px-3 py-2 text-sm text-muted-foreground outline-none transition-[color,background-color,box-shadow] hover:bg-accent hover:text-accent-foreground focus-visible:ring-[3px] focus-visible:ring-ring/50',
                  active && 'bg-accent font-medium text-foreground',
                )}
              >
                <Icon className="size-4 shrink-0" />
                <span className="whitespace-nowrap leading-tight">{t(key)}</span>
                {route === '/setting/about/' && available && !seen && <AttentionDot data-testid="update-dot" className="right-2 top-1/2 -translate-y-1/2" />}
              </Link>
            </li>
          );
        })}
      </ul>
      {/* The account's texts wrap within the names' width instead of widening the bar. */}
      <div className="w-0 min-w-full">
        <AccountCard />
      </div>
    </nav>
  );
}
