// The "Continue with Google" button with what follows it: while the browser is open, where to
// finish and a Cancel that ends the wait; after a failure, one sentence for the user.
import { Button } from '../../components/ui/button';
import { useI18n } from '../../i18n/I18nProvider';
import type { CloudAccountState } from './useCloudAccount';

export function GoogleSignInControl({ cloud, size, className }: { cloud: CloudAccountState; size?: 'sm'; className?: string }) {
  const { t } = useI18n();
  if (cloud.waitingForBrowser) {
    return (
      <div data-google-sign-in="waiting" className="flex flex-col gap-1">
        <p role="status" className="px-1 text-xs">
          {t('account.finishInBrowser')}
        </p>
        <Button variant="outline" size={size} className={className} onClick={() => void cloud.cancelSignIn()}>
          {t('common.cancel')}
        </Button>
      </div>
    );
  }
  return (
    <div className="flex flex-col gap-1">
      <Button size={size} variant={size ? 'outline' : 'default'} className={className} disabled={cloud.busy} onClick={() => void cloud.signIn()}>
        {cloud.busy ? t('settings.data.cloud.working') : t('settings.data.cloud.continueWithGoogle')}
      </Button>
      {cloud.failed && cloud.failureKey && (
        <p role="alert" className="px-1 text-xs text-destructive">
          {t(cloud.failureKey)}
        </p>
      )}
    </div>
  );
}
