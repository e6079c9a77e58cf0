import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { gunzipSync, inflateSync } from 'node:zlib';
import ts from 'typescript';
import { describe, expect, it } from 'vitest';
import { spawnSync } from 'node:child_process';
import { sharedAtStart, type ModuleGraph } from './chunks';
import { gzipCopy, packs, zstdCopy } from './compressed';
import { drawIcon } from './icons';
import { notice, packageDir } from './licenses';
import { applyEdits, planPrivateRenames } from './own_privates';
import { crc32 } from './png';
import { preloadedBeside } from './preload';
import { cacheName, installFiles, workerSource } from './sw';
import { applyRenames, planRenames, privateMembers, renamePrivates } from './xterm_privates';

describe('service worker source', () => {
  it('names its cache after the bundle names, whatever their order', () => {
    const a = cacheName(['assets/terminal-abc.js', 'assets/terminal-abc.css']);
    expect(a).toMatch(/^quorvel-[0-9a-f]{8}$/);
    expect(cacheName(['assets/terminal-abc.css', 'assets/terminal-abc.js'])).toBe(a);
    expect(cacheName(['assets/terminal-abd.js', 'assets/terminal-abc.css'])).not.toBe(a);
  });

  it('lists the files with a leading slash and parses as a script', () => {
    const src = workerSource('quorvel-12345678', ['assets/b.js', 'assets/a.css']);
    expect(src).toContain('const ASSETS = ["/assets/a.css","/assets/b.js"];');
    expect(src).toContain('const CACHE = "quorvel-12345678";');
    expect(() => new Function(src)).not.toThrow();
  });
});

describe('files cached at install', () => {
  const css = (...f: string[]) => ({ importedCss: new Set(f) });
  const bundle = {
    'assets/terminal-a.js': { type: 'chunk' as const, name: 'terminal', isEntry: true, imports: ['assets/shared-b.js'], viteMetadata: css('assets/terminal-a.css') },
    'assets/shared-b.js': { type: 'chunk' as const, name: 'shared', imports: [], viteMetadata: css('assets/shared-b.css') },
    'assets/sessions-c.js': { type: 'chunk' as const, name: 'sessions', isEntry: true, imports: ['assets/shared-b.js'] },
    'assets/chat_view-d.js': { type: 'chunk' as const, name: 'chat_view', imports: ['assets/shared-b.js'], viteMetadata: css('assets/views-d.css') },
    'assets/addon-webgl-e.js': { type: 'chunk' as const, name: 'addon-webgl' },
    'assets/vault/vault-f.js': { type: 'chunk' as const, name: 'vault', isEntry: true, imports: [] },
    'assets/terminal-a.css': { type: 'asset' as const },
    'assets/shared-b.css': { type: 'asset' as const },
    'assets/views-d.css': { type: 'asset' as const },
    'assets/face-g.woff2': { type: 'asset' as const },
    'assets/pic-h.png': { type: 'asset' as const },
    'terminal.html': { type: 'asset' as const },
  };

  it('are what the pages load as they open, and the fonts', () => {
    expect(installFiles(bundle).sort()).toEqual(
      ['assets/face-g.woff2', 'assets/sessions-c.js', 'assets/shared-b.css', 'assets/shared-b.js', 'assets/terminal-a.css', 'assets/terminal-a.js'].sort(),
    );
  });

  it('leave out what opens on demand and the vault page', () => {
    const files = installFiles(bundle);
    for (const f of ['assets/chat_view-d.js', 'assets/views-d.css', 'assets/addon-webgl-e.js', 'assets/vault/vault-f.js', 'assets/pic-h.png', 'terminal.html'])
      expect(files, f).not.toContain(f);
  });
});

describe('app icons', () => {
  it('computes the standard CRC-32', () => {
    expect(crc32(new TextEncoder().encode('123456789'))).toBe(0xcbf43926);
  });

  it.each([180, 512])('draws a %i pixel PNG', (size) => {
    const png = drawIcon(size);
    expect(png.subarray(0, 8)).toEqual(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]));
    expect(png.readUInt32BE(16)).toBe(size);
    expect(png.readUInt32BE(20)).toBe(size);
    const idatLen = png.readUInt32BE(33);
    expect(png.toString('ascii', 37, 41)).toBe('IDAT');
    const raw = inflateSync(png.subarray(41, 41 + idatLen));
    expect(raw.length).toBe(size * (size * 4 + 1));
    // the corner is the background, opaque
    expect(Array.from(raw.subarray(1, 5))).toEqual([0x0b, 0x0d, 0x12, 255]);
  });
});

