// The dictionaries: the same keys and placeholders in all nine languages, the translate fallbacks,
// plural forms per language, and one wording for one thing within a language.
import { describe, expect, it } from 'vitest';
import { DRINK_TYPE_LABELS, DRINK_TYPES } from '../drinks/model';
import { formatInterval } from '../drinks/statsFigures';
import { placeholdersOf, pluralFormsOf, translate, type TranslateFn } from './engine';
import { formatDuration, formatPercent } from './figures';
import { LANGUAGE_NAMES, SUPPORTED_LOCALES } from './locales';
import { TRANSLATIONS } from './translations';

const en = TRANSLATIONS['en-US']!.translation as Record<string, string>;

describe('the translation table', () => {
  it('holds the nine locales, each with the same keys as en-US and no empty text', () => {
    expect(Object.keys(TRANSLATIONS).sort()).toEqual([...SUPPORTED_LOCALES].sort());
    const keys = Object.keys(en).sort();
    for (const locale of SUPPORTED_LOCALES) {
      const table = TRANSLATIONS[locale]!.translation as Record<string, string>;
      expect(Object.keys(table).sort(), locale).toEqual(keys);
      for (const key of keys) expect(table[key]!.trim(), `${locale} ${key}`).not.toBe('');
    }
  });

  it('keeps the placeholder names of the en-US text in every locale', () => {
    for (const locale of SUPPORTED_LOCALES) {
      const table = TRANSLATIONS[locale]!.translation as Record<string, string>;
      for (const [key, text] of Object.entries(en)) {
        expect(placeholdersOf(table[key]!), `${locale} ${key}`).toEqual(placeholdersOf(text));
      }
    }
  });

  it('quotes the stated en-US and zh-CN texts', () => {
    expect(translate('en-US', 'desktop.onboarding.stepProgress', { index: 2, total: 4 })).toBe('Step 2 of 4');
    expect(translate('zh-CN', 'desktop.onboarding.stepProgress', { index: 2, total: 4 })).toBe('第 2 步 · 共 4 步');
    expect(translate('zh-CN', 'tray.sync.fallback', { device: 'iPhone' })).toBe('iPhone 已离线 · 提醒暂由这台电脑负责');
    expect(translate('en-US', 'settings.about.installing', { progress: formatPercent(40, 'en-US') })).toBe('Updating 40%');
  });
});

describe('translate', () => {
  it('falls back to en-US, then to the key; unknown placeholders stay, empty values leave nothing', () => {
    expect(translate('xx-XX', 'tray.quit')).toBe('Quit');
    expect(translate('de-DE', 'no.such.key')).toBe('no.such.key');
    expect(translate('en-US', 'settings.about.updateFound')).toBe('New version available: {version}');
    expect(translate('en-US', 'settings.about.updateFound', { other: 1 })).toBe('New version available: {version}');
    expect(translate('en-US', 'settings.about.updateFound', { version: null })).toBe('New version available: ');
    expect(translate('en-US', 'streak.milestone', { days: '<b>7</b>' })).toBe('<b>7</b> days in a row on goal. Keep it going!');
  });
});

// Numbers counted with a word that English writes the same for every number ("a 1-day streak"),
// by key: their word still changes with the number in other languages.
const COUNTED_AS_FIGURES: Record<string, string[]> = { 'goal.celebrate.streak': ['days'] };

