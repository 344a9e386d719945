// Cloud backup in the pages over a stand-in database and account (the end-to-end test runs the
// same code against the Firestore and Auth emulators): upload with its checks and the union with
// the cloud copy, restore, the window's automation and the data page's cloud card.
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '../../platform/testing/fakeBridge';

interface Identity {
  uid: string;
  email: string | null;
  anonymous: boolean;
}

const fake = vi.hoisted(() => ({
  identity: null as Identity | null,
  // What ensureCloudUid leaves behind when there is no identity.
  afterEnsure: null as Identity | null,
  docs: new Map<string, Record<string, unknown>>(),
  writes: [] as Array<{ path: string; data: Record<string, unknown> }>,
  reads: 0,
  readError: null as Error | null,
  // When set, the card's read answers what the server held when it was asked, once this settles.
  readGate: null as Promise<void> | null,
  listeners: new Set<(identity: Identity | null) => void>(),
  // The stored user is restored when this settles (null: at once).
  restoring: null as Promise<void> | null,
}));

vi.mock('../account/cloudAccount', () => ({
  getCloudAuth: () => ({ authStateReady: () => fake.restoring ?? Promise.resolve() }),
  currentCloudIdentity: () => fake.identity,
  ensureCloudUid: async () => {
    fake.identity ??= fake.afterEnsure;
    return fake.identity?.uid ?? null;
  },
  // Like the real client: the first report comes once the stored user is restored.
  onCloudIdentityChange: (listener: (identity: Identity | null) => void) => {
    fake.listeners.add(listener);
    void (fake.restoring ?? Promise.resolve()).then(() => listener(fake.identity));
    return () => fake.listeners.delete(listener);
  },
  signOutCloud: async () => {
    fake.identity = { uid: 'anon-after', email: null, anonymous: true };
    for (const listener of [...fake.listeners]) listener(fake.identity);
  },
  linkGoogleCredential: async () => undefined,
}));
vi.mock('../account/cloudDb', () => ({ getCloudDb: () => ({ name: 'fake-db' }) }));
vi.mock('firebase/firestore', () => ({
  doc: (_db: unknown, collection: string, id: string) => ({ path: `${collection}/${id}` }),
  getDocFromServer: async (ref: { path: string }) => {
    fake.reads += 1;
    if (fake.readError) throw fake.readError;
    const data = fake.docs.get(ref.path);
    if (fake.readGate) await fake.readGate;
    return { exists: () => data !== undefined, data: () => structuredClone(data) };
  },
  // Transactions run their body once against the same fake documents; the write lands when it ends.
  runTransaction: async (_db: unknown, body: (tx: unknown) => Promise<unknown>) => {
    const pending: Array<{ path: string; data: Record<string, unknown> }> = [];
    const result = await body({
      get: async (ref: { path: string }) => {
        fake.reads += 1;
        if (fake.readError) throw fake.readError;
        const data = fake.docs.get(ref.path);
        return { exists: () => data !== undefined, data: () => structuredClone(data) };
      },
      set: (ref: { path: string }, data: Record<string, unknown>) => {
        pending.push({ path: ref.path, data: structuredClone(data) });
      },
    });
    for (const w of pending) {
      fake.writes.push(w);
      fake.docs.set(w.path, structuredClone(w.data));
    }
    return result;
  },
  deleteDoc: async (ref: { path: string }) => {
    fake.docs.delete(ref.path);
  },
}));

window.__ZAVO_CLOUD_EMULATORS__ = { auth: { host: '127.0.0.1', port: 9099 }, firestore: { host: '127.0.0.1', port: 8080 }, projectId: 'demo-zavo' };

const backup = await import('./cloudBackup');
const { startCloudBackupAutomation, AUTO_BACKUP_DELAY_MS } = await import('./cloudBackupAutomation');
const { cloudErrorKey, cloudErrorDetail } = await import('./cloudBackupErrors');
const { CloudBackupCard } = await import('./CloudBackupCard');
const { resetCloudAccountForTests } = await import('../account/useCloudAccount');
const { I18nProvider } = await import('../../i18n/I18nProvider');

