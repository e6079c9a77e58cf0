// The wheel and touch on the terminal: scrolling back through the
// multiplexer's history, wheel reports for a program that tracks the mouse,
// taps, window swipes and the pinch.

import type { Terminal } from '@xterm/xterm';
import {
  cellAt,
  isTap,
  leftScrolling,
  MAX_REPORTS_PER_MOVE,
  MouseEncoding,
  StepCounter,
  StepQueue,
  swipeAction,
  TAP_MOVE,
  wheelPixels,
  wheelReport,
  WHEEL_DOWN,
  WHEEL_UP,
} from '../lib/scroll';

export interface GestureHost {
  offers(action: string): boolean;
  // runs a scroll action (the page keeps whether it shows the scrollback)
  scroll(action: 'scroll-up' | 'scroll-down', lines: number): Promise<unknown>;
  // bytes that go to the program as they are, past any held input
  report(bytes: string): void;
  tap(): void;
  windowAction(action: 'next-window' | 'prev-window'): void;
  pinch(phase: 'start' | 'move' | 'end', scale: number): void;
}

type Mode = 'pending' | 'scroll' | 'side' | 'pinch' | 'off';

export class Gestures {
  private readonly encoding = new MouseEncoding();
  private readonly queue: StepQueue;
  private readonly wheelSteps = new StepCounter();
  private readonly dragSteps = new StepCounter();
  private mode: Mode = 'off';
  private start = { x: 0, y: 0, t: 0 };
  private last = { x: 0, y: 0 };
  private pinchFrom = 0;

  constructor(
    private readonly term: Terminal,
    private readonly element: HTMLElement,
    private readonly host: GestureHost,
  ) {
    this.queue = new StepQueue((action, lines) => host.scroll(action, lines));
    // the encoding a program asks for, as its output passes
    for (const final of ['h', 'l'] as const) {
      term.parser.registerCsiHandler({ prefix: '?', final }, (params) => {
        this.encoding.saw(params as (number | number[])[], final === 'h');
        return false; // the terminal handles the mode as well
      });
    }
    term.attachCustomWheelEventHandler((e) => this.wheel(e));
    const opts = { capture: true, passive: false } as const;
    element.addEventListener('touchstart', (e) => this.touchStart(e), opts);
    element.addEventListener('touchmove', (e) => this.touchMove(e), opts);
    element.addEventListener('touchend', (e) => this.touchEnd(e), opts);
    element.addEventListener('touchcancel', () => this.touchCancel(), opts);
  }

  // A reset terminal forgets the modes its program had set.
  reset(): void {
    this.encoding.reset();
  }

  // Steps gathered but not sent are dropped when the page goes back to the end.
  clear(): void {
    this.queue.clear();
    this.wheelSteps.reset();
    this.dragSteps.reset();
  }

  private get tracking(): boolean {
    return this.term.modes.mouseTrackingMode !== 'none';
  }

  private get scrollable(): boolean {
    return this.tracking || this.host.offers('scroll-up');
  }

  private screenBox(): DOMRect | null {
    const s = this.element.querySelector('.xterm-screen');
    const box = s?.getBoundingClientRect();
    return box && box.height > 0 && box.width > 0 ? box : null;
  }

  private rowHeight(): number {
    const box = this.screenBox();
    return box ? box.height / Math.max(1, this.term.rows) : 16;
  }

  // Up to `max` wheel reports at a point: positive steps go up.
  private reports(steps: number, x: number, y: number, max: number): void {
    const box = this.screenBox();
    if (!box) return;
    const { column, row } = cellAt(x, y, box, this.term.cols, this.term.rows);
    const n = Math.min(max, Math.abs(steps));
    const one = wheelReport(steps > 0 ? WHEEL_UP : WHEEL_DOWN, column, row, this.encoding.sgr);
    if (n > 0) this.host.report(one.repeat(n));
  }

  // Steps of a wheel or drag: wheel reports while the program tracks the
  // mouse, else gathered scroll actions.
  private steps(steps: number, x: number, y: number): void {
    if (!steps) return;
    if (this.tracking) this.reports(steps, x, y, MAX_REPORTS_PER_MOVE);
    else this.queue.add(steps);
  }

  private wheel(e: WheelEvent): boolean {
    if (e.ctrlKey || e.metaKey) return true; // the browser's zoom
    if (!this.scrollable) return true; // the terminal's own scrollback
    e.preventDefault();
    const px = wheelPixels(e.deltaY, e.deltaMode, this.rowHeight(), this.term.rows);
    // the wheel turned towards the user (negative) goes up into the past
    this.steps(-this.wheelSteps.take(px, this.rowHeight()), e.clientX, e.clientY);
    return false;
  }

  private touchStart(e: TouchEvent): void {
    if (e.touches.length === 2) {
      this.mode = 'pinch';
      this.pinchFrom = distance(e.touches[0], e.touches[1]);
      this.host.pinch('start', 1);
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
    this.dragSteps.reset();
    this.mode = 'pending';
  }

  private touchMove(e: TouchEvent): void {
    if (this.mode === 'pinch') {
      if (e.touches.length === 2 && this.pinchFrom > 0) this.host.pinch('move', distance(e.touches[0], e.touches[1]) / this.pinchFrom);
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
    if (this.mode === 'scroll' && this.scrollable) {
      // a finger moving down pulls earlier lines into view
      this.steps(this.dragSteps.take(t.clientY - this.last.y, this.rowHeight()), t.clientX, t.clientY);
    }
    this.last = { x: t.clientX, y: t.clientY };
    if (this.mode !== 'pending' && (this.scrollable || this.mode === 'side')) {
      e.preventDefault();
      e.stopPropagation();
    }
  }

  private touchEnd(e: TouchEvent): void {
    const mode = this.mode;
    if (mode === 'pinch') {
      if (e.touches.length < 2) {
        this.mode = 'off';
        this.host.pinch('end', 1);
      }
      e.preventDefault();
      return;
    }
    if (mode === 'off' || e.touches.length !== 0) return;
    this.mode = 'off';
    const t = e.changedTouches[0];
    const m = { dx: (t?.clientX ?? this.last.x) - this.start.x, dy: (t?.clientY ?? this.last.y) - this.start.y, ms: e.timeStamp - this.start.t };
    if (isTap(m)) {
      this.clear();
      this.host.tap();
      return;
    }
    const swipe = swipeAction(m, keyboardOpen());
    if (swipe && this.host.offers('next-window')) {
      e.preventDefault();
      this.host.windowAction(swipe);
    }
  }

  private touchCancel(): void {
    if (this.mode === 'pinch') this.host.pinch('end', 1);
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
