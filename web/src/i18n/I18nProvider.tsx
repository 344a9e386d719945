// The language of a window's page: the user's choice (or the system's languages), kept in step
// with the other windows and the stored settings, and the translate function the pages draw their
// texts with.
import { createContext, useCallback, useContext, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { listenStoreChange } from '../platform/event';
import { translate, type TranslateFn } from './engine';
import {
  LANGUAGE_STORAGE_KEY,
  detectSystemLocale,
  isLanguagePreference,
  readConfigPreference,
  readStoredPreference,
  resolveLocale,
  saveLanguageToConfig,
  writeStoredPreference,
  type LanguagePreference,
  type Locale,
} from './locales';

export interface I18nContextValue {
  locale: Locale;
  // Whether the language is the one in force: the stored choice has been read (or one was made
  // here). Before that the page speaks its last known or the system's language, which the stored
  // choice may replace a moment later.
  settled: boolean;
  preference: LanguagePreference;
  setPreference: (preference: LanguagePreference) => void;
  t: TranslateFn;
}

const I18nContext = createContext<I18nContextValue | null>(null);

export function I18nProvider({ children }: { children: ReactNode }) {
  const [preference, setPreferenceState] = useState<LanguagePreference>('system');
  const [systemLocale, setSystemLocale] = useState<Locale>('zh-CN');
  const [settled, setSettled] = useState(false);
  const chosenHere = useRef(false);
  const alive = useRef(true);

  const adopt = useCallback((next: LanguagePreference) => {
    if (!alive.current) return;
    setPreferenceState(next);
    writeStoredPreference(next);
  }, []);

  useLayoutEffect(() => {
    setPreferenceState(readStoredPreference());
    setSystemLocale(detectSystemLocale());
  }, []);

  useEffect(() => {
    alive.current = true;
    const onStorage = (event: StorageEvent) => {
      if (event.key !== LANGUAGE_STORAGE_KEY) return;
      adopt(isLanguagePreference(event.newValue) ? event.newValue : 'system');
    };
    const onLanguageChange = () => setSystemLocale(detectSystemLocale());
    window.addEventListener('storage', onStorage);
    window.addEventListener('languagechange', onLanguageChange);

    let stopStore: (() => void) | null = null;
    listenStoreChange((change) => {
      if (change.key !== 'language') return;
      if (typeof change.path !== 'string' || !change.path.endsWith('config_store.json')) return;
      if (isLanguagePreference(change.value)) adopt(change.value);
    })
      .then((stop) => {
        if (alive.current) stopStore = stop;
        else stop();
      })
      .catch(() => undefined);

    void readConfigPreference().then((stored) => {
      if (stored && alive.current && !chosenHere.current) adopt(stored);
      if (alive.current) setSettled(true);
    });

    return () => {
      alive.current = false;
      window.removeEventListener('storage', onStorage);
      window.removeEventListener('languagechange', onLanguageChange);
      stopStore?.();
    };
  }, [adopt]);

  const locale = resolveLocale(preference, systemLocale);

  useEffect(() => {
    document.documentElement.lang = locale;
  }, [locale]);

  const setPreference = useCallback((next: LanguagePreference) => {
    chosenHere.current = true;
    setSettled(true);
    setPreferenceState(next);
    writeStoredPreference(next);
    void saveLanguageToConfig(next);
  }, []);

  const t = useCallback<TranslateFn>((key, values) => translate(locale, key, values), [locale]);

  const value = useMemo(() => ({ locale, settled, preference, setPreference, t }), [locale, settled, preference, setPreference, t]);
  return <I18nContext.Provider value={value}>{children}</I18nContext.Provider>;
}

// The page's translation when there is a provider above, else the English text: for the UI kit,
// whose parts are also drawn alone in tests.
export function useTranslateOrEnglish(): TranslateFn {
  const value = useContext(I18nContext);
  return value ? value.t : englishTranslate;
}
const englishTranslate: TranslateFn = (key, values) => translate('en-US', key, values);

// The page's language where there is a provider above (the toast host is also drawn alone).
export function useOptionalI18n(): I18nContextValue | null {
  return useContext(I18nContext);
}

export function useI18n(): I18nContextValue {
  const value = useContext(I18nContext);
  if (!value) throw new Error('useI18n must be used inside I18nProvider');
  return value;
}