const ANN: Identity = { uid: 'ann-uid', email: 'ann@example.com', anonymous: false };
const DOC = 'users/ann-uid';
const CLOUD_FILE = 'cloud_backup_store.json';

const entry = (requestId: string, amount: number) => ({ amount, requestId, timestamp: '2026-01-02T09:00:00+01:00', type: 'water' });
const day = (total: number, ids: string[] = []) => ({ entries: ids.map((id) => entry(id, total / ids.length)), goal: 1500, total });

function snapshot(drinkHistory: Record<string, unknown>, extra: Record<string, unknown> = {}) {
  return {
    format: 'zavo-cloud-backup',
    version: 1,
    exportedAt: '2026-01-05T10:00:00+01:00',
    drinkHistory,
    config: { alert: { gap: '20', gold: '1500' }, general: { isSound: true }, language: 'en-US' },
    reminderHistory: {},
    // The core's own summary: the page drops it and writes its own.
    summary: { days: 999 },
    ...extra,
  };
}

let bridge: FakeBridge;

beforeEach(() => {
  bridge = installFakeBridge();
  fake.identity = ANN;
  fake.afterEnsure = null;
  fake.docs.clear();
  fake.writes.length = 0;
  fake.reads = 0;
  fake.readError = null;
  fake.readGate = null;
  fake.restoring = null;
  window.localStorage.clear();
  vi.spyOn(navigator, 'languages', 'get').mockReturnValue(['en-US']);
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  removeFakeBridge();
});

const exportsWith = (value: unknown) => bridge.handle('export_cloud_snapshot', () => structuredClone(value));
const upload = () => backup.uploadCloudBackup();
// The rejection's message; a core rejection is its text itself.
const errorOf = (promise: Promise<unknown>) =>
  promise.then(
    () => 'resolved',
    (e: unknown) => (typeof e === 'string' ? e : (e as Error).message),
  );

