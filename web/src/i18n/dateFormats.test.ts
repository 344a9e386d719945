// Dates and times in each language, in any time zone, also after the device's zone changed.
import { afterEach, describe, expect, it } from 'vitest';
import { formatDayDate } from '../drinks/model';
import { formatTimeOfDay } from './dateFormats';

const LOCALES = ['en-US', 'de-DE', 'ja-JP', 'zh-CN'];
// Fourteen hours ahead of UTC, eleven behind, and one with summer time.
const ZONES = ['Pacific/Kiritimati', 'Pacific/Pago_Pago', 'Europe/Berlin'];
const zoneBefore = process.env.TZ;
afterEach(() => {
  // Undefined put into the environment would become the zone "undefined".
  if (zoneBefore === undefined) delete process.env.TZ;
  else process.env.TZ = zoneBefore;
});

describe('formatDayDate', () => {
  it.each(ZONES)('names the day of the key in every language, in %s', (zone) => {
    process.env.TZ = zone;
    for (const locale of LOCALES) {
      for (const key of ['20261214', '20000101', '20240229', '20240331', '20241027']) {
        const [y, m, d] = [Number(key.slice(0, 4)), Number(key.slice(4, 6)), Number(key.slice(6, 8))];
        const local = new Intl.DateTimeFormat(locale, { dateStyle: 'medium' }).format(new Date(y, m - 1, d, 12));
        expect(formatDayDate(key, locale), `${key} ${locale}`).toBe(local);
      }
    }
    // A key that names no date stays as it is.
    expect(formatDayDate('00000000', 'en-US')).toBe('00000000');
    expect(formatDayDate('20230229', 'de-DE')).toBe('20230229');
  });
});

describe('formatTimeOfDay', () => {
  it('shows the time of the zone the device is in now, also for an instant shown before in another', () => {
    // 08:05:30 UTC: 22:05 in Kiritimati, 21:05 the day before in Pago Pago, 09:05 in Berlin.
    const ms = Date.UTC(2026, 11, 14, 8, 5, 30);
    const expected: Record<string, Record<string, string>> = {
      'Pacific/Kiritimati': { 'en-US': '10:05 PM', 'de-DE': '22:05', 'ja-JP': '22:05', 'zh-CN': '22:05' },
      'Pacific/Pago_Pago': { 'en-US': '9:05 PM', 'de-DE': '21:05', 'ja-JP': '21:05', 'zh-CN': '21:05' },
      'Europe/Berlin': { 'en-US': '9:05 AM', 'de-DE': '09:05', 'ja-JP': '9:05', 'zh-CN': '09:05' },
    };
    for (const zone of ZONES) {
      process.env.TZ = zone;
      for (const locale of LOCALES) expect(formatTimeOfDay(ms, locale), `${zone} ${locale}`).toBe(expected[zone]![locale]);
    }
  });
});
