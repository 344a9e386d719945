// Where the tour's bubble goes: below, above or scrolled into room beside its target, inside the
// window's edges and at a width that fits.
import { describe, expect, it } from 'vitest';
import { bubbleWidth, clampBubbleLeft, placeBubble, scrollToFitBubble } from './onboarding';

describe('placeBubble', () => {
  it.each([
    ['below when it fits', 100, 140, 176, 800, 152],
    ['below, touching the bottom margin exactly', 100, 140, 176, 340, 152],
    ['above when below does not fit', 600, 640, 176, 800, 412],
    ['above, exactly at the top margin', 196, 700, 176, 800, 8],
    ['neither: moved up until it fits', 150, 700, 176, 800, 616],
    ['neither in a tiny window: never above 8', 10, 100, 176, 150, 8],
  ])('%s', (_, top, bottom, height, viewport, expected) => {
    expect(placeBubble(top, bottom, height, viewport)).toBe(expected);
  });
});

describe('scrollToFitBubble', () => {
  it.each([
    ['fits below: no scroll', 100, 140, 176, 800, 0],
    ['fits above: no scroll', 600, 640, 176, 800, 0],
    // The German time step: a 234 px bubble beside a row at 230-310 of a 540 px window.
    ['neither: the content up until it fits below', 230, 310, 234, 540, 24],
    ['neither, nearer to fitting above: the content down', 240, 330, 234, 540, -14],
    ['too tall to fit beside the row at all', 100, 400, 234, 540, 0],
  ])('%s', (_, top, bottom, height, viewport, expected) => {
    expect(scrollToFitBubble(top, bottom, height, viewport)).toBe(expected);
  });
});

describe('clampBubbleLeft', () => {
  it.each([
    ['inside', 200, 320, 1000, 200],
    ['left of the margin', 4, 320, 1000, 16],
    ['too far right', 900, 320, 1000, 664],
    ['window narrower than the bubble', 100, 320, 300, 16],
  ])('%s', (_, left, width, viewport, expected) => {
    expect(clampBubbleLeft(left, width, viewport)).toBe(expected);
  });

  it('bubble is 320 wide in a 560-pixel window, narrower below 352', () => {
    expect(bubbleWidth(560)).toBe(320);
    expect(bubbleWidth(300)).toBe(268);
  });
});
