// The focus kept on a control across redraws gives way to the user: a click on empty space ends
// it just as a focus moved to another control does.
import { act, fireEvent, render, screen } from '@testing-library/react';
import { useEffect, useState } from 'react';
import { describe, expect, it } from 'vitest';
import { useKeptFocus } from './kept-focus';

// A card whose list is drawn again on every `redraw`, and whose action wants the focus on "Done".
let redraw: () => void = () => undefined;
function Card() {
  const { root, keep } = useKeptFocus<HTMLDivElement>();
  const [count, setCount] = useState(0);
  useEffect(() => {
    redraw = () => setCount((n) => n + 1);
  }, []);
  return (
    <div ref={root}>
      <p>drawn {count} times</p>
      <button type="button" data-done="" onClick={() => keep('[data-done]')}>
        Done
      </button>
      <button type="button">Other</button>
    </div>
  );
}

describe('the kept focus', () => {
  it.each([
    ['the focus moved to another control', () => screen.getByText('Other').focus()],
    [
      'a click on empty space',
      () => {
        fireEvent.pointerDown(document.body);
        (document.activeElement as HTMLElement).blur();
      },
    ],
  ])('ends with %s: a redraw leaves the focus where the user put it', (_, userAct) => {
    render(<Card />);
    const done = screen.getByText('Done');
    done.focus();
    fireEvent.click(done);
    // The page's own loss of the focus (the control drawn anew) brings it back.
    act(() => done.blur());
    act(() => redraw());
    expect(document.activeElement).toBe(done);

    act(userAct);
    const after = document.activeElement;
    act(() => redraw());
    expect(document.activeElement).toBe(after);
    expect(document.activeElement).not.toBe(done);
  });
});
