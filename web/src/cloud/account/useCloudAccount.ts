// The cloud account as the account controls see it: who is signed in, whether Google sign-in is
// offered, and a sign-in or sign-out in progress. One shared state per page; the signed-in
// account is cached in local storage so the next start shows it at once.
import { useEffect, useSyncExternalStore } from 'react';
import { call } from '../../platform/commands';
import { detectPlatform } from '../../platform/platform';
import type { CloudIdentity } from './cloudAccount';
import { isProjectConfigured } from './config';

// The Firebase clients load only when the cloud is used: a build without a cloud configuration
// never loads them.
const loadAccount = () => import('./cloudAccount');
const isCloudConfigured = () => isProjectConfigured(0);

export const ACCOUNT_CACHE_KEY = 'zavo:cloud-account';
export const SLOW_AFTER_MS = 3_000;

export interface CloudAccountData {
  identity: CloudIdentity | null;
  ready: boolean;
  slow: boolean;
  googleAvailable: boolean;
  googleChecked: boolean;
  busy: boolean;
  // A Google sign-in waits for the user in the browser.
  waitingForBrowser: boolean;
  failed: boolean;
  // The translation key of what the user is told about the last failed sign-in.
  failureKey: string | null;
}

export interface CloudAccountState extends CloudAccountData {
  account: { uid: string; email: string | null } | null;
  configured: boolean;
  signIn: () => Promise<void>;
  cancelSignIn: () => Promise<void>;
  signOut: () => Promise<void>;
}

function readCachedAccount(): CloudIdentity | null {
  try {
    const raw = window.localStorage.getItem(ACCOUNT_CACHE_KEY);
    if (raw === null) return null;
    const value = JSON.parse(raw) as { uid?: unknown; email?: unknown } | null;
    if (!value || typeof value.uid !== 'string' || value.uid === '') return null;
    return { uid: value.uid, email: typeof value.email === 'string' ? value.email : null, anonymous: false };
  } catch {
    return null;
  }
}

function initialState(): CloudAccountData {
  const cached = readCachedAccount();
  return {
    identity: cached,
    ready: cached !== null,
    slow: false,
    googleAvailable: false,
    googleChecked: false,
    busy: false,
    waitingForBrowser: false,
    failed: false,
    failureKey: null,
  };
}

let state: CloudAccountData = initialState();
const subscribers = new Set<() => void>();

function update(changes: Partial<CloudAccountData>): void {
  state = { ...state, ...changes };
  for (const notify of [...subscribers]) notify();
}

export function cloudAccountSnapshot(): CloudAccountData {
  return state;
}

// ---- Google ID token and availability ------------------------------------------------------

function googleError(code: string): Error {
  return new Error(code);
}

export async function requestGoogleIdToken(): Promise<string> {
  if (detectPlatform() === 'web') throw googleError('google_not_configured');
  try {
    return await call('google_oauth_sign_in');
  } catch (error) {
    // An error object of the pages' own passes; the core's plain-text rejections are mapped.
    if (error instanceof Error && error.message.startsWith('google_')) throw error;
    const text = error instanceof Error ? error.message : String(error);
    if (text.includes('google_cancelled') || text.includes('user_canceled')) throw googleError('google_cancelled');
    if (text.includes('not_configured')) throw googleError('google_not_configured');
    if (text.includes('google_no_credential') || text.includes('unavailable')) throw googleError('google_unavailable');
    throw googleError('google_failed');
  }
}

export async function isGoogleSignInAvailable(): Promise<boolean> {
  if (detectPlatform() === 'web') return false;
  try {
    return (await call('google_oauth_available')) === true;
  } catch {
    return false;
  }
}

// ---- sign-in and sign-out ------------------------------------------------------------------

let runningSignIn: Promise<void> | null = null;
let signingOut = false;

// The cause goes to the log only; the user sees a sentence.
function logFailure(error: unknown): void {
  const code = (error as { code?: unknown } | null)?.code;
  const reason = typeof code === 'string' ? code : error instanceof Error ? error.message : String(error);
  console.warn(`[google] sign-in failed: ${reason}`);
}

