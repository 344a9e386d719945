// The shared reminder settings in both directions.
import { describe, expect, it, vi } from 'vitest';
vi.mock('firebase/firestore', () => import('./testing/fakeTransactions'));
import { SettingsExchange } from './settingsExchange';
import { ROOM, bridge, emitted, exchange, path, withExchangeFixture } from './testing/exchangeFixture';

withExchangeFixture();

describe('shared settings', () => {
  const CONFIG = 'config_store.json';
  const remote = (config: unknown, writerUid = 'phone', updatedAt = 2_000) => ({ config, updatedAt, writerUid });

  it('remote settings change only the shared keys; the timer starts over', async () => {
    bridge.seed(CONFIG, 'alert', { gap: '45', gold: '2000', mode: 'fullscreen' });
    bridge.seed(CONFIG, 'general', { isSound: true, theme: 'dark' });
    bridge.seed(CONFIG, 'language', 'de-DE');
    bridge.handle('reset_timer', () => null);
    const x = exchange();
    await x.applyRemoteConfig(ROOM, remote({ gap: '30', weekdays: [1, 2, 3, 4, 5], gold: 'lots', language: 'fr-FR', isSound: false }), 1_000);
    const store = bridge.storeOf(CONFIG);
    expect(Object.fromEntries(store)).toEqual({
      alert: { gap: '30', gold: '2000', mode: 'fullscreen', weekdays: [1, 2, 3, 4, 5] },
      general: { isSound: false, theme: 'dark' },
      language: 'de-DE',
    });
    expect(
      bridge
        .callsOf('plugin:store|set')
        .filter((a) => a.path === CONFIG)
        .map((a) => a.key),
    ).toEqual(['alert', 'general']);
    expect(bridge.names()).toContain('reset_timer');
    expect(bridge.storeOf('sync_store.json').get('configStamp')).toEqual({ roomId: 'ROOM2345', at: 2_000 });
    // The first room snapshot applies without the note; a later one sets it.
    expect(emitted.some((s) => 'configAppliedAt' in s)).toBe(false);
    await x.applyRemoteConfig(ROOM, remote({ gap: '20' }, 'phone', 3_000), 2_000);
    expect(emitted.some((s) => typeof s.configAppliedAt === 'number')).toBe(true);
  });

  it.each([
    ["this device's own write", remote({ gap: '30' }, 'me'), ROOM, true],
    ['an older stamp', remote({ gap: '30' }, 'phone', 500), ROOM, false],
    ['a room with one member', remote({ gap: '30' }), { ...ROOM, members: ['me'] }, false],
    ['no config', remote(null), ROOM, false],
  ])('%s writes no settings', async (_what, r, room, stamp) => {
    bridge.seed(CONFIG, 'alert', { gap: '45' });
    await exchange().applyRemoteConfig(room, r, 1_000);
    expect(bridge.storeOf(CONFIG).get('alert')).toEqual({ gap: '45' });
    expect(bridge.callsOf('plugin:store|set').filter((a) => a.path === CONFIG)).toEqual([]);
    expect(bridge.storeOf('sync_store.json').has('configStamp')).toBe(stamp);
  });

  it('settings changes are uploaded 2 s after the last one, but not the echo of applied remote settings', async () => {
    vi.useFakeTimers();
    bridge.handle('reset_timer', () => null);
    const x = exchange();
    const upload = vi.spyOn(SettingsExchange.prototype, 'uploadConfig').mockResolvedValue();
    x.onStoreChange(path(CONFIG));
    await vi.advanceTimersByTimeAsync(1_500);
    x.onStoreChange(path(CONFIG));
    await vi.advanceTimersByTimeAsync(1_999);
    expect(upload).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(upload).toHaveBeenCalledTimes(1);

    await x.applyRemoteConfig(ROOM, remote({ gap: '30' }), 0);
    x.onStoreChange(path(CONFIG));
    await vi.advanceTimersByTimeAsync(5_000);
    expect(upload).toHaveBeenCalledTimes(1);
  });
});
