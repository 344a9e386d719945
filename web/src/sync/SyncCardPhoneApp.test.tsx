// The sync card's "Get the phone app" card: shown, and usable, only in a build that carries the
// store's address.
import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { I18nProvider } from '../i18n/I18nProvider';
import type { FakeBridge } from '../platform/testing/fakeBridge';
import { installPageBridge, removePageBridge } from '../platform/testing/pageBridge';
import { SyncCard } from './SyncCard';

vi.mock('../analytics', () => ({ logEvent: vi.fn() }));
const build = vi.hoisted(() => ({ MOBILE_APP_STORE_URL: '' }));
vi.mock('../platform/build', () => build);
// A configured cloud project, without contacting it: the card in its state before any room.
vi.mock('./roomCodes', async (original) => ({ ...(await original<typeof import('./roomCodes')>()), isProjectConfigured: () => true }));
vi.mock('./firebaseSyncProvider', async (original) => {
  const real = await original<typeof import('./firebaseSyncProvider')>();
  const state = real.firebaseSyncProvider.getState();
  return {
    ...real,
    firebaseSyncProvider: {
      getState: () => state,
      subscribe: () => () => undefined,
      setDeviceRole: () => undefined,
      restore: async () => undefined,
      nowMs: () => Date.now(),
    },
  };
});

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installPageBridge();
  bridge.handle('plugin:opener|open_url', () => null);
});
afterEach(removePageBridge);

function mountWith(address: string) {
  build.MOBILE_APP_STORE_URL = address;
  render(
    <I18nProvider>
      <SyncCard />
    </I18nProvider>,
  );
}

describe('SyncCard: the phone app', () => {
  it('a build without the store address shows no card the user can do nothing with', () => {
    mountWith('');
    expect(screen.getByRole('button', { name: 'Create a pairing code' })).toBeInTheDocument();
    expect(screen.queryByText('Get the phone app')).toBeNull();
  });

  it('with the address the card opens the store', async () => {
    mountWith('https://store.example/zavo');
    const card = screen.getByRole('button', { name: /Get the phone app/ });
    expect(card).toBeEnabled();
    fireEvent.click(card);
    await waitFor(() => expect(bridge.callsOf('plugin:opener|open_url')).toEqual([expect.objectContaining({ url: 'https://store.example/zavo' })]));
  });
});
