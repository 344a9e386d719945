// Looking up a text by key in a language and filling in its values, plural forms included, with
// English and then the key itself as fallbacks.
import { formatNumber } from './figures';
import { TRANSLATIONS } from './translations';

export type TranslateValues = Record<string, unknown>;
export type TranslateFn = (key: string, values?: TranslateValues) => string;

function lookup(locale: string, key: string): string | undefined {
  const table = TRANSLATIONS[locale]?.translation as Record<string, string> | undefined;
  return table && Object.hasOwn(table, key) ? table[key] : undefined;
}

// A text is plain characters and fields in braces. A field is either "{name}" or a plural choice
// "{name, plural, one {# day} other {# days}}": the form is picked by the locale's plural rules
// for the number in `name` ("=0" and the like match a number exactly), "#" in it stands for the
// number, and "other" is the form when nothing else matches.
type Field = { start: number; end: number; name: string; forms?: Map<string, string> };

// The index just after the brace that closes the one at `open`, or -1.
function closingBrace(text: string, open: number): number {
  let depth = 0;
  for (let i = open; i < text.length; i += 1) {
    if (text[i] === '{') depth += 1;
    else if (text[i] === '}' && --depth === 0) return i + 1;
  }
  return -1;
}

function parsePluralForms(body: string): Map<string, string> | undefined {
  const forms = new Map<string, string>();
  let i = 0;
  while (i < body.length) {
    const head = /^\s*(=\d+|[a-z]+)\s*\{/.exec(body.slice(i));
    if (!head) return body.slice(i).trim() === '' && forms.has('other') ? forms : undefined;
    const open = i + head[0].length - 1;
    const end = closingBrace(body, open);
    if (end < 0) return undefined;
    forms.set(head[1]!, body.slice(open + 1, end - 1));
    i = end;
  }
  return forms.has('other') ? forms : undefined;
}

function fieldsOf(text: string): Field[] {
  const fields: Field[] = [];
  let i = text.indexOf('{');
  while (i >= 0) {
    const end = closingBrace(text, i);
    if (end < 0) break;
    const inner = text.slice(i + 1, end - 1);
    const before = fields.length;
    const plural = /^\s*([^{},\s]+)\s*,\s*plural\s*,([\s\S]*)$/.exec(inner);
    if (plural) {
      const forms = parsePluralForms(plural[2]!);
      if (forms) fields.push({ start: i, end, name: plural[1]!, forms });
    } else if (!/[{}]/.test(inner)) {
      fields.push({ start: i, end, name: inner });
    }
    i = text.indexOf('{', fields.length > before ? end : i + 1);
  }
  return fields;
}

const pluralRules = new Map<string, Intl.PluralRules>();
function pluralCategory(locale: string, n: number): string {
  let rules = pluralRules.get(locale);
  if (!rules) {
    try {
      rules = new Intl.PluralRules(locale);
    } catch {
      rules = new Intl.PluralRules('en-US');
    }
    pluralRules.set(locale, rules);
  }
  return rules.select(n);
}

// A value as a text shows it: a number with its digits grouped as the language writes them.
function shownValue(locale: string, value: unknown): string {
  if (value === undefined || value === null) return '';
  return typeof value === 'number' ? formatNumber(value, locale) : String(value);
}

function pluralForm(locale: string, forms: Map<string, string>, value: unknown): string {
  const n = typeof value === 'number' ? value : Number(value);
  const shown = shownValue(locale, value);
  let form = forms.get('other')!;
  if (Number.isFinite(n)) form = forms.get(`=${n}`) ?? forms.get(pluralCategory(locale, n)) ?? form;
  return form.replace(/#/g, shown);
}

function render(locale: string, text: string, values: TranslateValues | undefined): string {
  let out = '';
  let at = 0;
  for (const field of fieldsOf(text)) {
    out += text.slice(at, field.start);
    at = field.end;
    const known = values !== undefined && Object.hasOwn(values, field.name);
    if (!known) {
      out += text.slice(field.start, field.end);
      continue;
    }
    const value = values[field.name];
    if (field.forms) {
      out += pluralForm(locale, field.forms, value);
      continue;
    }
    out += shownValue(locale, value);
  }
  return out + text.slice(at);
}

// The text of `key` in `locale`, else in en-US, else the key; "{name}" is filled from `values`
// (a number with its digits grouped by the language, anything else as it is, no escaping); a
// name not among the values stays as written. Plural choices pick their form by the rules of the
// locale whose text is shown.
export function translate(locale: string, key: string, values?: TranslateValues): string {
  const own = lookup(locale, key);
  const text = own ?? lookup('en-US', key) ?? key;
  if (!values && !text.includes(', plural,')) return text;
  return render(own !== undefined ? locale : 'en-US', text, values);
}

// The names a text fills in, plural choices included, in order and without repeats.
export function placeholdersOf(text: string): string[] {
  return [...new Set(fieldsOf(text).map((f) => f.name))].sort();
}

// The plural forms a text offers for each of its plural fields (name -> form names).
export function pluralFormsOf(text: string): Map<string, string[]> {
  const out = new Map<string, string[]>();
  for (const f of fieldsOf(text)) if (f.forms) out.set(f.name, [...f.forms.keys()]);
  return out;
}