describe('upload', () => {
  it('writes the normalised snapshot with the page summary and the upload time', async () => {
    exportsWith(snapshot({ '20260101': 1500, '20260102': day(900, ['a', 'b', 'c']), extra: 1 }, { stray: true }));
    const before = Date.now();
    const info = await upload();
    expect(fake.writes).toHaveLength(1);
    const written = fake.writes[0]!;
    expect(written.path).toBe(DOC);
    expect(Object.keys(written.data).sort()).toEqual(
      ['config', 'drinkHistory', 'exportedAt', 'format', 'reminderHistory', 'summary', 'updatedAt', 'version'].sort(),
    );
    expect(written.data.summary).toEqual({
      days: 2,
      entries: 3,
      amount: 2400,
      reminderDays: 0,
      configKeys: 4,
      firstDate: '20260101',
      lastDate: '20260102',
    });
    expect(written.data.updatedAt).toBeGreaterThanOrEqual(before);
    expect(info).toEqual({ summary: written.data.summary, updatedAt: written.data.updatedAt });
  });

  it.each([
    ['no signed-in account', () => (fake.identity = null), 'cloud_account_required'],
    ['an anonymous identity', () => (fake.identity = { uid: 'anon', email: null, anonymous: true }), 'cloud_account_required'],
    ['another format', () => exportsWith({ ...snapshot({ '20260101': 100 }), format: 'zavo-backup' }), 'cloud_backup_invalid'],
    ['version as a text', () => exportsWith({ ...snapshot({ '20260101': 100 }), version: '1' }), 'cloud_backup_invalid'],
    ['an empty history', () => exportsWith(snapshot({})), 'cloud_backup_empty'],
    [
      'a core rejection',
      () => bridge.reject('export_cloud_snapshot', 'Your drink history is unavailable right now'),
      'Your drink history is unavailable right now',
    ],
    // The core's answer when the history alone passes the document's limit it was given.
    ['a history larger than the document', () => exportsWith(null), 'cloud_backup_too_large'],
  ])('refuses %s and leaves the cloud copy as it was', async (_name, arrange, message) => {
    const cloudCopy = { ...snapshot({ '20250101': 100 }), updatedAt: 1 };
    fake.docs.set(DOC, cloudCopy);
    exportsWith(snapshot({ '20260101': 100 }));
    arrange();
    expect(await errorOf(upload())).toBe(message);
    expect(fake.writes).toHaveLength(0);
    expect(fake.docs.get(DOC)).toEqual(cloudCopy);
  });

  it('takes a document of exactly 921,600 bytes and refuses one of 921,601 (UTF-8 bytes, not characters)', async () => {
    const at = (note: string) => snapshot({ '20260101': { ...day(200), note } });
    const pageSummary = { days: 1, entries: 0, amount: 200, reminderDays: 0, configKeys: 4, firstDate: '20260101', lastDate: '20260101' };
    const bytes = (note: string) => {
      const { summary: _core, ...rest } = at(note);
      return new TextEncoder().encode(JSON.stringify({ ...rest, summary: pageSummary })).length;
    };
    const need = 921_600 - bytes('');
    const note = 'é'.repeat(Math.floor(need / 2)) + 'a'.repeat(need % 2);
    expect(bytes(note)).toBe(921_600);

    exportsWith(at(`${note}a`));
    expect(await errorOf(upload())).toBe('cloud_backup_too_large');
    expect(fake.writes).toHaveLength(0);
    // The core is told the limit, so it answers null for a history that alone is larger.
    expect(bridge.callsOf('export_cloud_snapshot')).toEqual([{ maxBytes: 921_600 }]);

    exportsWith(at(note));
    await upload();
    expect(fake.writes).toHaveLength(1);
    expect(fake.writes[0]!.data.summary).toEqual(pageSummary);
  });

  it('keeps what only the cloud copy holds: its missing days unchanged, local days winning, the larger reminder counts', async () => {
    fake.docs.set(DOC, {
      ...snapshot({
        '20240101': day(300, ['cloud-1']),
        '20240102': 1200,
        '20260102': day(100, ['old-version']),
        notADay: 5,
      }),
      reminderHistory: { '20240101': { completed: 4, skipped: 1 }, '20260102': { completed: 1, confirmed: 9, displaySeconds: 30 } },
      summary: { days: 3 },
      updatedAt: 5,
    });
    exportsWith({
      ...snapshot({ '20260102': day(250, ['local-1']), '20260103': day(200, ['local-2']) }),
      reminderHistory: { '20260102': { completed: 3, confirmed: 2 } },
    });
    await upload();
    const written = fake.writes[0]!.data;
    expect(written.drinkHistory).toEqual({
      '20240101': day(300, ['cloud-1']),
      '20240102': 1200,
      '20260102': day(250, ['local-1']),
      '20260103': day(200, ['local-2']),
    });
    expect(written.reminderHistory).toEqual({
      '20240101': { completed: 4, skipped: 1 },
      '20260102': { completed: 3, confirmed: 9, displaySeconds: 30 },
    });
    expect(written.summary).toMatchObject({ days: 4, entries: 3, amount: 1950, reminderDays: 2, firstDate: '20240101', lastDate: '20260103' });
    // The settings are this device's.
    expect(written.config).toEqual(snapshot({}).config);
  });

  it('carries a cloud day without the drinks whose ids this device already uses, so the document stays restorable', async () => {
    fake.docs.set(
      DOC,
      snapshot({
        // One id taken by a local day among two of its own: the other drink and the rest of the total stay.
        '20240101': { entries: [entry('shared', 300), entry('cloud-only', 200)], goal: 1500, total: 650, revokedRequestIds: ['gone'] },
        // Only a taken revoked id: the drinks stay, the revoked id goes.
        '20240102': { ...day(100, ['cloud-2']), revokedRequestIds: ['mine-revoked'] },
        // Nothing left once the taken id is gone.
        '20240103': day(400, ['mine']),
      }),
    );
    exportsWith(snapshot({ '20260101': { ...day(200, ['mine']), revokedRequestIds: ['shared', 'mine-revoked'] } }));
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    await upload();
    expect(fake.writes[0]!.data.drinkHistory).toEqual({
      '20240101': { entries: [entry('cloud-only', 200)], goal: 1500, total: 350, revokedRequestIds: ['gone'] },
      '20240102': { ...day(100, ['cloud-2']), revokedRequestIds: [] },
      '20260101': { ...day(200, ['mine']), revokedRequestIds: ['shared', 'mine-revoked'] },
    });
  });

  it('applies the size limit after the union and never overwrites a cloud copy it cannot read', async () => {
    fake.docs.set(DOC, snapshot({ '20240101': { ...day(300), note: 'x'.repeat(921_600) } }));
    exportsWith(snapshot({ '20260101': day(200) }));
    expect(await errorOf(upload())).toBe('cloud_backup_too_large');

    fake.docs.set(DOC, { format: 'zavo-cloud-backup', version: 2, drinkHistory: {} });
    expect(await errorOf(upload())).toBe('cloud_backup_invalid');
    expect(fake.writes).toHaveLength(0);
  });
});

