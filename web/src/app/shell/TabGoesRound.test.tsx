// Tab going round the window stops where the browser's own Tab order ends: a radio group is one
// stop, and controls with a positive tabindex come before the rest.
import { fireEvent, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { TabGoesRound } from './TabGoesRound';

beforeEach(() => {
  // The test document draws nothing: every control counts as drawn.
  vi.spyOn(Element.prototype, 'getClientRects').mockImplementation(() => [new DOMRect(0, 0, 10, 10)] as unknown as DOMRectList);
});
afterEach(() => {
  vi.restoreAllMocks();
  document.body.replaceChildren();
});

const id = (el: Element | null) => el?.id ?? null;

// Each case: the page, the control holding the focus, Shift or not, and where Tab takes the focus
// (null: Tab is left to the browser, which moves on inside the page).
const CASES: Array<[string, string, string, boolean, string | null]> = [
  [
    'a radio group with one checked last: from its checked button to the first control',
    '<button id="a">a</button><input type="radio" name="g" id="r1"><input type="radio" name="g" id="r2" checked><input type="radio" name="g" id="r3">',
    'r2',
    false,
    'a',
  ],
  [
    'a radio group with none checked last: from its first button to the first control',
    '<button id="a">a</button><input type="radio" name="g" id="r1"><input type="radio" name="g" id="r2">',
    'r1',
    false,
    'a',
  ],
  [
    'Shift+Tab from the first control: to the checked button of the radio group last',
    '<button id="a">a</button><input type="radio" name="g" id="r1" checked><input type="radio" name="g" id="r2">',
    'a',
    true,
    'r1',
  ],
  [
    'Shift+Tab from the first control: to the last button of a radio group with none checked',
    '<button id="a">a</button><input type="radio" name="g" id="r1"><input type="radio" name="g" id="r2">',
    'a',
    true,
    'r2',
  ],
  [
    'a radio group first, none checked: Shift+Tab from its first button goes round',
    '<input type="radio" name="g" id="r1"><input type="radio" name="g" id="r2"><button id="z">z</button>',
    'r1',
    true,
    'z',
  ],
  [
    'a positive tabindex comes first: Tab from the last in page order goes to it',
    '<button id="a">a</button><button id="b" tabindex="2">b</button><button id="c">c</button>',
    'c',
    false,
    'b',
  ],
  [
    "a positive tabindex comes first: Tab from it is the browser's, on to the first in page order",
    '<button id="a">a</button><button id="b" tabindex="2">b</button><button id="c">c</button>',
    'b',
    false,
    null,
  ],
  [
    'Shift+Tab from the positive tabindex goes round to the last in page order',
    '<button id="a">a</button><button id="b" tabindex="2">b</button><button id="c">c</button>',
    'b',
    true,
    'c',
  ],
  [
    "Shift+Tab from the first in page order is the browser's, back to the positive tabindex",
    '<button id="a">a</button><button id="b" tabindex="2">b</button><button id="c">c</button>',
    'a',
    true,
    null,
  ],
  [
    'positive tabindexes in their order: from the highest on to page order',
    '<button id="a" tabindex="3">a</button><button id="b" tabindex="1">b</button><button id="c">c</button>',
    'c',
    false,
    'b',
  ],
];

describe('Tab going round', () => {
  it.each(CASES)('%s', (_, html, from, shift, to) => {
    render(<TabGoesRound />);
    const page = document.createElement('div');
    page.innerHTML = html;
    document.body.append(page);
    document.getElementById(from)!.focus();
    const event = fireEvent.keyDown(window, { key: 'Tab', shiftKey: shift });
    if (to === null) {
      expect(event, 'Tab was turned away').toBe(true);
      expect(id(document.activeElement)).toBe(from);
    } else {
      expect(id(document.activeElement)).toBe(to);
    }
  });
});
