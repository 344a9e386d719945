// The drinking streak as the core counts it, and the acknowledgement of a celebrated milestone.
import { call, type StreakSummary } from '../platform/commands';

export type { StreakSummary };

export async function getStreak(): Promise<StreakSummary | null> {
  try {
    return await call('get_streak', {});
  } catch {
    return null;
  }
}

export async function ackStreak(days: number): Promise<void> {
  try {
    await call('ack_streak', { days });
  } catch {
    // Acknowledging again at the next check is harmless.
  }
}
