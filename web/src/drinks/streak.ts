import { invoke } from '../platform/ipc';

export interface StreakSummary {
  current: number;
  best: number;
  todayCompleted: boolean;
  milestone: number;
  cardsLeft: number;
  makeups: string[];
  candidates: Array<{ date: string; total: number; missing: number; resultingCurrent: number }>;
}

export async function getStreak(): Promise<StreakSummary | null> {
  try {
    return await invoke<StreakSummary>('get_streak', {});
  } catch {
    return null;
  }
}

export async function ackStreak(days: number): Promise<void> {
  try {
    await invoke('ack_streak', { days });
  } catch {
    // Acknowledging again at the next check is harmless.
  }
}
