// The data page: local export and the two-step import with its preview, notices and errors, and
// the texts for backup errors from the core.
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { classifyBackupError, formatDayKey, nativeErrorText, type ImportPreview } from '../../backup/localBackup';
import { formatDayDate } from '../../drinks/model';
import { I18nProvider } from '../../i18n/I18nProvider';
import { SUPPORTED_LOCALES } from '../../i18n/locales';
import type { FakeBridge } from '../../platform/testing/fakeBridge';
import { installPageBridge, removePageBridge, speakIn } from '../../platform/testing/pageBridge';
import { DataSettingsPage } from './DataSettingsPage';

const analytics = vi.hoisted(() => ({ logEvent: vi.fn() }));
vi.mock('../../analytics', () => analytics);

let bridge: FakeBridge;

const PREVIEW: ImportPreview = {
  token: '1700000000000000000-7',
  fileName: 'zavo-drink-backup-20240502.json',
  days: 3,
  newDays: 2,
  skippedDays: 1,
  newAmount: 1340,
  detailedEntries: 5,
  firstDate: '20240430',
  lastDate: '20240502',
};

function mount() {
  render(
    <I18nProvider>
      <DataSettingsPage />
    </I18nProvider>,
  );
}

const button = (name: string) => screen.getByRole('button', { name });
const status = () => screen.queryAllByRole('status').map((e) => e.textContent);
const alertText = () => screen.queryByRole('alert')?.textContent;

// A command whose answer the test releases.
function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

beforeEach(() => {
  Element.prototype.scrollIntoView = vi.fn(); // jsdom lays nothing out and has none
  bridge = installPageBridge();
});
afterEach(() => {
  delete (Element.prototype as Partial<Element>).scrollIntoView;
  removePageBridge();
});

