import { TRANSLATIONS } from './translations';

export type TranslateValues = Record<string, unknown>;
export type TranslateFn = (key: string, values?: TranslateValues) => string;

function lookup(locale: string, key: string): string | undefined {
  const table = TRANSLATIONS[locale]?.translation as Record<string, string> | undefined;
  return table && Object.prototype.hasOwnProperty.call(table, key) ? table[key] : undefined;
}

// The text of `key` in `locale`, else in en-US, else the key; "{name}" is filled from `values`
// (unchanged, no escaping); a name not among the values stays as written.
export function translate(locale: string, key: string, values?: TranslateValues): string {
  const text = lookup(locale, key) ?? lookup('en-US', key) ?? key;
  if (!values) return text;
  return text.replace(/\{([^{}]+)\}/g, (whole, name: string) => {
    if (!Object.prototype.hasOwnProperty.call(values, name)) return whole;
    const value = values[name];
    return value === undefined || value === null ? '' : String(value);
  });
}

export function placeholdersOf(text: string): string[] {
  return [...text.matchAll(/\{([^{}]+)\}/g)].map((m) => m[1]!).sort();
}
