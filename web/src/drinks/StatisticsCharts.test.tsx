// The parts of the day on the statistics page say each day period once, in every language: a part
// named by its period ("오전", "上午") is not followed by the same period again, and a span within
// one period names it once.
import { render, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { I18nProvider } from '../i18n/I18nProvider';
import { SUPPORTED_LOCALES } from '../i18n/locales';
import type { FakeBridge } from '../platform/testing/fakeBridge';
import { installPageBridge, removePageBridge, speakIn } from '../platform/testing/pageBridge';
import { DrinkPatternCards } from './StatisticsCharts';
import { TIME_BUCKETS, type DrinkPattern } from './statistics';

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installPageBridge();
});
afterEach(removePageBridge);

const PATTERN: DrinkPattern = {
  totalEntries: 4,
  totalAmount: 1000,
  timeBuckets: TIME_BUCKETS.map((b) => ({ ...b, amount: 250, count: 1, percentage: 25 })),
  typeBuckets: [],
  intervalCount: 0,
  averageIntervalMinutes: null,
  medianIntervalMinutes: null,
  shortestIntervalMinutes: null,
  longestIntervalMinutes: null,
};

// The day periods of the languages' twelve-hour clocks.
const PERIODS = ['AM', 'PM', '上午', '下午', '오전', '오후'];

describe('the parts of the day', () => {
  it.each(SUPPORTED_LOCALES)('name each day period once in %s', async (locale) => {
    speakIn(bridge, locale);
    render(
      <I18nProvider>
        <DrinkPatternCards pattern={PATTERN} />
      </I18nProvider>,
    );
    await waitFor(() => expect(document.documentElement.lang).toBe(locale));
    const names = [...document.querySelectorAll('[data-bucket-name]')].map((e) => e.textContent!.replace(/\s+/g, ' '));
    expect(names).toHaveLength(4);
    for (const name of names) {
      for (const period of PERIODS) expect(name.split(period).length - 1, `"${period}" in "${name}"`).toBeLessThanOrEqual(1);
      // Both ends of the span are there.
      expect(name.match(/\d{1,2}:\d{2}/g), name).toHaveLength(2);
    }
  });
});