describe('DataSettingsPage', () => {
  it('opens without calling any command; without a cloud configuration there is no cloud section', async () => {
    mount();
    expect(screen.getByRole('heading', { name: 'Backup' })).toBeInTheDocument();
    expect(screen.queryByRole('heading', { name: 'Cloud backup' })).toBeNull();
    expect(screen.queryByText(/Sign in to turn on automatic cloud backup/)).toBeNull();
    // The card loads on demand; once it is there it still draws nothing.
    await act(async () => {
      await import('../../cloud/backup/CloudBackupCard');
    });
    expect(document.querySelector('[data-cloud-backup-card]')).toBeNull();
    expect(screen.queryByText('Back up to the cloud')).toBeNull();
    expect(bridge.names().filter((name) => !name.startsWith('plugin:') && name !== 'google_oauth_available')).toEqual([]);
  });

  it('exports, and reports a cancelled save dialog', async () => {
    bridge.handle('export_drink_backup', () => '/home/user/zavo-drink-backup-20240502.json');
    mount();
    fireEvent.click(button('Export JSON backup'));
    await waitFor(() => expect(status()).toEqual(['Drink history backup saved. Saved to /home/user/zavo-drink-backup-20240502.json']));
    expect(analytics.logEvent).toHaveBeenCalledWith('backup_export', { result: 'success' });
    bridge.handle('export_drink_backup', () => null);
    fireEvent.click(button('Export JSON backup'));
    await waitFor(() => expect(status()).toEqual(['Backup save canceled.']));
    expect(analytics.logEvent).toHaveBeenLastCalledWith('backup_export', { result: 'canceled' });
    expect(bridge.callsOf('export_drink_backup')).toEqual([{}, {}]);
  });

  it('names the days of the file the core leaves out, newest first, the first five by date', async () => {
    // A reason that names its day is not said again below the dates.
    const refusedDays = ['00000000', '19991231', '20240501', '20240502', '20240503', '99991230', '99991231'].map((dateKey) => ({
      dateKey,
      reason: `Invalid record date: ${dateKey}`,
    }));
    bridge.handle('preview_drink_import', () => ({ ...PREVIEW, refusedDays }));
    mount();
    fireEvent.click(button('Choose backup file'));
    const panel = await screen.findByRole('region', { name: 'Import preview' });
    const refused = panel.querySelector<HTMLElement>('[data-preview="refused"]');
    expect(refused?.dataset.refusedDays).toBe(refusedDays.map((d) => d.dateKey).join(' '));
    expect([...(refused?.querySelectorAll('p') ?? [])].map((p) => p.textContent)).toEqual([
      'These days cannot be imported in whole or in part and are left out: Dec 31, 9999; Dec 30, 9999; May 3, 2024; May 2, 2024; May 1, 2024 and 2 more',
    ]);
    expect(refused?.title.split('\n')[0]).toBe('00000000: Invalid record date: 00000000');
  });

  it('after the import, names the days the answer left out and why, as the preview did', async () => {
    const full = 'The drink history has reached its size limit, so this day was not added.';
    const refusedDays = [
      { dateKey: '20240428', reason: full },
      { dateKey: '20240429', reason: full },
      { dateKey: '20240430', reason: 'Invalid record date' },
    ];
    bridge.handle('preview_drink_import', () => ({ ...PREVIEW, refusedDays }));
    bridge.handle('confirm_drink_import', () => ({ importedDays: 2, skippedDays: 1, importedAmount: 1340, alreadyImported: false, refusedDays }));
    mount();
    fireEvent.click(button('Choose backup file'));
    const panel = await screen.findByRole('region', { name: 'Import preview' });
    const said = panel.querySelector<HTMLElement>('[data-preview="refused"]');
    const dates = 'These days cannot be imported in whole or in part and are left out: Apr 30, 2024; Apr 29, 2024; Apr 28, 2024';
    // Each reason once, in the order of the days it first names.
    const saidText = said?.textContent;
    expect(saidText).toBe(`${dates}${full}Invalid record date`);

    fireEvent.click(button('Import missing dates'));
    await waitFor(() => expect(status()[0]).toMatch(/^Import finished: 2 new days/));
    const result = document.querySelector<HTMLElement>('[data-import-result="refused"]');
    expect(result?.dataset.refusedDays).toBe('20240428 20240429 20240430');
    expect(result?.textContent).toBe(saidText);
    expect([...(result?.querySelectorAll('[data-refused-reason]') ?? [])].map((e) => e.textContent)).toEqual([full, 'Invalid record date']);
    // An import that left nothing out names nothing.
    bridge.handle('confirm_drink_import', () => ({ importedDays: 2, skippedDays: 1, importedAmount: 1340, alreadyImported: false, refusedDays: [] }));
    fireEvent.click(button('Choose backup file'));
    fireEvent.click(await screen.findByRole('button', { name: 'Import missing dates' }));
    await waitFor(() => expect(status()[0]).toMatch(/^Import finished: 2 new days/));
    expect(document.querySelector('[data-import-result="refused"]')).toBeNull();
  });

  it('previews, confirms with the token, and shows the counts of the answer', async () => {
    bridge.handle('preview_drink_import', () => PREVIEW);
    bridge.handle('confirm_drink_import', () => ({ importedDays: 2, skippedDays: 1, importedAmount: 1340, alreadyImported: false }));
    mount();
    fireEvent.click(button('Choose backup file'));
    const panel = await screen.findByRole('region', { name: 'Import preview' });
    expect(panel.textContent).toContain('zavo-drink-backup-20240502.json');
    expect(panel.textContent).toContain('Apr 30, 2024 to May 2, 2024');
    expect(panel.querySelector('[data-preview="records"]')?.textContent).toBe('3 days / 5 drinks');
    expect(panel.querySelector('[data-preview="new"]')?.textContent).toBe('2 days / 1,340 ml');
    expect(panel.querySelector('[data-preview="skipped"]')?.textContent).toBe('1 day will be skipped');
    expect(panel.querySelector('[data-preview="refused"]')).toBeNull();
    expect(analytics.logEvent).toHaveBeenCalledWith('backup_import_preview', { days: 3, new_days: 2, skipped_days: 1 });

    fireEvent.click(button('Import missing dates'));
    await waitFor(() => expect(status()).toEqual(['Import finished: 2 new days, 1,340 ml total; 1 existing date skipped.']));
    expect(bridge.callsOf('confirm_drink_import')).toEqual([{ token: PREVIEW.token }]);
    expect(screen.queryByRole('region', { name: 'Import preview' })).toBeNull();
    expect(analytics.logEvent).toHaveBeenCalledWith('backup_import_confirm', {
      imported_days: 2,
      imported_amount: 1340,
      skipped_days: 1,
      already_imported: false,
    });
  });

  // "Du 8 nov. 2026 au 8 nov. 2026" read as a range from a day to itself.
  it.each(SUPPORTED_LOCALES)('a file of one day names that day once in %s', async (locale) => {
    speakIn(bridge, locale);
    bridge.handle('preview_drink_import', () => ({ ...PREVIEW, days: 1, newDays: 1, skippedDays: 0, firstDate: '20261108', lastDate: '20261108' }));
    mount();
    await waitFor(() => expect(document.documentElement.lang).toBe(locale));
    fireEvent.click(document.querySelector<HTMLElement>('[data-action="choose"]')!);
    const dates = await waitFor(() => document.querySelector('[data-preview="dates"]')!.textContent!);
    const day = formatDayDate('20261108', locale);
    expect(dates).toBe(day);
    expect(day).toMatch(/2026/);
  });

  it('brings the preview into view once the file is read, and offers only the JSON backup it reads', async () => {
    const scrolled = vi.mocked(Element.prototype.scrollIntoView);
    bridge.handle('preview_drink_import', () => PREVIEW);
    mount();
    expect(document.querySelector('[data-section="local"]')?.textContent).not.toMatch(/\.zavo|passphrase/);
    fireEvent.click(button('Choose backup file'));
    const panel = await screen.findByRole('region', { name: 'Import preview' });
    await waitFor(() => expect(scrolled).toHaveBeenCalled());
    expect(scrolled.mock.contexts[0]).toBe(panel);
  });

  it('says when the import was already done', async () => {
    bridge.handle('preview_drink_import', () => PREVIEW);
    bridge.handle('confirm_drink_import', () => ({ importedDays: 2, skippedDays: 1, importedAmount: 1340, alreadyImported: true }));
    mount();
    fireEvent.click(button('Choose backup file'));
    fireEvent.click(await screen.findByRole('button', { name: 'Import missing dates' }));
    await waitFor(() => expect(status()).toEqual(['This import was already completed: 2 new days, 1,340 ml total; 1 existing date skipped.']));
  });

  it('a closed open dialog shows its notice and sends no event; a second click meanwhile does nothing', async () => {
    const answer = deferred<null>();
    bridge.handle('preview_drink_import', () => answer.promise);
    mount();
    fireEvent.click(button('Choose backup file'));
    fireEvent.click(button('Choose backup file'));
    await waitFor(() => expect(status()).toEqual(['Working, please wait…']));
    expect(button('Choose backup file')).toBeDisabled();
    expect(button('Export JSON backup')).toBeDisabled();
    await act(async () => answer.resolve(null));
    await waitFor(() => expect(status()).toEqual(['File selection canceled.']));
    expect(bridge.callsOf('preview_drink_import')).toHaveLength(1);
    expect(analytics.logEvent).not.toHaveBeenCalled();
  });

  it('all days present: the confirm button is off, cancel stays on', async () => {
    bridge.handle('preview_drink_import', () => ({ ...PREVIEW, newDays: 0, newAmount: 0, skippedDays: 3 }));
    mount();
    fireEvent.click(button('Choose backup file'));
    await screen.findByText('All dates already exist. Nothing to import.');
    expect(button('Import missing dates')).toBeDisabled();
    expect(button('Cancel')).toBeEnabled();
  });

  it('a failed confirmation keeps the panel; cancel clears the alert and says nothing changed', async () => {
    bridge.handle('preview_drink_import', () => PREVIEW);
    bridge.reject('confirm_drink_import', 'The drink history on this computer has changed. Restart the app and try again.');
    mount();
    fireEvent.click(button('Choose backup file'));
    fireEvent.click(await screen.findByRole('button', { name: 'Import missing dates' }));
    await waitFor(() => expect(alertText()).toBe('The drink history on this computer has changed. Restart the app and try again.'));
    expect(screen.getByRole('region', { name: 'Import preview' })).toBeInTheDocument();
    expect(analytics.logEvent).not.toHaveBeenCalledWith('backup_import_confirm', expect.anything());
    fireEvent.click(button('Cancel'));
    expect(alertText()).toBeUndefined();
    expect(screen.queryByRole('region', { name: 'Import preview' })).toBeNull();
    expect(status()).toEqual(['Import canceled. Your drink history is unchanged.']);
    expect(analytics.logEvent).toHaveBeenLastCalledWith('backup_import_cancel');
  });

  it('the encrypted-backup code shows the Android note', async () => {
    bridge.reject('preview_drink_import', 'backup_encrypted_desktop');
    mount();
    fireEvent.click(button('Choose backup file'));
    await waitFor(() =>
      expect(alertText()).toBe(
        'This is an encrypted backup from Android (.zavo). Restore it with Zavo on Android — the desktop app can only read JSON backups.',
      ),
    );
  });
});

