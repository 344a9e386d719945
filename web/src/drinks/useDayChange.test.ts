// Following the local day: the engine's timers run on monotonic time, which a jump of the wall
// clock does not move; the fake timers here move only when advanced, as monotonic time does.
import { renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useDayChange } from './useDayChange';

describe('useDayChange', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date(2026, 11, 14, 21, 30, 0));
  });
  afterEach(() => vi.useRealTimers());

  it('sees a new day that came by a jump of the wall clock within seconds, once', () => {
    const changed = vi.fn();
    renderHook(() => useDayChange(changed));
    // The clock is set to the next morning; no timer has run.
    vi.setSystemTime(new Date(2026, 11, 15, 7, 10, 0));
    vi.advanceTimersByTime(5_000);
    expect(changed).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(120_000);
    expect(changed).toHaveBeenCalledTimes(1);
  });

  it('calls once at midnight, not before, and once more only at the next one', () => {
    const changed = vi.fn();
    renderHook(() => useDayChange(changed));
    vi.advanceTimersByTime(2.5 * 3_600_000 - 1_000);
    expect(changed).not.toHaveBeenCalled();
    vi.advanceTimersByTime(2_000);
    expect(changed).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(23 * 3_600_000);
    expect(changed).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(3_600_000);
    expect(changed).toHaveBeenCalledTimes(2);
  });
});
