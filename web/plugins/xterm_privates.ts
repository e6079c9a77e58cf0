// Shortens the private members of xterm's own code ("_bufferService",
// "_activeBuffer", ...), which minifiers leave whole: they are the largest
// part of its names. The add-ons the package lists reach into xterm's core
// (fit's "_core._renderService", WebGL's many more) and carry the same base
// classes, so they are renamed with xterm, each name to the same short one
// everywhere; a name that is fresh in all of them, so it meets nothing it
// did not meet before. Only members are renamed (after a dot, declared in a
// class or an object), never a local, and never a name that any of them
// also spells as a whole string (a computed read, an `in` test). A later
// module that reads a renamed member fails the build, rather than reading
// nothing at run time.

import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { freshNames } from './names';
import { parseAst, type Plugin } from 'vite';

const XTERM = /\/node_modules\/@xterm\/xterm\/lib\/xterm\.mjs$/;
const ADDON = /\/node_modules\/(@xterm\/addon-[^/]+)\/lib\/[^/]+\.mjs$/;

// The "_name" words of a module's text: the members it reads after a dot,
// declares in a class or an object, and its locals of that form. Text rather
// than syntax errs on the safe side: a word inside a string is kept too.
export function privateMembers(code: string): Set<string> {
  return new Set([...code.matchAll(/(?<![\w$])_[\w$]+/g)].map((m) => m[0]));
}

// What our own code reads of another's members: the words after a dot.
function membersRead(code: string): Set<string> {
  return new Set([...code.matchAll(/\.(_[\w$]+)/g)].map((m) => m[1]));
}

interface Node {
  type: string;
  start: number;
  end: number;
  [key: string]: unknown;
}

interface Member {
  name: string;
  start: number;
  end: number;
  // `{ _x }`: the key is also the value's name, which stays
  shorthand: boolean;
}

const isNode = (v: unknown): v is Node => !!v && typeof v === 'object' && typeof (v as Node).type === 'string';

// The name a node gives a member: read after a dot, or declared in a class
// or an object; never a computed one.
function memberKey(n: Node): Node | null {
  if (n.computed) return null;
  if (n.type === 'MemberExpression') return n.property as Node;
  return n.type === 'PropertyDefinition' || n.type === 'MethodDefinition' || n.type === 'Property' ? (n.key as Node) : null;
}

// The "_name" members of a module and the "_name" strings it spells whole.
function membersOf(code: string): { members: Member[]; strings: Set<string> } {
  const members: Member[] = [];
  const strings = new Set<string>();
  const todo: unknown[] = [parseAst(code)];
  while (todo.length) {
    const n = todo.pop();
    if (Array.isArray(n)) {
      todo.push(...n);
      continue;
    }
    if (!isNode(n)) continue;
    if (n.type === 'Literal' && typeof n.value === 'string' && /^_[\w$]+$/.test(n.value)) strings.add(n.value);
    const key = memberKey(n);
    if (key?.type === 'Identifier' && (key.name as string).startsWith('_')) {
      const name = key.name as string;
      // the offsets must be the text's, or a rename would write elsewhere
      if (code.slice(key.start, key.end) !== name) throw new Error(`renaming xterm's members: ${name} is not where the parser puts it`);
      members.push({ name, start: key.start, end: key.end, shorthand: n.type === 'Property' && !!n.shorthand });
    }
    for (const [k, v] of Object.entries(n)) if (k !== 'type' && v && typeof v === 'object') todo.push(v);
  }
  return { members, strings };
}

// The new name of each private member of `modules[0]` but for `kept` and
// those any of `modules` spells as a whole string; the most used get the
// shortest.
export function planRenames(modules: string[], kept: Iterable<string>): Map<string, string> {
  const parsed = modules.map(membersOf);
  const keep = new Set(kept);
  for (const p of parsed) for (const s of p.strings) keep.add(s);
  const own = new Set(parsed[0].members.map((m) => m.name));
  const uses = new Map<string, number>();
  for (const p of parsed) for (const m of p.members) if (own.has(m.name) && !keep.has(m.name)) uses.set(m.name, (uses.get(m.name) ?? 0) + 1);
  const taken = new Set(modules.flatMap((code) => code.match(/[\w$]+/g) ?? []));
  const names = freshNames(taken);
  const order = [...uses].sort((a, b) => b[1] - a[1] || (a[0] < b[0] ? -1 : 1));
  return new Map(order.map(([name]) => [name, names.next().value as string]));
}

// `code` with its members renamed as `renames` says.
export function applyRenames(code: string, renames: Map<string, string>): string {
  const edits = membersOf(code).members.filter((m) => renames.has(m.name)).sort((a, b) => a.start - b.start);
  let out = '';
  let at = 0;
  for (const m of edits) {
    const to = renames.get(m.name)!;
    out += code.slice(at, m.start) + (m.shorthand ? `${to}:${m.name}` : to);
    at = m.end;
  }
  return out + code.slice(at);
}

// `code` with its private members renamed but for `kept`; the names renamed.
export function renamePrivates(code: string, kept: Iterable<string>): { code: string; renamed: Set<string> } {
  const renames = planRenames([code], kept);
  return { code: applyRenames(code, renames), renamed: new Set(renames.keys()) };
}

// A package's ES module, from its package.json.
function moduleOf(root: string, name: string): string {
  const dir = join(root, 'node_modules', name);
  return join(dir, JSON.parse(readFileSync(join(dir, 'package.json'), 'utf8')).module);
}

// The add-ons the front depends on, as its package.json lists them.
function addons(root: string): string[] {
  const deps = Object.keys(JSON.parse(readFileSync(join(root, 'package.json'), 'utf8')).dependencies ?? {});
  return deps.filter((name) => name.startsWith('@xterm/addon-'));
}

export function xtermPrivates(root: string): Plugin {
  let listed = new Set<string>();
  let renames = new Map<string, string>();
  return {
    name: 'quorvel-xterm-privates',
    apply: 'build',
    buildStart() {
      listed = new Set(addons(root));
      renames = planRenames(['@xterm/xterm', ...listed].map((name) => readFileSync(moduleOf(root, name), 'utf8')), []);
    },
    transform(code, id) {
      const addon = ADDON.exec(id)?.[1];
      if (XTERM.test(id) || (addon && listed.has(addon))) return { code: applyRenames(code, renames), map: null };
      // another add-on, or our own code, that spells a renamed member would read nothing
      if (addon || !id.includes('/node_modules/')) {
        const reached = [...(addon ? privateMembers(code) : membersRead(code))].filter((n) => renames.has(n));
        if (reached.length) this.error(`${id} reaches xterm's renamed members ${reached.slice(0, 3).join(', ')}`);
      }
      return null;
    },
  };
}
