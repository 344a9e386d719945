// The cloud card's reading of a failure: the error key it shows and the diagnostic line.

function messageOf(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  const message = (error as { message?: unknown } | null)?.message;
  return typeof message === 'string' ? message : '';
}

function codeOf(error: unknown): string {
  const code = (error as { code?: unknown } | null)?.code;
  return typeof code === 'string' ? code : '';
}

const BY_MESSAGE: Record<string, string> = {
  cloud_backup_empty: 'settings.data.cloud.empty',
  cloud_backup_too_large: 'settings.data.cloud.tooLarge',
  cloud_backup_missing: 'settings.data.cloud.noCloud',
  cloud_account_required: 'settings.data.cloud.needAccount',
  email_required: 'settings.data.cloud.error.emailLink',
  // Device sync could not leave its room before the account change, which was refused.
  LEAVE_FAILED: 'settings.data.cloud.error.syncLeave',
};

const BY_CODE: Record<string, string> = {
  'auth/email-already-in-use': 'settings.data.cloud.error.emailInUse',
  'auth/credential-already-in-use': 'settings.data.cloud.error.emailInUse',
  'auth/invalid-credential': 'settings.data.cloud.error.invalidCredentials',
  'auth/wrong-password': 'settings.data.cloud.error.invalidCredentials',
  'auth/user-not-found': 'settings.data.cloud.error.invalidCredentials',
  'auth/weak-password': 'settings.data.cloud.error.weakPassword',
  'auth/invalid-email': 'settings.data.cloud.error.invalidEmail',
  'auth/invalid-action-code': 'settings.data.cloud.error.emailLink',
  'auth/expired-action-code': 'settings.data.cloud.error.emailLink',
  'auth/network-request-failed': 'settings.data.cloud.error.network',
  'auth/requires-recent-login': 'settings.data.cloud.error.recentLogin',
};

// The message decides first, then the code; anything else is the generic error.
export function cloudErrorKey(error: unknown): string {
  const message = messageOf(error);
  const byMessage = Object.hasOwn(BY_MESSAGE, message) ? BY_MESSAGE[message] : undefined;
  if (byMessage) return byMessage;
  if (message.startsWith('google_')) return 'settings.data.cloud.error.google';
  const code = codeOf(error);
  const byCode = Object.hasOwn(BY_CODE, code) ? BY_CODE[code] : undefined;
  return byCode ?? 'settings.data.cloud.error.generic';
}

// "<stage>:<code or -> <message>", cut to 180 characters.
export function cloudErrorDetail(stage: 'read' | 'op', error: unknown): string {
  return `${stage}:${codeOf(error) || '-'} ${messageOf(error) || String(error)}`.slice(0, 180);
}
