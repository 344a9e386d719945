// The celebration over the reminder window when a drink reaches the daily goal: today's total and
// the streak, shown for a moment.
import { Check, Flame } from 'lucide-react';
import { useEffect, useRef } from 'react';
import { useI18n } from '../../../i18n/I18nProvider';

export const CELEBRATION_MS = 2600;

export interface Celebration {
  total: number;
  streakDays: number;
  nextDay: number;
  session: string;
}

const KEYFRAMES = `
@keyframes zavo-celebrate-fade { from { opacity: 0 } to { opacity: 1 } }
@keyframes zavo-celebrate-halo { from { transform: scale(0.6); opacity: 0 } to { transform: scale(1); opacity: 1 } }
@keyframes zavo-celebrate-lift { from { transform: translateY(12px); opacity: 0 } to { transform: translateY(0); opacity: 1 } }
@keyframes zavo-celebrate-ripple { from { transform: scale(1); opacity: 0.5 } to { transform: scale(2.2); opacity: 0 } }
`;

// Full-window goal celebration; closes itself after 2.6 s or at a click anywhere on it.
export function GoalCelebration({ celebration, onClose }: { celebration: Celebration; onClose: () => void }) {
  const { t } = useI18n();
  const closed = useRef(false);
  const close = useRef(onClose);
  close.current = onClose;

  const finish = () => {
    if (closed.current) return;
    closed.current = true;
    close.current();
  };

  useEffect(() => {
    const timer = window.setTimeout(finish, CELEBRATION_MS);
    return () => window.clearTimeout(timer);
    // One timer per celebration.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  return (
    <div
      role="dialog"
      aria-modal="true"
      aria-label={t('goal.celebrate.title')}
      data-testid="goal-celebration"
      onClick={finish}
      className="fixed inset-0 z-50 flex cursor-pointer flex-col items-center justify-center bg-background"
      style={{
        backgroundImage: 'radial-gradient(120% 70% at 50% 26%, rgb(56 189 248 / 22%), transparent 72%)',
        animation: 'zavo-celebrate-fade 0.24s ease-out both',
      }}
    >
      <style>{KEYFRAMES}</style>
      <div className="relative flex size-28 items-center justify-center">
        <span className="absolute inset-0 rounded-full border-2 border-sky-400" style={{ animation: 'zavo-celebrate-ripple 1.6s ease-out infinite' }} />
        <span className="absolute inset-0 rounded-full border-2 border-sky-400" style={{ animation: 'zavo-celebrate-ripple 1.6s ease-out 0.55s infinite' }} />
        <span className="flex size-28 items-center justify-center rounded-full bg-sky-500/15" style={{ animation: 'zavo-celebrate-halo 0.46s ease-out both' }}>
          <Check className="size-14 text-sky-500" strokeWidth={3} />
        </span>
      </div>
      <div className="mt-8 flex flex-col items-center gap-3 text-center" style={{ animation: 'zavo-celebrate-lift 0.42s ease-out 0.16s both' }}>
        <h2 className="text-3xl font-semibold">{t('goal.celebrate.title')}</h2>
        <p className="text-lg text-muted-foreground">{t('goal.celebrate.subtitle', { total: celebration.total })}</p>
        {celebration.streakDays > 0 && (
          <span className="inline-flex items-center gap-1 rounded-full bg-orange-500/15 px-3 py-1 text-sm font-medium text-orange-600">
            <Flame className="size-4" />
            {t('goal.celebrate.streak', { days: celebration.streakDays })}
          </span>
        )}
        {celebration.nextDay > 0 && <p className="text-sm text-muted-foreground">{t('goal.celebrate.next', { days: celebration.nextDay })}</p>}
      </div>
      <p className="absolute bottom-10 text-sm text-muted-foreground">{t('goal.celebrate.dismiss')}</p>
    </div>
  );
}
