// The first-start tour of the reminder settings: a bubble beside each control it explains, step by
// step, placed so that it never covers its control.
import { ChevronRightIcon, XIcon } from 'lucide-react';
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { toast } from 'sonner';
import { Button } from '../../components/ui/button';
import { WholeWords } from '../../components/ui/whole-phrases';
import { useI18n } from '../../i18n/I18nProvider';
import { slotLabel } from '../../reminders/reminderSettings';
import { DEFAULT_ALERT } from '../../settings/config';
import { ONBOARDING_STEPS, bubbleWidth, clampBubbleLeft, markOnboardingSeen, placeBubble, scrollToFitBubble } from './onboarding';

const RETRY_MS = 120;
const RETRIES = 10;
const SETTLE_MS = 320;
const DEFAULT_BUBBLE_HEIGHT = 176;

interface Layout {
  target: { top: number; bottom: number; left: number; right: number };
  bubble: { top: number; left: number; width: number };
}

// An amount keeps its unit on its line ("1500 ml", never "1500" above "ml で").
function keepAmountsWhole(text: string): string {
  return text.replace(/(\d) (ml)\b/g, '$1\u00a0$2');
}

function scrollParent(element: HTMLElement): HTMLElement | null {
  for (let node = element.parentElement; node; node = node.parentElement) {
    const { overflowY } = getComputedStyle(node);
    if ((overflowY === 'auto' || overflowY === 'scroll') && node.scrollHeight > node.clientHeight) return node;
  }
  return null;
}

function findTarget(step: string): HTMLElement | null {
  return document.querySelector<HTMLElement>(`[data-desktop-onboarding="${step}"]`);
}

