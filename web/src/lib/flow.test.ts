import { describe, expect, it } from 'vitest';
import { FlowControl, HIGH_WATER, LOW_WATER } from './flow';

describe('flow control', () => {
  it('pauses once above the high mark and resumes once below the low mark', () => {
    const f = new FlowControl();
    const signals: string[] = [];
    const note = (s: string | null) => s && signals.push(s);
    // 200 chunks of 1 KiB: crosses 131,072 once.
    for (let i = 0; i < 200; i++) note(f.arrived(1024));
    expect(signals).toEqual(['pause']);
    expect(f.pending).toBe(200 * 1024);
    // Draw down to just above the low mark: still paused.
    note(f.drawn(200 * 1024 - LOW_WATER));
    expect(signals).toEqual(['pause']);
    expect(f.isPaused).toBe(true);
    note(f.drawn(1));
    expect(signals).toEqual(['pause', 'resume']);
    note(f.drawn(LOW_WATER));
    expect(signals).toEqual(['pause', 'resume']);
    expect(f.pending).toBe(0);
  });

  it('does not pause at exactly the high mark', () => {
    const f = new FlowControl();
    expect(f.arrived(HIGH_WATER)).toBeNull();
    expect(f.arrived(1)).toBe('pause');
  });

  it('never resumes without having paused', () => {
    const f = new FlowControl();
    f.arrived(100);
    expect(f.drawn(100)).toBeNull();
  });

  it('starts afresh after a reset', () => {
    const f = new FlowControl();
    f.arrived(HIGH_WATER + 1);
    f.reset();
    expect(f.pending).toBe(0);
    expect(f.isPaused).toBe(false);
    expect(f.arrived(HIGH_WATER + 1)).toBe('pause');
  });
});
