// Toasts a reached streak milestone in the main window, once per milestone, in the language in
// force (on a first start the stored choice of language is read after the page first draws).
import { useEffect, useRef } from 'react';
import { toast } from 'sonner';
import { ackStreak, getStreak } from '../../drinks/streak';
import { useI18n } from '../../i18n/I18nProvider';
import { onRefresh } from '../../settings/config';
import { onDrinkHistoryChanged } from '../../drinks/historyChanges';
import { useDayChange } from '../../drinks/useDayChange';

// Celebrates a streak milestone (7, 30, 100 days) once, and lets a broken streak celebrate again.
export function StreakMilestoneWatcher() {
  const { t, settled } = useI18n();
  const lastCurrent = useRef<number | null>(null);
  const lastMilestone = useRef(0);

  useEffect(() => {
    if (!settled) return;
    let alive = true;
    const check = async () => {
      const summary = await getStreak();
      if (!summary || !alive) return;
      if (summary.current === 0) {
        if (lastCurrent.current !== 0) void ackStreak(0);
      } else if (summary.milestone > 0 && summary.milestone !== lastMilestone.current) {
        lastMilestone.current = summary.milestone;
        toast.success(t('streak.milestone', { days: summary.milestone }));
        void ackStreak(summary.milestone);
      }
      lastCurrent.current = summary.current;
    };
    void check();
    const stops = [onRefresh(() => void check()), onDrinkHistoryChanged(() => void check())];
    return () => {
      alive = false;
      for (const stop of stops) stop();
    };
  }, [t, settled]);

  useDayChange(() => {
    void getStreak().then((summary) => {
      if (!summary) return;
      if (summary.current === 0 && lastCurrent.current !== 0) void ackStreak(0);
      lastCurrent.current = summary.current;
    });
  });

  return null;
}
