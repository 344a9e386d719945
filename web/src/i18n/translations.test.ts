import { describe, expect, it } from 'vitest';
import { placeholdersOf, translate } from './engine';
import { SUPPORTED_LOCALES } from './locales';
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
    expect(translate('en-US', 'settings.about.installing', { progress: 40 })).toBe('Updating 40%');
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
