// Builds the command-icon registry (registry.json) and the icon paths
// (paths.json) from commands.txt and an unpacked simple-icons npm package.
//
//   npm pack simple-icons@16.33.0 && tar xzf simple-icons-16.33.0.tgz
//   node make_registry.mjs package ..
import { readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join, resolve } from 'node:path';

const [pkgDir, outDir] = process.argv.slice(2);
if (!pkgDir || !outDir) {
  console.error('usage: node make_registry.mjs <simple-icons package folder> <output folder>');
  process.exit(2);
}
const require = createRequire(import.meta.url);
const si = require(resolve(pkgDir, 'index.js'));
const siVersion = JSON.parse(readFileSync(join(pkgDir, 'package.json'), 'utf8')).version;
const bySlug = new Map(Object.values(si).map((i) => [i.slug, i]));

// Our own icons, drawn on the same 24 by 24 grid.
const generic = {
  'generic': ['Program', 'M3 4h18a1 1 0 0 1 1 1v14a1 1 0 0 1-1 1H3a1 1 0 0 1-1-1V5a1 1 0 0 1 1-1zm1 4v10h16V8H4z'],
  'generic-agent': ['AI agent', 'M12 2l2.4 6.6L21 11l-6.6 2.4L12 20l-2.4-6.6L3 11l6.6-2.4L12 2zm7 13l1 2.5 2.5 1-2.5 1-1 2.5-1-2.5-2.5-1 2.5-1 1-2.5z'],
  'generic-build': ['Build', 'M22 19.6 13.4 11a5.6 5.6 0 0 0-1.3-6A5.8 5.8 0 0 0 5.6 3.8l3.7 3.7-2.6 2.6L2.9 6.4a5.8 5.8 0 0 0 1.2 6.5 5.6 5.6 0 0 0 6 1.3l8.6 8.6a.9.9 0 0 0 1.3 0l2-2a.9.9 0 0 0 0-1.2z'],
  'generic-cloud': ['Cloud', 'M19.4 10A7.5 7.5 0 0 0 5.4 8 6 6 0 0 0 6 20h13a5 5 0 0 0 .4-10z'],
  'generic-container': ['Container', 'M12 1 2 6.5v11L12 23l10-5.5v-11L12 1zm0 2.3 7.6 4.2L12 11.7 4.4 7.5 12 3.3zM4 9.2l7 3.9v7.6l-7-3.9V9.2zm9 11.5v-7.6l7-3.9v7.6l-7 3.9z'],
  'generic-database': ['Database', 'M12 2C7 2 3 3.8 3 6v12c0 2.2 4 4 9 4s9-1.8 9-4V6c0-2.2-4-4-9-4zm0 2c4.4 0 7 1.4 7 2s-2.6 2-7 2-7-1.4-7-2 2.6-2 7-2zm7 14c0 .6-2.6 2-7 2s-7-1.4-7-2v-2.4c1.6.9 4.2 1.4 7 1.4s5.4-.5 7-1.4V18zm0-6c0 .6-2.6 2-7 2s-7-1.4-7-2V9.6c1.6.9 4.2 1.4 7 1.4s5.4-.5 7-1.4V12z'],
  'generic-docs': ['Documents', 'M6 2h8l6 6v13a1 1 0 0 1-1 1H6a1 1 0 0 1-1-1V3a1 1 0 0 1 1-1zm7 1.5V9h5.5L13 3.5zM8 12v2h8v-2H8zm0 4v2h8v-2H8z'],
  'generic-editor': ['Editor', 'M3 17.3V21h3.8L17.8 9.9l-3.7-3.7L3 17.3zM20.7 7a1 1 0 0 0 0-1.4l-2.3-2.3a1 1 0 0 0-1.4 0l-1.8 1.8 3.7 3.7L20.7 7z'],
  'generic-file': ['File', 'M6 2h8l6 6v13a1 1 0 0 1-1 1H6a1 1 0 0 1-1-1V3a1 1 0 0 1 1-1zm7 1.5V9h5.5L13 3.5z'],
  'generic-monitor': ['Monitor', 'M3 3h18a1 1 0 0 1 1 1v12a1 1 0 0 1-1 1h-8v2h4v2H7v-2h4v-2H3a1 1 0 0 1-1-1V4a1 1 0 0 1 1-1zm1 2v10h16V5H4zm1 7 3-4 3 3 3-5 3 6H5z'],
  'generic-network': ['Network', 'M12 2a10 10 0 1 0 0 20 10 10 0 0 0 0-20zm6.9 6h-2.9a15.7 15.7 0 0 0-1.4-3.6A8 8 0 0 1 18.9 8zM12 4c.8 1.2 1.5 2.5 1.9 4h-3.8c.4-1.4 1.1-2.8 1.9-4zM4.3 14a8.2 8.2 0 0 1 0-4h3.4a16.5 16.5 0 0 0 0 4H4.3zm.8 2h2.9c.3 1.3.8 2.5 1.4 3.6A8 8 0 0 1 5.1 16zM8 8H5.1a8 8 0 0 1 4.3-3.6C8.8 5.5 8.4 6.7 8 8zm4 12c-.8-1.2-1.5-2.5-1.9-4h3.8c-.4 1.4-1.1 2.8-1.9 4zm2.3-6H9.7a14.7 14.7 0 0 1 0-4h4.6a14.7 14.7 0 0 1 0 4zm.3 5.6c.6-1.1 1.1-2.3 1.4-3.6h2.9a8 8 0 0 1-4.3 3.6zm1.7-5.6a16.5 16.5 0 0 0 0-4h3.4a8.2 8.2 0 0 1 0 4h-3.4z'],
  'generic-package': ['Package', 'M21 7 12 2 3 7v10l9 5 9-5V7zm-9-2.7L17.9 7 12 10.3 6.1 7 12 4.3zM5 8.7l6 3.3v7.3l-6-3.3V8.7zm8 10.6V12l6-3.3v7.3l-6 3.3z'],
  'generic-shell': ['Shell', 'M3 3h18a1 1 0 0 1 1 1v16a1 1 0 0 1-1 1H3a1 1 0 0 1-1-1V4a1 1 0 0 1 1-1zm1 2v14h16V5H4zm2.3 3.3 4.2 3.7-4.2 3.7-1.3-1.5L7.5 12 5 9.8l1.3-1.5zM12 15h6v2h-6v-2z'],
  'generic-test': ['Test', 'M9 2h6v2h-1v5.3l5.6 9.7A2 2 0 0 1 17.9 22H6.1a2 2 0 0 1-1.7-3L10 9.3V4H9V2zm3 9.2-2.3 4h4.6l-2.3-4z'],
  'generic-upload': ['Upload', 'M11 16V7.8l-3.6 3.6L6 10l6-6 6 6-1.4 1.4L13 7.8V16h-2zm-7 2h16v2H4v-2z'],
  'generic-vcs': ['Version control', 'M6 3a3 3 0 0 0-1 5.8v6.4A3 3 0 1 0 7 15.2V13c0-.6.4-1 1-1h5a3 3 0 0 0 3-3v-.2a3 3 0 1 0-2 0V9c0 .6-.4 1-1 1H8c-.4 0-.7 0-1 .2V8.8A3 3 0 0 0 6 3z'],
};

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