describe('counted words', () => {
  it.each([
    ['en-US', 'settings.statistics.streakBest', { days: 1 }, 'Best: 1 day'],
    ['en-US', 'settings.statistics.streakBest', { days: 0 }, 'Best: 0 days'],
    ['en-US', 'settings.statistics.reminder.count', { count: 1 }, '1 time'],
    ['en-US', 'settings.data.import.received', { days: 1, amount: 250, skipped: 3 }, 'Import finished: 1 new day, 250 ml total; 3 existing dates skipped.'],
    ['en-US', 'settings.data.import.received', { days: 2, amount: 500, skipped: 1 }, 'Import finished: 2 new days, 500 ml total; 1 existing date skipped.'],
    ['de-DE', 'settings.statistics.pattern.interval.basis', { count: 1 }, 'Basierend auf 1 Abstand.'],
    ['de-DE', 'settings.statistics.pattern.interval.basis', { count: 4 }, 'Basierend auf 4 Abständen.'],
    ['fr-FR', 'settings.statistics.streakBest', { days: 0 }, 'Record\u00a0: 0 jour'],
    ['fr-FR', 'settings.statistics.streakBest', { days: 2 }, 'Record\u00a0: 2 jours'],
    ['de-DE', 'settings.data.cloud.restoreSkipped', { days: 1 }, '1 Tag hatte auf diesem Gerät schon Einträge und blieb unverändert.'],
    ['de-DE', 'settings.data.cloud.restoreSkipped', { days: 21 }, '21 Tage hatten auf diesem Gerät schon Einträge und blieben unverändert.'],
    ['zh-CN', 'settings.data.cloud.restoreSkipped', { days: 21 }, '其中 21 天在本设备上已有记录，已保持原样。'],
    // A first day on goal.
    ['de-DE', 'goal.celebrate.streak', { days: 1 }, '1 Tag in Folge'],
    ['es-ES', 'goal.celebrate.streak', { days: 1 }, 'Racha de 1 día'],
    ['fr-FR', 'goal.celebrate.streak', { days: 1 }, 'Série de 1 jour'],
    ['pt-BR', 'goal.celebrate.streak', { days: 1 }, 'Sequência de 1 dia'],
    ['en-US', 'goal.celebrate.streak', { days: 1 }, '1-day streak'],
    // Zero, which Portuguese and French count with one, in a sentence and on a card.
    ['pt-BR', 'settings.data.import.existingDatesValue', { days: 0 }, 'nenhum dia será ignorado'],
    ['fr-FR', 'settings.data.import.existingDatesValue', { days: 0 }, 'Aucun jour ne sera ignoré'],
    [
      'pt-BR',
      'settings.data.import.received',
      { days: 2, amount: 500, skipped: 0 },
      'Importação concluída: 2 dias novos, 500 ml no total; nenhuma data existente ignorada.',
    ],
    [
      'fr-FR',
      'settings.data.import.received',
      { days: 1, amount: 250, skipped: 0 },
      'Import terminé\u00a0: 1 nouveau jour, 250 ml au total\u202f; aucune date existante ignorée.',
    ],
    ['es-ES', 'settings.data.import.existingDatesValue', { days: 0 }, 'No se omitirá ningún día'],
    [
      'es-ES',
      'settings.data.import.received',
      { days: 1, amount: 250, skipped: 0 },
      'Importación terminada: 1 día nuevo, 250 ml en total; ninguna fecha existente omitida.',
    ],
    ['es-ES', 'settings.statistics.zur.summary', { period: 1, completed: 1, best: 1 }, 'Último día: 1 día con el objetivo cumplido, mejor racha: 1 día'],
    ['zh-CN', 'settings.data.import.existingDatesValue', { days: 0 }, '无'],
    ['zh-CN', 'settings.data.import.existingDatesValue', { days: 2 }, '将跳过 2 天'],
    ['zh-CN', 'settings.data.import.received', { days: 3, amount: 1500, skipped: 0 }, '导入完成：新增 3 天，共 1,500 ml；没有需要跳过的日期。'],
    ['zh-TW', 'settings.data.import.existingDatesValue', { days: 0 }, '無'],
    ['zh-TW', 'settings.data.import.received', { days: 3, amount: 1500, skipped: 0 }, '匯入完成：新增 3 天，共 1,500 ml；沒有要略過的日期。'],
    ['ko-KR', 'settings.data.import.existingDatesValue', { days: 0 }, '건너뛸 날짜가 없습니다'],
    ['ko-KR', 'settings.data.import.existingDatesValue', { days: 2 }, '2일을 건너뜁니다'],
    ['ko-KR', 'settings.data.import.received', { days: 3, amount: 1500, skipped: 0 }, '가져오기 완료: 새 날짜 3일, 총 1,500 ml, 건너뛴 날짜 없음.'],
    ['pt-BR', 'settings.statistics.dayCount', { days: 0 }, '0 dias'],
    // Japanese says there is nothing to skip rather than "0 日分".
    ['ja-JP', 'settings.data.import.existingDatesValue', { days: 0 }, 'スキップする日付はありません'],
    ['ja-JP', 'settings.data.import.existingDatesValue', { days: 1 }, '1 日分をスキップします'],
    ['ja-JP', 'settings.data.import.received', { days: 3, amount: 250, skipped: 0 }, '読み込みが完了しました。3 日分（合計 250 ml）を追加しました。'],
    [
      'ja-JP',
      'settings.data.import.received',
      { days: 3, amount: 250, skipped: 2 },
      '読み込みが完了しました。3 日分（合計 250 ml）を追加し、既存の 2 日分をスキップしました。',
    ],
    ['pt-BR', 'settings.statistics.reminder.count', { count: 0 }, '0 vezes'],
    ['pt-BR', 'settings.statistics.pattern.timing.entry', { amount: '0', count: 0 }, '0 ml · 0 vezes'],
    ['pt-BR', 'settings.statistics.pattern.timing.description', { count: 0 }, 'Nenhuma bebida neste período.'],
    ['pt-BR', 'settings.data.cloud.restoreDone', { days: 0 }, 'Restauração concluída: nenhum dia adicionado.'],
  ])('%s %s %o', (locale, key, values, want) => {
    expect(translate(locale, key, values)).toBe(want);
  });

  it('offers in every locale the forms its plural rules need, and only those', () => {
    for (const locale of SUPPORTED_LOCALES) {
      const table = TRANSLATIONS[locale]!.translation as Record<string, string>;
      const categories = new Intl.PluralRules(locale).resolvedOptions().pluralCategories as string[];
      for (const [key, text] of Object.entries(en)) {
        const own = pluralFormsOf(table[key]!);
        const counted = new Set([...pluralFormsOf(text).keys(), ...(COUNTED_AS_FIGURES[key] ?? [])]);
        for (const [name, forms] of own) {
          for (const form of forms) expect(form.startsWith('=') || categories.includes(form), `${locale} ${key} ${name} ${form}`).toBe(true);
        }
        // A number counted in English, or listed above, is counted in every language that has a
        // singular form.
        if (!categories.includes('one')) continue;
        for (const name of counted) {
          const invariant = /\{[^{}]*\}-(mal|day)\b|\bfois\b/.test(table[key]!) && !own.has(name);
          if (invariant) continue; // "{count}-mal", "{days}-day", "{count} fois": one word for every number
          expect(own.get(name) ?? [], `${locale} ${key} ${name}`).toContain('one');
        }
      }
    }
  });

  it('leaves a choice whose number is missing as written, and reads numbers given as text', () => {
    expect(translate('en-US', 'settings.statistics.streakBest', { other: 1 })).toBe('Best: {days, plural, one {# day} other {# days}}');
    expect(translate('en-US', 'settings.statistics.streakBest', { days: '1' })).toBe('Best: 1 day');
  });
});

