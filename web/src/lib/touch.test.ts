import { describe, expect, it } from 'vitest';
import { isTap, leftScrolling, swipeAction } from './touch';

describe('touch', () => {
  it.each<[string, number, number, number, boolean, string | null]>([
    ['80 px left in 400 ms, 20 px down', -80, 20, 400, false, 'next-window'],
    ['80 px right', 80, 0, 300, false, 'prev-window'],
    ['70 px is too short', -70, 0, 300, false, null],
    ['too slow', -120, 0, 600, false, null],
    ['too far down', -150, 40, 300, false, null],
    ['not sideways enough', -80, 33, 300, false, null],
    ['keyboard open', -120, 0, 200, true, null],
  ])('swipe: %s', (_w, dx, dy, ms, kb, want) => {
    expect(swipeAction({ dx, dy, ms }, kb)).toBe(want);
  });

  it.each<[number, number, number, boolean]>([
    [0, 0, 100, true],
    [6, 8, 399, true],
    [8, 8, 100, false],
    [0, 0, 400, false],
  ])('tap %d,%d in %d ms: %s', (dx, dy, ms, want) => {
    expect(isTap({ dx, dy, ms })).toBe(want);
  });

  it.each<[number, number, boolean]>([
    [41, 30, true],
    [40, 10, false],
    [60, 70, false],
    [-50, -10, true],
  ])('a drag %d sideways, %d down leaves scrolling: %s', (dx, dy, want) => {
    expect(leftScrolling(dx, dy)).toBe(want);
  });
});
