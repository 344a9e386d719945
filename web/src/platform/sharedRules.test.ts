// @vitest-environment node
// Rules both sides of the bridge apply, held together: each sample goes through the pages' rule
// and through the core's own code (the contract printer runs it), and the answers must agree.
import { describe, expect, it } from 'vitest';
import { isRecordableAmount } from '../drinks/amounts';
import { STORE_FILES } from './store';
import { SHARED_KEYS, validRemoteConfig } from '../sync/sharedConfig';
import { isStorableEntryAmount, MAX_ENTRY_AMOUNT } from '../sync/drinkDays';
import { DEFAULT_ALERT, normalizeQuickAmounts } from '../settings/config';
import { pageGeneralFrom } from '../reminders/reminderSettings';
import { contractSkipped, pageSources, runContractDump } from './testing/coreContract';
import { formatClock, formatNumber, formatPercent, progressPercent } from '../i18n/figures';
import { SUPPORTED_LOCALES } from '../i18n/locales';
import { TRANSLATIONS } from '../i18n/translations';

// Amounts a page might offer: out of range, off the 10 ml step, fractional, negative, huge.
const AMOUNTS = [-10, 0, 5, 9, 10, 10.5, 15, 20, 100, 995, 999, 1000, 1001, 1010, 2000, 1_000_000];

// Quick amounts as stored: whole multiples of 10 below, inside and above what a drink may record,
// up to the largest a paired device may share and beyond it.
const STORED_QUICK_AMOUNTS = [-20, 0, 10, 20, 500, 990, 1000, 1010, 1500, 2000, 100_000];

// Amounts of one drink another device (or a day in the room) might carry: around the bound, 0,
// fractional, negative, 2^53 - 1.
const ENTRY_AMOUNTS = [-1, 0, 1, 355, 1000, 1010, 99_999, MAX_ENTRY_AMOUNT, MAX_ENTRY_AMOUNT + 1, 100_000.5, 1_000_000, 2 ** 53 - 1];

// Values another device might send for each shared setting.
const SETTINGS: Array<[key: (typeof SHARED_KEYS)[number], values: unknown[]]> = [
  ['gap', ['10', '20', '60', '020', '9', '61', '', '1234567', '2x', ' 20', '20.0', 20, null]],
  ['gold', ['1000', '1500', '4000', '999', '4001', '', 1500, '1e3']],
  ['timeStart', ['00:00', '09:30', '23:59', '24:00', '9:00', '12:60', '12:5a', '12-30', '', 930]],
  ['timeEnd', ['18:00', '23:59', '24:00', '09:5', 1800]],
  ['weekdays', [[0, 1, 2, 3, 4, 5, 6], [3], [], [7], [-1], [1.5], [0, 0], ['1'], [true], 'weekdays', 5]],
  ['quickAmounts', [[10, 2000], [50, 100, 200, 300], [5], [2010], [15], [], [100, 'x'], [-10], 100]],
  ['isSound', [true, false, 'true', 1, null]],
];

// STORE_FILES key -> the core's name for the same file.
const STORE_FILE_PAIRS: Record<keyof typeof STORE_FILES, string> = {
  reminder_history: 'reminderHistory',
  config: 'config',
  drink_history: 'drinkHistory',
  sync: 'sync',
  crossDevice: 'crossDeviceToday',
  cloud: 'cloudBackup',
};