describe('compressed copies', () => {
  it('packs the text assets and the pages\' icon, not pictures, fonts already packed or the pages', () => {
    for (const f of ['assets/terminal-abc.js', 'assets/terminal-abc.css', 'assets/icon-1.svg', 'assets/font-1.ttf', 'icon.svg'])
      expect(packs(f), f).toBe(true);
    for (const f of ['assets/font-1.woff2', 'assets/pic.png', 'terminal.html', 'sw.js', 'assets/x.js.gz', 'assets/x.js.zst'])
      expect(packs(f), f).toBe(false);
  });

  const unzstd = (b: Buffer) => {
    const run = spawnSync('zstd', ['-d', '-q', '-c'], { input: b });
    expect(run.status, run.stderr.toString()).toBe(0);
    return run.stdout.toString('utf8');
  };

  it('makes the same bytes every time, which unpack to the file', () => {
    const text = 'const a = 1;\n'.repeat(500);
    const one = gzipCopy(text)!;
    expect(one.length).toBeLessThan(text.length);
    expect(gunzipSync(one).toString('utf8')).toBe(text);
    expect(gzipCopy(new TextEncoder().encode(text))).toEqual(one);
    // no time in the header
    expect(one.readUInt32LE(4)).toBe(0);

    const z = zstdCopy(text)!;
    expect(z.length).toBeLessThan(one.length);
    expect(unzstd(z)).toBe(text);
    expect(zstdCopy(new TextEncoder().encode(text))).toEqual(z);
  });

  it('names the size in the zstd frame, with no checksum', () => {
    const text = Array.from({ length: 3000 }, (_, i) => `line ${(i * 7919) % 1000};`).join('\n');
    const z = zstdCopy(text)!;
    expect(z.readUInt32LE(0)).toBe(0xfd2fb528);
    const descriptor = z[4];
    const single = (descriptor & 0x20) !== 0;
    expect(descriptor & 0x04, 'checksum flag').toBe(0);
    expect(descriptor & 0x03, 'dictionary id').toBe(0);
    // the content size follows the window byte (none in a single segment)
    const at = single ? 5 : 6;
    const size = [single ? z[at] : -1, z.readUInt16LE(at) + 256, z.readUInt32LE(at), Number(z.readBigUInt64LE(at))][descriptor >> 6];
    expect(size).toBe(text.length);
  });

  it('makes none that would not be smaller', () => {
    expect(gzipCopy('x')).toBeNull();
    expect(zstdCopy('x')).toBeNull();
  });
});

describe('the chunk the pages share as they open', () => {
  // terminal and sessions both reach auth (through api for the terminal) and
  // dom; the chat view, fetched on demand, shares markdown with the vault
  const imports: Record<string, string[]> = {
    'terminal.html': ['terminal/main.ts'],
    'sessions.html': ['sessions/main.ts'],
    'vault.html': ['vault/main.ts'],
    'terminal/main.ts': ['common/api.ts', 'common/dom.ts', 'xterm.mjs'],
    'common/api.ts': ['common/auth.ts'],
    'sessions/main.ts': ['common/auth.ts', 'common/dom.ts', 'sessions/list.ts'],
    'vault/main.ts': ['common/auth.ts', 'markdown/render.ts'],
    'terminal/chat_view.ts': ['markdown/render.ts', 'common/dom.ts'],
  };
  const graph: ModuleGraph = {
    ids: () => Object.keys(imports),
    isEntry: (id) => id.endsWith('.html'),
    staticImports: (id) => imports[id] ?? [],
  };

  it('holds what every page reaches by static imports, and nothing fetched on demand', () => {
    expect([...sharedAtStart(graph, ['terminal.html', 'sessions.html'])].sort()).toEqual(['common/auth.ts', 'common/dom.ts']);
    expect([...sharedAtStart(graph, ['terminal.html', 'vault.html'])]).toEqual(['common/auth.ts']);
  });

  it('follows a cycle once', () => {
    const cyclic: ModuleGraph = { ...graph, staticImports: (id) => (id === 'a' ? ['b'] : id === 'b' ? ['a', 'c'] : []) };
    expect([...sharedAtStart(cyclic, ['a', 'b'])].sort()).toEqual(['c']);
  });
});

