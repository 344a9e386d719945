// The cloud account corner of the settings sidebar: Google sign-in, or the signed-in account
// leading to the data page. Empty when the build has no cloud project.
import { ChevronRightIcon } from 'lucide-react';
import { GoogleSignInControl } from '../../cloud/account/GoogleSignInControl';
import { useCloudAccount } from '../../cloud/account/useCloudAccount';
import { useI18n } from '../../i18n/I18nProvider';
import { Link } from '../shell/router';
import { useSyncPaired } from '../../sync/useSyncPaired';

export function AccountCard() {
  const { t } = useI18n();
  const cloud = useCloudAccount();
  // Signing in as an account already used elsewhere leaves the device sync room: said before.
  const syncPaired = useSyncPaired(cloud.account?.uid ?? null);

  if (!cloud.configured) return null;
  const placeholder = <div className="h-[54px]" aria-hidden="true" />;
  if (!cloud.ready) return placeholder;

  if (!cloud.account) {
    if (!cloud.googleChecked) return placeholder;
    if (!cloud.googleAvailable) {
      return <p className="px-2 text-xs text-muted-foreground">{t('account.unavailable')}</p>;
    }
    return (
      <div className="flex flex-col gap-1">
        {syncPaired && (
          <p data-account-signin-sync="" className="px-1 text-xs text-muted-foreground">
            {t('settings.data.cloud.signInUnlinksSync')}
          </p>
        )}
        <GoogleSignInControl cloud={cloud} size="sm" className="h-auto min-h-8 w-full whitespace-normal py-1.5 text-center" />
      </div>
    );
  }

  const email = cloud.account.email ?? '';
  const label = email || t('settings.data.account.title');
  return (
    <Link
      href="/setting/data/"
      title={label}
      className="flex min-h-[54px] items-center gap-2 rounded-md border px-2 py-2 text-sm outline-none transition-[color,background-color,box-shadow] hover:bg-accent focus-visible:ring-[3px] focus-visible:ring-ring/50"
    >
      <span className="flex size-7 shrink-0 items-center justify-center rounded-full bg-primary text-xs font-semibold text-primary-foreground">
        {email ? email.charAt(0).toUpperCase() : '?'}
      </span>
      <span className="min-w-0 flex-1 truncate">{label}</span>
      <ChevronRightIcon className="size-4 shrink-0 text-muted-foreground" />
    </Link>
  );
}
