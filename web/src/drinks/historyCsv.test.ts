// @vitest-environment node
// The drink-history CSV that the core writes from the stored days (`save_drink_history_csv`
// {texts}) is, byte for byte, the one buildDrinkHistoryCsv builds from the same days as the pages
// read them: the contract printer runs the core's command on each history file.
import { describe, expect, it } from 'vitest';
import { translate } from '../i18n/engine';
import { contractSkipped, runContractDump } from '../platform/testing/coreContract';
import { buildDrinkHistoryCsv, drinkHistoryCsvTexts } from './statistics';

// History files as the core may hold them: the program's own days, legacy bare totals, the days an
// older version or another device left (texts for numbers, fractions, huge and negative values,
// missing or odd members, unknown types, formula-like and quoted texts, other scripts), keys that
// are no days.
const HISTORIES: Array<[name: string, text: string]> = [
  ['empty', '{}'],
  [
    'the program’s own days',
    JSON.stringify({
      20240501: {
        entries: [
          { amount: 250, requestId: 'manual:a', timestamp: '2024-05-01T09:15:00+02:00', type: 'tea' },
          { amount: 300, requestId: 'sync:b', timestamp: '2024-05-01T23:59:59.123+02:00', type: 'bubble_tea' },
        ],
        goal: 2000,
        revokedRequestIds: ['manual:c'],
        schemaVersion: 1,
        total: 550,
      },
      20240502: { entries: [], goal: 1500, revokedRequestIds: [], schemaVersion: 1, total: 0 },
      20240503: 1800,
    }),
  ],
  [
    'numbers of every shape',
    '{"20240101": {"total": "1200", "goal": " 0x7D0 ", "entries": [{"amount": "1e2", "timestamp": "t1"}, {"amount": 12.5, "timestamp": "t2"},' +
      ' {"amount": 1e21, "timestamp": "t3"}, {"amount": 0.0000001, "timestamp": "t4"}, {"amount": 123456789012345678901, "timestamp": "t5"},' +
      ' {"amount": "", "timestamp": "t6"}, {"amount": "-5", "timestamp": "t7"}, {"amount": "abc", "timestamp": "t8"}, {"amount": "Infinity", "timestamp": "t9"},' +
      ' {"amount": "\\u00a0 7 \\u3000", "timestamp": "t10"}, {"amount": ".5", "timestamp": "t11"}, {"amount": "5.", "timestamp": "t12"},' +
      ' {"amount": "0b101", "timestamp": "t13"}, {"amount": "0o17", "timestamp": "t14"}, {"amount": "1e400", "timestamp": "t15"}, {"amount": true, "timestamp": "t16"},' +
      ' {"amount": 0.1, "timestamp": "t17"}, {"amount": 100, "timestamp": 5}, {"amount": null, "timestamp": "t18"}, {"amount": 1.5e-7, "timestamp": "t19"}]},' +
      ' "20240102": {"total": -3, "goal": 2500.75, "entries": "none"}, "20240103": {"total": 18446744073709551615, "goal": null},' +
      ' "20240104": 12.25, "20240105": "900", "20240106": null, "20240107": [1, 2], "20240108": true, "20240109": {"total": 1e300, "goal": 1e-300},' +
      ' "20240110": {"total": 2000, "goal": 2000, "entries": [7, [1], null, {"amount": 10, "timestamp": "x", "type": "Water"}]}}',
  ],
  [
    'texts from elsewhere',
    JSON.stringify({
      20240201: {
        total: 400,
        entries: [
          { amount: 100, timestamp: '=HYPERLINK("http://x")', type: 'lemonade' },
          { amount: 100, timestamp: '+1', type: 'soy_milk' },
          { amount: 100, timestamp: '-1', type: 'energy' },
          { amount: 100, timestamp: '@SUM(A1)', type: 'other' },
          { amount: 100, timestamp: '', type: 'coconut' },
          { amount: 100, timestamp: '2024年2月1日 "朝" 😀\r\nnext', type: 'wine' },
        ],
      },
      schema: 3,
      '2024-02-02': 100,
      '202402030': 100,
      '١٢٣٤٥٦٧٨': 100,
    }),
  ],
];

describe.skipIf(contractSkipped)('the core’s CSV of the stored history', () => {
  it('is the pages’ CSV of the same days, byte for byte, in each language', () => {
    for (const locale of ['en-US', 'de-DE', 'ja-JP', 'zh-CN']) {
      const t = (key: string) => translate(locale, key);
      const texts = drinkHistoryCsvTexts(1700, t);
      const { csv } = runContractDump<{ csv: string[] }>('csv', { texts, histories: HISTORIES.map(([, text]) => text) });
      HISTORIES.forEach(([name, text], i) => {
        const pairs = Object.entries(JSON.parse(text) as Record<string, unknown>);
        expect(csv[i], `${locale}: ${name}`).toBe(buildDrinkHistoryCsv(pairs, 1700, t));
      });
    }
  });
});
