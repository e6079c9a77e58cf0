// A finger on the terminal: scrolling back (or wheel reports for a program
// that tracks the mouse), taps, window swipes and the pinch. Only a touch
// screen loads it (with the key bar's code, main.ts); the wheel's part and
// the steps both send are gestures.ts.

import { isTap, leftScrolling, swipeAction, TAP_MOVE } from '../lib/touch';
import type { Gestures } from './gestures';

type Mode = 'pending' | 'scroll' | 'side' | 'pinch' | 'off';

export class TouchGestures {
  private mode: Mode = 'off';
  private start = { x: 0, y: 0, t: 0 };
  private last = { x: 0, y: 0 };
  private pinchFrom = 0;

  constructor(private readonly g: Gestures) {
    const opts = { capture: true, passive: false } as const;
    const element = g.element;
    element.addEventListener('touchstart', (e) => this.touchStart(e), opts);
    element.addEventListener('touchmove', (e) => this.touchMove(e), opts);
    element.addEventListener('touchend', (e) => this.touchEnd(e), opts);
    element.addEventListener('touchcancel', () => this.touchCancel(), opts);
  }

  private touchStart(e: TouchEvent): void {
    if (e.touches.length === 2) {
      this.mode = 'pinch';
      this.pinchFrom = distance(e.touches[0], e.touches[1]);
      this.g.host.pinch('start', 1);
      e.preventDefault();
      return;
    }
    if (e.touches.length !== 1) {
      this.mode = 'off';
      return;
    }
    const t = e.touches[0];
    this.start = { x: t.clientX, y: t.clientY, t: e.timeStamp };
    this.last = { x: t.clientX, y: t.clientY };
    this.g.dragSteps.reset();
    this.mode = 'pending';
  }

  private touchMove(e: TouchEvent): void {
    if (this.mode === 'pinch') {
      if (e.touches.length === 2 && this.pinchFrom > 0) this.g.host.pinch('move', distance(e.touches[0], e.touches[1]) / this.pinchFrom);
      e.preventDefault();
      e.stopPropagation();
      return;
    }
    if (this.mode === 'off' || e.touches.length !== 1) return;
    const t = e.touches[0];
    const dx = t.clientX - this.start.x;
    const dy = t.clientY - this.start.y;
    if (this.mode === 'pending' && Math.hypot(dx, dy) > TAP_MOVE) this.mode = Math.abs(dy) >= Math.abs(dx) ? 'scroll' : 'side';
    if (this.mode === 'scroll' && leftScrolling(dx, dy)) this.mode = 'side';
    if (this.mode === 'scroll' && this.g.scrollable) {
      // a finger moving down pulls earlier lines into view
      this.g.steps(this.g.dragSteps.take(t.clientY - this.last.y, this.g.rowHeight()), t.clientX, t.clientY);
    }
    this.last = { x: t.clientX, y: t.clientY };
    if (this.mode !== 'pending' && (this.g.scrollable || this.mode === 'side')) {
      e.preventDefault();
      e.stopPropagation();
    }
  }

  private touchEnd(e: TouchEvent): void {
    const mode = this.mode;
    if (mode === 'pinch') {
      if (e.touches.length < 2) {
        this.mode = 'off';
        this.g.host.pinch('end', 1);
      }
      e.preventDefault();
      return;
    }
    if (mode === 'off' || e.touches.length !== 0) return;
    this.mode = 'off';
    const t = e.changedTouches[0];
    const m = { dx: (t?.clientX ?? this.last.x) - this.start.x, dy: (t?.clientY ?? this.last.y) - this.start.y, ms: e.timeStamp - this.start.t };
    if (isTap(m)) {
      this.g.clear();
      this.g.host.tap();
      return;
    }
    const swipe = swipeAction(m, keyboardOpen());
    if (swipe && this.g.host.offers('next-window')) {
      e.preventDefault();
      this.g.host.windowAction(swipe);
    }
  }

  private touchCancel(): void {
    if (this.mode === 'pinch') this.g.host.pinch('end', 1);
    this.mode = 'off';
  }
}

function distance(a: Touch, b: Touch): number {
  return Math.hypot(a.clientX - b.clientX, a.clientY - b.clientY);
}

// The on-screen keyboard takes a good part of the window's height.
function keyboardOpen(): boolean {
  const vv = window.visualViewport;
  return !!vv && vv.height < window.innerHeight * 0.75;
}
