// The web front's types against the records the share declares: every key a
// mirrored TypeScript type names (its own members, not the ones it extends)
// must be a key of the record, so that a key renamed or misspelt on either
// side fails here. The keys come from the build's wire_keys program, which
// prints the declarations' keys (base/wire/); the front may leave keys out.
//
// Usage: node tests/web/wire_keys.mjs <path of wire_keys>

import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

const root = new URL('../../', import.meta.url).pathname;
const rows = JSON.parse(execFileSync(process.argv[2], { encoding: 'utf8' }));

// The text without its comments; strings are kept as they are (a key may be
// quoted), and a "//" inside one is not a comment.
function stripComments(src) {
  let out = '';
  for (let i = 0; i < src.length; ) {
    const c = src[i];
    if (c === '"' || c === "'" || c === '`') {
      let j = i + 1;
      while (j < src.length && src[j] !== c) j += src[j] === '\\' ? 2 : 1;
      out += src.slice(i, j + 1);
      i = j + 1;
    } else if (src.startsWith('//', i)) {
      while (i < src.length && src[i] !== '\n') i++;
    } else if (src.startsWith('/*', i)) {
      const end = src.indexOf('*/', i + 2);
      i = end < 0 ? src.length : end + 2;
    } else {
      out += c;
      i++;
    }
  }
  return out;
}

// The own member names of `interface <type>` or `type <type> = {` in the
// file; null when the file declares no such type.
export function typeKeys(src, type) {
  const text = stripComments(src);
  const head = new RegExp(`(?:^|\\n)\\s*(?:export\\s+)?(?:interface\\s+${type}\\b[^{]*|type\\s+${type}\\s*=\\s*)\\{`);
  const m = head.exec(text);
  if (!m) return null;
  const keys = [];
  let depth = 1;
  let member = true; // at the start of a member
  for (let i = m.index + m[0].length; i < text.length && depth > 0; i++) {
    const c = text[i];
    if (c === '{' || c === '(' || c === '[' || c === '<') {
      if (depth === 1 && member && c === '[') {
        // An index signature ("[key: string]: unknown") names no key.
        member = false;
      }
      depth++;
    } else if (c === '}' || c === ')' || c === ']' || (c === '>' && text[i - 1] !== '=')) {
      depth--;
    } else if (depth === 1 && (c === ';' || c === ',' || c === '\n')) {
      member = true;
    } else if (depth === 1 && member && !/\s/.test(c)) {
      const rest = text.slice(i);
      const k = /^(?:readonly\s+)?([A-Za-z_$][\w$]*|'[^']*'|"[^"]*")\s*\??\s*:/.exec(rest);
      if (k) {
        keys.push(k[1].replace(/^['"]|['"]$/g, ''));
        i += k[0].length - 1;
      }
      member = false;
    }
  }
  return keys;
}

let faults = 0;
let checked = 0;
for (const row of rows) {
  if (!row.web) continue;
  const file = join(root, 'web/src', row.web.file);
  const keys = typeKeys(readFileSync(file, 'utf8'), row.web.type);
  const where = `${row.route}: ${row.record} and web/src/${row.web.file} ${row.web.type}`;
  if (keys === null) {
    console.error(`${where}: the type is not declared there`);
    faults++;
    continue;
  }
  if (keys.length === 0) {
    console.error(`${where}: the type names no keys`);
    faults++;
    continue;
  }
  const declared = new Set(row.keys);
  for (const k of keys) {
    if (!declared.has(k)) {
      console.error(`${where}: "${k}" is not a key of the record (its keys: ${row.keys.join(', ')})`);
      faults++;
    }
  }
  checked++;
}
if (checked === 0) {
  console.error('no record is mirrored by a web type');
  faults++;
}
if (faults) process.exit(1);
console.log(`${checked} web types match their records`);