describe('what a dynamic import preloads beside it', () => {
  const desk = 'assets/desk-Bh.js';
  it('is nothing when only the chunk itself is left beside what the pages open with', () => {
    expect(preloadedBeside(desk, [desk, 'assets/common-kh.js'])).toEqual([]);
    expect(preloadedBeside('assets/hangul-Bx.js', [])).toEqual([]);
    expect(preloadedBeside('assets/ci_board-TV.js', ['assets/ci_board-TV.js', 'assets/terminal-CW.js', 'assets/common-kh.js'])).toEqual([]);
  });

  it('keeps the chunk beside the other modules it needs, so that they come together', () => {
    const pickers = 'assets/pickers-gj.js';
    expect(preloadedBeside(pickers, [pickers, 'assets/common-kh.js', 'assets/close-Na.js', 'assets/agentgroups-CU.js'])).toEqual([pickers, 'assets/close-Na.js', 'assets/agentgroups-CU.js']);
    expect(preloadedBeside('assets/settings_sheet-Db.js', ['assets/settings_sheet-Db.js', 'assets/settings_sheet-Ct.css'])).toEqual(['assets/settings_sheet-Db.js', 'assets/settings_sheet-Ct.css']);
    expect(preloadedBeside('assets/vault/x-1.js', ['assets/vault/x-1.js', 'assets/vault/vault-De.js', 'assets/render-BD.js'])).toEqual(['assets/vault/x-1.js', 'assets/render-BD.js']);
  });
});