describe('backup error texts', () => {
  it('classifies the encrypted-backup code in texts and errors only', () => {
    expect(classifyBackupError('x backup_encrypted_desktop y')).toBe('android-only');
    expect(classifyBackupError(new Error('backup_encrypted_desktop'))).toBe('android-only');
    expect(classifyBackupError({ message: 'backup_encrypted_desktop' })).toBeUndefined();
    expect(classifyBackupError('Backup contains no drinks')).toBeUndefined();
  });

  it('hides a Chinese core text outside the Han-script locales', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const zh = '文件不是有效的 Zavo JSON 备份';
    expect(nativeErrorText(zh, 'Operation failed.', 'en-US')).toBe('Operation failed.');
    expect(warn).toHaveBeenCalledWith('[data-backup] native error (zh):', zh);
    expect(nativeErrorText(zh, 'x', 'zh-TW')).toBe(zh);
    expect(nativeErrorText(zh, 'x', 'zh-CN')).toBe(zh);
    // Japanese core texts hold kanji.
    expect(nativeErrorText('ファイルの読み込みに失敗しました', 'x', 'ja-JP')).toBe('ファイルの読み込みに失敗しました');
    expect(nativeErrorText('Failed to read the file', 'x', 'ko-KR')).toBe('Failed to read the file');
    expect(nativeErrorText(new Error('Invalid record date: 2024'), 'x', 'de-DE')).toBe('Invalid record date: 2024');
    expect(nativeErrorText(42, 'fallback', 'en-US')).toBe('fallback');
  });

  it('formats day keys with hyphens', () => {
    expect(formatDayKey('20240229')).toBe('2024-02-29');
  });
});
