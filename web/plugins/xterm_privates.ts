// Shortens the private members of xterm's own code ("_bufferService",
// "_activeBuffer", ...), which minifiers leave whole: they are the largest
// part of its names. A member is renamed only inside xterm's module and only
// when no add-on the package lists spells it: the add-ons reach into xterm's
// core (fit's "_core._renderService", WebGL's many more) and carry the same
// base classes, so every "_name" an add-on spells keeps its name everywhere.
// A later module that reads a renamed member fails the build, rather than
// reading nothing at run time.

import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { minifySync, type Plugin } from 'vite';

const XTERM = /\/node_modules\/@xterm\/xterm\/lib\/xterm\.mjs$/;
const ADDON = /\/node_modules\/@xterm\/addon-[^/]+\/lib\/[^/]+\.mjs$/;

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

// `code` with its private members renamed but for `kept`; the names renamed.
export function renamePrivates(code: string, kept: Iterable<string>): { code: string; renamed: Set<string> } {
  const reserved = [...kept];
  const out = minifySync('xterm.mjs', code, { module: true, compress: false, mangle: false, mangleProps: { include: /^_/, reserved } });
  if (out.errors.length) throw new Error(`renaming xterm's private members: ${out.errors[0].message}`);
  const keep = new Set(reserved);
  return { code: out.code, renamed: new Set([...privateMembers(code)].filter((n) => !keep.has(n))) };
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
  let kept = new Set<string>();
  let xterm = { code: '', renamed: new Set<string>() };
  return {
    name: 'quorvel-xterm-privates',
    apply: 'build',
    buildStart() {
      kept = new Set();
      for (const name of addons(root)) for (const n of privateMembers(readFileSync(moduleOf(root, name), 'utf8'))) kept.add(n);
      xterm = renamePrivates(readFileSync(moduleOf(root, '@xterm/xterm'), 'utf8'), kept);
    },
    transform(code, id) {
      if (XTERM.test(id)) return { code: xterm.code, map: null };
      // an add-on or our own code that spells a renamed member would read nothing
      if (ADDON.test(id) || !id.includes('/node_modules/')) {
        const reached = [...(ADDON.test(id) ? privateMembers(code) : membersRead(code))].filter((n) => xterm.renamed.has(n));
        if (reached.length) this.error(`${id} reaches xterm's renamed members ${reached.slice(0, 3).join(', ')}`);
      }
      return null;
    },
  };
}
