// The settings window's reminder page: the plan (daily goal, interval, active hours, weekdays) and
// the channel (full-screen reminder and its screens, notifications with their permission, sound,
// countdown), each saved to the stored settings as it changes.
import { useCallback, useEffect, useRef, useState } from 'react';
import { toast } from 'sonner';
import { logEvent } from '../../analytics';
import { Button } from '../../components/ui/button';
import { SectionHeading } from '../../components/ui/section-heading';
import { Select, SelectContent, SelectGroup, SelectItem, SelectLabel, SelectTrigger, SelectValue } from '../../components/ui/select';
import { Switch } from '../../components/ui/switch';
import { useI18n } from '../../i18n/I18nProvider';
import { firstDayOfWeek } from '../../i18n/dateFormats';
import { WEEKDAY_LONG_KEYS, WEEKDAY_SHORT_KEYS } from '../../i18n/translations';
import { call } from '../../platform/commands';
import { usePlatform } from '../../platform/platform';
import { loadStore, STORE_FILES } from '../../platform/store';
import { getNotificationState, openNotificationSettings, sendTestNotification } from '../../reminders/notifications';
import {
  PAGE_GOAL_OPTIONS,
  START_SLOTS,
  alertChange,
  endSlots,
  gapChoices,
  generalChange,
  loadAlert,
  pageGeneralFrom,
  slotLabel,
  startChanges,
  toggleWeekday,
  type GeneralField,
  type PageGeneral,
} from '../../reminders/reminderSettings';
import { DEFAULT_ALERT, dispatchRefresh, onRefresh, updateConfigSection, type AlertSection } from '../../settings/config';
import { cn } from '../../components/ui/cn';
import { PageTitle, SettingRow } from './SettingRow';

type PermissionStatus = 'granted' | 'denied' | 'unknown' | null;