describe('restore, read and delete', () => {
  it('hands the normalised document to the core and refreshes the window', async () => {
    fake.docs.set(DOC, { ...snapshot({ '20260101': 100 }), summary: { days: 1 }, updatedAt: 42 });
    const result = { importedDays: 1, skippedDays: 0, importedAmount: 100, reminderDays: 0, configKeys: 4 };
    bridge.handle('restore_cloud_snapshot', () => result);
    const refreshed = vi.fn();
    window.addEventListener('zavo:refresh', refreshed);
    expect(await backup.restoreCloudBackup()).toEqual(result);
    window.removeEventListener('zavo:refresh', refreshed);
    expect(refreshed).toHaveBeenCalledTimes(1);
    const [args] = bridge.callsOf('restore_cloud_snapshot');
    expect(Object.keys((args as { payload: object }).payload).sort()).toEqual(
      ['config', 'drinkHistory', 'exportedAt', 'format', 'reminderHistory', 'version'].sort(),
    );
  });

  it('reports a missing or unreadable document without calling the core', async () => {
    expect(await errorOf(backup.restoreCloudBackup())).toBe('cloud_backup_missing');
    fake.docs.set(DOC, { ...snapshot({ '20260101': 100 }), version: '1' });
    expect(await errorOf(backup.restoreCloudBackup())).toBe('cloud_backup_invalid');
    expect(bridge.callsOf('restore_cloud_snapshot')).toEqual([]);
  });

  it('reads the summary and time of the cloud copy, and deletes it (also when it is gone)', async () => {
    expect(await backup.readCloudBackupInfo()).toBeNull();
    fake.docs.set(DOC, { ...snapshot({ '20260101': 100, '20260102': 'bad' }), updatedAt: 'never' });
    expect(await backup.readCloudBackupInfo()).toEqual({
      summary: { days: 2, entries: 0, amount: 100, reminderDays: 0, configKeys: 4, firstDate: '20260101', lastDate: '20260102' },
      updatedAt: 0,
    });
    await backup.deleteCloudBackup();
    expect(fake.docs.has(DOC)).toBe(false);
    await backup.deleteCloudBackup();
  });
});

