import { describe, expect, it, vi } from 'vitest';
import { HangulComposer } from '../lib/hangul';
import { isJamo } from '../lib/jamo';
import { HangulInput } from './hangul_input';

// what the composer itself sends for the same keys
function composed(keys: string[]): string[] {
  const c = new HangulComposer();
  return keys.map((k) => {
    if (isJamo(k)) return c.input(k);
    c.reset();
    return k;
  });
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe('HangulInput', () => {
  it('sends other text at once and fetches no composer for it', () => {
    const sent: string[] = [];
    const load = vi.fn(() => import('../lib/hangul'));
    const input = new HangulInput((t) => sent.push(t), load);
    for (const k of ['ls', '\r', 'a']) input.input(k);
    expect(sent).toEqual(['ls', '\r', 'a']);
    expect(load).not.toHaveBeenCalled();
  });

  it('composes what was typed while its code came, in order, as the composer would', async () => {
    const sent: string[] = [];
    const load = vi.fn(() => import('../lib/hangul'));
    const input = new HangulInput((t) => sent.push(t), load);
    const keys = ['ㅎ', 'ㅏ', 'ㄴ', 'x', 'ㄱ', 'ㅡ', 'ㄹ'];
    input.input('a');
    for (const k of keys.slice(0, 4)) input.input(k);
    expect(sent).toEqual(['a']);
    await settle();
    await settle();
    for (const k of keys.slice(4)) input.input(k);
    expect(sent).toEqual(['a', ...composed(keys)]);
    expect(load).toHaveBeenCalledTimes(1);
  });

  it('sends jamo as typed, in order, when the code cannot be fetched', async () => {
    const sent: string[] = [];
    const load = vi.fn(() => Promise.reject(new Error('offline')));
    const input = new HangulInput((t) => sent.push(t), load);
    input.input('ㅎ');
    input.input('ㅏ');
    input.input('b');
    await settle();
    await settle();
    input.input('ㄴ');
    expect(sent).toEqual(['ㅎ', 'ㅏ', 'b', 'ㄴ']);
    expect(load).toHaveBeenCalledTimes(1);
  });
});