export default function ReminderSettingsPage() {
  const { t, locale } = useI18n();
  const { isMobile, isHosted, isWindows, isMacOS, isLinux } = usePlatform();
  const [alert, setAlert] = useState<AlertSection>(() => ({ ...DEFAULT_ALERT, weekdays: [...DEFAULT_ALERT.weekdays] }));
  const [general, setGeneral] = useState<PageGeneral>(() => pageGeneralFrom(undefined));
  const [loaded, setLoaded] = useState(false);
  const [status, setStatus] = useState<PermissionStatus>(null);
  const [testing, setTesting] = useState(false);
  const alertRef = useRef(alert);
  alertRef.current = alert;
  const generalRef = useRef(general);
  generalRef.current = general;
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const saveFailed = useCallback(
    (error: unknown) => {
      console.error('Saving the reminder settings failed:', error);
      toast.error(t('settings.general.error.save'));
    },
    [t],
  );

  const loadReminderSettings = useCallback(async () => {
    const store = await loadStore(STORE_FILES.config, { autoSave: false });
    const [storedAlert, storedGeneral] = await Promise.all([store.get('alert'), store.get('general')]);
    if (!alive.current) return;
    setGeneral(pageGeneralFrom(storedGeneral));
    setLoaded(true);
    const { alert: next, storeGap } = loadAlert(storedAlert);
    setAlert(next);
    if (storeGap !== null) {
      await updateConfigSection('alert', (stored) => ({ ...stored, gap: storeGap }));
    }
  }, []);

  useEffect(() => {
    const load = () => void loadReminderSettings().catch((error: unknown) => console.error('Reading the reminder settings failed:', error));
    load();
    return onRefresh(load);
  }, [loadReminderSettings]);

  const refreshPermissionState = useCallback(async () => {
    try {
      const state = await getNotificationState();
      if (alive.current) setStatus(state.status);
    } catch (error) {
      console.warn('Reading the notification permission failed:', error);
      if (alive.current) setStatus(null);
    }
  }, []);

  useEffect(() => {
    if (!isHosted || isMobile) return;
    void refreshPermissionState();
    const onFocus = () => void refreshPermissionState();
    window.addEventListener('focus', onFocus);
    return () => window.removeEventListener('focus', onFocus);
  }, [isHosted, isMobile, refreshPermissionState]);

  const changeAlertSetting = useCallback(
    async (field: string, value: unknown) => {
      logEvent('setting_changed', { ...alertChange(field, alertRef.current[field], value) });
      const next = { ...alertRef.current, [field]: value } as AlertSection;
      alertRef.current = next;
      setAlert(next);
      try {
        await updateConfigSection('alert', (stored) => ({ ...stored, [field]: value }));
      } catch (error) {
        saveFailed(error);
        dispatchRefresh();
        return;
      }
      void call('reset_timer', {}).catch(() => undefined);
      dispatchRefresh();
    },
    [saveFailed],
  );

  const changeGeneralSetting = useCallback(
    async (field: GeneralField, value: PageGeneral[GeneralField]) => {
      logEvent('setting_changed', { ...generalChange(field, generalRef.current[field], value) });
      const next = { ...generalRef.current, [field]: value };
      generalRef.current = next;
      setGeneral(next);
      try {
        await updateConfigSection('general', (stored) => ({ ...stored, [field]: value }));
        return true;
      } catch (error) {
        saveFailed(error);
        dispatchRefresh();
        return false;
      }
    },
    [saveFailed],
  );

  const openNotificationSettingsFromPage = async () => {
    try {
      await openNotificationSettings();
      logEvent('settings_opened', { target: 'notification', source: 'reminder_page' });
    } catch {
      const key = isWindows
        ? 'settings.general.notification.openHintWindows'
        : isMacOS
          ? 'settings.general.notification.openHintMac'
          : 'settings.general.notification.openHintLinux';
      toast.info(t(key));
    }
  };

  const sendTestNotificationFromPage = async () => {
    setTesting(true);
    try {
      await sendTestNotification();
      logEvent('test_notification_click', { success: true, surface: 'desktop_settings' });
      toast.info(t('settings.general.notification.testSent'), { duration: 6000 });
    } catch {
      logEvent('test_notification_click', { success: false, surface: 'desktop_settings' });
      toast.error(t('settings.general.notification.testFailed'));
    } finally {
      if (alive.current) setTesting(false);
    }
  };

  // On Linux "unknown" means no notification service answers: reminders are shown full screen.
  const unavailable = isLinux && status === 'unknown';

  const chooseStart = async (start: string) => {
    for (const [field, value] of startChanges(start, alertRef.current.timeEnd)) {
      await changeAlertSetting(field, value);
    }
  };

  // Turned off, the toast says what will happen: notifications, or, where no notification service
  // runs, full-screen reminders still (as the card below says too).
  const changeFullScreen = async (on: boolean) => {
    if (!(await changeGeneralSetting('isFullScreen', on)) || on) return;
    const options = {
      duration: 8000,
      action: { label: t('settings.general.fullScreen.authorize'), onClick: () => void openNotificationSettingsFromPage() },
    };
    if (unavailable) toast.info(t('settings.general.fullScreen.turnOffToastUnavailable'), options);
    else toast.warning(t('settings.general.fullScreen.turnOffToast'), options);
  };

  const changeCountDown = async (on: boolean) => {
    if (await changeGeneralSetting('isCountDown', on)) void call('reset_timer', {}).catch(() => undefined);
  };

  const showCard = loaded && !general.isFullScreen && status !== 'granted';
  const denied = status === 'denied';
  const cardTitle = denied
    ? 'settings.general.notification.deniedTitle'
    : unavailable
      ? 'settings.general.notification.unavailableTitle'
      : 'settings.general.notification.unknownTitle';
  const cardDescription = denied
    ? 'settings.general.notification.deniedDescription'
    : unavailable
      ? 'settings.general.notification.unavailableDescription'
      : 'settings.general.notification.unknownDescription';
  const weekdays = Array.isArray(alert.weekdays) ? alert.weekdays : [];
  const firstDay = firstDayOfWeek(locale);

  return (
    <div>
      <PageTitle>{t('settings.reminder.title')}</PageTitle>

      <SectionHeading first>{t('settings.section.plan')}</SectionHeading>
      <div data-desktop-onboarding="goal">
        <SettingRow label={t('settings.reminder.goal.title')} description={t('settings.reminder.goal.description')}>
          <Select value={String(alert.gold)} onValueChange={(v) => void changeAlertSetting('gold', v)}>
            <SelectTrigger className="w-[150px]" aria-label={t('settings.reminder.goal.title')}>
              <SelectValue placeholder={t('settings.reminder.goal.placeholder')} />
            </SelectTrigger>
            <SelectContent>
              <SelectGroup>
                <SelectLabel className="text-xs text-muted-foreground">{t('settings.reminder.goal.hint')}</SelectLabel>
                {PAGE_GOAL_OPTIONS.map((amount) => (
                  <SelectItem key={amount} value={amount}>
                    {t('settings.reminder.goal.option', { amount: Number(amount) })}
                  </SelectItem>
                ))}
              </SelectGroup>
            </SelectContent>
          </Select>
        </SettingRow>
      </div>
      <div data-desktop-onboarding="gap">
        <SettingRow label={t('settings.reminder.gap.title')} description={t('mobile.reminder.gap.description')}>
          <Select value={String(alert.gap)} onValueChange={(v) => void changeAlertSetting('gap', v)}>
            <SelectTrigger className="w-[150px]" aria-label={t('settings.reminder.gap.title')}>
              <SelectValue placeholder={t('settings.reminder.gap.placeholder')} />
            </SelectTrigger>
            <SelectContent>
              {gapChoices(String(alert.gap)).map((minutes) => (
                <SelectItem key={minutes} value={minutes}>
                  {t('settings.reminder.gap.option', { minutes })}
                </SelectItem>
              ))}
            </SelectContent>
          </Select>
        </SettingRow>
      </div>
      <div data-desktop-onboarding="weekdays">
        <SettingRow label={t('settings.reminder.weekdays.title')} description={t('settings.reminder.weekdays.description')}>
          <div className="flex gap-1.5">
            {WEEKDAY_SHORT_KEYS.map((_, i) => (firstDay + i) % 7).map((day) => {
              const key = WEEKDAY_SHORT_KEYS[day]!;
              const on = weekdays.includes(day);
              return (
                <button
                  key={key}
                  type="button"
                  aria-label={t(WEEKDAY_LONG_KEYS[day]!)}
                  aria-pressed={on}
                  onClick={() => void changeAlertSetting('weekdays', toggleWeekday(weekdays, day))}
                  className={cn(
                    'flex size-8 items-center justify-center rounded-full border text-xs font-medium transition-colors',
                    on ? 'border-primary bg-primary text-primary-foreground' : 'bg-background hover:bg-accent',
                  )}
                >
                  {t(key)}
                </button>
              );
            })}
          </div>
        </SettingRow>
      </div>
      <div data-desktop-onboarding="time">
        <SettingRow label={t('settings.reminder.time.title')} description={t('settings.reminder.time.description')}>
          <div className="flex items-center gap-2">
            <Select value={alert.timeStart} onValueChange={(v) => void chooseStart(v)}>
              <SelectTrigger className="w-[120px]" aria-label={t('settings.reminder.time.start')}>
                <SelectValue placeholder={t('settings.reminder.time.start')} />
              </SelectTrigger>
              <SelectContent>
                {START_SLOTS.map((slot) => (
                  <SelectItem key={slot} value={slot}>
                    {slotLabel(slot, locale)}
                  </SelectItem>
                ))}
              </SelectContent>
            </Select>
            <span className="text-sm text-muted-foreground">{t('settings.reminder.time.separator')}</span>
            <Select value={alert.timeEnd} onValueChange={(v) => void changeAlertSetting('timeEnd', v)}>
              <SelectTrigger className="w-[120px]" aria-label={t('settings.reminder.time.end')}>
                <SelectValue placeholder={t('settings.reminder.time.end')} />
              </SelectTrigger>
              <SelectContent>
                {endSlots(alert.timeStart).map((slot) => (
                  <SelectItem key={slot} value={slot}>
                    {slotLabel(slot, locale)}
                  </SelectItem>
                ))}
              </SelectContent>
            </Select>
          </div>
        </SettingRow>
      </div>

      <SectionHeading>{t('settings.section.channel')}</SectionHeading>
      <SettingRow labelId="reminder-countdown" label={t('settings.general.countdown.title')} description={t('settings.general.countdown.description')}>
        <Switch aria-labelledby="reminder-countdown" checked={general.isCountDown} disabled={isWindows} onCheckedChange={(v) => void changeCountDown(v)} />
      </SettingRow>
      <SettingRow labelId="reminder-full-screen" label={t('settings.general.fullScreen.title')} description={t('settings.general.fullScreen.description')}>
        <Switch aria-labelledby="reminder-full-screen" checked={general.isFullScreen} onCheckedChange={(v) => void changeFullScreen(v)} />
      </SettingRow>
      {general.isFullScreen && !isMobile && (
        <SettingRow label={t('settings.general.fullScreen.scopeTitle')} description={t('settings.general.fullScreen.scopeDescription')}>
          <Select value={general.fullScreenScope} onValueChange={(v) => void changeGeneralSetting('fullScreenScope', v as PageGeneral['fullScreenScope'])}>
            <SelectTrigger className="min-w-[150px]" aria-label={t('settings.general.fullScreen.scopeTitle')}>
              <SelectValue />
            </SelectTrigger>
            <SelectContent>
              <SelectItem value="all">{t('settings.general.fullScreen.scopeAll')}</SelectItem>
              <SelectItem value="primary">{t('settings.general.fullScreen.scopePrimary')}</SelectItem>
            </SelectContent>
          </Select>
        </SettingRow>
      )}
      {showCard && (
        <div
          role="alert"
          data-testid="notification-card"
          className={cn(
            'mb-2 rounded-lg border px-4 py-3',
            denied
              ? 'border-destructive/40 bg-destructive/10 text-destructive'
              : 'border-amber-300 bg-amber-50 text-amber-900 dark:border-amber-700 dark:bg-amber-950 dark:text-amber-100',
          )}
        >
          <div className="text-sm font-medium">{t(cardTitle)}</div>
          <div className="mt-0.5 text-xs opacity-90">{t(cardDescription)}</div>
          <div className="mt-3 flex flex-wrap gap-2">
            <Button size="sm" variant="outline" onClick={() => void openNotificationSettingsFromPage()}>
              {t('settings.general.notification.openSettings')}
            </Button>
            <Button size="sm" variant="outline" disabled={testing} onClick={() => void sendTestNotificationFromPage()}>
              {t('settings.general.notification.sendTest')}
            </Button>
          </div>
        </div>
      )}
      <SettingRow labelId="reminder-sound" label={t('settings.general.sound.title')} description={t('settings.general.sound.description')}>
        <Switch aria-labelledby="reminder-sound" checked={general.isSound} onCheckedChange={(v) => void changeGeneralSetting('isSound', v)} />
      </SettingRow>
    </div>
  );
}
