// The settings window's About page: what the product is, the running version with the update check
// and install, and the links to the project, the privacy policy, the feedback page and the support
// address. Opening it marks a newer version as seen.
import { ChevronRightIcon, CodeXmlIcon, MailIcon, ShieldIcon, ZapIcon } from 'lucide-react';
import { useEffect } from 'react';
import { logEvent } from '../../analytics';
import { Button } from '../../components/ui/button';
import { PRIVACY_POLICY_URL, REPOSITORY_URL, SUPPORT_EMAIL } from '../../platform/build';
import { formatPercent } from '../../i18n/figures';
import { useI18n } from '../../i18n/I18nProvider';
import { useAppVersion } from '../../platform/app';
import { openUrl } from '../../platform/opener';
import { useRouter } from '../shell/router';
import { useUpdate } from '../../update/UpdateProvider';
import { PageTitle } from './SettingRow';
import { WholeWords } from '../../components/ui/whole-phrases';

export default function AboutPage() {
  const { t, locale } = useI18n();
  const { navigate } = useRouter();
  const update = useUpdate();
  const { latestVersion, markSeen } = update;
  const version = useAppVersion();

  useEffect(() => {
    if (latestVersion) markSeen();
  }, [latestVersion, markSeen]);

  // An address that cannot be opened ends as an unhandled failure for the error reporting.
  const open = (url: string, target: string) => void openUrl(url).then(() => logEvent('external_link_open', { target }));

  return (
    <div className="max-w-2xl">
      <PageTitle>{t('settings.about.title')}</PageTitle>

      <section className="relative mb-4 rounded-lg border bg-gradient-to-br from-sky-50 to-violet-50 p-5 dark:from-sky-950/40 dark:to-violet-950/40">
        {REPOSITORY_URL && (
          <Button
            variant="ghost"
            size="icon"
            className="absolute right-3 top-3 size-8"
            aria-label={t('settings.about.project.repo')}
            title={t('settings.about.project.repo')}
            onClick={() => open(REPOSITORY_URL, 'github')}
          >
            <CodeXmlIcon />
          </Button>
        )}
        <h2 className="flex items-center gap-2 font-medium">
          <ZapIcon className="size-4 text-amber-500" />
          {t('settings.about.project.title')}
        </h2>
        <p className="mt-2 text-sm text-muted-foreground">
          <WholeWords text={t('settings.about.project.description1')} />
        </p>
        <p className="mt-2 text-sm text-muted-foreground">
          <WholeWords text={t('settings.about.project.description2')} />
        </p>
      </section>

      <section className="mb-4 flex items-center justify-between gap-4 rounded-lg border p-4">
        <div>
          <div className="text-sm font-medium">{t('settings.about.version')}</div>
          <div className="mt-0.5 flex items-center gap-2 text-sm text-muted-foreground">
            <span data-testid="running-version">{version}</span>
            {update.available && latestVersion && (
              <span className="inline-flex items-center gap-1 rounded-full bg-red-500/10 px-2 py-0.5 text-xs text-red-600">
                <span className="size-1.5 rounded-full bg-red-500" />
                {latestVersion}
              </span>
            )}
          </div>
        </div>
        <div className="flex gap-2">
          <Button
            variant="outline"
            disabled={update.checking || update.installing}
            onClick={() => {
              logEvent('update_check');
              void update.checkNow();
            }}
          >
            {update.checking ? t('settings.about.checking') : t('settings.about.check')}
          </Button>
          {update.available && (
            <Button
              disabled={update.installing}
              onClick={() => {
                logEvent('update_install');
                void update.install();
              }}
            >
              {update.installing ? t('settings.about.installing', { progress: formatPercent(update.progress, locale) }) : t('settings.about.updateNow')}
            </Button>
          )}
        </div>
      </section>

      {(SUPPORT_EMAIL || PRIVACY_POLICY_URL) && (
        <section className="rounded-lg border p-2">
          <div className="px-2 pb-1 pt-2 text-xs font-medium text-muted-foreground">{t('settings.about.contact')}</div>
          {SUPPORT_EMAIL && (
            <button
              type="button"
              title={t('feedback.title')}
              className="flex w-full items-center gap-3 rounded-md px-2 py-2 text-left text-sm hover:bg-accent"
              onClick={() => {
                logEvent('feedback_entry_open', { platform: 'desktop' });
                navigate('/setting/feedback/');
              }}
            >
              <MailIcon className="size-4" />
              <span className="flex-1">{t('feedback.title')}</span>
              <ChevronRightIcon className="size-4 text-muted-foreground" />
            </button>
          )}
          {PRIVACY_POLICY_URL && (
            <button
              type="button"
              className="flex w-full items-center gap-3 rounded-md px-2 py-2 text-left text-sm hover:bg-accent"
              onClick={() => open(PRIVACY_POLICY_URL, 'privacy')}
            >
              <ShieldIcon className="size-4" />
              <span className="flex-1">{t('settings.about.privacy')}</span>
              <span className="text-xs text-muted-foreground">{t('settings.about.privacyAction')}</span>
            </button>
          )}
        </section>
      )}
    </div>
  );
}
