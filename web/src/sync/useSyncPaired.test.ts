// The paired-state hook: it follows the stored room, and store changes of other sync keys (one per
// uploaded day) do not make it read the room again.
import { renderHook, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, expect, it } from 'vitest';
import { FAKE_DATA_DIR, installFakeBridge, removeFakeBridge, type FakeBridge } from '../platform/testing/fakeBridge';
import { useSyncPaired } from './useSyncPaired';

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge();
});
afterEach(() => removeFakeBridge());

const roomReads = () => bridge.callsOf('plugin:store|get').filter((c) => c.key === 'room').length;
const change = (key: string, value: unknown) => bridge.emit('store://change', { path: `${FAKE_DATA_DIR}/sync_store.json`, key, value });

it('follows the stored room, and reads it again only when the room changes, not with each uploaded day', async () => {
  const { result } = renderHook(() => useSyncPaired(0));
  await waitFor(() => expect(roomReads()).toBe(1));
  expect(result.current).toBe(false);

  for (let i = 0; i < 50; i++) change(`uploadedDay:R1:202401${String(i).padStart(2, '0')}`, '1:a::0:0');
  change('drinkStamp', { roomId: 'R1', at: 1 });
  bridge.seed('sync_store.json', 'room', { roomId: 'R1', members: ['me'], slots: { desktop: 'me', mobile: '' } });
  change('room', {});
  await waitFor(() => expect(result.current).toBe(true));
  expect(roomReads()).toBe(2);
});
