// The texts of every language the pages speak, by locale, and the keys of the weekday names.
import { deDE } from './de-DE';
import { enUS, type LocaleTable } from './en-US';
import { esES } from './es-ES';
import { frFR } from './fr-FR';
import { jaJP } from './ja-JP';
import { koKR } from './ko-KR';
import { ptBR } from './pt-BR';
import { zhCN } from './zh-CN';
import { zhTW } from './zh-TW';

export type { LocaleTable, TranslationKey } from './en-US';

export const TRANSLATIONS: Record<string, { translation: LocaleTable }> = {
  'zh-CN': { translation: zhCN },
  'zh-TW': { translation: zhTW },
  'en-US': { translation: enUS },
  'es-ES': { translation: esES },
  'pt-BR': { translation: ptBR },
  'ja-JP': { translation: jaJP },
  'de-DE': { translation: deDE },
  'fr-FR': { translation: frFR },
  'ko-KR': { translation: koKR },
};

export const WEEKDAY_SHORT_KEYS = [0, 1, 2, 3, 4, 5, 6].map((d) => `weekday.short.${d}`);
export const WEEKDAY_LONG_KEYS = [0, 1, 2, 3, 4, 5, 6].map((d) => `weekday.long.${d}`);
