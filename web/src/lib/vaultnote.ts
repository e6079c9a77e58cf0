// One open note of the vault page and how it reaches the machine: every write
// names the version the page read (the share refuses it when the file changed
// since), one write at a time, a burst of typing saved once after it ends, a
// change made elsewhere taken in when the note holds no edits and marked as a
// conflict when it does; the user settles a conflict, never a blind write.

// The file's version is the digest the share gives as its entity tag.
// A saved write may carry the text as the machine keeps it, when that is not
// what was sent (the share puts its own keys back into a document's note).
export type WriteResult = { kind: 'saved'; version: string; text?: string } | { kind: 'stale'; version: string } | { kind: 'failed'; why: string };
export type ReadResult = { kind: 'text'; text: string; version: string } | { kind: 'same' } | { kind: 'gone' } | { kind: 'failed'; why: string };

export interface NoteIO {
  // writes the text when the file's version is still `version`
  write(path: string, text: string, version: string): Promise<WriteResult>;
  // reads the file; 'same' when its version is `known`
  read(path: string, known?: string): Promise<ReadResult>;
  // makes an empty file where none is, leaving one that is there as it is
  create(path: string): Promise<{ ok: boolean; why: string }>;
}

export interface Outcome {
  ok: boolean;
  why: string;
}

// A clock the tests can stand in for (the browser's timers must be called
// as functions of their own, not as methods of another object).
export interface Clock {
  set(run: () => void, ms: number): ReturnType<typeof setTimeout>;
  clear(t: ReturnType<typeof setTimeout>): void;
}
const timers: Clock = { set: (run, ms) => setTimeout(run, ms), clear: (t) => clearTimeout(t) };

export const SAVE_DELAY_MS = 800;
export const FLUSH_LIMIT_MS = 3000;

export class NoteState {
  text: string;
  version: string;
  dirty = false;
  conflict = false;
  gone = false; // the file is no longer on the machine
  generation = 0;
  error = ''; // the last failed save, shown until a save succeeds
  private writing: Promise<Outcome> | null = null;

  constructor(
    public path: string,
    text: string,
    version: string,
  ) {
    this.text = text;
    this.version = version;
  }

  // The user's edit; false when the text did not change.
  edit(text: string): boolean {
    if (text === this.text) return false;
    this.text = text;
    this.dirty = true;
    this.generation++;
    return true;
  }

  // The write under way, if any, has ended.
  async settled(): Promise<void> {
    while (this.writing) await this.writing.catch(() => undefined);
  }

  // Writes the note when it holds edits; a note in conflict is never written.
  async save(io: NoteIO): Promise<Outcome> {
    await this.settled();
    if (this.conflict) return { ok: false, why: `${this.path} changed on the machine while it was being edited` };
    if (!this.dirty) return { ok: true, why: '' };
    const run = this.write(io, this.version);
    this.writing = run;
    try {
      return await run;
    } finally {
      if (this.writing === run) this.writing = null;
    }
  }

  private async write(io: NoteIO, version: string): Promise<Outcome> {
    const text = this.text;
    const generation = this.generation;
    const r = await io.write(this.path, text, version);
    if (r.kind === 'saved') {
      this.version = r.version;
      this.gone = false;
      this.error = '';
      if (this.generation === generation) {
        this.dirty = false;
        if (r.text !== undefined) this.text = r.text;
      }
      return { ok: true, why: '' };
    }
    if (r.kind === 'stale') {
      this.conflict = true;
      return { ok: false, why: `${this.path} changed on the machine while it was being edited` };
    }
    this.error = r.why;
    return { ok: false, why: `${this.path}: ${r.why}` };
  }

  // The file changed (or went) elsewhere: a note without edits shows the
  // machine's text; one with edits keeps them and is in conflict. What it
  // did: 'same', 'reloaded', 'conflict', 'gone' or 'failed'.
  async refresh(io: NoteIO): Promise<'same' | 'reloaded' | 'conflict' | 'gone' | 'failed'> {
    await this.settled();
    const known = this.version;
    const r = await io.read(this.path, known);
    if (r.kind === 'failed') return 'failed';
    if (r.kind === 'same') {
      this.gone = false;
      return 'same';
    }
    if (r.kind === 'gone') {
      this.gone = true;
      if (this.dirty) this.conflict = true;
      return 'gone';
    }
    this.gone = false;
    // a save under way may have written exactly this version
    await this.settled();
    if (r.version === this.version) return 'same';
    if (this.dirty) {
      this.conflict = true;
      return 'conflict';
    }
    this.text = r.text;
    this.version = r.version;
    return 'reloaded';
  }

  // "Keep mine": the text goes over what the machine has now, written on
  // the version just read, so a change made after that read still stops it.
  async keepMine(io: NoteIO): Promise<Outcome> {
    await this.settled();
    let r = await io.read(this.path);
    if (r.kind === 'gone') {
      const made = await io.create(this.path);
      if (!made.ok) return { ok: false, why: made.why };
      r = await io.read(this.path);
    }
    if (r.kind === 'failed') return { ok: false, why: r.why };
    if (r.kind !== 'text') return { ok: false, why: `${this.path} could not be read` };
    this.dirty = true;
    const run = this.write(io, r.version);
    this.writing = run;
    let out: Outcome;
    try {
      out = await run;
    } finally {
      if (this.writing === run) this.writing = null;
    }
    if (out.ok) this.conflict = false;
    return out;
  }

  // "Use the machine's": the edits are dropped for the file as it is now.
  async useDisk(io: NoteIO): Promise<Outcome> {
    await this.settled();
    const r = await io.read(this.path);
    if (r.kind === 'gone') return { ok: false, why: `${this.path} is no longer on the machine` };
    if (r.kind === 'failed') return { ok: false, why: r.why };
    if (r.kind !== 'text') return { ok: false, why: `${this.path} could not be read` };
    this.text = r.text;
    this.version = r.version;
    this.dirty = false;
    this.conflict = false;
    this.gone = false;
    this.generation++;
    return { ok: true, why: '' };
  }
}

// Saves a burst of edits once, `delay` after the last one.
export class SaveTimer {
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly run: () => void,
    private readonly delay = SAVE_DELAY_MS,
    private readonly clock: Clock = timers,
  ) {}

  touch(): void {
    if (this.timer) this.clock.clear(this.timer);
    this.timer = this.clock.set(() => {
      this.timer = null;
      this.run();
    }, this.delay);
  }

  get pending(): boolean {
    return this.timer !== null;
  }

  cancel(): void {
    if (this.timer) this.clock.clear(this.timer);
    this.timer = null;
  }
}

// Everything the page holds, saved: {ok, why}, answered within `limit`
// whatever the share does ("no answer in 3 s" when it is slower).
export function flushNotes(
  notes: readonly NoteState[],
  io: NoteIO,
  limit = FLUSH_LIMIT_MS,
  clock: Clock = timers,
): Promise<Outcome> {
  const all = Promise.all(notes.map((n) => n.save(io))).then((rs) => {
    const bad = rs.filter((r) => !r.ok).map((r) => r.why);
    return { ok: bad.length === 0, why: bad.join('; ') };
  });
  return new Promise((resolve) => {
    const t = clock.set(() => resolve({ ok: false, why: `no answer in ${Math.round(limit / 1000)} s` }), limit);
    all.then(
      (r) => {
        clock.clear(t);
        resolve(r);
      },
      (e) => {
        clock.clear(t);
        resolve({ ok: false, why: String(e) });
      },
    );
  });
}
