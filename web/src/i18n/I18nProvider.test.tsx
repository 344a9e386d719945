// The page's language: the system locale, the stored choice and the settings file, which one wins,
// and following other windows and the system.
import { act, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FAKE_DATA_DIR, installFakeBridge, removeFakeBridge, type FakeBridge } from '../platform/testing/fakeBridge';
import { I18nProvider, useI18n } from './I18nProvider';
import { detectSystemLocale, readStoredPreference } from './locales';

const CONFIG = 'config_store.json';
let bridge: FakeBridge;

function Probe() {
  const { locale, preference, setPreference, t } = useI18n();
  return (
    <div>
      <span data-testid="locale">{locale}</span>
      <span data-testid="preference">{preference}</span>
      <span data-testid="text">{t('tray.quit')}</span>
      <button type="button" onClick={() => setPreference('ko-KR')}>
        choose
      </button>
    </div>
  );
}

function setLanguages(list: string[], single = list[0] ?? '') {
  vi.spyOn(navigator, 'languages', 'get').mockReturnValue(list);
  vi.spyOn(navigator, 'language', 'get').mockReturnValue(single);
}

const locale = () => screen.getByTestId('locale').textContent;

beforeEach(() => {
  bridge = installFakeBridge();
  window.localStorage.clear();
  setLanguages(['en-US']);
});
afterEach(() => {
  vi.restoreAllMocks();
  removeFakeBridge();
});

describe('detectSystemLocale', () => {
  it.each([
    [['nl-NL', 'de-DE'], 'de-DE'],
    [['zh-HK'], 'zh-TW'],
    [['zh-Hant-TW'], 'zh-TW'],
    [['zh_tw'], 'en-US'],
    [['pt-PT'], 'pt-BR'],
    [['EN'], 'en-US'],
    [['nl-NL'], 'en-US'],
    [[], 'en-US'],
  ])('%j gives %s', (list, expected) => {
    setLanguages(list, '');
    expect(detectSystemLocale()).toBe(expected);
  });

  it('uses the single preferred language when the list is empty', () => {
    setLanguages([], 'ja');
    expect(detectSystemLocale()).toBe('ja-JP');
  });
});

describe('I18nProvider', () => {
  it('shows the local choice first, then adopts the config and stores it locally', async () => {
    window.localStorage.setItem('zavo-language', 'fr-FR');
    bridge.seed(CONFIG, 'language', 'ja-JP');
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    bridge.handle('plugin:store|get', async (args) => {
      await gate;
      return { exists: true, value: bridge.storeOf(String(args.path)).get(String(args.key)) };
    });
    render(
      <I18nProvider>
        <Probe />
      </I18nProvider>,
    );
    expect(locale()).toBe('fr-FR');
    expect(screen.getByTestId('text')).toHaveTextContent('Quitter');
    await act(async () => release());
    await waitFor(() => expect(locale()).toBe('ja-JP'));
    expect(window.localStorage.getItem('zavo-language')).toBe('ja-JP');
    expect(document.documentElement.lang).toBe('ja-JP');
  });

  it('ignores a config language that is not a valid preference', async () => {
    window.localStorage.setItem('zavo-language', 'de-DE');
    bridge.seed(CONFIG, 'language', 'en-GB');
    render(
      <I18nProvider>
        <Probe />
      </I18nProvider>,
    );
    await waitFor(() => expect(bridge.callsOf('plugin:store|get')).toHaveLength(1));
    await act(async () => undefined);
    expect(locale()).toBe('de-DE');
  });

  it('a choice in this window wins over a config read that finishes later, and is saved to the config', async () => {
    bridge.seed(CONFIG, 'language', 'ja-JP');
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    bridge.handle('plugin:store|get', async (args) => {
      await gate;
      return { exists: true, value: bridge.storeOf(String(args.path)).get(String(args.key)) };
    });
    render(
      <I18nProvider>
        <Probe />
      </I18nProvider>,
    );
    act(() => screen.getByText('choose').click());
    expect(locale()).toBe('ko-KR');
    await act(async () => release());
    await waitFor(() => expect(bridge.storeOf(CONFIG).get('language')).toBe('ko-KR'));
    expect(locale()).toBe('ko-KR');
    expect(bridge.names()).toContain('plugin:store|save');
    expect(readStoredPreference()).toBe('ko-KR');
  });

  it('follows other windows through local storage and the store change event', async () => {
    render(
      <I18nProvider>
        <Probe />
      </I18nProvider>,
    );
    await waitFor(() => expect(bridge.callsOf('plugin:store|get')).toHaveLength(1));
    expect(locale()).toBe('en-US');

    act(() => {
      window.dispatchEvent(new StorageEvent('storage', { key: 'zavo-language', newValue: 'es-ES' }));
    });
    expect(locale()).toBe('es-ES');

    act(() => bridge.emit('store://change', { path: `${FAKE_DATA_DIR}/config_store.json`, key: 'language', value: 'pt-BR' }));
    expect(locale()).toBe('pt-BR');
    expect(window.localStorage.getItem('zavo-language')).toBe('pt-BR');

    // Ignored: a null value, another file, another key.
    act(() => bridge.emit('store://change', { path: `${FAKE_DATA_DIR}/config_store.json`, key: 'language', value: null }));
    act(() => bridge.emit('store://change', { path: `${FAKE_DATA_DIR}/sync_store.json`, key: 'language', value: 'de-DE' }));
    act(() => bridge.emit('store://change', { path: `${FAKE_DATA_DIR}/config_store.json`, key: 'alert', value: 'de-DE' }));
    expect(locale()).toBe('pt-BR');

    // A removed or invalid local value means "system".
    act(() => {
      window.dispatchEvent(new StorageEvent('storage', { key: 'zavo-language', newValue: 'xx' }));
    });
    expect(screen.getByTestId('preference')).toHaveTextContent('system');
    expect(locale()).toBe('en-US');
  });

  it('with "system", follows a change of the preferred languages', async () => {
    render(
      <I18nProvider>
        <Probe />
      </I18nProvider>,
    );
    expect(locale()).toBe('en-US');
    setLanguages(['zh-CN']);
    act(() => {
      window.dispatchEvent(new Event('languagechange'));
    });
    expect(locale()).toBe('zh-CN');
  });

  it('works without the bridge, on local storage alone', () => {
    removeFakeBridge();
    window.localStorage.setItem('zavo-language', 'ko-KR');
    render(
      <I18nProvider>
        <Probe />
      </I18nProvider>,
    );
    expect(screen.getByTestId('text')).toHaveTextContent('종료');
  });

  it('useI18n outside the provider throws', () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    expect(() => render(<Probe />)).toThrow('useI18n must be used inside I18nProvider');
  });
});
