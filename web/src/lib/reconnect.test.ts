import { describe, expect, it } from 'vitest';
import { Backoff, closeOutcome, exhaustedCard, finalLine, retryDelay } from './reconnect';

describe('close codes', () => {
  it.each([
    [1000, 'session ended', undefined],
    [4001, 'disconnected', undefined],
    [4003, 'signed out', 'signed-out'],
    [4004, 'no free terminals', 'no-pty'],
  ])('%i is final with %j', (code, text, card) => {
    const o = closeOutcome(code);
    expect(o).toEqual(card ? { final: true, text, card } : { final: true, text });
  });

  it('4005 (qv stopped) leaves the telling to its card, with no line in the terminal', () => {
    expect(closeOutcome(4005)).toEqual({ final: true, text: 'qv stopped', card: 'stopped', quiet: true });
  });

  it.each([1006, 1001, 1011, 1012, 1013, 4002])('%i reconnects', (code) => {
    expect(closeOutcome(code)).toEqual({ final: false });
  });

  it('prints the final line in colour 203', () => {
    expect(finalLine('no free terminals')).toBe('\r\n\x1b[38;5;203m[quorvel-tunnel] no free terminals\x1b[0m\r\n');
  });
});

describe('back-off', () => {
  it('retries after 400, 800 ... capped at 8000, then gives up after the eighth', () => {
    const b = new Backoff();
    const delays: number[] = [];
    for (;;) {
      const d = b.next(true);
      if (d.kind !== 'retry') {
        expect(d.kind).toBe('exhausted');
        break;
      }
      delays.push(d.delay);
    }
    expect(delays).toEqual([400, 800, 1600, 3200, 6400, 8000, 8000, 8000]);
    expect(b.retries).toBe(8);
  });

  it('schedules nothing while offline and keeps the count', () => {
    const b = new Backoff();
    b.next(true);
    expect(b.next(false)).toEqual({ kind: 'offline' });
    expect(b.retries).toBe(1);
    expect(b.next(true)).toEqual({ kind: 'retry', delay: 800 });
  });

  it('starts from the first delay after a reset', () => {
    const b = new Backoff();
    for (let i = 0; i < 5; i++) b.next(true);
    b.reset();
    expect(b.next(true)).toEqual({ kind: 'retry', delay: 400 });
  });

  it('caps large counts', () => {
    expect(retryDelay(40)).toBe(8000);
  });

  it.each([
    [true, true, 'terminal'],
    [true, false, 'machine'],
    [false, true, 'machine'],
  ] as const)('version ok %s, still closed %s gives the %s card', (ok, closed, card) => {
    expect(exhaustedCard(ok, closed)).toBe(card);
  });
});
