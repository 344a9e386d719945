// The pages' reading and writing of the stored settings: quick amounts, sections over their
// defaults, the General switches, changes in quick succession, and clock times.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '../platform/testing/fakeBridge';
import {
  DEFAULT_ALERT,
  formatClockTime,
  normalizeQuickAmounts,
  readConfigSection,
  readGeneralSettings,
  updateConfigSection,
  writeConfigSection,
} from './config';

const CONFIG = 'config_store.json';
let bridge: FakeBridge;

beforeEach(() => {
  bridge = installFakeBridge();
});
afterEach(() => removeFakeBridge());

describe('normalizeQuickAmounts', () => {
  it.each([
    ['missing', undefined, [50, 100, 200, 300]],
    ['not an array', { a: 1 }, [50, 100, 200, 300]],
    ['three entries', [100, 200, 300], [50, 100, 200, 300]],
    ['three numbers and a text', [100, 200, 300, '400'], [50, 100, 200, 300]],
    ['duplicates kept, clamped', [100, 100, 250, 2500], [100, 100, 250, 1000]],
    ['rounded, halves up, clamped below', [54.5, 5, 99.4, 300], [55, 10, 99, 300]],
    ['non-finite dropped', [100, Number.NaN, 200, 300], [50, 100, 200, 300]],
  ])('%s', (_, value, expected) => {
    expect(normalizeQuickAmounts(value)).toEqual(expected);
  });

  it('hands out a fresh default list each time', () => {
    const first = normalizeQuickAmounts(null);
    first.push(1);
    expect(normalizeQuickAmounts(null)).toEqual([50, 100, 200, 300]);
  });
});

describe('readConfigSection', () => {
  it('lays the stored section over the defaults, one level deep', async () => {
    bridge.seed(CONFIG, 'alert', { gold: '2000', quickAmounts: [10, 20, 30, 40], extra: true });
    const alert = await readConfigSection('alert', { ...DEFAULT_ALERT });
    expect(alert).toEqual({ ...DEFAULT_ALERT, gold: '2000', quickAmounts: [10, 20, 30, 40], extra: true });
  });

  it('answers the defaults for a non-object and when the store fails, logging the section', async () => {
    bridge.seed(CONFIG, 'alert', 'broken');
    await expect(readConfigSection('alert', { gold: '1500' })).resolves.toEqual({ gold: '1500' });

    const log = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    bridge.reject('plugin:store|get', 'disk gone');
    await expect(readConfigSection('alert', { gold: '1500' })).resolves.toEqual({ gold: '1500' });
    expect(log).toHaveBeenCalledWith('Reading the settings section alert failed:', 'disk gone');
    log.mockRestore();
  });
});

describe('readGeneralSettings', () => {
  it.each([
    ['missing section', undefined, true, 'all'],
    ['isFullScreen false', { isFullScreen: false }, false, 'all'],
    ['isFullScreen as the text "false"', { isFullScreen: 'false' }, true, 'all'],
    ['primary scope', { fullScreenScope: 'primary' }, true, 'primary'],
    ['unknown scope', { fullScreenScope: 'Primary' }, true, 'all'],
  ])('%s', async (_, general, fullScreen, scope) => {
    if (general !== undefined) bridge.seed(CONFIG, 'general', general);
    const read = await readGeneralSettings();
    expect(read.isFullScreen).toBe(fullScreen);
    expect(read.fullScreenScope).toBe(scope);
  });

  it('passes a store failure on', async () => {
    bridge.reject('plugin:store|load', 'no data folder');
    await expect(readGeneralSettings()).rejects.toBe('no data folder');
  });
});

describe('writing sections', () => {
  it('writeConfigSection sets and saves', async () => {
    await writeConfigSection('alert', { gold: '3000' });
    expect(bridge.storeOf(CONFIG).get('alert')).toEqual({ gold: '3000' });
    expect(bridge.names().slice(-1)).toEqual(['plugin:store|save']);
  });

  it('two quick changes of one section both reach the store, keeping unknown keys', async () => {
    bridge.seed(CONFIG, 'general', { isSound: false, future: 'kept' });
    // A slow first read: without the queue the second change would read the old section.
    let slow = true;
    bridge.handle('plugin:store|get', async (args) => {
      if (slow) {
        slow = false;
        await new Promise((r) => setTimeout(r, 20));
      }
      const store = bridge.storeOf(String(args.path));
      return { exists: store.has(String(args.key)), value: store.get(String(args.key)) ?? null };
    });
    await Promise.all([
      updateConfigSection('general', (s) => ({ ...s, isTrayProgress: false })),
      updateConfigSection('general', (s) => ({ ...s, isDesktopWidget: true })),
    ]);
    expect(bridge.storeOf(CONFIG).get('general')).toEqual({
      isSound: false,
      future: 'kept',
      isTrayProgress: false,
      isDesktopWidget: true,
    });
  });

  it('a failed change does not block the next one', async () => {
    bridge.reject('plugin:store|save', 'disk full');
    await expect(updateConfigSection('general', (s) => ({ ...s, a: 1 }))).rejects.toBe('disk full');
    bridge.handle('plugin:store|save', () => null);
    await expect(updateConfigSection('general', (s) => ({ ...s, b: 2 }))).resolves.toEqual({ a: 1, b: 2 });
  });
});

describe('formatClockTime', () => {
  it("gives the fallback for no time or an invalid one, else the time of day in the language's clock", () => {
    expect(formatClockTime(0, '--', 'en-US')).toBe('--');
    expect(formatClockTime(Number.NaN, '--', 'de-DE')).toBe('--');
    const at = new Date(2024, 4, 1, 21, 5).getTime();
    expect(formatClockTime(at, '--', 'en-US')).toBe('9:05 PM');
    expect(formatClockTime(at, '--', 'de-DE')).toBe('21:05');
  });
});
