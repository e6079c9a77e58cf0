import { describe, expect, it } from 'vitest';
import { CLIENT_KEY, clientId, isClientId, newClientId } from './clientid';

class MemStore {
  map = new Map<string, string>();
  getItem(k: string) {
    return this.map.get(k) ?? null;
  }
  setItem(k: string, v: string) {
    this.map.set(k, v);
  }
}

describe('client id', () => {
  it('keeps a valid stored id', () => {
    const s = new MemStore();
    s.setItem(CLIENT_KEY, 'abc123');
    expect(clientId(s, () => 'zzzz')).toBe('abc123');
  });

  it.each(['ABC', '', 'a-b', 'abcdefghijklmnopq', 'ab c'])('replaces %j with a new stored id', (bad) => {
    const s = new MemStore();
    s.setItem(CLIENT_KEY, bad);
    const id = clientId(s);
    expect(id).toMatch(/^[a-z0-9]{8}$/);
    expect(s.getItem(CLIENT_KEY)).toBe(id);
  });

  it('makes and stores an id when none is stored', () => {
    const s = new MemStore();
    expect(clientId(s, () => 'fresh1')).toBe('fresh1');
    expect(s.getItem(CLIENT_KEY)).toBe('fresh1');
  });

  it('makes a fresh id on every load when storage fails', () => {
    const broken = {
      getItem(): string | null {
        throw new Error('denied');
      },
      setItem() {
        throw new Error('denied');
      },
    };
    const a = clientId(broken);
    const b = clientId(broken);
    expect(isClientId(a)).toBe(true);
    expect(isClientId(b)).toBe(true);
    expect(a).not.toBe(b);
    expect(clientId(null)).toMatch(/^[a-z0-9]{8}$/);
  });

  it('draws every base-36 character from random bytes, skipping biased ones', () => {
    let call = 0;
    const bytes = (n: number) => {
      call++;
      // first call: all above the cut-off, so nothing is taken from it
      return new Uint8Array(n).fill(call === 1 ? 255 : 35);
    };
    expect(newClientId(bytes)).toBe('zzzzzzzz');
    expect(call).toBe(2);
  });
});
