// The sync card's line naming the days the core refused to sync, in the user's language.
import { describe, expect, it } from 'vitest';
import { refusedDaysText } from './SyncCard';

// The translation function as the pages' engine fills placeholders.
const t = (key: string, vars: Record<string, string | number> = {}): string =>
  `${key}(${Object.entries(vars)
    .map(([k, v]) => `${k}=${v}`)
    .join('|')})`;

describe('refusedDaysText', () => {
  it.each([
    ['one day', 'en-US', ['20261207'], 'sync.refusedDays(dates=Dec 7, 2026)'],
    ['dates apart by semicolons, newest first', 'en-US', ['20261207', '20261208'], 'sync.refusedDays(dates=Dec 8, 2026; Dec 7, 2026)'],
    ['the ideographic comma', 'ja-JP', ['20261207', '20261208'], 'sync.refusedDays(dates=2026/12/08、2026/12/07)'],
    [
      // The core lists the days oldest first; today and yesterday must not hide in "2 more".
      'the newest five, then how many older ones',
      'de-DE',
      ['20261201', '20261202', '20261203', '20261204', '20261205', '20261206', '20261207'],
      'sync.refusedDaysMore(dates=07.12.2026; 06.12.2026; 05.12.2026; 04.12.2026; 03.12.2026|count=2)',
    ],
    // Keys that name no calendar date stay as they are, never rolled over to another date.
    ['keys of no date as they are', 'en-US', ['00000000', '20230229', '99991231'], 'sync.refusedDays(dates=Dec 31, 9999; 20230229; 00000000)'],
    [
      'newest first whatever order they come in',
      'en-US',
      ['20261208', '20251231', '20261207'],
      'sync.refusedDays(dates=Dec 8, 2026; Dec 7, 2026; Dec 31, 2025)',
    ],
  ])('%s', (_what, locale, keys, text) => {
    expect(refusedDaysText(keys, t, locale)).toBe(text);
  });
});
