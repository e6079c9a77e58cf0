// The wheel on the terminal: scrolling back through the multiplexer's
// history, wheel reports for a program that tracks the mouse. A finger's
// scrolling, taps, window swipes and the pinch are touch_gestures.ts, which
// only a touch screen loads.

import type { Terminal } from '@xterm/xterm';
import { cellAt, MAX_REPORTS_PER_MOVE, MouseEncoding, StepCounter, StepQueue, wheelPixels, wheelReport, WHEEL_DOWN, WHEEL_UP } from '../lib/scroll';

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

export class Gestures {
  private readonly encoding = new MouseEncoding();
  private readonly queue: StepQueue;
  private readonly wheelSteps = new StepCounter();
  // a finger's steps (touch_gestures.ts), dropped with the wheel's
  readonly dragSteps = new StepCounter();

  constructor(
    private readonly term: Terminal,
    readonly element: HTMLElement,
    readonly host: GestureHost,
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

  get scrollable(): boolean {
    return this.tracking || this.host.offers('scroll-up');
  }

  private screenBox(): DOMRect | null {
    const s = this.element.querySelector('.xterm-screen');
    const box = s?.getBoundingClientRect();
    return box && box.height > 0 && box.width > 0 ? box : null;
  }

  rowHeight(): number {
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
  steps(steps: number, x: number, y: number): void {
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
}
