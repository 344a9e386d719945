// The pages' entry to device sync: the paired device's amount of today, the cross-device state and
// its subscribers, and restoring sync at start-up.
import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '../platform/testing/fakeBridge';
import {
  getCrossDeviceState,
  platformLabel,
  readRemoteTodayAmount,
  resetCrossDeviceState,
  subscribeCrossDeviceState,
  updateCrossDeviceState,
  useRemoteDevice,
  useRemoteTodayEntries,
  type CrossDeviceRoom,
} from './syncFacade';

const FILE = 'cross_device_today_store.json';
const room = (members: string[]): CrossDeviceRoom => ({ roomId: 'r', inviteCode: 'c', members, timezone: 'UTC', slots: { desktop: '', mobile: '' } });
const entry = { requestId: 'p1', amount: 300, timestamp: '2024-05-01T09:00:00+02:00', type: 'tea', tzOffset: 120 };
const totals = (dateKey: string, entries = [entry]) => ({ dateKey, total: 0, goal: 0, localAmount: 0, remoteAmount: 300, entries });

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge();
});
afterEach(() => {
  resetCrossDeviceState();
  removeFakeBridge();
});

describe('readRemoteTodayAmount', () => {
  it.each([
    [{ dateKey: '20240501', remoteAmount: 250 }, 250],
    [{ dateKey: '20240501', remoteAmount: '250' }, 250],
    [{ dateKey: '20240501', remoteAmount: -5 }, 0],
    [{ dateKey: '20240501', remoteAmount: 0 }, 0],
    [{ dateKey: '20240501', remoteAmount: '2x' }, 0],
    [{ dateKey: '', remoteAmount: 0 }, 0],
    [{ dateKey: '20240430', remoteAmount: 250 }, 0],
    ['junk', 0],
  ])('today %j reads as %d', async (today, amount) => {
    bridge.seed(FILE, 'today', today);
    await expect(readRemoteTodayAmount('20240501')).resolves.toBe(amount);
    expect(bridge.callsOf('plugin:store|set')).toEqual([]);
  });

  it('answers 0 when the store cannot be read or holds nothing', async () => {
    await expect(readRemoteTodayAmount('20240501')).resolves.toBe(0);
    bridge.reject('plugin:store|load', 'broken');
    await expect(readRemoteTodayAmount('20240501')).resolves.toBe(0);
  });
});

describe('the cross-device state readers', () => {
  it('answer nothing until a room of two holds entries of that day, and follow every change', () => {
    const entries = renderHook(() => useRemoteTodayEntries('20240501'));
    const device = renderHook(() => useRemoteDevice());
    expect(entries.result.current).toBeNull();
    expect(device.result.current).toBeNull();

    act(() => updateCrossDeviceState({ room: room(['me']), today: totals('20240501') }));
    expect(entries.result.current).toBeNull(); // a single member
    act(() => updateCrossDeviceState({ room: room(['me', 'phone']), today: totals('20240430') }));
    expect(entries.result.current).toBeNull(); // another day
    act(() => updateCrossDeviceState({ today: totals('20240501', []) }));
    expect(entries.result.current).toBeNull(); // no entries
    act(() => updateCrossDeviceState({ today: totals('20240501') }));
    expect(entries.result.current).toEqual([entry]);

    const phone = { uid: 'phone', role: 'mobile' as const, platform: 'android', isSelf: false, online: true, lastSeen: 1 };
    act(() => updateCrossDeviceState({ devices: [{ ...phone, uid: 'me', isSelf: true }, phone] }));
    expect(device.result.current).toEqual(phone);
    act(() => resetCrossDeviceState());
    expect(entries.result.current).toBeNull();
    expect(device.result.current).toBeNull();
  });

  it('subscribers get the state at once and a failing one does not stop the rest', () => {
    const seen: string[] = [];
    const stopA = subscribeCrossDeviceState(() => {
      throw new Error('boom');
    });
    const stopB = subscribeCrossDeviceState((state) => seen.push(state.status));
    updateCrossDeviceState({ status: 'waiting' });
    expect(seen).toEqual(['disabled', 'waiting']);
    expect(getCrossDeviceState().status).toBe('waiting');
    stopA();
    stopB();
  });

  it('names the known platforms only', () => {
    expect(['macos', 'windows', 'linux', 'ios', 'android', 'web'].map(platformLabel)).toEqual(['macOS', 'Windows', 'Linux', 'iPhone', 'Android', undefined]);
  });
});

describe('restoreSync', () => {
  // A stored room the provider's loader refuses (no member list): the provider holds no room
  // after its restore, and the cross-device session takes the room as its fallback. Without a
  // configured cloud it shows the room offline with an error.
  const unloadable = { roomId: 'R2345678', inviteCode: 'C2345678', timezone: 'UTC', slots: { desktop: '', mobile: '' } };
  const roomReads = () => bridge.callsOf('plugin:store|get').filter((c) => c.path === 'sync_store.json' && c.key === 'room').length;

  it('starts the fallback when the provider holds no room, once for callers at the same time', async () => {
    const { syncFacade } = await import('./syncFacade');
    bridge.seed('sync_store.json', 'room', unloadable);
    await syncFacade.restoreSync('desktop');
    expect(getCrossDeviceState()).toMatchObject({ status: 'offline', room: { roomId: 'R2345678' }, error: 'GENERIC' });
    const once = roomReads();

    resetCrossDeviceState();
    bridge.calls.length = 0;
    await Promise.all([syncFacade.restoreSync('desktop'), syncFacade.restoreSync('desktop')]);
    expect(roomReads()).toBe(once);
    expect(getCrossDeviceState().room?.roomId).toBe('R2345678');
  });

  it('does nothing without a stored room', async () => {
    const { syncFacade } = await import('./syncFacade');
    await syncFacade.restoreSync('desktop');
    expect(getCrossDeviceState().status).toBe('disabled');
    expect(bridge.callsOf('plugin:store|set')).toEqual([]);
  });
});
