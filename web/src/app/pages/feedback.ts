// The feedback mail: its categories, the check of the reply address, the system line from the
// core, and the mail's body and mailto address.
import { call } from '../../platform/commands';

export const FEEDBACK_CATEGORIES = ['General', 'Bug Report', 'Feature Request', 'Translation Issue', 'Content Issue', 'Other'] as const;
export type FeedbackCategory = (typeof FEEDBACK_CATEGORIES)[number];

export const FEEDBACK_CATEGORY_KEYS: Record<FeedbackCategory, string> = {
  General: 'feedback.category.general',
  'Bug Report': 'feedback.category.bug',
  'Feature Request': 'feedback.category.feature',
  'Translation Issue': 'feedback.category.translation',
  'Content Issue': 'feedback.category.content',
  Other: 'feedback.category.other',
};

export const FEEDBACK_MAX_LENGTH = 2000;
const BODY_MAX_CHARS = 4000;
const SUBJECT = 'Zavo - User Feedback';

// An empty address is fine; otherwise: no white space, one "@" with something before it, and a dot
// inside the part after it.
export function isReplyEmailInvalid(value: string): boolean {
  const email = value.trim();
  if (email === '') return false;
  if (/\s/.test(email)) return true;
  const parts = email.split('@');
  if (parts.length !== 2) return true;
  const [local, domain] = parts as [string, string];
  if (local.length === 0) return true;
  for (let i = 1; i < domain.length - 1; i += 1) if (domain[i] === '.') return false;
  return true;
}

export async function getFeedbackEnvironment(): Promise<string> {
  try {
    const info = await call('get_app_runtime_info', {});
    const text = (value: unknown) => (typeof value === 'string' ? value.trim() : '');
    const system = text(info?.os_version) || text(info?.os_arch);
    let chip = text(info?.chip_info);
    if (chip === 'Unknown') chip = '';
    return [system, chip].filter((part) => part !== '').join(' · ');
  } catch {
    return '';
  }
}

export interface FeedbackMail {
  message: string;
  category: string;
  locale: string;
  version: string;
  environment: string;
  replyEmail?: string | null;
}

export function buildFeedbackBody({ message, category, locale, version, environment, replyEmail }: FeedbackMail): string {
  const chars = Array.from(message);
  const lines = [chars.length > BODY_MAX_CHARS ? chars.slice(0, BODY_MAX_CHARS).join('') : message, '', '', '— — —', `Category: ${category}`];
  const reply = (replyEmail ?? '').trim();
  if (reply !== '') lines.push(`Reply to: ${reply}`);
  lines.push(`Locale: ${locale}`);
  lines.push(`Zavo ${version === '' ? '—' : version}`);
  if (environment.trim() !== '') lines.push(`Environment: ${environment}`);
  lines.push('', '(No device IDs or personal data are attached.)');
  return lines.join('\n');
}

// encodeURIComponent leaves exactly A–Z a–z 0–9 - _ . ! ~ * ' ( ) unencoded.
export function buildFeedbackMailto(mail: FeedbackMail, supportEmail: string): string {
  return `mailto:${supportEmail}?subject=${encodeURIComponent(SUBJECT)}&body=${encodeURIComponent(buildFeedbackBody(mail))}`;
}
