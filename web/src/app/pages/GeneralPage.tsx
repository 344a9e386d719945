// The settings window's General page: language, theme, start at login, the desktop widget, the
// tray progress ring and the analytics opt-out, each read from and saved to the stored settings.
import { useCallback, useEffect, useRef, useState } from 'react';
import { toast } from 'sonner';
import { isAnalyticsEnabled, logEvent, logEventAndWait, setAnalyticsEnabled } from '../../analytics';
import { SectionHeading } from '../../components/ui/section-heading';
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from '../../components/ui/select';
import { Switch } from '../../components/ui/switch';
import { useI18n } from '../../i18n/I18nProvider';
import { LanguagePicker } from '../../i18n/LanguagePicker';
import * as autostart from '../../platform/autostart';
import { call } from '../../platform/commands';
import { usePlatform } from '../../platform/platform';
import { readGeneralSettings, updateConfigSection } from '../../settings/config';
import { useTheme, type Theme } from '../shell/ThemeProvider';
import { saveGeneralSetting } from './generalSettings';
import { KeyCap, PageTitle, SettingRow } from './SettingRow';

const THEMES: ReadonlyArray<{ value: Theme; key: string }> = [
  { value: 'system', key: 'common.system' },
  { value: 'light', key: 'common.light' },
  { value: 'dark', key: 'common.dark' },
];

