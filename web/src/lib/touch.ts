// A finger's gestures without the browser: the thresholds of taps, window
// swipes and of a drag that leaves scrolling (terminal/touch_gestures.ts).

export const TAP_MOVE = 10;
export const TAP_MS = 400;
export const SWIPE_MIN = 80;
export const SWIPE_MS = 500;
export const SWIPE_MAX_VERTICAL = 36;
export const SWIPE_RATIO = 2.5;
export const DRAG_SIDEWAYS = 40;

export interface Movement {
  dx: number;
  dy: number;
  ms: number;
}

export function isTap(m: Movement): boolean {
  return Math.hypot(m.dx, m.dy) <= TAP_MOVE && m.ms < TAP_MS;
}

// "next-window" for a swipe to the left, "prev-window" to the right.
export function swipeAction(m: Movement, keyboardOpen: boolean): 'next-window' | 'prev-window' | null {
  if (keyboardOpen) return null;
  const ax = Math.abs(m.dx);
  const ay = Math.abs(m.dy);
  if (ax < SWIPE_MIN || m.ms > SWIPE_MS || ay > SWIPE_MAX_VERTICAL || ax < SWIPE_RATIO * ay) return null;
  return m.dx < 0 ? 'next-window' : 'prev-window';
}

// A drag stops scrolling once it has gone far sideways, more sideways than down.
export function leftScrolling(dx: number, dy: number): boolean {
  return Math.abs(dx) > DRAG_SIDEWAYS && Math.abs(dx) > Math.abs(dy);
}
