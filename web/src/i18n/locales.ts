// The nine languages the pages speak, their names, which one a system language maps to, and where
// the user's choice is kept: the pages' local storage and the stored settings.
import { loadStore, STORE_FILES } from '../platform/store';

export const SUPPORTED_LOCALES = ['zh-CN', 'zh-TW', 'en-US', 'es-ES', 'pt-BR', 'ja-JP', 'de-DE', 'fr-FR', 'ko-KR'] as const;
export type Locale = (typeof SUPPORTED_LOCALES)[number];
export type LanguagePreference = Locale | 'system';

export const LANGUAGE_NAMES: Record<Locale, string> = {
  'zh-CN': '简体中文',
  'zh-TW': '繁體中文',
  'en-US': 'English',
  'es-ES': 'Español',
  'pt-BR': 'Português (Brasil)',
  'ja-JP': '日本語',
  'de-DE': 'Deutsch',
  'fr-FR': 'Français',
  'ko-KR': '한국어',
};

export const LOCALE_PREFIXES: ReadonlyArray<{ prefix: string; locale: Locale }> = [
  { prefix: 'zh-hant', locale: 'zh-TW' },
  { prefix: 'zh-tw', locale: 'zh-TW' },
  { prefix: 'zh-hk', locale: 'zh-TW' },
  { prefix: 'zh-mo', locale: 'zh-TW' },
  { prefix: 'zh-cn', locale: 'zh-CN' },
  { prefix: 'zh-sg', locale: 'zh-CN' },
  { prefix: 'zh-my', locale: 'zh-CN' },
  { prefix: 'zh', locale: 'zh-CN' },
  { prefix: 'en', locale: 'en-US' },
  { prefix: 'es', locale: 'es-ES' },
  { prefix: 'pt', locale: 'pt-BR' },
  { prefix: 'ja', locale: 'ja-JP' },
  { prefix: 'de', locale: 'de-DE' },
  { prefix: 'fr', locale: 'fr-FR' },
  { prefix: 'ko', locale: 'ko-KR' },
];

export const LANGUAGE_STORAGE_KEY = 'zavo-language';

export function isLanguagePreference(value: unknown): value is LanguagePreference {
  return value === 'system' || (SUPPORTED_LOCALES as readonly unknown[]).includes(value);
}

function matchTag(tag: string): Locale | null {
  const lower = tag.toLowerCase();
  for (const row of LOCALE_PREFIXES) {
    if (lower === row.prefix || lower.startsWith(`${row.prefix}-`)) return row.locale;
  }
  return null;
}

export function detectSystemLocale(): Locale {
  if (typeof window === 'undefined' || typeof navigator === 'undefined') return 'zh-CN';
  const list = navigator.languages;
  const candidates = list && list.length > 0 ? [...list] : navigator.language ? [navigator.language] : [];
  for (const candidate of candidates) {
    const found = matchTag(candidate);
    if (found) return found;
  }
  return 'en-US';
}

export function resolveLocale(preference: LanguagePreference, systemLocale: Locale = detectSystemLocale()): Locale {
  return preference === 'system' ? systemLocale : preference;
}

export function readStoredPreference(): LanguagePreference {
  try {
    const value = window.localStorage.getItem(LANGUAGE_STORAGE_KEY);
    return isLanguagePreference(value) ? value : 'system';
  } catch {
    return 'system';
  }
}

export function writeStoredPreference(preference: LanguagePreference): void {
  try {
    window.localStorage.setItem(LANGUAGE_STORAGE_KEY, preference);
  } catch {
    // The window keeps the choice in memory.
  }
}

export async function saveLanguageToConfig(preference: LanguagePreference): Promise<void> {
  try {
    const store = await loadStore(STORE_FILES.config, { autoSave: false });
    await store.set('language', preference);
    await store.save();
  } catch {
    // Local storage still holds the choice.
  }
}

export async function readConfigPreference(): Promise<LanguagePreference | null> {
  try {
    const store = await loadStore(STORE_FILES.config, { autoSave: false });
    const value = await store.get('language');
    return isLanguagePreference(value) ? value : null;
  } catch {
    return null;
  }
}