export function signInWithGoogle(): Promise<void> {
  if (runningSignIn) return runningSignIn;
  update({ busy: true, waitingForBrowser: true, failed: false, failureKey: null });
  runningSignIn = (async () => {
    try {
      const token = await requestGoogleIdToken();
      update({ waitingForBrowser: false });
      await (await loadAccount()).linkGoogleCredential(token);
    } catch (error) {
      const message = error instanceof Error ? error.message : '';
      if (message !== 'google_cancelled') {
        logFailure(error);
        const failureKey =
          message === 'google_not_configured'
            ? 'account.unavailable'
            : message.startsWith('LEAVE_FAILED')
              ? 'settings.data.cloud.error.syncLeave'
              : 'settings.data.cloud.error.google';
        update({ failed: true, failureKey });
      }
      throw error;
    } finally {
      update({ busy: false, waitingForBrowser: false });
      runningSignIn = null;
    }
  })();
  return runningSignIn;
}

// Ends a sign-in that waits for the browser; the core then answers it as cancelled.
export async function cancelGoogleSignIn(): Promise<void> {
  if (!state.waitingForBrowser) return;
  try {
    await call('google_oauth_cancel');
  } catch (error) {
    console.warn(`[google] cancel failed: ${error instanceof Error ? error.message : String(error)}`);
  }
}

async function signOutOfAccount(): Promise<void> {
  if (signingOut) return;
  signingOut = true;
  update({ busy: true });
  try {
    if (runningSignIn) await runningSignIn.catch(() => undefined);
    if (isCloudConfigured()) await (await loadAccount()).signOutCloud();
  } finally {
    signingOut = false;
    update({ busy: false });
  }
}

// ---- the watch that feeds the state --------------------------------------------------------

let users = 0;
let stopWatch: (() => void) | null = null;

function startWatch(): () => void {
  let live = true;
  const timer = window.setTimeout(() => {
    if (live && !state.ready) update({ ready: true, slow: true });
  }, SLOW_AFTER_MS);
  let stopIdentity: (() => void) | null = null;
  const report = (identity: CloudIdentity | null, account?: Awaited<ReturnType<typeof loadAccount>>) => {
    window.clearTimeout(timer);
    try {
      if (identity && !identity.anonymous) {
        window.localStorage.setItem(ACCOUNT_CACHE_KEY, JSON.stringify({ uid: identity.uid, email: identity.email }));
      } else if (identity) {
        window.localStorage.removeItem(ACCOUNT_CACHE_KEY);
      }
    } catch {
      /* storage unavailable: the cache is only a head start */
    }
    update({ identity, ready: true, slow: false });
    // The page always holds a cloud user: an anonymous one until the user signs in with Google,
    // which then links to it.
    if (identity === null && account) account.ensureCloudUid().catch(() => undefined);
  };
  if (!isCloudConfigured()) {
    report(null);
  } else {
    loadAccount().then(
      (account) => {
        if (live) stopIdentity = account.onCloudIdentityChange((identity) => report(identity, account));
      },
      () => undefined,
    );
  }
  isGoogleSignInAvailable().then(
    (available) => {
      if (live) update({ googleAvailable: available, googleChecked: true });
    },
    () => {
      if (live) update({ googleChecked: true });
    },
  );
  return () => {
    live = false;
    window.clearTimeout(timer);
    stopIdentity?.();
  };
}

function subscribe(notify: () => void): () => void {
  subscribers.add(notify);
  return () => subscribers.delete(notify);
}

export function useCloudAccount(): CloudAccountState {
  const data = useSyncExternalStore(subscribe, cloudAccountSnapshot);
  useEffect(() => {
    users += 1;
    if (users === 1) stopWatch = startWatch();
    return () => {
      users -= 1;
      if (users === 0 && stopWatch) {
        stopWatch();
        stopWatch = null;
      }
    };
  }, []);
  const identity = data.identity;
  return {
    ...data,
    account: identity && !identity.anonymous ? { uid: identity.uid, email: identity.email } : null,
    configured: isCloudConfigured(),
    signIn: () => signInWithGoogle().catch(() => undefined),
    cancelSignIn: cancelGoogleSignIn,
    signOut: signOutOfAccount,
  };
}

// Tests start every case from a fresh page.
export function resetCloudAccountForTests(): void {
  state = initialState();
  runningSignIn = null;
  signingOut = false;
}
