// The language choice on the General page: the system's language or one of the nine the pages
// speak, each named in its own language.
import { logEvent } from '../analytics';
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from '../components/ui/select';
import { useI18n } from './I18nProvider';
import { LANGUAGE_NAMES, SUPPORTED_LOCALES, detectSystemLocale, isLanguagePreference } from './locales';

export function LanguagePicker({ variant = 'desktop' }: { variant?: 'desktop' }) {
  const { t, preference, setPreference } = useI18n();
  const systemName = LANGUAGE_NAMES[detectSystemLocale()];

  const choose = (value: string) => {
    if (!isLanguagePreference(value) || value === preference) return;
    logEvent('language_changed', { from: preference, to: value });
    setPreference(value);
  };

  return (
    <Select value={preference} onValueChange={choose}>
      <SelectTrigger data-variant={variant} aria-label={t('language.title')} className="min-w-[150px] max-w-[240px]">
        {/* The trigger grows with the name up to its limit; the arrow always stays inside. */}
        <SelectValue className="min-w-0 truncate">{preference === 'system' ? t('language.system') : LANGUAGE_NAMES[preference]}</SelectValue>
      </SelectTrigger>
      <SelectContent className="max-h-72">
        <SelectItem value="system">{`${t('language.system')} · ${systemName}`}</SelectItem>
        {SUPPORTED_LOCALES.map((code) => (
          <SelectItem key={code} value={code}>
            {LANGUAGE_NAMES[code]}
          </SelectItem>
        ))}
      </SelectContent>
    </Select>
  );
}
