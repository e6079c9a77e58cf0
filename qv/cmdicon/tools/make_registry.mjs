// Builds the command-icon registry (registry.json) and the icon paths
// (paths.json) from commands.txt and an unpacked simple-icons npm package.
//
//   npm pack simple-icons@16.33.0 && tar xzf simple-icons-16.33.0.tgz
//   node make_registry.mjs package ..
import { readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join, resolve } from 'node:path';

import { generic } from './generic_icons.mjs';

const [pkgDir, outDir] = process.argv.slice(2);
if (!pkgDir || !outDir) {
  console.error('usage: node make_registry.mjs <simple-icons package folder> <output folder>');
  process.exit(2);
}
const require = createRequire(import.meta.url);
const si = require(resolve(pkgDir, 'index.js'));
const siVersion = JSON.parse(readFileSync(join(pkgDir, 'package.json'), 'utf8')).version;
const bySlug = new Map(Object.values(si).map((i) => [i.slug, i]));


const icons = {};
const paths = {};
for (const [id, [title, d]] of Object.entries(generic)) {
  icons[id] = { title, source: 'generic' };
  paths[id] = d;
}

const commands = [];
const seen = new Map();
const matchRe = /^[a-z0-9._+-]+$/;
for (const line of readFileSync(new URL('./commands.txt', import.meta.url), 'utf8').split('\n')) {
  if (!line.trim() || line.startsWith('#')) continue;
  const [category, label, icon, names] = line.split('|');
  const match = names.split(',');
  for (const m of match) {
    if (!matchRe.test(m)) throw new Error(`bad match name ${m}`);
    if (seen.has(m)) throw new Error(`${m} is listed by ${seen.get(m)} and ${label}`);
    seen.set(m, label);
  }
  const entry = { icon, label, match, category };
  if (icon.startsWith('generic')) {
    if (!generic[icon]) throw new Error(`unknown generic icon ${icon}`);
    entry.generic = true;
  } else {
    const s = bySlug.get(icon);
    if (!s) throw new Error(`simple-icons has no ${icon}`);
    entry.color = `#${s.hex}`;
    icons[icon] = { title: s.title, source: 'simple-icons', color: `#${s.hex}` };
    paths[icon] = s.path;
  }
  commands.push(entry);
}

const registry = {
  iconsVersion: 2,
  simpleIcons: { version: siVersion, license: 'CC0-1.0', url: 'https://simpleicons.org' },
  fallback: 'generic',
  shellFallback: 'generic-shell',
  icons,
  commands,
};
writeFileSync(join(outDir, 'registry.json'), JSON.stringify(registry) + '\n');
writeFileSync(join(outDir, 'paths.json'), JSON.stringify(paths) + '\n');
console.log(`${Object.keys(icons).length} icons, ${commands.length} entries, ${seen.size} match names`);
