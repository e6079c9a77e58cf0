// Scrolling back without the browser: wheel reports for a program that
// tracks the mouse, the step queue that turns gathered steps into one scroll
// action at a time, the cell under a point. The thresholds of taps and
// swipes are touch.ts, which comes with a touch screen's gestures.

export const WHEEL_UP = 64;
export const WHEEL_DOWN = 65;

// One wheel step at a cell (counted from 1). SGR (private mode 1006) writes
// the numbers; the legacy form writes one byte each, so column and row stop
// at 223.
export function wheelReport(button: number, column: number, row: number, sgr: boolean): string {
  if (sgr) return `\x1b[<${button};${Math.max(1, column)};${Math.max(1, row)}M`;
  const clamp = (n: number) => Math.min(223, Math.max(1, Math.floor(n)));
  return '\x1b[M' + String.fromCharCode(32 + button, 32 + clamp(column), 32 + clamp(row));
}

// The mouse modes a program sets with CSI ? Pn h and resets with CSI ? Pn l.
// Only the encoding is kept here; whether the mouse is tracked at all comes
// from the terminal's own state.
export class MouseEncoding {
  private sgrOn = false;

  get sgr(): boolean {
    return this.sgrOn;
  }

  // params: the numbers of one private mode sequence; set: "h" or "l".
  saw(params: (number | number[])[], set: boolean): void {
    for (const p of params) if (p === 1006) this.sgrOn = set;
  }

  reset(): void {
    this.sgrOn = false;
  }
}

// Gathers scroll steps (positive: up into the past, negative: down) and sends
// them as "scroll-up" or "scroll-down" with the number of lines, one action at
// a time: steps that arrive while an action runs go with the next one.
export class StepQueue {
  private pending = 0;
  private running = false;

  constructor(private readonly run: (action: 'scroll-up' | 'scroll-down', lines: number) => Promise<unknown>) {}

  get busy(): boolean {
    return this.running;
  }

  add(steps: number): void {
    if (!Number.isFinite(steps) || steps === 0) return;
    this.pending += Math.trunc(steps);
    this.pump();
  }

  // Steps not sent yet are dropped (a tap or typing goes back to the end).
  clear(): void {
    this.pending = 0;
  }

  private pump(): void {
    if (this.running || this.pending === 0) return;
    const n = this.pending;
    this.pending = 0;
    this.running = true;
    void this.run(n > 0 ? 'scroll-up' : 'scroll-down', Math.abs(n))
      .catch(() => undefined)
      .finally(() => {
        this.running = false;
        this.pump();
      });
  }
}

// Turns a stream of movements (pixels, or lines) into whole steps, keeping the
// remainder for the next movement.
export class StepCounter {
  private rest = 0;

  take(amount: number, unit: number): number {
    if (!(unit > 0)) return 0;
    this.rest += amount;
    const steps = Math.trunc(this.rest / unit);
    this.rest -= steps * unit;
    return steps + 0; // never -0
  }

  reset(): void {
    this.rest = 0;
  }
}

// How many lines one wheel event moves: pixel deltas become lines by the row
// height; line deltas count as they are; a page is the terminal's rows.
export const WHEEL_DELTA_PIXEL = 0;
export const WHEEL_DELTA_LINE = 1;
export const WHEEL_DELTA_PAGE = 2;

export function wheelPixels(deltaY: number, mode: number, rowHeight: number, rows: number): number {
  if (mode === WHEEL_DELTA_LINE) return deltaY * rowHeight;
  if (mode === WHEEL_DELTA_PAGE) return deltaY * rowHeight * rows;
  return deltaY;
}

export const MAX_REPORTS_PER_MOVE = 8;

// The cell (from 1) under a point, given the drawn screen's box and size.
export function cellAt(
  x: number,
  y: number,
  box: { left: number; top: number; width: number; height: number },
  columns: number,
  rows: number,
): { column: number; row: number } {
  const cw = box.width / Math.max(1, columns);
  const ch = box.height / Math.max(1, rows);
  const column = Math.min(columns, Math.max(1, Math.floor((x - box.left) / cw) + 1));
  const row = Math.min(rows, Math.max(1, Math.floor((y - box.top) / ch) + 1));
  return { column, row };
}
