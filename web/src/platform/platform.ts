// Which platform the page runs on. The host injects window.__ZAVO_OS__ = {platform: "linux", ...}
// into every page of the app origin, next to the bridge (window.__ZAVO_IPC__).
import { useEffect, useState } from 'react';

declare global {
  interface Window {
    __ZAVO_OS__?: { platform?: unknown };
  }
}

export const PLATFORM_NAMES = {
  LINUX: 'linux',
  MACOS: 'macos',
  IOS: 'ios',
  FREEBSD: 'freebsd',
  DRAGONFLY: 'dragonfly',
  NETBSD: 'netbsd',
  OPENBSD: 'openbsd',
  SOLARIS: 'solaris',
  ANDROID: 'android',
  WINDOWS: 'windows',
} as const;

export function detectPlatform(): string {
  try {
    if (typeof window === 'undefined' || !window.__ZAVO_IPC__) return 'web';
    const platform = window.__ZAVO_OS__!.platform;
    return typeof platform === 'string' && platform !== '' ? platform : 'web';
  } catch {
    return 'web';
  }
}

export interface PlatformInfo {
  kind: string;
  isAndroid: boolean;
  isIOS: boolean;
  isMacOS: boolean;
  isWindows: boolean;
  isLinux: boolean;
  isMobile: boolean;
  isDesktop: boolean;
  isHosted: boolean;
}

export function platformInfo(kind: string): PlatformInfo {
  const isAndroid = kind === PLATFORM_NAMES.ANDROID;
  const isIOS = kind === PLATFORM_NAMES.IOS;
  const isMobile = isAndroid || isIOS;
  return {
    kind,
    isAndroid,
    isIOS,
    isMacOS: kind === PLATFORM_NAMES.MACOS,
    isWindows: kind === PLATFORM_NAMES.WINDOWS,
    isLinux: kind === PLATFORM_NAMES.LINUX,
    isMobile,
    isDesktop: !isMobile,
    isHosted: kind !== 'web',
  };
}

export function usePlatform(): PlatformInfo {
  const [kind, setKind] = useState(detectPlatform);
  useEffect(() => {
    if (kind !== 'web') return;
    const again = detectPlatform();
    if (again !== 'web') setKind(again);
    // Detected once more after mounting only.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return platformInfo(kind);
}