describe("xterm's private members", () => {
  // a class of the core, a helper an add-on also spells, and a string
  const code = `export class Core {
  constructor() { this._buffer = [1, 2]; this._store = new Set(); this._registerAll(); }
  _registerAll() { this._store.add(this._buffer.length); }
  get size() { return this._store.size + this._buffer.length; }
}
export const label = "._buffer";`;

  it('are the words of a module that begin with an underscore', () => {
    expect([...privateMembers(code)].sort()).toEqual(['_buffer', '_registerAll', '_store']);
    // read, quoted, declared in an object or a class, or a local: all kept alike
    expect([...privateMembers('a._x.y_z["_q"] + _w + b.$_v + {_k: 1}; class C { _m() {} }')]).toEqual(['_x', '_q', '_w', '_k', '_m']);
  });

  it('are renamed but for those kept, and the code does what it did', async () => {
    const { code: out, renamed } = renamePrivates(code, ['_store']);
    expect([...renamed].sort()).toEqual(['_buffer', '_registerAll']);
    expect(out).not.toMatch(/this\._buffer|_registerAll/);
    expect(out).toContain('._store');
    // a string is text, not a member
    expect(out).toMatch(/["'`]\._buffer["'`]/);
    const run = async (src: string) => {
      const m = await import('data:text/javascript,' + encodeURIComponent(src));
      return [new m.Core().size, m.label];
    };
    expect(await run(out)).toEqual(await run(code));
  });

  // an add-on that reaches into the core, keeps a member of its own under a
  // name the core does not use, tests one by its name and takes one shorthand
  const addon = `export function size(term) { return term._core._buffer.length + term._core.size; }
export class Probe {
  constructor() { this._store = 1; this._A = 2; }
  sees(core) { return '_registerAll' in core; }
  pair(core) { const { _buffer } = core; return { _buffer, n: this._store + this._A }; }
}`;
  const core = `export class Core {
  constructor() { this._buffer = [1, 2]; this._spare = { _buffer: 3 }; this._registerAll(); }
  _registerAll() { this.size = this._buffer.length; }
  get A() { return this._spare._buffer; }
}`;

  it('are renamed alike in the add-ons, each to a name no module spells', async () => {
    const renames = planRenames([core, addon], []);
    // a name spelled whole as a string keeps its name, and so does one only an add-on declares
    expect([...renames.keys()].sort()).toEqual(['_buffer', '_spare']);
    const words = new Set([...core.matchAll(/[\w$]+/g), ...addon.matchAll(/[\w$]+/g)].map((m) => m[0]));
    for (const to of renames.values()) expect(words.has(to)).toBe(false);
    // the most used gets the shortest
    expect(renames.get('_buffer')!.length).toBeLessThanOrEqual(renames.get('_spare')!.length);
    const outCore = applyRenames(core, renames);
    const outAddon = applyRenames(addon, renames);
    expect(outCore + outAddon).not.toMatch(/\._buffer|\._spare/);
    // a local keeps its name, a shorthand key is spelled out
    expect(outAddon).toContain(`{ ${renames.get('_buffer')}:_buffer }`);
    expect(outAddon).toContain(`'_registerAll' in core`);
    const run = async (c: string, a: string) => {
      const cm = await import('data:text/javascript,' + encodeURIComponent(c));
      const am = await import('data:text/javascript,' + encodeURIComponent(a));
      const k = new cm.Core();
      return [am.size({ _core: k }), k.A, new am.Probe().sees(k), Object.values(new am.Probe().pair(k)).flat()];
    };
    expect(await run(outCore, outAddon)).toEqual(await run(core, addon));
  });
});

describe("the front's own private members", () => {
  const source = `export class Counter {
  private count = 0;
  private kept = 1;
  private split = 2;
  constructor(private readonly step: number, private readonly label = 'n') {
    this.parts = { step, label };
  }
  readonly parts: { step: number; label: string };
  private get doubled() { return this.count * 2; }
  private bump(by: number) { this.count += by * this.step; }
  add(other: Counter): number {
    this.bump(1);
    other.bump(2);
    const { split } = this;
    return this.doubled + other.count + this['kept'] + split;
  }
}
export class Plain {
  count = 5;
}
export const run = () => [new Counter(3).add(new Counter(4)), new Counter(2, 'x').parts, new Plain().count];`;

  it('are renamed where the checker finds them, and the code does what it did', async () => {
    const dir = mkdtempSync(join(tmpdir(), 'own-privates-'));
    try {
      const file = join(dir, 'counter.ts');
      writeFileSync(file, source);
      const edits = planPrivateRenames([file], { strict: true, target: ts.ScriptTarget.ES2022, noEmit: true });
      const out = applyEdits(source, edits.get(file) ?? []);
      // read as a string or taken apart: kept whole
      expect(out).toContain("this['kept']");
      expect(out).toContain('private split');
      expect(out).not.toMatch(/this\.count|\.bump\(|this\.doubled|this\.step/);
      // another class's public member of the same name, and the parameter's own key, stay
      expect(out).toContain('count = 5');
      expect(out).toMatch(/\{ step: \S+, label: \S+ \}/);
      const js = (code: string) => ts.transpileModule(code, { compilerOptions: { target: ts.ScriptTarget.ES2022, module: ts.ModuleKind.ESNext } }).outputText;
      const run = async (code: string) => (await import('data:text/javascript,' + encodeURIComponent(js(code)))).run();
      expect(await run(out)).toEqual(await run(source));
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});

describe('licence notices', () => {
  it('finds the package a module lies in', () => {
    const cases: [string, string | null][] = [
      ['/w/web/node_modules/@xterm/xterm/lib/xterm.mjs', '/w/web/node_modules/@xterm/xterm'],
      ['/w/web/node_modules/micromark/lib/parse.js', '/w/web/node_modules/micromark'],
      // a package inside another's folder is its own
      ['/w/node_modules/a/node_modules/b/index.js', '/w/node_modules/a/node_modules/b'],
      ['/w/web/src/terminal/main.ts', null],
      ['/w/node_modules/@scope', null],
    ];
    for (const [id, dir] of cases) expect(packageDir(id), id).toBe(dir);
  });

  it("copies a package's licence with its name and version", () => {
    const text = notice(new URL('../node_modules/@xterm/xterm', import.meta.url).pathname);
    expect(text).toMatch(/^@xterm\/xterm \d+\.\d+\.\d+ \(MIT\)\n\n/);
    expect(text).toContain('Copyright (c)');
    expect(text).toContain('Permission is hereby granted');
  });
});
