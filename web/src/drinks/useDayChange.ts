// Noticing that the local date has changed, for pages that show today, however it changes: at
// midnight, by a jump of the wall clock (a resume, the clock set, another time zone), and when the
// window becomes visible, gains focus or comes to the front. The engine's timers run on monotonic
// time, which a jump of the wall clock does not move, so the date is looked at every few seconds
// as well as at the midnight the timer was set for.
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

const CHECK_INTERVAL_MS = 5_000;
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
      timer = setTimeout(
        () => {
          check();
          arm();
        },
        Math.min(msUntilNextDay() + AFTER_MIDNIGHT_MS, CHECK_INTERVAL_MS),
      );
    };
    const wake = () => {
      check();
      arm();
    };
    const onVisibility = () => {
      if (document.visibilityState === 'visible') wake();
    };

    arm();
    document.addEventListener('visibilitychange', onVisibility);
    window.addEventListener('focus', wake);
    window.addEventListener('zavo:foreground', wake);
    return () => {
      if (timer !== undefined) clearTimeout(timer);
      document.removeEventListener('visibilitychange', onVisibility);
      window.removeEventListener('focus', wake);
      window.removeEventListener('zavo:foreground', wake);
    };
  }, []);
}
