// The start and end of a page test: a fresh fake bridge, empty local storage, cleared mocks and a
// browser that prefers English; afterwards every spy restored and the bridge gone.
import { vi } from 'vitest';
import { installFakeBridge, removeFakeBridge, type FakeBridge } from './fakeBridge';

export function installPageBridge(platform = 'linux'): FakeBridge {
  const bridge = installFakeBridge(platform);
  window.localStorage.clear();
  vi.clearAllMocks();
  vi.spyOn(navigator, 'languages', 'get').mockReturnValue(['en-US']);
  return bridge;
}

export function removePageBridge(): void {
  vi.restoreAllMocks();
  removeFakeBridge();
}
