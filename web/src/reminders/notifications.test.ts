// Reminder notifications and the confirmation sound, and a drink recorded from a notification.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '../platform/testing/fakeBridge';
import { REFRESH_EVENT } from '../settings/config';
import { listenDrinkRecorded, playConfirmSound, sendReminderNotification } from './notifications';

const CONFIG = 'config_store.json';
let bridge: FakeBridge;
const played: Array<{ src: string; volume: number }> = [];

class FakeAudio {
  volume = 1;
  constructor(readonly src: string) {}
  play() {
    played.push({ src: this.src, volume: this.volume });
    return Promise.resolve();
  }
}

beforeEach(() => {
  bridge = installFakeBridge();
  bridge.handle('send_desktop_reminder_notification', () => null);
  played.length = 0;
  vi.stubGlobal('Audio', FakeAudio);
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  removeFakeBridge();
});

describe('sendReminderNotification', () => {
  it.each([
    [
      [200, 200, 5000, 150],
      [200, 1000, 150],
    ],
    [
      [100, 200, 300],
      [50, 100, 200, 300],
    ],
    [undefined, [50, 100, 200, 300]],
  ])('quick amounts %j send %j', async (quickAmounts, amounts) => {
    if (quickAmounts) bridge.seed(CONFIG, 'alert', { quickAmounts });
    await sendReminderNotification();
    expect(bridge.callsOf('send_desktop_reminder_notification')).toEqual([{ amounts }]);
  });

  it('a refused send only reaches the console', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    bridge.reject('send_desktop_reminder_notification', '无法启动通知线程：x');
    await expect(sendReminderNotification()).resolves.toBeUndefined();
    expect(error).toHaveBeenCalledWith('Sending the desktop notification failed:', '无法启动通知线程：x');
  });
});

describe('confirmation sound and drinks from a notification', () => {
  it.each([
    [{ isSound: false }, 0],
    [{ isSound: true }, 1],
    [{}, 1],
  ])('general %j plays %i sound', async (general, count) => {
    bridge.seed(CONFIG, 'general', general);
    await playConfirmSound();
    expect(played).toHaveLength(count);
    if (count) expect(played[0]).toEqual({ src: '/sounds/confirm_bubble.mp3', volume: 0.5 });
  });

  it('a drink recorded from a notification plays the sound, subscribed once; the pages hear of it from the core', async () => {
    const refreshed = vi.fn();
    window.addEventListener(REFRESH_EVENT, refreshed);
    await listenDrinkRecorded();
    await listenDrinkRecorded();
    bridge.emit('zavo:drink-recorded', { date: '20261214', total: 250, goal: 2000, added: true, goalReached: false, nextAt: 0 });
    await vi.waitFor(() => expect(played).toHaveLength(1));
    // A reminder window plays its own sound.
    bridge.emit('zavo:drink-recorded', { date: '20261214', total: 450, goal: 2000, added: true, goalReached: false, nextAt: 0, source: 'reminder' });
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(played).toHaveLength(1);
    expect(refreshed).not.toHaveBeenCalled();
    window.removeEventListener(REFRESH_EVENT, refreshed);
  });
});
