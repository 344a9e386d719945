// Noticing that the local date has changed, for pages that show today: at midnight, every few
// minutes, and when the window becomes visible, gains focus or comes to the front.
import { useEffect, useRef } from 'react';

export function localDayKey(date: Date = new Date()): string {
  const y = date.getFullYear();
  const m = String(date.getMonth() + 1).padStart(2, '0');
  const d = String(date.getDate()).padStart(2, '0');
  return `${y}${m}${d}`;
}

export function msUntilNextDay(now: Date = new Date()): number {
  const next = new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1);
  return Math.max(0, next.getTime() - now.getTime());
}

const CHECK_INTERVAL_MS = 300_000;
const AFTER_MIDNIGHT_MS = 50;

// Calls `callback` whenever the local date differs from the one last seen by this instance.
export function useDayChange(callback: () => void): void {
  const latest = useRef(callback);
  latest.current = callback;

  useEffect(() => {
    let seen = localDayKey();
    let timer: ReturnType<typeof setTimeout> | undefined;

    const check = () => {
      const today = localDayKey();
      if (today !== seen) {
        seen = today;
        latest.current();
      }
    };
    const arm = () => {
      if (timer !== undefined) clearTimeout(timer);
      timer = setTimeout(() => {
        check();
        arm();
      }, msUntilNextDay() + AFTER_MIDNIGHT_MS);
    };
    const wake = () => {
      check();
      arm();
    };
    const onVisibility = () => {
      if (document.visibilityState === 'visible') wake();
    };

    arm();
    const interval = setInterval(wake, CHECK_INTERVAL_MS);
    document.addEventListener('visibilitychange', onVisibility);
    window.addEventListener('focus', wake);
    window.addEventListener('zavo:foreground', wake);
    return () => {
      if (timer !== undefined) clearTimeout(timer);
      clearInterval(interval);
      document.removeEventListener('visibilitychange', onVisibility);
      window.removeEventListener('focus', wake);
      window.removeEventListener('zavo:foreground', wake);
    };
  }, []);
}
