// The feedback page: a category, a message and an optional reply address, opened as a mail to the
// support address with the version, language and system; the address can be copied when no mail
// program opens.
import { ArrowLeftIcon, CopyIcon, LockIcon, MailIcon, SendIcon } from 'lucide-react';
import { useEffect, useState } from 'react';
import { toast } from 'sonner';
import { logEvent } from '../../analytics';
import { Button } from '../../components/ui/button';
import { Input } from '../../components/ui/input';
import { SUPPORT_EMAIL } from '../../platform/build';
import { formatNumber } from '../../i18n/figures';
import { useI18n } from '../../i18n/I18nProvider';
import { cn } from '../../components/ui/cn';
import { useAppVersion } from '../../platform/app';
import { writeText } from '../../platform/clipboard';
import { openUrl } from '../../platform/opener';
import { useRouter } from '../shell/router';
import {
  FEEDBACK_CATEGORIES,
  FEEDBACK_CATEGORY_KEYS,
  FEEDBACK_MAX_LENGTH,
  buildFeedbackMailto,
  getFeedbackEnvironment,
  isReplyEmailInvalid,
  type FeedbackCategory,
} from './feedback';
import { PageTitle } from './SettingRow';

export default function FeedbackPage() {
  const { t, locale } = useI18n();
  const { navigate } = useRouter();
  const [category, setCategory] = useState<FeedbackCategory>('General');
  const [message, setMessage] = useState('');
  const [reply, setReply] = useState('');
  const [submitting, setSubmitting] = useState(false);
  const version = useAppVersion();

  useEffect(() => {
    logEvent('feedback_view', { platform: 'desktop' });
  }, []);

  const trimmedMessage = message.trim();
  const trimmedReply = reply.trim();
  const replyInvalid = isReplyEmailInvalid(reply);
  // A build without a support address has nowhere to send feedback and nothing to copy.
  const mailConfigured = SUPPORT_EMAIL !== '';
  const canSubmit = mailConfigured && trimmedMessage.length > 0 && !replyInvalid && !submitting;

  const copyAddress = async () => {
    if (!mailConfigured) {
      toast.error(t('feedback.notConfigured'));
      return;
    }
    try {
      await writeText(SUPPORT_EMAIL);
      logEvent('feedback_copy_email', { platform: 'desktop' });
      toast.success(t('feedback.emailCopied'));
    } catch {
      toast.error(t('feedback.copyFailed'));
    }
  };

  const submit = async () => {
    if (!canSubmit) return;
    setSubmitting(true);
    logEvent('feedback_submit', { category, locale, platform: 'desktop' });
    try {
      const environment = await getFeedbackEnvironment();
      const url = buildFeedbackMailto({ message: trimmedMessage, category, locale, version, environment, replyEmail: trimmedReply || null }, SUPPORT_EMAIL);
      await openUrl(url);
      toast.info(t('feedback.mailOpened'));
    } catch {
      logEvent('feedback_mail_unavailable', { platform: 'desktop' });
      toast.error(t('feedback.mailUnavailable'), {
        description: t('feedback.mailFallbackHint'),
        duration: 8000,
        action: { label: t('feedback.copyEmail'), onClick: () => void copyAddress() },
      });
    } finally {
      setSubmitting(false);
    }
  };

  return (
    <div className="max-w-2xl">
      {/* The title without its margin, so that the arrow sits on its line. */}
      <div className="mb-6 flex items-center gap-2 [&>h1]:mb-0">
        <Button variant="ghost" size="icon" className="size-8" aria-label={t('feedback.back')} onClick={() => navigate('/setting/about/')}>
          <ArrowLeftIcon />
        </Button>
        <PageTitle>{t('feedback.title')}</PageTitle>
      </div>

      <section className="mb-4 flex items-start gap-3 rounded-lg border bg-card p-4">
        <MailIcon className="mt-0.5 size-5 text-primary" />
        <div>
          <h2 className="font-medium">{t('feedback.hero.title')}</h2>
          <p className="mt-1 text-sm text-muted-foreground">{t('feedback.hero.subtitle')}</p>
        </div>
      </section>

      {!mailConfigured && (
        <p role="status" data-testid="feedback-not-configured" className="mb-4 rounded-lg border border-destructive/40 p-3 text-sm text-destructive">
          {t('feedback.notConfigured')}
        </p>
      )}

      <section className="mb-4 rounded-lg border p-4">
        <div className="mb-2 text-sm font-medium">{t('feedback.category.label')}</div>
        <div className="flex flex-wrap gap-2">
          {FEEDBACK_CATEGORIES.map((id) => (
            <button
              key={id}
              type="button"
              aria-pressed={category === id}
              disabled={submitting}
              onClick={() => setCategory(id)}
              className={cn(
                'rounded-full border px-3 py-1 text-sm transition-colors disabled:opacity-50',
                category === id ? 'border-primary bg-primary text-primary-foreground' : 'hover:bg-accent',
              )}
            >
              {t(FEEDBACK_CATEGORY_KEYS[id])}
            </button>
          ))}
        </div>
      </section>

      <section className="mb-4 rounded-lg border p-4">
        <label htmlFor="feedback-message" className="text-sm font-medium">
          {t('feedback.content.label')}
        </label>
        <p className="mb-2 text-xs text-muted-foreground">{t('feedback.content.hint')}</p>
        <textarea
          id="feedback-message"
          rows={7}
          maxLength={FEEDBACK_MAX_LENGTH}
          value={message}
          disabled={submitting}
          placeholder={t('feedback.content.placeholder')}
          onChange={(e) => setMessage(e.target.value)}
          className="w-full resize-y rounded-md border border-input bg-transparent px-3 py-2 text-sm outline-none focus-visible:ring-[3px] focus-visible:ring-ring/50"
        />
        <div className="text-right text-xs text-muted-foreground">
          {formatNumber(message.length, locale)} / {formatNumber(FEEDBACK_MAX_LENGTH, locale)}
        </div>
      </section>

      <section className="mb-4 rounded-lg border p-4">
        <label htmlFor="feedback-reply" className="text-sm font-medium">
          {t('feedback.reply.label')}
        </label>
        <p className="mb-2 text-xs text-muted-foreground">{t('feedback.reply.hint')}</p>
        <Input
          id="feedback-reply"
          type="email"
          inputMode="email"
          autoCapitalize="off"
          autoCorrect="off"
          spellCheck={false}
          value={reply}
          disabled={submitting}
          placeholder={t('feedback.reply.placeholder')}
          aria-invalid={replyInvalid || undefined}
          onChange={(e) => setReply(e.target.value)}
        />
        {replyInvalid && <p className="mt-1 text-xs text-destructive">{t('feedback.reply.invalid')}</p>}
      </section>

      <p className="mb-4 flex items-start gap-2 text-xs text-muted-foreground">
        <LockIcon className="mt-0.5 size-3.5 shrink-0" />
        {t('feedback.privacy')}
      </p>

      <div className="flex flex-wrap gap-2">
        <Button size="lg" disabled={!canSubmit} onClick={() => void submit()}>
          <SendIcon />
          {submitting ? t('feedback.submitting') : t('feedback.submit')}
        </Button>
        {mailConfigured && (
          <Button variant="ghost" size="lg" onClick={() => void copyAddress()}>
            <CopyIcon />
            {t('feedback.copyEmail')}
          </Button>
        )}
      </div>
    </div>
  );
}
