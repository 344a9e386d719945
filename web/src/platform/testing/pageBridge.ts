// The start and end of a page test: a fresh fake bridge, empty local storage, cleared mocks and a
// browser that prefers English; afterwards every spy restored and the bridge gone.
import { vi } from 'vitest';
import { LANGUAGE_STORAGE_KEY } from '../../i18n/locales';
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

// The pages' language as the user chose it: in the local storage and in the settings.
export function speakIn(bridge: FakeBridge, locale: string): void {
  window.localStorage.setItem(LANGUAGE_STORAGE_KEY, locale);
  bridge.seed('config_store.json', 'language', locale);
}
