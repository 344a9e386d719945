// Application updates as the pages see them: a check soon after start and every six hours, the
// offer kept between starts, whether the user has seen it, and the install with its progress.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { toast } from 'sonner';
import { useI18n } from '../i18n/I18nProvider';
import { getVersion } from '../platform/app';
import { usePlatform } from '../platform/platform';
import { relaunch } from '../platform/process';
import { checkForUpdate, downloadAndInstall } from '../platform/updater';
import { classifyUpdateError, isNewerVersion } from './version';

export const UPDATE_STATE_KEY = 'zavo:update-state';
export const FIRST_CHECK_DELAY_MS = 8_000;
export const CHECK_INTERVAL_MS = 21_600_000;
export const STALE_AFTER_MS = 3_600_000;

export interface StoredUpdateState {
  version: string | null;
  checkedAt: number;
  seen: boolean;
}

export function readUpdateState(): StoredUpdateState | null {
  try {
    const raw = window.localStorage.getItem(UPDATE_STATE_KEY);
    if (raw === null) return null;
    const value: unknown = JSON.parse(raw);
    if (typeof value !== 'object' || value === null || Array.isArray(value)) return null;
    const record = value as Record<string, unknown>;
    return {
      version: typeof record.version === 'string' ? record.version : null,
      checkedAt: typeof record.checkedAt === 'number' ? record.checkedAt : 0,
      seen: record.seen === true,
    };
  } catch {
    return null;
  }
}

function writeUpdateState(state: StoredUpdateState): void {
  try {
    window.localStorage.setItem(UPDATE_STATE_KEY, JSON.stringify(state));
  } catch {
    // The provider keeps working from memory.
  }
}

export interface UpdateContextValue {
  available: boolean;
  latestVersion: string | null;
  seen: boolean;
  checking: boolean;
  installing: boolean;
  progress: number;
  checkNow: () => Promise<void>;
  markSeen: () => void;
  install: () => Promise<void>;
}

const noop = async () => undefined;
const OUTSIDE: UpdateContextValue = {
  available: false,
  latestVersion: null,
  seen: true,
  checking: false,
  installing: false,
  progress: 0,
  checkNow: noop,
  markSeen: () => undefined,
  install: noop,
};

const UpdateContext = createContext<UpdateContextValue | null>(null);

class NoUpdateError extends Error {}