// The one-time tour over the reminder settings page: one bubble per step next to its control.
// While another page is shown (`away`) the tour is hidden and keeps its step; it lies over no page
// it does not explain.
export function DesktopOnboarding({ open, away = false, onClose }: { open: boolean; away?: boolean; onClose: () => void }) {
  const { t, locale } = useI18n();
  const [index, setIndex] = useState(0);
  const [layout, setLayout] = useState<Layout | null>(null);
  const bubbleRef = useRef<HTMLDivElement | null>(null);
  const primaryRef = useRef<HTMLButtonElement | null>(null);
  const frame = useRef<number | null>(null);
  const step = ONBOARDING_STEPS[index] ?? 'goal';
  const shown = open && !away;

  const measure = useCallback(() => {
    const target = findTarget(step);
    if (!target) {
      setLayout(null);
      return;
    }
    const rect = target.getBoundingClientRect();
    const width = bubbleWidth(window.innerWidth);
    const height = bubbleRef.current?.offsetHeight || DEFAULT_BUBBLE_HEIGHT;
    // A bubble that fits neither below nor above its target would cover it: the page scrolls the
    // target to where it fits (the scroll measures again), when the page can scroll that far.
    const delta = scrollToFitBubble(rect.top, rect.bottom, height, window.innerHeight);
    const scroller = delta === 0 ? null : scrollParent(target);
    if (scroller) {
      const before = scroller.scrollTop;
      scroller.scrollTop = before + delta;
      if (scroller.scrollTop !== before) return;
    }
    setLayout({
      target: { top: rect.top, bottom: rect.bottom, left: rect.left, right: rect.right },
      bubble: {
        top: placeBubble(rect.top, rect.bottom, height, window.innerHeight),
        left: clampBubbleLeft(rect.left, width, window.innerWidth),
        width,
      },
    });
  }, [step]);

  const measureNextFrame = useCallback(() => {
    if (frame.current !== null) cancelAnimationFrame(frame.current);
    frame.current = requestAnimationFrame(() => {
      frame.current = null;
      measure();
    });
  }, [measure]);

  // Find the step's target (retrying while the page is still drawing it), bring it into view, measure.
  useEffect(() => {
    if (!shown) return;
    setLayout(null);
    let tries = 0;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const locate = () => {
      const target = findTarget(step);
      if (!target) {
        if (tries < RETRIES) {
          tries += 1;
          timer = setTimeout(locate, RETRY_MS);
        }
        return;
      }
      target.scrollIntoView?.({ block: 'center', behavior: 'smooth' });
      timer = setTimeout(() => {
        measure();
        measureNextFrame();
      }, SETTLE_MS);
    };
    locate();
    return () => {
      if (timer !== undefined) clearTimeout(timer);
    };
  }, [shown, step, measure, measureNextFrame]);

  useEffect(() => {
    if (!shown) return;
    document.addEventListener('scroll', measureNextFrame, true);
    window.addEventListener('resize', measureNextFrame);
    return () => {
      document.removeEventListener('scroll', measureNextFrame, true);
      window.removeEventListener('resize', measureNextFrame);
      if (frame.current !== null) cancelAnimationFrame(frame.current);
    };
  }, [shown, measureNextFrame]);

  useLayoutEffect(() => {
    if (!open) setIndex(0);
  }, [open]);

  // The bubble is placed for its height: measured again whenever its drawn size changes (a new
  // step's text, a long language, a font that loads late), so it never covers its target.
  const placed = layout !== null;
  useEffect(() => {
    const bubble = bubbleRef.current;
    if (!shown || !placed || !bubble || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => measureNextFrame());
    observer.observe(bubble);
    return () => observer.disconnect();
  }, [shown, placed, step, measureNextFrame]);

  const finish = useCallback(() => {
    markOnboardingSeen();
    toast.success(t('desktop.onboarding.completedToast'));
    onClose();
  }, [t, onClose]);

  // A modal bubble: the keyboard is on its main button whenever a step is drawn, Tab and Shift+Tab
  // go round its own buttons only (never to the dimmed page behind it), and Escape closes the
  // tour as its close button does.
  useEffect(() => {
    if (shown && placed) primaryRef.current?.focus();
  }, [shown, placed, index]);
  useEffect(() => {
    if (!shown || !placed) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') {
        event.preventDefault();
        finish();
        return;
      }
      const bubble = bubbleRef.current;
      if (event.key !== 'Tab' || !bubble) return;
      const stops = [...bubble.querySelectorAll<HTMLElement>('button:not([disabled]), a[href], input, select, textarea, [tabindex]:not([tabindex="-1"])')];
      if (stops.length === 0) return;
      event.preventDefault();
      const at = stops.indexOf(document.activeElement as HTMLElement);
      const next = event.shiftKey ? (at <= 0 ? stops.length - 1 : at - 1) : at === stops.length - 1 ? 0 : at + 1;
      stops[next]?.focus();
    };
    document.addEventListener('keydown', onKey, true);
    return () => document.removeEventListener('keydown', onKey, true);
  }, [shown, placed, finish]);

  if (!shown || !layout) return null;

  const last = index === ONBOARDING_STEPS.length - 1;
  // The default reminder hours, in the form the time fields show them, each kept on one line.
  const hours = [slotLabel(DEFAULT_ALERT.timeStart, locale), slotLabel(DEFAULT_ALERT.timeEnd, locale)];
  const { target, bubble } = layout;
  const pad = 2;
  const titleId = `desktop-onboarding-title-${step}`;

  return (
    <div role="dialog" aria-modal="true" aria-labelledby={titleId} className="fixed inset-0 z-50" data-testid="desktop-onboarding">
      <div className="fixed inset-x-0 top-0 bg-black/55" style={{ height: Math.max(0, target.top) }} />
      <div className="fixed inset-x-0 bottom-0 bg-black/55" style={{ top: target.bottom }} />
      <div className="fixed left-0 bg-black/55" style={{ top: target.top, height: target.bottom - target.top, width: Math.max(0, target.left) }} />
      <div className="fixed right-0 bg-black/55" style={{ top: target.top, height: target.bottom - target.top, left: target.right }} />
      <div
        className="pointer-events-none fixed rounded-md outline outline-2 outline-sky-400 ring-4 ring-sky-400/20"
        style={{
          top: target.top - pad,
          left: target.left - pad,
          width: target.right - target.left + pad * 2,
          height: target.bottom - target.top + pad * 2,
        }}
      />
      <div
        ref={bubbleRef}
        className="fixed rounded-lg border bg-popover p-4 text-popover-foreground shadow-lg"
        style={{ top: bubble.top, left: bubble.left, width: bubble.width }}
      >
        <button
          type="button"
          aria-label={t('desktop.onboarding.skip')}
          onClick={finish}
          className="absolute right-3 top-3 rounded-sm opacity-70 outline-none hover:opacity-100 focus-visible:opacity-100 focus-visible:ring-2 focus-visible:ring-ring"
        >
          <XIcon className="size-4" />
        </button>
        <p className="text-xs text-muted-foreground">{t('desktop.onboarding.stepProgress', { index: index + 1, total: ONBOARDING_STEPS.length })}</p>
        <h2 id={titleId} className="mt-1 font-semibold">
          <WholeWords text={t(`desktop.onboarding.${step}.title`)} />
        </h2>
        <p className="mt-2 text-sm text-muted-foreground">
          <WholeWords text={keepAmountsWhole(t(`desktop.onboarding.${step}.body`, { start: hours[0], end: hours[1] }))} phrases={hours} />
        </p>
        {/* Long labels (German) put the second button on its own line instead of past the edge. */}
        <div className="mt-4 flex flex-wrap items-center justify-between gap-2 [&>:last-child]:ml-auto">
          <Button variant="ghost" size="sm" onClick={finish}>
            {t('desktop.onboarding.skip')}
          </Button>
          {last ? (
            <Button ref={primaryRef} size="sm" onClick={finish}>
              {t('desktop.onboarding.finish')}
            </Button>
          ) : (
            <Button ref={primaryRef} size="sm" onClick={() => setIndex((i) => i + 1)}>
              {t('desktop.onboarding.next')}
              <ChevronRightIcon />
            </Button>
          )}
        </div>
      </div>
    </div>
  );
}
