// @vitest-environment node
// The texts of each language held to its glossary: the same word for the same thing on the pages,
// in the core's texts (tray, notifications, dialogs, errors) and in the reminder's lines; a text
// that sends the user to a page or a row names it as the sidebar or the row does; the undo
// question's two buttons read apart.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { translate } from './engine';
import { SUPPORTED_LOCALES } from './locales';
import { TRANSLATIONS } from './translations';
import { GLOSSARY } from './translations/glossary';

const readJson = (path: string): Record<string, unknown> => JSON.parse(readFileSync(fileURLToPath(new URL(`../../../${path}`, import.meta.url)), 'utf8'));
const coreTexts = (locale: string) => readJson(`core/app/texts/${locale}.json`) as Record<string, string>;
const reminderLines = (locale: string) => Object.values(readJson(`core/reminders/texts/${locale}.json`) as Record<string, string[]>).flat();

// Every text a user of `locale` may read, as "where: text".
function everyText(locale: string): string[] {
  const pages = Object.entries(TRANSLATIONS[locale]!.translation as Record<string, string>).map(([key, text]) => `${key}: ${text}`);
  const core = Object.entries(coreTexts(locale)).map(([key, text]) => `core ${key}: ${text}`);
  return [...pages, ...core, ...reminderLines(locale).map((line) => `reminder line: ${line}`)];
}

// A text that sends the user to a control, and the control's own label: [where, text key, label
// key]. "equal" when the text is the label itself (a dialog titled as the button that opens it).
const QUOTES: Array<[where: 'pages' | 'core', key: string, label: string, how?: 'equal']> = [
  ['pages', 'desktop.onboarding.time.title', 'settings.reminder.time.title'],
  ['pages', 'desktop.reminder.saveFailed', 'settings.nav.history'],
  ['core', 'notification.drink_failed.body', 'settings.nav.history'],
  ['core', 'err.reminder_session_ended', 'settings.nav.history'],
  ['pages', 'settings.history.noGoal', 'settings.nav.reminder'],
  ['pages', 'desktop.onboarding.completedToast', 'settings.nav.reminder'],
  ['core', 'dialog.export_backup.title', 'settings.data.backup.title', 'equal'],
  ['core', 'dialog.export_png.title', 'settings.statistics.exportPng', 'equal'],
  // The settings a device sync takes from the other device, listed by their rows' names.
  ['pages', 'sync.config.gap', 'settings.reminder.gap.title', 'equal'],
  ['pages', 'sync.config.gold', 'settings.reminder.goal.title', 'equal'],
  ['pages', 'sync.config.weekdays', 'settings.reminder.weekdays.title', 'equal'],
  ['pages', 'sync.config.timeRange', 'settings.reminder.time.title', 'equal'],
];

describe.each(SUPPORTED_LOCALES)('%s', (locale) => {
  const glossary = GLOSSARY[locale]!;
  const t = (key: string) => translate(locale, key);

  it('uses the words of its glossary and no other word for the same things', () => {
    expect(t('settings.nav.history')).toBe(glossary.history);
    expect(t('common.details.undo')).toBe(glossary.undo);
    const named: Array<[key: string, word: string]> = [
      ['tray.recordDrink', glossary.drink],
      ['settings.reminder.goal.title', glossary.goal],
      ['settings.nav.reminder', glossary.reminder],
      ['settings.general.notification.sendTest', glossary.notification],
      ['tray.pause', glossary.pause],
    ];
    expect(
      named.filter(([key, word]) => !t(key).toLowerCase().includes(word.toLowerCase())).map(([key, word]) => `${key} "${t(key)}" lacks "${word}"`),
    ).toEqual([]);
    const texts = everyText(locale);
    expect(glossary.avoid.flatMap(({ pattern, why }) => texts.filter((text) => pattern.test(text)).map((text) => `${why}: ${text}`))).toEqual([]);
  });

  it('names a page or a row as the sidebar or the row itself does', () => {
    const core = coreTexts(locale);
    const differences = QUOTES.flatMap(([where, key, labelKey, how]) => {
      const text = where === 'core' ? core[key]! : t(key);
      const label = t(labelKey);
      const ok = how === 'equal' ? text === label : text.toLowerCase().includes(label.toLowerCase());
      return ok ? [] : [`${key} "${text}" ${how === 'equal' ? 'is not' : 'does not name'} "${label}"`];
    });
    expect(differences).toEqual([]);
    // The tray's item that adds a drink is not named like the page of the history.
    expect(t('tray.recordDrink')).not.toBe(t('settings.nav.history'));
  });

  it("reads the undo question's button that keeps the drink apart from the undo", () => {
    const [undo, question, confirm, keep] = ['common.details.undo', 'common.details.confirmUndo', 'common.details.confirm', 'common.details.keep'].map(t);
    expect(new Set([undo, keep]).size, `${undo} / ${keep}`).toBe(2);
    expect(new Set([confirm, keep]).size, `${confirm} / ${keep}`).toBe(2);
    // Neither the undo nor its question uses the word of a plain "Cancel", which reads as the way out.
    for (const text of [undo, question, confirm]) expect(text, text).not.toContain(t('common.cancel'));
    expect(question, question).not.toContain(keep);
  });
});
