// Shortens the private members of the front's own classes (TypeScript's
// `private`), which no minifier may rename: only the type checker knows which
// ".host" is a class's own. A private member is reached only inside its
// class, so each is renamed where the checker resolves a name to it, to a
// name no source file spells. A name is left whole where the checker cannot
// follow it: spelled as a string (a bracket read), read from something
// untyped, or taken apart by a destructuring pattern.

import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { freshNames } from './names';
import ts from 'typescript';
import type { Plugin } from 'vite';

export interface Edit {
  start: number;
  end: number;
  text: string;
}

const isPrivate = (n: ts.Node) => (ts.getCombinedModifierFlags(n as ts.Declaration) & ts.ModifierFlags.Private) !== 0;

// The declarations of private members whose name is a plain identifier.
function privateDeclaration(n: ts.Node): ts.Identifier | null {
  const member =
    ts.isPropertyDeclaration(n) ||
    ts.isMethodDeclaration(n) ||
    ts.isGetAccessorDeclaration(n) ||
    ts.isSetAccessorDeclaration(n) ||
    (ts.isParameter(n) && ts.isConstructorDeclaration(n.parent));
  return member && isPrivate(n) && n.name && ts.isIdentifier(n.name) ? n.name : null;
}

function* walk(n: ts.Node): Generator<ts.Node> {
  yield n;
  for (const c of n.getChildren()) yield* walk(c);
}

// The edits of each of `files` (absolute paths, in the program of
// `options`) that rename their classes' private members.
export function planPrivateRenames(files: string[], options: ts.CompilerOptions): Map<string, Edit[]> {
  const program = ts.createProgram(files, options);
  const checker = program.getTypeChecker();
  const sources = files.map((f) => program.getSourceFile(f)).filter((s): s is ts.SourceFile => !!s);
  // by their declarations: a member read from another instance resolves to
  // a symbol of its own; a parameter property is a member and a local of
  // its constructor at once, both declared by the parameter
  const declared = new Set<ts.Node>();
  const names = new Set<string>();
  const words = new Set<string>();
  for (const sf of sources) {
    for (const w of sf.text.match(/[\w$]+/g) ?? []) words.add(w);
    for (const n of walk(sf)) {
      const id = privateDeclaration(n);
      if (!id) continue;
      declared.add(n);
      names.add(id.text);
    }
  }
  const isMember = (s: ts.Symbol | undefined) => !!s?.declarations?.some((d) => declared.has(d));
  const whole = new Set<string>();
  const found: { file: string; id: ts.Identifier; shorthand: boolean }[] = [];
  for (const sf of sources)
    for (const n of walk(sf)) {
      if (ts.isStringLiteralLike(n) && names.has(n.text)) whole.add(n.text);
      if (!ts.isIdentifier(n) || !names.has(n.text)) continue;
      const parent = n.parent;
      if (ts.isShorthandPropertyAssignment(parent)) {
        const value = checker.getShorthandAssignmentValueSymbol(parent);
        if (isMember(value)) found.push({ file: sf.fileName, id: n, shorthand: true });
        continue;
      }
      if (ts.isBindingElement(parent) && !parent.propertyName && ts.isObjectBindingPattern(parent.parent)) {
        if (isMember(checker.getTypeAtLocation(parent.parent).getProperty(n.text))) whole.add(n.text);
      }
      const s = checker.getSymbolAtLocation(n);
      if (isMember(s)) found.push({ file: sf.fileName, id: n, shorthand: false });
      else if (!s && (ts.isPropertyAccessExpression(parent) || ts.isPropertyAssignment(parent))) whole.add(n.text);
    }
  const uses = new Map<string, number>();
  for (const f of found) if (!whole.has(f.id.text)) uses.set(f.id.text, (uses.get(f.id.text) ?? 0) + 1);
  const fresh = freshNames(words);
  const renames = new Map([...uses].sort((a, b) => b[1] - a[1] || (a[0] < b[0] ? -1 : 1)).map(([name]) => [name, fresh.next().value as string]));
  const edits = new Map<string, Edit[]>();
  for (const { file, id, shorthand } of found) {
    const to = renames.get(id.text);
    if (!to) continue;
    if (!edits.has(file)) edits.set(file, []);
    edits.get(file)!.push({ start: id.getStart(), end: id.end, text: shorthand ? `${id.text}: ${to}` : to });
  }
  return edits;
}

export function applyEdits(code: string, edits: Edit[]): string {
  let out = '';
  let at = 0;
  for (const e of [...edits].sort((a, b) => a.start - b.start)) {
    out += code.slice(at, e.start) + e.text;
    at = e.end;
  }
  return out + code.slice(at);
}

export function ownPrivates(root: string): Plugin {
  let edits = new Map<string, Edit[]>();
  return {
    name: 'quorvel-own-privates',
    apply: 'build',
    // on the files as written, where the checker's offsets hold
    enforce: 'pre',
    buildStart() {
      const config = ts.getParsedCommandLineOfConfigFile(join(root, 'tsconfig.json'), {}, { ...ts.sys, onUnRecoverableConfigFileDiagnostic: () => {} });
      if (!config) throw new Error('reading tsconfig.json');
      const src = join(root, 'src') + '/';
      edits = planPrivateRenames(
        config.fileNames.filter((f) => f.startsWith(src) && !f.endsWith('.test.ts')),
        config.options,
      );
    },
    transform(code, id) {
      const e = edits.get(id);
      if (!e) return null;
      // another plugin changed the file first: its private members keep their names
      if (code !== readFileSync(id, 'utf8')) return null;
      return { code: applyEdits(code, e), map: null };
    },
  };
}