describe('one wording per language', () => {
  const texts = (locale: string) => Object.values(TRANSLATIONS[locale]!.translation as Record<string, string>);

  it.each([
    // German speaks to the user as "du" throughout.
    ['de-DE', /\b(Sie|Ihnen|Ihre?[mnrs]?)\b/],
    // Japanese says ログイン and パソコン, never their synonyms beside them.
    ['ja-JP', /サインイン|コンピューター/],
  ])('%s avoids %s', (locale, avoided) => {
    expect(texts(locale).filter((text) => avoided.test(text))).toEqual([]);
  });

  // Chinese names it with one term; where the sidebar is a short form of the title, it is the same
  // term shortened.
  it('names device sync the same in the Chinese sidebar and page title', () => {
    for (const locale of ['zh-CN', 'zh-TW']) {
      expect(translate(locale, 'settings.nav.sync'), locale).toBe(translate(locale, 'sync.title'));
    }
  });
});

describe('the English texts', () => {
  it('spell American English, as the language is named', () => {
    const british = /\b(behaviour|colour|favourite|honour|centre|metre|litre|organis|recognis|realis|customis|minimis|cancelled|cancelling|licence|dialogue)/i;
    expect(Object.entries(en).filter(([, text]) => british.test(text))).toEqual([]);
  });
});