describe('automation', () => {
  const uploads = () => fake.writes.length;
  const drinkFromNotification = () => bridge.emit('zavo:drink-recorded', { total: 200, added: true });
  const storeChange = (file: string) => bridge.emit('store://change', { path: `/data/com.zavo.app/${file}`, key: 'k', value: 1 });

  async function started() {
    vi.useFakeTimers();
    bridge.seed(CLOUD_FILE, 'enabled', true);
    exportsWith(snapshot({ '20260101': 100 }));
    const stop = startCloudBackupAutomation();
    await vi.advanceTimersByTimeAsync(0); // the subscriptions are made
    return stop;
  }

  // Lets a run that the timer started finish its asynchronous steps.
  const settle = () => vi.waitFor(() => expect(bridge.names().at(-1)).not.toBe('export_cloud_snapshot'));

  it('folds a burst of triggers into one upload 20 seconds after the last', async () => {
    const stop = await started();
    for (let i = 0; i < 3; i++) {
      await vi.advanceTimersByTimeAsync(5_000);
      drinkFromNotification();
    }
    await vi.advanceTimersByTimeAsync(AUTO_BACKUP_DELAY_MS - 1);
    expect(bridge.callsOf('export_cloud_snapshot')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    await vi.waitFor(() => expect(uploads()).toBe(1));
    expect(bridge.storeOf(CLOUD_FILE).get('lastBackupAt')).toBe(fake.writes[0]!.data.updatedAt);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(uploads()).toBe(1);
    stop();
  });

  it('is triggered by settings and by coming online, not by drinks of the pages or the reminder window', async () => {
    const stop = await started();
    await vi.advanceTimersByTimeAsync(AUTO_BACKUP_DELAY_MS); // the start's own run
    await vi.waitFor(() => expect(uploads()).toBe(1));

    storeChange('drink_history_store.json');
    storeChange('sync_store.json');
    bridge.emit('zavo:drink-recorded', { total: 300, added: true, source: 'reminder' });
    await vi.advanceTimersByTimeAsync(60_000);
    expect(uploads()).toBe(1);

    storeChange('config_store.json');
    await vi.advanceTimersByTimeAsync(AUTO_BACKUP_DELAY_MS);
    await vi.waitFor(() => expect(uploads()).toBe(2));

    window.dispatchEvent(new Event('online'));
    await vi.advanceTimersByTimeAsync(AUTO_BACKUP_DELAY_MS);
    await vi.waitFor(() => expect(uploads()).toBe(3));

    // After the stop nothing triggers any more; a second start in the window is a no-op until then.
    expect(startCloudBackupAutomation).not.toThrow();
    stop();
    drinkFromNotification();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(uploads()).toBe(3);
  });

  it('may start again after its subscriptions failed, and a stop before they exist ends them', async () => {
    vi.useFakeTimers();
    removeFakeBridge();
    startCloudBackupAutomation();
    await vi.advanceTimersByTimeAsync(0);
    bridge = installFakeBridge();
    bridge.seed(CLOUD_FILE, 'enabled', true);
    exportsWith(snapshot({ '20260101': 100 }));
    // Stopped at once, while its subscriptions are being made: nothing is scheduled.
    startCloudBackupAutomation()();
    await vi.advanceTimersByTimeAsync(0);
    drinkFromNotification();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(uploads()).toBe(0);
    const stop = startCloudBackupAutomation();
    await vi.advanceTimersByTimeAsync(AUTO_BACKUP_DELAY_MS);
    await vi.waitFor(() => expect(uploads()).toBe(1));
    stop();
  });

  it.each([
    ['automatic backup is off', () => bridge.seed(CLOUD_FILE, 'enabled', 'true')],
    [
      'nobody is signed in (a fresh anonymous user)',
      () => {
        fake.identity = null;
        fake.afterEnsure = { uid: 'anon', email: null, anonymous: true };
      },
    ],
  ])('never uploads when %s', async (_name, arrange) => {
    const stop = await started();
    arrange();
    drinkFromNotification();
    await vi.advanceTimersByTimeAsync(AUTO_BACKUP_DELAY_MS);
    await settle();
    await vi.advanceTimersByTimeAsync(1_000);
    expect(bridge.callsOf('export_cloud_snapshot')).toHaveLength(0);
    expect(uploads()).toBe(0);
    stop();
  });
});

describe('error mapping', () => {
  it.each([
    [new Error('cloud_backup_empty'), 'settings.data.cloud.empty'],
    [new Error('cloud_backup_too_large'), 'settings.data.cloud.tooLarge'],
    [new Error('cloud_backup_missing'), 'settings.data.cloud.noCloud'],
    [new Error('cloud_account_required'), 'settings.data.cloud.needAccount'],
    [new Error('email_required'), 'settings.data.cloud.error.emailLink'],
    [new Error('google_cancelled'), 'settings.data.cloud.error.google'],
    [{ code: 'auth/credential-already-in-use', message: 'Firebase: x' }, 'settings.data.cloud.error.emailInUse'],
    [{ code: 'auth/wrong-password', message: '' }, 'settings.data.cloud.error.invalidCredentials'],
    [{ code: 'auth/weak-password' }, 'settings.data.cloud.error.weakPassword'],
    [{ code: 'auth/invalid-email' }, 'settings.data.cloud.error.invalidEmail'],
    [{ code: 'auth/expired-action-code' }, 'settings.data.cloud.error.emailLink'],
    [{ code: 'auth/network-request-failed' }, 'settings.data.cloud.error.network'],
    [{ code: 'auth/requires-recent-login' }, 'settings.data.cloud.error.recentLogin'],
    // The message is tested before the code.
    [{ code: 'auth/network-request-failed', message: 'cloud_backup_empty' }, 'settings.data.cloud.empty'],
    [new Error('cloud_backup_invalid'), 'settings.data.cloud.error.generic'],
    ['Your drink history is unavailable right now', 'settings.data.cloud.error.generic'],
    [{ code: 'permission-denied', message: 'Missing or insufficient permissions.' }, 'settings.data.cloud.error.generic'],
    [{ code: 'toString' }, 'settings.data.cloud.error.generic'],
  ])('%o → %s', (error, key) => {
    expect(cloudErrorKey(error)).toBe(key);
  });

  it('keeps the raw cause in the detail line, cut to 180 characters', () => {
    expect(cloudErrorDetail('op', { code: 'unavailable', message: 'offline' })).toBe('op:unavailable offline');
    expect(cloudErrorDetail('read', new Error('x'.repeat(300)))).toHaveLength(180);
  });
});

describe('CloudBackupCard', () => {
  function mount() {
    window.localStorage.setItem('zavo:cloud-account', JSON.stringify({ uid: ANN.uid, email: ANN.email }));
    resetCloudAccountForTests();
    bridge.handle('google_oauth_available', () => true);
    render(
      <I18nProvider>
        <CloudBackupCard />
      </I18nProvider>,
    );
  }
  const button = (name: string) => screen.getByRole('button', { name });
  const statusText = () => screen.queryByRole('status')?.textContent;
  const alertText = () => screen.queryByRole('alert')?.textContent;
  async function confirmWith(title: string) {
    fireEvent.click(button(title));
    const dialog = await screen.findByRole('dialog');
    fireEvent.click([...dialog.querySelectorAll('button')].find((b) => b.textContent === title)!);
  }

  it('shows the account, the stored switch and the cloud copy, and backs up once for two quick clicks', async () => {
    fake.docs.set(DOC, { ...snapshot({ '20260101': 300, '20260102': day(200, ['a']) }), reminderHistory: { '20260101': { completed: 1 } }, updatedAt: 5 });
    bridge.seed(CLOUD_FILE, 'enabled', true);
    mount();
    expect(await screen.findByText('500 ml in total in the cloud', { exact: false })).toHaveTextContent('2 days / 1 drink, 500 ml in total in the cloud');
    expect(screen.getByText('Includes 1 day of reminder stats and 4 settings')).toBeInTheDocument();
    expect(screen.getByText('Signed in as ann@example.com')).toBeInTheDocument();
    // A copy another computer wrote: its time is the last backup, never "no backup yet".
    expect(screen.getByText(`Last backup: ${new Date(5).toLocaleString('en-US')}`)).toBeInTheDocument();
    expect(screen.queryByText('No cloud backup yet')).toBeNull();
    expect(screen.getByRole('switch')).toBeChecked();

    exportsWith(snapshot({ '20260103': 700 }));
    fireEvent.click(button('Back up now'));
    fireEvent.click(screen.getAllByRole('button')[0]!);
    await waitFor(() => expect(statusText()).toBe('Backed up to the cloud.'));
    expect(bridge.callsOf('export_cloud_snapshot')).toHaveLength(1);
    expect(screen.getByText('3 days / 1 drink, 1,200 ml in total in the cloud')).toBeInTheDocument();
    expect(screen.getByText(/^Last backup: /)).toBeInTheDocument();
    expect(bridge.storeOf(CLOUD_FILE).get('lastBackupAt')).toBe(fake.writes[0]!.data.updatedAt);
  });

  it("keeps a backup's figures when the read begun at opening answers after it", async () => {
    fake.docs.set(DOC, { ...snapshot({ '20260101': 300 }), updatedAt: 5 });
    let answer!: () => void;
    fake.readGate = new Promise<void>((resolve) => (answer = resolve));
    mount();
    await waitFor(() => expect(fake.reads).toBe(1));
    exportsWith(snapshot({ '20260103': 700 }));
    fireEvent.click(button('Back up now'));
    await waitFor(() => expect(statusText()).toBe('Backed up to the cloud.'));
    await act(async () => answer());
    expect(screen.getByText('2 days / 0 drinks, 1,000 ml in total in the cloud')).toBeInTheDocument();
    expect(screen.getByText(/^Last backup: /)).toBeInTheDocument();
  });

  it('reads the cloud copy also when opened before the client restored the stored user', async () => {
    fake.docs.set(DOC, { ...snapshot({ '20260101': 300 }), updatedAt: 5 });
    fake.identity = null;
    let restore!: () => void;
    fake.restoring = new Promise<void>((resolve) => {
      restore = () => {
        fake.identity = ANN;
        resolve();
      };
    });
    mount();
    await act(() => new Promise((resolve) => setTimeout(resolve, 100)));
    expect(screen.getByText('Signed in as ann@example.com')).toBeInTheDocument();
    expect(screen.getByText('Working…')).toBeInTheDocument();
    restore();
    expect(await screen.findByText('1 day / 0 drinks, 300 ml in total in the cloud')).toBeInTheDocument();
  });

  it('refuses an empty history and leaves the cloud copy alone', async () => {
    mount();
    await screen.findByText('No backup in the cloud yet.');
    exportsWith(snapshot({}));
    fireEvent.click(button('Back up now'));
    await waitFor(() => expect(alertText()).toBe('No drinks yet, so there is nothing to back up.'));
    expect(screen.getByText('op:- cloud_backup_empty')).toBeInTheDocument();
    expect(fake.writes).toHaveLength(0);
  });

  it('tells how much a restore added and what it skipped, and that there is no cloud copy when it was deleted elsewhere', async () => {
    fake.docs.set(DOC, { ...snapshot({ '20260101': 300 }), updatedAt: 5 });
    mount();
    await screen.findByText('1 day / 0 drinks, 300 ml in total in the cloud');

    bridge.handle('restore_cloud_snapshot', () => ({ importedDays: 3, skippedDays: 0, importedAmount: 900, reminderDays: 0, configKeys: 0 }));
    await confirmWith('Restore from cloud');
    await waitFor(() => expect(statusText()).toBe('Restore complete: 3 days added.'));
    expect(document.querySelector('[data-cloud="refused"]')).toBeNull();

    // Days the core left out are named by date; a key that names no date as it is.
    const refusedDays = [
      { dateKey: '00000000', reason: 'Invalid record date: 00000000' },
      { dateKey: '99991231', reason: 'Invalid record date: 99991231' },
    ];
    bridge.handle('restore_cloud_snapshot', () => ({ importedDays: 1, skippedDays: 0, importedAmount: 300, reminderDays: 0, configKeys: 0, refusedDays }));
    await confirmWith('Restore from cloud');
    await waitFor(() =>
      expect(document.querySelector('[data-cloud="refused"]')?.textContent).toBe(
        'These days cannot be imported in whole or in part and are left out: Dec 31, 9999; 00000000',
      ),
    );

    bridge.handle('restore_cloud_snapshot', () => ({ importedDays: 2, skippedDays: 21, importedAmount: 600, reminderDays: 0, configKeys: 0 }));
    await confirmWith('Restore from cloud');
    await waitFor(() => expect(statusText()).toBe('Restore complete: 2 days added. 21 days already had drinks on this device and were kept as they are.'));

    bridge.handle('restore_cloud_snapshot', () => ({ importedDays: 0, skippedDays: 1, importedAmount: 0, reminderDays: 0, configKeys: 0 }));
    await confirmWith('Restore from cloud');
    await waitFor(() =>
      expect(statusText()).toBe('All cloud data already exists on this device. 1 day already had drinks on this device and was kept as it is.'),
    );

    fake.docs.delete(DOC);
    await confirmWith('Restore from cloud');
    await waitFor(() => expect(alertText()).toBe('No backup in the cloud yet.'));
    expect(bridge.callsOf('restore_cloud_snapshot')).toHaveLength(4);
  });

  it('keeps restore disabled for a cloud copy of 0 days, deletes it, and signs out after confirming', async () => {
    fake.docs.set(DOC, { ...snapshot({}), updatedAt: 5 });
    mount();
    await screen.findByText('0 days / 0 drinks, 0 ml in total in the cloud');
    expect(button('Restore from cloud')).toBeDisabled();
    expect(button('Delete cloud backup')).toBeEnabled();

    await confirmWith('Delete cloud backup');
    await waitFor(() => expect(statusText()).toBe('Cloud backup deleted.'));
    expect(fake.docs.has(DOC)).toBe(false);
    expect(screen.getByText('No backup in the cloud yet.')).toBeInTheDocument();
    expect(button('Delete cloud backup')).toBeDisabled();

    await confirmWith('Sign out');
    await waitFor(() => expect(screen.getByText('Not signed in: your data stays on this device. Sign in to back it up.')).toBeInTheDocument());
    expect(button('Continue with Google')).toBeEnabled();
    expect(screen.getByText(/^Sign in to turn on automatic cloud backup/)).toBeInTheDocument();
  });

  it('says nothing about signing in once signed in, and no backup time without a cloud copy', async () => {
    bridge.seed(CLOUD_FILE, 'lastBackupAt', 1_700_000_000_000);
    mount();
    await screen.findByText('No backup in the cloud yet.');
    expect(screen.queryByText(/Sign in to/)).toBeNull();
    expect(screen.queryByText(/^Last backup: /)).toBeNull();
    expect(screen.queryByText('No cloud backup yet')).toBeNull();
  });

  it('says the cloud copy could not be read, and keeps the stored switch and backup time, when the server cannot be reached', async () => {
    bridge.seed(CLOUD_FILE, 'enabled', true);
    bridge.seed(CLOUD_FILE, 'lastBackupAt', 1_700_000_000_000);
    fake.readError = Object.assign(new Error('Failed to get document because the client is offline.'), { code: 'unavailable' });
    mount();
    await waitFor(() => expect(alertText()).toBe('Something went wrong. Please try again.'));
    expect(screen.queryByText('No backup in the cloud yet.')).toBeNull();
    await waitFor(() => expect(screen.getByRole('switch')).toBeChecked());
    expect(screen.getByText(`Last backup: ${new Date(1_700_000_000_000).toLocaleString('en-US')}`)).toBeInTheDocument();
    expect(button('Restore from cloud')).toBeDisabled();
  });

  it('puts the switch back when the setting cannot be saved', async () => {
    mount();
    await screen.findByText('No backup in the cloud yet.');
    bridge.reject('plugin:store|save', 'disk full');
    await act(async () => {
      fireEvent.click(screen.getByRole('switch'));
    });
    await waitFor(() => expect(alertText()).toBe('Something went wrong. Please try again.'));
    expect(screen.getByRole('switch')).not.toBeChecked();
  });
});
