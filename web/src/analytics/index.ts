// The pages' usage analytics: events go to the core through `analytics_log` without waiting, and
// nothing here ever throws into a page or shows anything. Outside the desktop host it does nothing.
import { call } from '../platform/commands';
import { detectPlatform } from '../platform/platform';

export type AnalyticsParams = Record<string, unknown>;
export type AnalyticsPlatform = 'desktop' | 'android' | 'web';

// The fields of a drink answer that the drink events use.
export interface DrinkResultLike {
  added: boolean;
  total: number;
  goal: number;
  goalReached: boolean;
}

const STACK_LIMIT = 3500;

let currentScreen: string | undefined;
let errorReportingInstalled = false;

export function analyticsPlatform(): AnalyticsPlatform {
  let platform: string;
  try {
    platform = detectPlatform();
  } catch {
    return 'web';
  }
  if (platform === 'windows' || platform === 'macos' || platform === 'linux') return 'desktop';
  if (platform === 'android') return 'android';
  return 'web';
}

// Calls the core unless outside the host; a rejection (or a throw) ends as undefined.
async function quietly<T>(command: () => Promise<T>): Promise<T | undefined> {
  if (analyticsPlatform() === 'web') return undefined;
  try {
    return await command();
  } catch {
    return undefined;
  }
}

export function logEvent(name: string, params: AnalyticsParams = {}): void {
  void quietly(() => call('analytics_log', { name, params }));
}

export async function logEventAndWait(name: string, params: AnalyticsParams = {}): Promise<void> {
  await quietly(() => call('analytics_log', { name, params }));
}

export function logScreenView(screenName: string, previousScreen?: string, isSwitch = false): void {
  const params: AnalyticsParams = { screen_name: screenName, is_switch: isSwitch };
  if (previousScreen) params.previous_screen = previousScreen;
  logEvent('screen_view', params);
  currentScreen = screenName;
}

export function amountBucket(amount: number): string {
  if (amount <= 100) return 'le_100';
  if (amount <= 200) return 'le_200';
  if (amount <= 300) return 'le_300';
  return 'gt_300';
}

export function progressBucket(total: number, goal: number | null | undefined): string {
  if (goal == null || !(goal > 0)) return 'no_goal';
  const ratio = total / goal;
  if (ratio < 0.25) return 'lt_25';
  if (ratio < 0.5) return '25_50';
  if (ratio < 0.75) return '50_75';
  if (ratio < 1) return '75_100';
  return '100';
}

// Minutes, for the phone pages' guide events.
export function durationBucket(minutes: number): string {
  if (minutes <= 15) return 'le_15';
  if (minutes <= 60) return '15_60';
  if (minutes <= 360) return '1_6h';
  if (minutes <= 1440) return '6_24h';
  return 'gt_24h';
}

export function logDrinkResult(result: DrinkResultLike, amount: number, source: string): void {
  try {
    if (!result.added) {
      logEvent('drink_duplicate_ignored', { source, amount_bucket: amountBucket(amount) });
      return;
    }
    const crossed = result.goalReached && result.goal > 0 && result.total - amount < result.goal;
    const progress = progressBucket(result.total, result.goal);
    logEvent('drink_recorded', {
      amount_bucket: amountBucket(amount),
      source,
      progress_bucket: progress,
      goal_reached: result.goalReached,
      deferred: false,
    });
    if (crossed) logEvent('drink_goal_reached', { progress_bucket: progress, source });
  } catch {
    // A malformed answer must not disturb the page.
  }
}

export async function isAnalyticsEnabled(): Promise<boolean> {
  return (await quietly(() => call('analytics_is_enabled'))) === true;
}

// Answers false when the core could not save the switch (it then holds for this run only and the
// core keeps trying to save it); never rejects.
export async function setAnalyticsEnabled(enabled: boolean): Promise<boolean> {
  if (analyticsPlatform() === 'web') return true;
  try {
    await call('analytics_set_enabled', { enabled });
    return true;
  } catch {
    return false;
  }
}

export function syncAnalyticsProperties(): void {
  void quietly(() => call('analytics_sync_properties'));
}

function reportScriptError(message: string, stack: string | undefined): void {
  void quietly(() =>
    call('analytics_record_exception', {
      message,
      stack: stack ? stack.slice(0, STACK_LIMIT) : '',
      screen: currentScreen ?? '',
    }),
  );
}

function present<T>(value: T | null | undefined): value is T {
  return value !== undefined && value !== null;
}

function onError(event: ErrorEvent): void {
  try {
    const error = event.error as { message?: unknown; stack?: unknown } | null | undefined;
    const own = present(error) ? error.message : undefined;
    const message = present(own) ? String(own) : present(event.message) ? String(event.message) : 'Unknown error';
    const stack = present(error) && typeof error.stack === 'string' ? error.stack : undefined;
    reportScriptError(message, stack);
  } catch {
    // Reporting must never raise another error.
  }
}

function onRejection(event: PromiseRejectionEvent): void {
  try {
    const reason: unknown = event.reason;
    if (reason instanceof Error) {
      reportScriptError(reason.message, reason.stack);
    } else {
      reportScriptError(present(reason) ? String(reason) : 'Unhandled rejection', undefined);
    }
  } catch {
    // Reporting must never raise another error.
  }
}

export function installErrorReporting(): void {
  if (errorReportingInstalled || typeof window === 'undefined') return;
  errorReportingInstalled = true;
  window.addEventListener('error', onError);
  window.addEventListener('unhandledrejection', onRejection);
}
