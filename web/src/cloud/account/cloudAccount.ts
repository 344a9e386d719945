// The window's cloud application ("zavo-sync") and its user (the database handle is in
// cloudDb.ts, so pages that need only the account do not load the database client). Device sync and the cross-device
// features run under an anonymous user (`ensureCloudUid`); signing in with Google links the
// Google account to that user, or signs in as the Google account's user when it already exists.
import { type FirebaseApp, getApp, getApps, initializeApp } from 'firebase/app';
import {
  type Auth,
  type User,
  GoogleAuthProvider,
  browserLocalPersistence,
  connectAuthEmulator,
  inMemoryPersistence,
  indexedDBLocalPersistence,
  initializeAuth,
  linkWithCredential,
  onAuthStateChanged,
  signInAnonymously,
  signInWithCredential,
  signOut,
  updateCurrentUser,
} from 'firebase/auth';
import { cloudEmulators, isProjectConfigured, projectConfig } from './config';

export const CLOUD_APP_NAME = 'zavo-sync';
// A second client of the same project, kept in memory only: a sign-in that would switch the page
// to another user is made there first, so nothing changes before the new user is in hand.
const SIGN_IN_APP_NAME = 'zavo-sync-signin';

export interface CloudIdentity {
  uid: string;
  email: string | null;
  anonymous: boolean;
}

export type CloudIdentityListener = (identity: CloudIdentity | null) => void;

// A failed link falls back to signing in with the credential after these.
export const LINK_FALLBACK_CODES = [
  'auth/credential-already-in-use',
  'auth/email-already-in-use',
  'auth/provider-already-linked',
  'auth/account-exists-with-different-credential',
];

let app: FirebaseApp | null = null;
let auth: Auth | null = null;
let anonymousSignIn: Promise<string> | null = null;
const pushListeners = new Set<CloudIdentityListener>();

export function isCloudConfigured(): boolean {
  return isProjectConfigured(0);
}

export function getCloudApp(): FirebaseApp | null {
  if (!isCloudConfigured()) return null;
  if (!app) {
    app = getApps().some((a) => a.name === CLOUD_APP_NAME) ? getApp(CLOUD_APP_NAME) : initializeApp(projectConfig(0), CLOUD_APP_NAME);
  }
  return app;
}

export function getCloudAuth(): Auth | null {
  const cloud = getCloudApp();
  if (!cloud) return null;
  if (!auth) {
    // No popup or redirect helpers: the desktop signs in through the core's browser flow.
    auth = initializeAuth(cloud, { persistence: [indexedDBLocalPersistence, browserLocalPersistence] });
    const emulators = cloudEmulators();
    if (emulators) connectAuthEmulator(auth, `http://${emulators.auth.host}:${emulators.auth.port}`, { disableWarnings: true });
  }
  return auth;
}

let signInAuth: Auth | null = null;

function getSignInAuth(): Auth {
  if (!signInAuth) {
    const side = getApps().some((a) => a.name === SIGN_IN_APP_NAME) ? getApp(SIGN_IN_APP_NAME) : initializeApp(projectConfig(0), SIGN_IN_APP_NAME);
    signInAuth = initializeAuth(side, { persistence: inMemoryPersistence });
    const emulators = cloudEmulators();
    if (emulators) connectAuthEmulator(signInAuth, `http://${emulators.auth.host}:${emulators.auth.port}`, { disableWarnings: true });
  }
  return signInAuth;
}

export function identityOf(user: User | null): CloudIdentity | null {
  if (!user) return null;
  return { uid: user.uid, email: user.email ?? null, anonymous: user.isAnonymous };
}

export async function ensureCloudUid(): Promise<string | null> {
  const a = getCloudAuth();
  if (!a) return null;
  await a.authStateReady();
  if (a.currentUser) return a.currentUser.uid;
  if (!anonymousSignIn) {
    anonymousSignIn = signInAnonymously(a)
      .then((credential) => credential.user.uid)
      .finally(() => {
        anonymousSignIn = null;
      });
  }
  return anonymousSignIn;
}

export function currentCloudIdentity(): CloudIdentity | null {
  const a = getCloudAuth();
  return a ? identityOf(a.currentUser) : null;
}

export function onCloudIdentityChange(listener: CloudIdentityListener): () => void {
  const a = getCloudAuth();
  if (!a) {
    listener(null);
    return () => undefined;
  }
  pushListeners.add(listener);
  const stop = onAuthStateChanged(a, (user) => listener(identityOf(user)));
  return () => {
    pushListeners.delete(listener);
    stop();
  };
}

// Tells the listeners of a change the authentication client does not report (a link keeps the uid).
function pushIdentity(identity: CloudIdentity | null): void {
  for (const listener of [...pushListeners]) listener(identity);
}

function errorCode(error: unknown): string {
  const code = (error as { code?: unknown } | null)?.code;
  return typeof code === 'string' ? code : '';
}

// Runs before the page's cloud user changes to another one (sign-out, or sign-in as an account
// that already exists): device sync leaves its room while it still acts as the old user. A guard
// that fails keeps the user as it is.
type AccountChangeGuard = () => Promise<void>;
let accountChangeGuard: AccountChangeGuard | null = null;

export function setAccountChangeGuard(guard: AccountChangeGuard | null): void {
  accountChangeGuard = guard;
}

async function beforeAccountChange(): Promise<void> {
  if (accountChangeGuard) await accountChangeGuard();
}

export async function linkGoogleCredential(idToken: string): Promise<void> {
  const a = getCloudAuth();
  if (!a) throw new Error('cloud_not_configured');
  await a.authStateReady();
  const credential = GoogleAuthProvider.credential(idToken);
  const user = a.currentUser;
  if (user?.isAnonymous) {
    try {
      const linked = await linkWithCredential(user, credential);
      pushIdentity(identityOf(linked.user));
      return;
    } catch (error) {
      const code = errorCode(error);
      if (!LINK_FALLBACK_CODES.includes(code)) {
        console.error(`[google] link failed code=${code}`);
        throw error;
      }
    }
  }
  // The credential's user first, aside: a sign-in that fails leaves the page's user, and its
  // pairing, as they are.
  let next: User;
  try {
    next = (await signInWithCredential(getSignInAuth(), credential)).user;
  } catch (error) {
    console.error(`[google] signIn failed code=${errorCode(error)}`);
    throw error;
  }
  // Only now does the old user leave its room; a leave that fails keeps the user as it is.
  await beforeAccountChange();
  try {
    await updateCurrentUser(a, next);
  } catch (error) {
    console.error(`[google] signIn failed code=${errorCode(error)}`);
    throw error;
  } finally {
    await signOut(getSignInAuth()).catch(() => undefined);
  }
}

export async function signOutCloud(): Promise<void> {
  const a = getCloudAuth();
  if (!a) return;
  await beforeAccountChange();
  await signOut(a);
  await ensureCloudUid();
}