export function UpdateProvider({ children }: { children: ReactNode }) {
  const { t } = useI18n();
  const { isDesktop } = usePlatform();
  const [latestVersion, setLatestVersion] = useState<string | null>(null);
  const [seen, setSeen] = useState(true);
  const [checking, setChecking] = useState(false);
  const [installing, setInstalling] = useState(false);
  const [progress, setProgress] = useState(0);

  const busy = useRef(false);
  const lastCheckAt = useRef(0);
  const latestRef = useRef<string | null>(null);
  const seenRef = useRef(true);
  const tRef = useRef(t);
  tRef.current = t;

  const setOffer = useCallback((version: string | null, isSeen: boolean) => {
    latestRef.current = version;
    seenRef.current = isSeen;
    setLatestVersion(version);
    setSeen(isSeen);
  }, []);

  const runCheck = useCallback(
    async (withToasts: boolean) => {
      if (busy.current) return;
      busy.current = true;
      setChecking(true);
      try {
        const offer = await checkForUpdate();
        const version = offer ? offer.version : null;
        lastCheckAt.current = Date.now();
        const sameVersion = version !== null && version === latestRef.current;
        const nextSeen = version === null ? true : sameVersion && seenRef.current;
        setOffer(version, nextSeen);
        writeUpdateState({ version, checkedAt: lastCheckAt.current, seen: nextSeen });
        if (withToasts) {
          if (version !== null) toast.success(tRef.current('settings.about.updateFound', { version }));
          else toast(tRef.current('updater.upToDate'));
        }
      } catch (error) {
        if (withToasts) {
          const reason = classifyUpdateError(error);
          // A build without an update source has nothing to check: that is its setup, not a failure.
          if (reason === 'updater.error.notConfigured') {
            toast(tRef.current(reason));
          } else {
            console.error('Checking for updates failed:', error);
            toast.error(tRef.current('updater.checkFailed'), { description: tRef.current(reason) });
          }
        }
      } finally {
        busy.current = false;
        setChecking(false);
      }
    },
    [setOffer],
  );

  const checkNow = useCallback(() => runCheck(true), [runCheck]);

  const markSeen = useCallback(() => {
    if (seenRef.current) return;
    seenRef.current = true;
    setSeen(true);
    writeUpdateState({ version: latestRef.current, checkedAt: lastCheckAt.current, seen: true });
  }, []);

  const install = useCallback(async () => {
    if (busy.current) return;
    busy.current = true;
    setInstalling(true);
    setProgress(0);
    try {
      const offer = await checkForUpdate();
      if (!offer) throw new NoUpdateError('no update');
      let total = 0;
      let downloaded = 0;
      await downloadAndInstall((event) => {
        if (event.event === 'Started') {
          total = event.contentLength ?? 0;
        } else if (event.event === 'Progress') {
          downloaded += event.chunkLength;
          if (total > 0) setProgress(Math.min(100, Math.round((downloaded / total) * 100)));
        } else if (event.event === 'Finished') {
          setProgress(100);
        }
      });
      await relaunch();
    } catch (error) {
      console.error('Installing the update failed:', error);
      const description = error instanceof NoUpdateError ? tRef.current('updater.noUpdate') : tRef.current(classifyUpdateError(error));
      toast.error(tRef.current('updater.installFailed'), { description });
      setProgress(0);
    } finally {
      busy.current = false;
      setInstalling(false);
    }
  }, []);

  // Restore the shared state, then check 8 s later and every 6 hours.
  useEffect(() => {
    if (!isDesktop) return;
    let cancelled = false;
    const stored = readUpdateState();
    if (stored) {
      lastCheckAt.current = stored.checkedAt;
      if (stored.version !== null) {
        const storedVersion = stored.version;
        getVersion()
          .then((running) => {
            if (!cancelled && isNewerVersion(storedVersion, running)) setOffer(storedVersion, stored.seen);
          })
          .catch(() => {
            if (!cancelled) setOffer(storedVersion, stored.seen);
          });
      }
    }
    let interval: ReturnType<typeof setInterval> | undefined;
    const first = setTimeout(() => {
      void runCheck(false);
      interval = setInterval(() => void runCheck(false), CHECK_INTERVAL_MS);
    }, FIRST_CHECK_DELAY_MS);
    const onVisibility = () => {
      if (document.visibilityState !== 'visible') return;
      if (latestRef.current !== null || Date.now() - lastCheckAt.current > STALE_AFTER_MS) void runCheck(false);
    };
    const onProgress = (event: Event) => {
      const detail = (event as CustomEvent<unknown>).detail;
      if (typeof detail === 'number' && Number.isFinite(detail)) setProgress(Math.min(100, Math.max(0, Math.round(detail))));
    };
    document.addEventListener('visibilitychange', onVisibility);
    window.addEventListener('zavo:update-progress', onProgress);
    return () => {
      cancelled = true;
      clearTimeout(first);
      if (interval !== undefined) clearInterval(interval);
      document.removeEventListener('visibilitychange', onVisibility);
      window.removeEventListener('zavo:update-progress', onProgress);
    };
  }, [isDesktop, runCheck, setOffer]);

  const value = useMemo<UpdateContextValue>(
    () => ({
      available: latestVersion !== null,
      latestVersion,
      seen,
      checking,
      installing,
      progress,
      checkNow,
      markSeen,
      install,
    }),
    [latestVersion, seen, checking, installing, progress, checkNow, markSeen, install],
  );
  return <UpdateContext.Provider value={value}>{children}</UpdateContext.Provider>;
}

export function useUpdate(): UpdateContextValue {
  return useContext(UpdateContext) ?? OUTSIDE;
}
