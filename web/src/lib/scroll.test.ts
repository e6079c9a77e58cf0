import { describe, expect, it } from 'vitest';
import {
  cellAt,
  MouseEncoding,
  StepCounter,
  StepQueue,
  wheelPixels,
  wheelReport,
  WHEEL_DELTA_LINE,
  WHEEL_DELTA_PAGE,
  WHEEL_DELTA_PIXEL,
  WHEEL_DOWN,
  WHEEL_UP,
} from './scroll';

const E = '\x1b';
const legacy = (b: number, c: number, r: number) => E + '[M' + String.fromCharCode(32 + b, 32 + c, 32 + r);

describe('wheel reports', () => {
  it.each<[string, number, number, number, boolean, string]>([
    ['sgr up', WHEEL_UP, 12, 5, true, E + '[<64;12;5M'],
    ['sgr down', WHEEL_DOWN, 1, 1, true, E + '[<65;1;1M'],
    ['sgr wide', WHEEL_UP, 300, 90, true, E + '[<64;300;90M'],
    ['legacy up', WHEEL_UP, 12, 5, false, legacy(64, 12, 5)],
    ['legacy column 300 stops at 223', WHEEL_UP, 300, 5, false, legacy(64, 223, 5)],
    ['legacy row 400 stops at 223', WHEEL_DOWN, 3, 400, false, legacy(65, 3, 223)],
    ['legacy below 1', WHEEL_UP, 0, -2, false, legacy(64, 1, 1)],
  ])('%s', (_what, b, c, r, sgr, want) => {
    expect(wheelReport(b, c, r, sgr)).toBe(want);
  });

  it('legacy reports stay one byte per character', () => {
    for (const ch of wheelReport(WHEEL_DOWN, 500, 500, false)) expect(ch.charCodeAt(0)).toBeLessThan(256);
  });

  it('follows mode 1006 as the output sets and resets it', () => {
    const m = new MouseEncoding();
    const seen: boolean[] = [];
    for (const [params, set] of [[[1000, 1006], true], [[25], false], [[1006], false], [[1002, [1006]], true], [[1006], true]] as const) {
      m.saw(params as unknown as number[], set);
      seen.push(m.sgr);
    }
    expect(seen).toEqual([true, true, false, false, true]);
  });
});

describe('step queue', () => {
  it('sends one action at a time and gathers the steps that come meanwhile', async () => {
    const sent: string[] = [];
    const releases: (() => void)[] = [];
    const q = new StepQueue((action, lines) => {
      sent.push(`${action} ${lines}`);
      return new Promise<void>((r) => releases.push(r));
    });
    q.add(2);
    q.add(3);
    q.add(1);
    expect(sent).toEqual(['scroll-up 2']);
    releases.shift()!();
    await new Promise((r) => setTimeout(r, 0));
    expect(sent).toEqual(['scroll-up 2', 'scroll-up 4']);
    q.add(-6);
    releases.shift()!();
    await new Promise((r) => setTimeout(r, 0));
    expect(sent).toEqual(['scroll-up 2', 'scroll-up 4', 'scroll-down 6']);
    q.add(2);
    q.add(-2);
    q.clear();
    releases.shift()!();
    await new Promise((r) => setTimeout(r, 0));
    expect(sent).toHaveLength(3);
    expect(q.busy).toBe(false);
  });

  it('goes on after a failed action', async () => {
    const sent: number[] = [];
    const q = new StepQueue(async (_a, n) => {
      sent.push(n);
      throw new Error('refused');
    });
    q.add(1);
    q.add(1);
    await new Promise((r) => setTimeout(r, 0));
    expect(sent).toEqual([1, 1]);
  });
});

describe('steps from movements', () => {
  it('keeps the remainder between movements', () => {
    const c = new StepCounter();
    expect([7, 7, 7, -30, 3].map((d) => c.take(d, 10))).toEqual([0, 1, 1, -2, 0]);
  });

  it.each<[number, number, number]>([
    [-120, WHEEL_DELTA_PIXEL, -120],
    [-3, WHEEL_DELTA_LINE, -60],
    [1, WHEEL_DELTA_PAGE, 20 * 24],
  ])('wheel %d in mode %d is %d px', (delta, mode, px) => {
    expect(wheelPixels(delta, mode, 20, 24)).toBe(px);
  });
});

describe('points', () => {
  it.each<[number, number, { column: number; row: number }]>([
    [10, 10, { column: 1, row: 1 }],
    [110, 39, { column: 11, row: 2 }],
    [5000, 5000, { column: 80, row: 24 }],
    [-5, -5, { column: 1, row: 1 }],
  ])('the cell under %d,%d', (x, y, want) => {
    expect(cellAt(x, y, { left: 10, top: 10, width: 800, height: 480 }, 80, 24)).toEqual(want);
  });
});
