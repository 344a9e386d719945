// The cloud account module and hook over a stand-in authentication client (the end-to-end test
// runs them against the real Auth emulator).
import { act, render, renderHook, screen, waitFor } from '@testing-library/react';
import { afterAll, afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '../../platform/testing/fakeBridge';

interface FakeUser {
  uid: string;
  email: string | null;
  isAnonymous: boolean;
}

const fake = vi.hoisted(() => {
  const state = {
    currentUser: null as FakeUser | null,
    listeners: new Set<(u: FakeUser | null) => void>(),
    anonymousCount: 0,
    linkError: null as { code: string } | null,
    signInError: null as { code: string } | null,
    calls: [] as string[],
  };
  const auth = { name: 'fake-auth', authStateReady: async () => undefined };
  Object.defineProperty(auth, 'currentUser', { get: () => state.currentUser });
  // The in-memory client a sign-in that switches users goes through first.
  const side = { name: 'side-auth', currentUser: null as FakeUser | null };
  const report = (u: FakeUser | null) => {
    for (const l of [...state.listeners]) l(u);
  };
  return { state, auth, side, report };
});

vi.mock('firebase/app', () => ({
  getApps: () => [],
  getApp: () => ({ name: 'zavo-sync' }),
  initializeApp: (_config: unknown, name: string) => ({ name }),
}));
vi.mock('firebase/auth', () => ({
  initializeAuth: (app: { name: string }) => (app.name === 'zavo-sync' ? fake.auth : fake.side),
  connectAuthEmulator: () => undefined,
  inMemoryPersistence: {},
  indexedDBLocalPersistence: {},
  browserLocalPersistence: {},
  GoogleAuthProvider: { credential: (idToken: string) => ({ idToken }) },
  onAuthStateChanged: (_auth: unknown, cb: (u: FakeUser | null) => void) => {
    fake.state.listeners.add(cb);
    return () => fake.state.listeners.delete(cb);
  },
  signInAnonymously: async () => {
    fake.state.calls.push('signInAnonymously');
    await Promise.resolve();
    const user = { uid: `anon-${++fake.state.anonymousCount}`, email: null, isAnonymous: true };
    fake.state.currentUser = user;
    fake.report(user);
    return { user };
  },
  linkWithCredential: async (user: FakeUser, credential: { idToken: string }) => {
    fake.state.calls.push(`link ${credential.idToken}`);
    if (fake.state.linkError) throw fake.state.linkError;
    // The uid stays: the client reports nothing to its auth-state listeners.
    Object.assign(user, { isAnonymous: false, email: `${credential.idToken}@example.com` });
    return { user };
  },
  signInWithCredential: async (auth: unknown, credential: { idToken: string }) => {
    fake.state.calls.push(`signIn ${credential.idToken}${auth === fake.side ? ' aside' : ''}`);
    if (fake.state.signInError) throw fake.state.signInError;
    const user = { uid: `google-${credential.idToken}`, email: `${credential.idToken}@example.com`, isAnonymous: false };
    if (auth === fake.side) {
      fake.side.currentUser = user;
    } else {
      fake.state.currentUser = user;
      fake.report(user);
    }
    return { user };
  },
  updateCurrentUser: async (_auth: unknown, user: FakeUser) => {
    fake.state.calls.push(`updateCurrentUser ${user.uid}`);
    fake.state.currentUser = { ...user };
    fake.report(fake.state.currentUser);
  },
  signOut: async (auth: unknown) => {
    if (auth === fake.side) {
      fake.side.currentUser = null;
      return;
    }
    fake.state.calls.push('signOut');
    fake.state.currentUser = null;
    fake.report(null);
  },
}));

window.__ZAVO_CLOUD_EMULATORS__ = { auth: { host: '127.0.0.1', port: 9099 }, firestore: { host: '127.0.0.1', port: 8080 }, projectId: 'demo-zavo' };

const account = await import('./cloudAccount');
const hook = await import('./useCloudAccount');
const { AccountCard } = await import('../../app/settings-layout/AccountCard');
const { I18nProvider } = await import('../../i18n/I18nProvider');
const { RouterProvider } = await import('../../app/shell/router');

let bridge: FakeBridge;

beforeEach(() => {
  fake.state.currentUser = null;
  fake.state.listeners.clear();
  fake.state.linkError = null;
  fake.state.signInError = null;
  fake.state.calls = [];
  window.localStorage.clear();
  bridge = installFakeBridge();
  bridge.handle('google_oauth_available', () => true);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  removeFakeBridge();
});

afterAll(() => {
  delete window.__ZAVO_CLOUD_EMULATORS__;
});

// The hook's watch loads the account module first, then registers its listener.
async function listening() {
  await act(async () => {
    for (let i = 0; i < 20 && fake.state.listeners.size === 0; i++) await Promise.resolve();
  });
  expect(fake.state.listeners.size).toBe(1);
}

// A hook on a fresh page, with `cached` in local storage at load.
function mountHook(cached?: string) {
  if (cached !== undefined) window.localStorage.setItem(hook.ACCOUNT_CACHE_KEY, cached);
  hook.resetCloudAccountForTests();
  return renderHook(() => hook.useCloudAccount());
}

describe('cloud account module', () => {
  it('makes one anonymous user for simultaneous ensureCloudUid calls', async () => {
    const [a, b] = await Promise.all([account.ensureCloudUid(), account.ensureCloudUid()]);
    expect(a).toBe(b);
    expect(fake.state.calls).toEqual(['signInAnonymously']);
    expect(await account.ensureCloudUid()).toBe(a);
    expect(account.currentCloudIdentity()).toEqual({ uid: a, email: null, anonymous: true });
  });

  it.each([
    ['auth/credential-already-in-use', true],
    ['auth/email-already-in-use', true],
    ['auth/provider-already-linked', true],
    ['auth/account-exists-with-different-credential', true],
    ['auth/network-request-failed', false],
  ])('a link failing with %s signs in with the credential: %s', async (code, fallsBack) => {
    await account.ensureCloudUid();
    fake.state.linkError = { code };
    const linking = account.linkGoogleCredential('tok');
    if (fallsBack) {
      await linking;
      expect(fake.state.calls.slice(-3)).toEqual(['link tok', 'signIn tok aside', 'updateCurrentUser google-tok']);
      expect(account.currentCloudIdentity()).toEqual({ uid: 'google-tok', email: 'tok@example.com', anonymous: false });
    } else {
      await expect(linking).rejects.toEqual({ code });
      expect(fake.state.calls.at(-1)).toBe('link tok');
      expect(console.error).toHaveBeenCalledWith(`[google] link failed code=${code}`);
    }
  });

  it('leaves the room only once the new user is in hand, and keeps the user when either fails', async () => {
    const guard = vi.fn(async () => {
      fake.state.calls.push('guard');
    });
    account.setAccountChangeGuard(guard);
    try {
      const anon = await account.ensureCloudUid();
      fake.state.linkError = { code: 'auth/credential-already-in-use' };
      fake.state.signInError = { code: 'auth/user-disabled' };
      await expect(account.linkGoogleCredential('tok')).rejects.toEqual({ code: 'auth/user-disabled' });
      expect(guard).not.toHaveBeenCalled();
      expect(account.currentCloudIdentity()?.uid).toBe(anon);

      fake.state.signInError = null;
      guard.mockRejectedValueOnce(new Error('LEAVE_FAILED'));
      await expect(account.linkGoogleCredential('tok')).rejects.toThrow('LEAVE_FAILED');
      expect(account.currentCloudIdentity()?.uid).toBe(anon);
      expect(fake.state.calls.some((c) => c.startsWith('updateCurrentUser'))).toBe(false);

      await account.linkGoogleCredential('tok');
      expect(fake.state.calls.slice(-3)).toEqual(['signIn tok aside', 'guard', 'updateCurrentUser google-tok']);
      expect(account.currentCloudIdentity()?.uid).toBe('google-tok');
    } finally {
      account.setAccountChangeGuard(null);
    }
  });

  it('signs in directly when no anonymous user is there, and reports a failed sign-in', async () => {
    fake.state.currentUser = { uid: 'google-old', email: 'old@example.com', isAnonymous: false };
    fake.state.signInError = { code: 'auth/invalid-credential' };
    await expect(account.linkGoogleCredential('t2')).rejects.toEqual({ code: 'auth/invalid-credential' });
    expect(fake.state.calls).toEqual(['signIn t2 aside']);
    expect(account.currentCloudIdentity()?.uid).toBe('google-old');
    expect(console.error).toHaveBeenCalledWith('[google] signIn failed code=auth/invalid-credential');
  });

  it('leaves a fresh anonymous user after sign-out', async () => {
    fake.state.currentUser = { uid: 'google-x', email: 'x@example.com', isAnonymous: false };
    await account.signOutCloud();
    expect(fake.state.calls).toEqual(['signOut', 'signInAnonymously']);
    expect(account.currentCloudIdentity()?.anonymous).toBe(true);
  });
});

describe('useCloudAccount', () => {
  it('shows a cached account at once; an anonymous report removes the cache, a null one keeps it', async () => {
    const { result } = mountHook(JSON.stringify({ uid: 'g1', email: 'g1@example.com' }));
    expect(result.current.ready).toBe(true);
    expect(result.current.account).toEqual({ uid: 'g1', email: 'g1@example.com' });

    await listening();
    act(() => fake.report(null));
    expect(window.localStorage.getItem(hook.ACCOUNT_CACHE_KEY)).not.toBeNull();
    // A page without a user gets its anonymous one, whose report clears the cache.
    await waitFor(() => expect(result.current.identity?.anonymous).toBe(true));
    expect(window.localStorage.getItem(hook.ACCOUNT_CACHE_KEY)).toBeNull();
    expect(result.current.account).toBeNull();
    await waitFor(() => expect(result.current.googleChecked).toBe(true));
    expect(result.current.googleAvailable).toBe(true);
  });

  it.each(['{"uid":""}', '{bad json', '{"email":"x@example.com"}'])('starts without a cached account from %s', (raw) => {
    const { result } = mountHook(raw);
    expect(result.current.ready).toBe(false);
    expect(result.current.identity).toBeNull();
  });

  it('gives up waiting after 3 s (slow) and clears the flag on the first report', async () => {
    vi.useFakeTimers();
    const { result } = mountHook();
    act(() => vi.advanceTimersByTime(2_999));
    expect(result.current.ready).toBe(false);
    act(() => vi.advanceTimersByTime(1));
    expect(result.current).toMatchObject({ ready: true, slow: true });
    await listening();
    act(() => fake.report({ uid: 'g2', email: null, isAnonymous: false }));
    expect(result.current).toMatchObject({ ready: true, slow: false, account: { uid: 'g2', email: null } });
    expect(JSON.parse(window.localStorage.getItem(hook.ACCOUNT_CACHE_KEY)!)).toEqual({ uid: 'g2', email: null });
  });

  it('shows the linked Google account at once although the uid did not change', async () => {
    bridge.handle('google_oauth_sign_in', () => 'linked');
    const { result } = mountHook();
    await listening();
    act(() => fake.report(null));
    await waitFor(() => expect(result.current.identity?.anonymous).toBe(true));
    const uid = result.current.identity!.uid;
    await act(() => result.current.signIn());
    expect(result.current.account).toEqual({ uid, email: 'linked@example.com' });
    expect(result.current).toMatchObject({ busy: false, failed: false, failureKey: null });
    expect(JSON.parse(window.localStorage.getItem(hook.ACCOUNT_CACHE_KEY)!)).toEqual({ uid, email: 'linked@example.com' });
  });

  it.each([
    ['google_cancelled', false, null],
    ['google_unavailable', true, 'settings.data.cloud.error.google'],
    ['google_timeout', true, 'settings.data.cloud.error.google'],
    ['google_state_mismatch', true, 'settings.data.cloud.error.google'],
    ['google_not_configured', true, 'account.unavailable'],
  ])('a core rejection %s: failed %s, message %s', async (code, failed, message) => {
    bridge.reject('google_oauth_sign_in', code);
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const { result } = mountHook();
    await act(() => result.current.signIn());
    expect(result.current).toMatchObject({ busy: false, waitingForBrowser: false, failed, failureKey: message });
    const passed = ['google_cancelled', 'google_unavailable', 'google_not_configured'];
    await expect(hook.signInWithGoogle()).rejects.toThrow(passed.includes(code) ? code : 'google_failed');
  });

  it('outside the desktop shell Google sign-in is neither offered nor run', async () => {
    removeFakeBridge();
    expect(await hook.isGoogleSignInAvailable()).toBe(false);
    await expect(hook.requestGoogleIdToken()).rejects.toThrow('google_not_configured');
  });

  it('runs one sign-in at a time, and a sign-out waits for it', async () => {
    let release!: (token: string) => void;
    bridge.handle('google_oauth_sign_in', () => new Promise<string>((resolve) => (release = resolve)));
    await account.ensureCloudUid();
    const { result } = mountHook();
    let first!: Promise<void>;
    act(() => {
      first = hook.signInWithGoogle();
    });
    expect(hook.signInWithGoogle()).toBe(first);
    expect(result.current.busy).toBe(true);
    let signedOut = false;
    const out = result.current.signOut().then(() => (signedOut = true));
    await waitFor(() => expect(bridge.callsOf('google_oauth_sign_in')).toHaveLength(1));
    expect(fake.state.calls).not.toContain('signOut');
    await act(async () => {
      release('late');
      await first;
      await out;
    });
    expect(signedOut).toBe(true);
    expect(fake.state.calls.slice(-3)).toEqual(['link late', 'signOut', 'signInAnonymously']);
    expect(result.current.busy).toBe(false);
    expect(result.current.identity?.anonymous).toBe(true);
  });
});

describe('AccountCard', () => {
  const renderCard = () =>
    render(
      <RouterProvider>
        <I18nProvider>
          <AccountCard />
        </I18nProvider>
      </RouterProvider>,
    );

  it('says why Google sign-in is not offered', async () => {
    bridge.handle('google_oauth_available', () => false);
    hook.resetCloudAccountForTests();
    renderCard();
    await listening();
    act(() => fake.report({ uid: 'anon', email: null, isAnonymous: true }));
    expect(await screen.findByText('Google sign-in is not available on this device')).toBeInTheDocument();
  });

  it('while the browser is open says where to finish, and Cancel ends the wait in the core', async () => {
    let reject!: (reason: string) => void;
    bridge.handle('google_oauth_sign_in', () => new Promise<string>((_resolve, no) => (reject = no)));
    bridge.handle('google_oauth_cancel', () => {
      reject('google_cancelled');
      return null;
    });
    hook.resetCloudAccountForTests();
    renderCard();
    await listening();
    act(() => fake.report({ uid: 'anon', email: null, isAnonymous: true }));
    await act(async () => (await screen.findByRole('button', { name: 'Continue with Google' })).click());
    expect(await screen.findByText('Finish signing in with your browser.')).toBeInTheDocument();
    await act(async () => screen.getByRole('button', { name: 'Cancel' }).click());
    expect(bridge.callsOf('google_oauth_cancel')).toHaveLength(1);
    expect(await screen.findByRole('button', { name: 'Continue with Google' })).toBeEnabled();
    expect(screen.queryByText('Finish signing in with your browser.')).toBeNull();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('shows no debug text when a sign-in fails, and says so when this build has no Google sign-in', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    bridge.reject('google_oauth_sign_in', 'google_not_configured');
    hook.resetCloudAccountForTests();
    const { container } = renderCard();
    await listening();
    act(() => fake.report({ uid: 'anon', email: null, isAnonymous: true }));
    await act(async () => (await screen.findByRole('button', { name: 'Continue with Google' })).click());
    expect(await screen.findByText('Google sign-in is not available on this device')).toBeInTheDocument();
    expect(container.textContent).not.toMatch(/aud=|cid=|google_/);
  });

  it('offers Google sign-in, shows a failure, then the signed-in account', async () => {
    bridge.reject('google_oauth_sign_in', 'google_no_code');
    hook.resetCloudAccountForTests();
    renderCard();
    await listening();
    act(() => fake.report({ uid: 'anon', email: null, isAnonymous: true }));
    const button = await screen.findByRole('button', { name: 'Continue with Google' });
    await act(async () => button.click());
    expect(await screen.findByText('Google sign-in failed. Please try again.')).toBeInTheDocument();
    act(() => fake.report({ uid: 'g', email: 'ann@example.com', isAnonymous: false }));
    const link = await screen.findByRole('link', { name: /ann@example.com/ });
    expect(link).toHaveAttribute('href', '/setting/data/');
    expect(link).toHaveTextContent('A');
  });
});