describe.skipIf(contractSkipped)('rules on both sides of the bridge', () => {
  const settingSamples = SETTINGS.flatMap(([key, values]) => values.map((value) => ({ key, value })));
  type Judged = { amounts: boolean[]; entryAmounts: boolean[]; settings: boolean[] };
  let answers: Judged | undefined;
  const judged = (): Judged => (answers ??= runContractDump<Judged>('judge', { amounts: AMOUNTS, entryAmounts: ENTRY_AMOUNTS, settings: settingSamples }));

  it('the pages offer a drink amount exactly when the core records it', () => {
    const core = judged().amounts;
    expect(core).toHaveLength(AMOUNTS.length);
    const differences = AMOUNTS.flatMap((amount, i) => {
      const pages = isRecordableAmount(amount);
      return pages === core[i] ? [] : [`${amount}: pages ${pages}, core ${core[i]}`];
    });
    expect(core.some(Boolean) && core.some((accepted) => !accepted)).toBe(true);
    expect(differences).toEqual([]);
  });

  it('a stored quick amount the core records is offered as stored, and any other comes to one the core records', () => {
    const offered = STORED_QUICK_AMOUNTS.map((amount) => normalizeQuickAmounts([amount, amount, amount, amount])[0]!);
    const core = runContractDump<Judged>('judge', { amounts: [...STORED_QUICK_AMOUNTS, ...offered], entryAmounts: [], settings: [] }).amounts;
    expect(core).toHaveLength(2 * STORED_QUICK_AMOUNTS.length);
    const storedRecorded = core.slice(0, STORED_QUICK_AMOUNTS.length);
    const offeredRecorded = core.slice(STORED_QUICK_AMOUNTS.length);
    const differences = STORED_QUICK_AMOUNTS.flatMap((stored, i) => {
      const keptAsStored = !storedRecorded[i] || offered[i] === stored;
      return keptAsStored && offeredRecorded[i]
        ? []
        : [`stored ${stored}: offered ${offered[i]}, which the core ${offeredRecorded[i] ? 'records' : 'refuses'}`];
    });
    expect(storedRecorded.includes(true) && storedRecorded.includes(false)).toBe(true);
    expect(differences).toEqual([]);
  });

  it("the pages keep a paired device's drink exactly when the core's merge keeps it", () => {
    const core = judged().entryAmounts;
    expect(core).toHaveLength(ENTRY_AMOUNTS.length);
    const differences = ENTRY_AMOUNTS.flatMap((amount, i) => {
      const pages = isStorableEntryAmount(amount);
      return pages === core[i] ? [] : [`${amount}: pages ${pages}, core ${core[i]}`];
    });
    expect(differences).toEqual([]);
    // The bound itself is kept and the next millilitre is not.
    expect([core[ENTRY_AMOUNTS.indexOf(MAX_ENTRY_AMOUNT)], core[ENTRY_AMOUNTS.indexOf(MAX_ENTRY_AMOUNT + 1)]]).toEqual([true, false]);
  });

  it("the pages take a paired device's shared setting exactly when the core takes it from a cloud snapshot", () => {
    const core = judged().settings;
    expect(core).toHaveLength(settingSamples.length);
    const differences = settingSamples.flatMap(({ key, value }, i) => {
      const pages = validRemoteConfig({ [key]: value })[key] !== undefined;
      return pages === core[i] ? [] : [`${key} = ${JSON.stringify(value)}: pages ${pages}, core ${core[i]}`];
    });
    expect(differences).toEqual([]);
    // Every shared key is sampled, each with values both taken and refused.
    for (const key of SHARED_KEYS) {
      const answers = settingSamples.flatMap((sample, i) => (sample.key === key ? [core[i]] : []));
      expect([key, answers.includes(true), answers.includes(false)]).toEqual([key, true, true]);
    }
  });

  it('the pages fill a missing setting with the value the core fills it with', () => {
    const core = runContractDump<{ alert: Record<string, unknown>; general: Record<string, unknown> }>('defaults');
    expect(Object.keys(core.alert).sort()).toEqual(['gap', 'gold', 'timeEnd', 'timeStart', 'weekdays']);
    const pageAlert: Record<string, unknown> = { ...DEFAULT_ALERT };
    expect(Object.fromEntries(Object.keys(core.alert).map((key) => [key, pageAlert[key]]))).toEqual(core.alert);
    // The switches the pages read from a section without them.
    const pageGeneral: Record<string, unknown> = { ...pageGeneralFrom(undefined) };
    const shown = Object.keys(core.general).filter((key) => key in pageGeneral);
    expect(shown.sort()).toEqual(['fullScreenScope', 'isCountDown', 'isFullScreen', 'whitelistBehavior']);
    expect(Object.fromEntries(shown.map((key) => [key, pageGeneral[key]]))).toEqual(Object.fromEntries(shown.map((key) => [key, core.general[key]])));
  });

  it("the pages' store file names are the core's", () => {
    const core = runContractDump<{ files: Record<string, string>; known: string[] }>('store-files');
    expect(Object.keys(STORE_FILE_PAIRS).sort()).toEqual(Object.keys(STORE_FILES).sort());
    const differences = Object.entries(STORE_FILE_PAIRS)
      .filter(([pages, theCore]) => STORE_FILES[pages as keyof typeof STORE_FILES] !== core.files[theCore])
      .map(([pages, theCore]) => `${pages}: pages ${STORE_FILES[pages as keyof typeof STORE_FILES]}, core ${core.files[theCore]}`);
    expect(differences).toEqual([]);
    // Any store file a page names in its source, in STORE_FILES or not, is one the core lets pages open.
    const named = pageSources().flatMap(({ path, text }) => [...text.matchAll(/['"`]([\w.-]+_store\.json)['"`]/g)].map((m) => ({ path, name: m[1] ?? '' })));
    expect(named.length).toBeGreaterThan(0);
    expect(named.filter(({ name }) => !core.known.includes(name))).toEqual([]);
  });
});

describe.skipIf(contractSkipped)('figures on both sides of the bridge', () => {
  // Around each grouping length, the percentage's rounding and its ends, and every hour of a day.
  const NUMBERS = [0, 7, 999, 1000, 2071, 9999, 10_000, 12_071, 999_999, 1_234_567];
  const PROGRESS: Array<[total: number, goal: number]> = [
    [750, 2000],
    [1999, 2000],
    [2000, 2000],
    [5000, 2000],
    [0, 1500],
    [1, 3],
    [2, 3],
    [500, 0],
  ];
  const TIMES: Array<[hour: number, minute: number]> = Array.from({ length: 24 }, (_, hour) => [hour, (hour * 7) % 60]);

  it('the pages write a number, a share of the goal and a time of day as the core writes them, in every language', () => {
    type Forms = { numbers: string[]; percents: string[]; times: string[] };
    const core = runContractDump<Record<string, Forms>>('figures', { numbers: NUMBERS, progress: PROGRESS, times: TIMES });
    expect(Object.keys(core).sort()).toEqual([...SUPPORTED_LOCALES].sort());
    const differences = SUPPORTED_LOCALES.flatMap((locale) => {
      const pages: Forms = {
        numbers: NUMBERS.map((n) => formatNumber(n, locale)),
        percents: PROGRESS.map(([total, goal]) => formatPercent(progressPercent(total, goal), locale)),
        times: TIMES.map(([hour, minute]) => formatClock(hour, minute, locale)),
      };
      return (['numbers', 'percents', 'times'] as const).flatMap((kind) =>
        pages[kind].flatMap((text, i) =>
          text === core[locale]![kind][i] ? [] : [`${locale} ${kind}[${i}]: pages ${JSON.stringify(text)}, core ${JSON.stringify(core[locale]![kind][i])}`],
        ),
      );
    });
    expect(differences).toEqual([]);
  });
});

describe.skipIf(contractSkipped)('texts on both sides of the bridge', () => {
  // A core text that tells the user to use a control of the pages, and the key of that control's
  // own label: the paused tray's tooltip names the tray menu's restart item.
  const NAMED_CONTROLS: Array<[coreKey: string, controlKey: string]> = [['status.paused.tooltip', 'tray.restart']];

  it("names a control by the control's own label, in every language", () => {
    const core = runContractDump<Record<string, Record<string, string>>>('texts', { keys: NAMED_CONTROLS.map(([key]) => key) });
    expect(Object.keys(core).sort()).toEqual([...SUPPORTED_LOCALES].sort());
    const differences = SUPPORTED_LOCALES.flatMap((locale) =>
      NAMED_CONTROLS.flatMap(([coreKey, controlKey]) => {
        const text = core[locale]![coreKey]!;
        const label = (TRANSLATIONS[locale]!.translation as Record<string, string>)[controlKey]!;
        // The whole label, with no letter of another word joined to either end.
        const named = new RegExp(`(^|[^\\p{L}\\p{N}])${label.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}($|[^\\p{L}\\p{N}])`, 'u').test(text);
        return named ? [] : [`${locale} ${coreKey} ${JSON.stringify(text)} does not name ${JSON.stringify(label)}`];
      }),
    );
    expect(differences).toEqual([]);
  });
});