describe('words a native reader finds right', () => {
  const table = (locale: string) => TRANSLATIONS[locale]!.translation as Record<string, string>;

  it.each(SUPPORTED_LOCALES)("%s: the picker's word for more types is no drink type's name", (locale) => {
    const more = translate(locale, 'common.manualDrink.moreTypes');
    expect(DRINK_TYPES.filter((type) => translate(locale, DRINK_TYPE_LABELS[type]) === more)).toEqual([]);
  });

  it.each(SUPPORTED_LOCALES)('%s: one form for minutes, and no zero part', (locale) => {
    const t: TranslateFn = (key, values) => translate(locale, key, values);
    // 26 minutes as every text that tells minutes writes it.
    const minutes = [
      formatDuration(26 * 60, t),
      formatInterval(26, t),
      t('sync.config.minutes', { value: 26 }),
      t('settings.reminder.gap.option', { minutes: 26 }),
    ];
    expect(new Set(minutes), minutes.join(' | ')).toEqual(new Set([minutes[0]]));
    expect(formatDuration(93 * 60, t)).toBe(formatInterval(93, t));
    expect(formatDuration(2 * 3600, t)).toBe(formatInterval(120, t));
    for (const seconds of [26 * 60, 2 * 3600, 2 * 3600 + 60, 2 * 3600 + 59]) expect(formatDuration(seconds, t), `${seconds} s`).not.toMatch(/(^|\D)0(\D|$)/);
    expect(formatDuration(26 * 60 + 5, t)).toMatch(/26\D+5\D/);
  });

  // A text spoken to the user at the desktop asks for a click, never a tap.
  it.each([
    ['en-US', /\btap\b/i],
    ['de-DE', /\btipp/i],
    ['es-ES', /\btoca\b/i],
    ['fr-FR', /\btouchez\b/i],
    ['pt-BR', /\btoque\b/i],
    ['ja-JP', /タップ/],
    ['ko-KR', /탭|터치|눌러 닫기/],
  ])('%s asks for a click, not %s', (locale, touch) => {
    expect(Object.entries(table(locale)).filter(([key, text]) => !key.startsWith('mobile.') && touch.test(text))).toEqual([]);
  });

  it.each(SUPPORTED_LOCALES)('%s: the history page has one name in the sidebar and its title', (locale) => {
    expect(translate(locale, 'settings.history.title').toLowerCase()).toContain(translate(locale, 'settings.nav.history').toLowerCase());
  });

  it.each(SUPPORTED_LOCALES)("%s: the reminder's heading asks its question", (locale) => {
    expect(translate(locale, 'mobile.fullscreen.heading')).toMatch(/[?？]$/);
  });

  it('names each language so that no name is part of another', () => {
    const names = Object.values(LANGUAGE_NAMES);
    expect(names.flatMap((a) => names.filter((b) => a !== b && b.includes(a)).map((b) => `${a} in ${b}`))).toEqual([]);
  });

  // Japanese sets the name of a control or a page that a text sends the user to in 「」, written as
  // the control writes it.
  it.each([
    ['common.manualDrink.uncertain', 'common.manualDrink.retry'],
    ['common.manualDrink.invalidAmount', 'common.manualDrink.editQuickAmounts'],
    ['settings.general.error.autoStart', 'settings.general.autoStart.title'],
    ['settings.general.notification.unavailableDescription', 'settings.general.notification.sendTest'],
    ['desktop.reminder.saveFailed', 'settings.nav.history'],
    ['settings.history.noGoal', 'settings.nav.reminder'],
    ['desktop.onboarding.completedToast', 'settings.nav.reminder'],
  ])('ja-JP %s names 「%s」', (key, label) => {
    expect(translate('ja-JP', key)).toContain(`「${translate('ja-JP', label)}」`);
  });

  it.each([
    // Japanese sets a number apart from its counter word, as in 「3 日」.
    ['ja-JP', 'goal.celebrate.streak', { days: 4 }, '4 日連続'],
    ['ja-JP', 'goal.celebrate.next', { days: 5 }, '明日で 5 日目'],
    ['zh-CN', 'mobile.fullscreen.heading', {}, '喝了么？'],
    ['zh-CN', 'sync.refusedDaysMore', { dates: '12月7日、12月6日', count: 2 }, '以下日期未能同步：12月7日、12月6日，另有 2 天'],
    ['zh-TW', 'settings.data.import.refusedDaysMore', { dates: '12月7日', count: 2 }, '以下日期的全部或部分紀錄無法匯入，將被排除：12月7日，另有 2 天'],
    ['en-US', 'goal.celebrate.dismiss', {}, 'Click anywhere to close'],
  ])('%s %s %o', (locale, key, values, want) => {
    expect(translate(locale, key, values)).toBe(want);
  });
});
