import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushNotes, NoteState, SaveTimer, type NoteIO, type ReadResult, type WriteResult } from './vaultnote';

// The machine's side: one file per path with a version that moves with every
// write; a write names the version it was based on, as the share's If-Match.
class Machine implements NoteIO {
  files = new Map<string, { text: string; version: string }>();
  writes: { path: string; text: string; on: string }[] = [];
  private n = 0;
  hold: Promise<void> | null = null;
  started = 0;

  put(path: string, text: string): string {
    const version = `v${++this.n}`;
    this.files.set(path, { text, version });
    return version;
  }

  async write(path: string, text: string, on: string): Promise<WriteResult> {
    this.started++;
    if (this.hold) await this.hold;
    const f = this.files.get(path);
    if (!f || f.version !== on) return { kind: 'stale', version: f?.version ?? 'empty' };
    this.writes.push({ path, text, on });
    return { kind: 'saved', version: this.put(path, text) };
  }

  async read(path: string, known?: string): Promise<ReadResult> {
    const f = this.files.get(path);
    if (!f) return { kind: 'gone' };
    if (known && f.version === known) return { kind: 'same' };
    return { kind: 'text', text: f.text, version: f.version };
  }

  async create(path: string): Promise<{ ok: boolean; why: string }> {
    if (!this.files.has(path)) this.put(path, '');
    return { ok: true, why: '' };
  }
}

function opened(m: Machine, path: string, text: string): NoteState {
  return new NoteState(path, text, m.put(path, text));
}

describe('saving', () => {
  it('writes on the version it read and moves to the new one', async () => {
    const m = new Machine();
    const n = opened(m, 'a.md', 'one');
    expect(n.edit('one')).toBe(false);
    expect(n.edit('two')).toBe(true);
    expect(await n.save(m)).toEqual({ ok: true, why: '' });
    expect(m.writes).toEqual([{ path: 'a.md', text: 'two', on: 'v1' }]);
    expect(n.version).toBe('v2');
    expect(n.dirty).toBe(false);
    expect(await n.save(m)).toEqual({ ok: true, why: '' });
    expect(m.writes).toHaveLength(1);
  });
  it('shows the note as the machine keeps it when that differs from what was sent, unless typing went on', async () => {
    const m = new Machine();
    const n = opened(m, 'a.md', 'one');
    const io: NoteIO = { read: m.read.bind(m), create: m.create.bind(m), write: async (p, t, on) => ({ ...(await m.write(p, t, on)), text: `kept ${t}` }) as WriteResult };
    n.edit('two');
    await n.save(io);
    expect([n.text, n.dirty]).toEqual(['kept two', false]);
    let release!: () => void;
    m.hold = new Promise((r) => (release = r));
    n.edit('three');
    const saving = n.save(io);
    await vi.waitFor(() => expect(m.started).toBe(2));
    n.edit('four');
    release();
    await saving;
    expect([n.text, n.dirty]).toEqual(['four', true]);
  });
  it('a file changed on the machine is never written over: the note is in conflict and keeps its text', async () => {
    const m = new Machine();
    const n = opened(m, 'a.md', 'one');
    m.put('a.md', 'theirs');
    n.edit('mine');
    const r = await n.save(m);
    expect(r.ok).toBe(false);
    expect(n.conflict).toBe(true);
    expect(n.text).toBe('mine');
    expect(m.files.get('a.md')!.text).toBe('theirs');
    n.edit('mine, more');
    expect((await n.save(m)).ok).toBe(false);
    expect(m.writes).toEqual([]);
  });
  it('an edit during a write stays dirty and goes with the next save', async () => {
    const m = new Machine();
    const n = opened(m, 'a.md', 'one');
    n.edit('two');
    let release!: () => void;
    m.hold = new Promise((r) => (release = r));
    const first = n.save(m);
    await vi.waitFor(() => expect(m.started).toBe(1));
    n.edit('three');
    const second = n.save(m);
    release();
    m.hold = null;
    await first;
    expect(n.dirty).toBe(true);
    await second;
    expect(n.dirty).toBe(false);
    expect(m.writes.map((w) => [w.text, w.on])).toEqual([['two', 'v1'], ['three', 'v2']]);
  });
});

