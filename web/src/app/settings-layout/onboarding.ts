// The first-start tour's steps, whether it was seen, and where its bubble goes in the window.
export const ONBOARDING_STEPS = ['goal', 'gap', 'weekdays', 'time'] as const;
export type OnboardingStep = (typeof ONBOARDING_STEPS)[number];
export const ONBOARDING_SEEN_KEY = 'zavo:desktop-onboarding-seen';

const GAP = 12;
const EDGE = 8;
const SIDE_MARGIN = 16;

// Top of the bubble: below the target when it fits, else above it, else as low as fits (never above 8).
export function placeBubble(targetTop: number, targetBottom: number, bubbleHeight: number, viewportHeight: number): number {
  const below = targetBottom + GAP;
  if (below + bubbleHeight <= viewportHeight - EDGE) return below;
  const above = targetTop - GAP - bubbleHeight;
  if (above >= EDGE) return above;
  return Math.max(EDGE, viewportHeight - EDGE - bubbleHeight);
}

// How far to scroll the page (positive: its content up) so the bubble fits beside its target: below
// it, else above it; 0 when it fits already or cannot fit beside it in this window at all.
export function scrollToFitBubble(targetTop: number, targetBottom: number, bubbleHeight: number, viewportHeight: number): number {
  const room = viewportHeight - 2 * EDGE - GAP - bubbleHeight;
  if (room < targetBottom - targetTop) return 0;
  const below = targetBottom + GAP + bubbleHeight - (viewportHeight - EDGE);
  if (below <= 0) return 0;
  const above = EDGE - (targetTop - GAP - bubbleHeight);
  if (above <= 0) return 0;
  return below <= above ? below : -above;
}

export function clampBubbleLeft(targetLeft: number, bubbleWidth: number, viewportWidth: number): number {
  const max = Math.max(SIDE_MARGIN, viewportWidth - bubbleWidth - SIDE_MARGIN);
  return Math.min(max, Math.max(SIDE_MARGIN, targetLeft));
}

export function bubbleWidth(viewportWidth: number): number {
  return Math.min(320, viewportWidth - 32);
}

export function onboardingSeen(): boolean {
  try {
    return window.localStorage.getItem(ONBOARDING_SEEN_KEY) === '1';
  } catch {
    return false;
  }
}

export function markOnboardingSeen(): void {
  try {
    window.localStorage.setItem(ONBOARDING_SEEN_KEY, '1');
  } catch {
    // Offered again at the next start.
  }
}