export default function GeneralPage() {
  const { t } = useI18n();
  const { theme, setTheme } = useTheme();
  const { isMobile, isHosted } = usePlatform();
  const [isAutoStart, setIsAutoStart] = useState(false);
  const [isDesktopWidget, setIsDesktopWidget] = useState(false);
  const [isDesktopWidgetAlwaysOnTop, setIsDesktopWidgetAlwaysOnTop] = useState(true);
  const [isTrayProgress, setIsTrayProgress] = useState(true);
  const [analytics, setAnalytics] = useState(true);
  const [mounted, setMounted] = useState(false);
  const [busy, setBusy] = useState(true);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    setMounted(true);
    return () => {
      alive.current = false;
    };
  }, []);

  useEffect(() => {
    Promise.all([readGeneralSettings(), autostart.isEnabled()])
      .then(([general, autoStartOn]) => {
        if (!alive.current) return;
        setIsDesktopWidget(general.isDesktopWidget === true);
        setIsDesktopWidgetAlwaysOnTop(general.isDesktopWidgetAlwaysOnTop !== false);
        setIsTrayProgress(general.isTrayProgress !== false);
        setIsAutoStart(autoStartOn === true);
      })
      .catch((error: unknown) => {
        console.error('Reading the general settings failed:', error);
        toast.error(t('settings.general.error.load'));
      })
      .finally(() => {
        if (alive.current) setBusy(false);
      });
    void isAnalyticsEnabled().then((on) => {
      if (alive.current) setAnalytics(on);
    });
  }, [t]);

  const changeAutoStart = async (value: boolean) => {
    setBusy(true);
    let facilityChanged = false;
    try {
      if (value) await call('enable_silent_autostart', {});
      else await autostart.disable();
      facilityChanged = true;
      await saveGeneralSetting('isAutoStart', isAutoStart, value, setIsAutoStart);
    } catch (error) {
      console.error('Updating start at login failed:', error);
      toast.error(t('settings.general.error.autoStart'));
      if (facilityChanged) {
        // The entry did change; show what the system now reports.
        await autostart
          .isEnabled()
          .then((on) => alive.current && setIsAutoStart(on === true))
          .catch(() => undefined);
      }
    } finally {
      if (alive.current) setBusy(false);
    }
  };

  const saveSwitch = useCallback(
    async (key: 'isTrayProgress' | 'isDesktopWidget' | 'isDesktopWidgetAlwaysOnTop', from: boolean, to: boolean, show: (v: boolean) => void) => {
      try {
        await saveGeneralSetting(key, from, to, show);
        return true;
      } catch (error) {
        console.error('Saving the general settings failed:', error);
        toast.error(t('settings.general.error.save'));
        return false;
      }
    },
    [t],
  );

  const changeTrayProgress = (value: boolean) => void saveSwitch('isTrayProgress', isTrayProgress, value, setIsTrayProgress);

  // Stores the switch, then asks the core to act on it. When the core refuses, the switch and the
  // stored value go back and the save-error toast tells the user.
  const applySwitch = async (
    key: 'isDesktopWidget' | 'isDesktopWidgetAlwaysOnTop',
    from: boolean,
    to: boolean,
    show: (v: boolean) => void,
    apply: () => Promise<void>,
  ) => {
    if (!(await saveSwitch(key, from, to, show))) return;
    try {
      await apply();
    } catch (error) {
      console.error('Applying the general settings failed:', error);
      toast.error(t('settings.general.error.save'));
      if (alive.current) show(from);
      await updateConfigSection('general', (stored) => ({ ...stored, [key]: from })).catch(() => undefined);
    }
  };

  const changeDesktopWidget = (value: boolean) =>
    applySwitch('isDesktopWidget', isDesktopWidget, value, setIsDesktopWidget, () => call('set_desktop_widget', { enabled: value }));

  const changeAlwaysOnTop = (value: boolean) =>
    applySwitch('isDesktopWidgetAlwaysOnTop', isDesktopWidgetAlwaysOnTop, value, setIsDesktopWidgetAlwaysOnTop, () =>
      call('set_desktop_widget_always_on_top', { alwaysOnTop: value }),
    );

  const changeAnalytics = async (value: boolean) => {
    let saved: boolean;
    if (!value) {
      await logEventAndWait('analytics_opt_out');
      setAnalytics(false);
      saved = await setAnalyticsEnabled(false);
    } else {
      setAnalytics(true);
      saved = await setAnalyticsEnabled(true);
      await logEventAndWait('analytics_opt_in');
    }
    // The choice holds for this run but did not reach the disk: say so.
    if (!saved) toast.error(t('settings.general.error.save'));
  };

  const chooseTheme = (next: string) => {
    const current = theme ?? 'system';
    if (next === current) return;
    logEvent('theme_changed', { from: current, to: next });
    setTheme(next as Theme);
  };

  const row = (id: string, label: string, description: string, control: JSX.Element) => (
    <SettingRow labelId={id} label={label} description={description}>
      {control}
    </SettingRow>
  );

  return (
    <div>
      <PageTitle>{t('settings.general.title')}</PageTitle>

      <SectionHeading first>{t('settings.section.appearance')}</SectionHeading>
      <SettingRow label={t('settings.general.language.title')} description={t('settings.general.language.description')}>
        <LanguagePicker variant="desktop" />
      </SettingRow>
      <SettingRow label={t('settings.general.appearance.title')} description={t('settings.general.appearance.description')}>
        <Select value={mounted ? theme : 'system'} onValueChange={chooseTheme} disabled={!mounted}>
          <SelectTrigger className="min-w-[150px] max-w-[240px]" aria-label={t('settings.general.appearance.title')}>
            {/* Like the language select: it grows with the name, the arrow always stays inside. */}
            <SelectValue className="min-w-0 truncate" placeholder={t('settings.general.appearance.placeholder')} />
          </SelectTrigger>
          <SelectContent>
            {THEMES.map(({ value, key }) => (
              <SelectItem key={value} value={value}>
                {t(key)}
              </SelectItem>
            ))}
          </SelectContent>
        </Select>
      </SettingRow>

      <SectionHeading>{t('settings.section.behavior')}</SectionHeading>
      {row(
        'general-autostart',
        t('settings.general.autoStart.title'),
        t('settings.general.autoStart.description'),
        <Switch aria-labelledby="general-autostart" checked={isAutoStart} disabled={busy} onCheckedChange={(v) => void changeAutoStart(v)} />,
      )}
      {!isMobile &&
        row(
          'general-tray-ring',
          t('settings.general.trayRing.title'),
          t('settings.general.trayRing.description'),
          <Switch aria-labelledby="general-tray-ring" checked={isTrayProgress} disabled={!isHosted} onCheckedChange={changeTrayProgress} />,
        )}
      {!isMobile &&
        row(
          'general-widget',
          t('settings.general.desktopWidget.title'),
          t('settings.general.desktopWidget.description'),
          <Switch aria-labelledby="general-widget" checked={isDesktopWidget} disabled={!isHosted} onCheckedChange={(v) => void changeDesktopWidget(v)} />,
        )}
      {!isMobile &&
        isDesktopWidget &&
        row(
          'general-widget-top',
          t('settings.general.desktopWidget.alwaysOnTop.title'),
          t('settings.general.desktopWidget.alwaysOnTop.description'),
          <Switch
            aria-labelledby="general-widget-top"
            checked={isDesktopWidgetAlwaysOnTop}
            disabled={!isHosted}
            onCheckedChange={(v) => void changeAlwaysOnTop(v)}
          />,
        )}
      <SettingRow label={t('settings.shortcut.title')} description={t('settings.shortcut.quit.description')}>
        <KeyCap>{t('settings.shortcut.quit.key')}</KeyCap>
      </SettingRow>

      <SectionHeading>{t('settings.section.privacy')}</SectionHeading>
      {row(
        'general-analytics',
        t('settings.general.analytics.title'),
        t('settings.general.analytics.description'),
        <Switch aria-labelledby="general-analytics" checked={analytics} onCheckedChange={(v) => void changeAnalytics(v)} />,
      )}
    </div>
  );
}