describe('changes made elsewhere', () => {
  it.each<[string, boolean, string, boolean, string]>([
    ['a clean note takes the new text', false, 'reloaded', false, 'theirs'],
    ['a note with edits keeps them and is in conflict', true, 'conflict', true, 'mine'],
  ])('%s', async (_w, edited, what, conflict, text) => {
    const m = new Machine();
    const n = opened(m, 'a.md', 'one');
    if (edited) n.edit('mine');
    m.put('a.md', 'theirs');
    expect(await n.refresh(m)).toBe(what);
    expect(n.conflict).toBe(conflict);
    expect(n.text).toBe(text);
  });
  it('its own write seen again is no change', async () => {
    const m = new Machine();
    const n = opened(m, 'a.md', 'one');
    n.edit('two');
    await n.save(m);
    expect(await n.refresh(m)).toBe('same');
    expect(n.conflict).toBe(false);
  });
  it('a read that crosses its own write does not make a conflict', async () => {
    const m = new Machine();
    const n = opened(m, 'a.md', 'one');
    n.edit('two');
    let release!: () => void;
    m.hold = new Promise((r) => (release = r));
    const saving = n.save(m);
    // the machine wrote, the page has not heard yet
    const io: NoteIO = { ...m, write: m.write.bind(m), create: m.create.bind(m), read: async () => ({ kind: 'text', text: 'two', version: 'v2' }) };
    const seen = n.refresh(io);
    release();
    m.hold = null;
    await saving;
    expect(await seen).toBe('same');
    expect(n.conflict).toBe(false);
  });
  it('a vanished note: with edits in conflict, without them kept as it was', async () => {
    const m = new Machine();
    const clean = opened(m, 'a.md', 'one');
    const dirty = opened(m, 'b.md', 'one');
    dirty.edit('mine');
    m.files.clear();
    expect(await clean.refresh(m)).toBe('gone');
    expect(await dirty.refresh(m)).toBe('gone');
    expect([clean.conflict, clean.gone, clean.text]).toEqual([false, true, 'one']);
    expect([dirty.conflict, dirty.gone, dirty.text]).toEqual([true, true, 'mine']);
  });
});

describe('settling a conflict', () => {
  it('keep mine writes on the version just read, and a later change still stops it', async () => {
    const m = new Machine();
    const n = opened(m, 'a.md', 'one');
    m.put('a.md', 'theirs');
    n.edit('mine');
    await n.save(m);
    expect(await n.keepMine(m)).toEqual({ ok: true, why: '' });
    expect(m.files.get('a.md')!.text).toBe('mine');
    expect([n.conflict, n.dirty]).toEqual([false, false]);
    expect(m.writes.at(-1)!.on).toBe('v2');

    // the machine changes between the read and the write
    m.put('a.md', 'again');
    n.edit('mine 2');
    await n.save(m);
    const racing: NoteIO = { write: async (p, t, on) => (m.put(p, 'third'), m.write(p, t, on)), read: m.read.bind(m), create: m.create.bind(m) };
    expect((await n.keepMine(racing)).ok).toBe(false);
    expect(n.conflict).toBe(true);
    expect(m.files.get('a.md')!.text).toBe('third');
  });
  it('keep mine for a vanished note makes the file first, never writing blind', async () => {
    const m = new Machine();
    const n = opened(m, 'a.md', 'one');
    n.edit('mine');
    m.files.clear();
    await n.refresh(m);
    expect(await n.keepMine(m)).toEqual({ ok: true, why: '' });
    expect(m.files.get('a.md')!.text).toBe('mine');
    expect(n.gone).toBe(false);
  });
  it("use the machine's drops the edits", async () => {
    const m = new Machine();
    const n = opened(m, 'a.md', 'one');
    m.put('a.md', 'theirs');
    n.edit('mine');
    await n.save(m);
    expect(await n.useDisk(m)).toEqual({ ok: true, why: '' });
    expect([n.text, n.dirty, n.conflict, n.version]).toEqual(['theirs', false, false, 'v2']);
  });
});

describe('timing', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('a burst of typing is saved once, 800 ms after its last key', () => {
    const run = vi.fn();
    const t = new SaveTimer(run);
    for (let i = 0; i < 5; i++) {
      t.touch();
      vi.advanceTimersByTime(300);
    }
    expect(run).not.toHaveBeenCalled();
    vi.advanceTimersByTime(499);
    expect(run).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(run).toHaveBeenCalledTimes(1);
    expect(t.pending).toBe(false);
  });

  it.each<[string, (m: Machine) => NoteIO, number, { ok: boolean; why: string }]>([
    ['everything saved', (m) => m, 10, { ok: true, why: '' }],
    ['a share that does not answer', (m) => ({ ...m, read: m.read.bind(m), create: m.create.bind(m), write: () => new Promise<WriteResult>(() => {}) }), 3000, { ok: false, why: 'no answer in 3 s' }],
    ['a refused write', (m) => ({ ...m, read: m.read.bind(m), create: m.create.bind(m), write: async () => ({ kind: 'failed', why: 'read-only' }) as WriteResult }), 10, { ok: false, why: 'b.md: read-only' }],
  ])('flush: %s', async (_w, io, after, want) => {
    const m = new Machine();
    const a = opened(m, 'a.md', 'one');
    const b = opened(m, 'b.md', 'one');
    b.edit('two');
    let got: unknown = null;
    void flushNotes([a, b], io(m)).then((r) => (got = r));
    await vi.advanceTimersByTimeAsync(after - 1);
    if (after === 3000) expect(got).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(got).toEqual(want);
  });

  it('flush names a note in conflict', async () => {
    const m = new Machine();
    const n = opened(m, 'a.md', 'one');
    m.put('a.md', 'theirs');
    n.edit('mine');
    await n.save(m);
    expect(await flushNotes([n], m)).toEqual({ ok: false, why: 'a.md changed on the machine while it was being edited' });
  });
});
