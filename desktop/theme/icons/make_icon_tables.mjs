// Builds the desktop program's icon tables (command_icons.json and
// os_icons.json beside this file) from command_names.txt, our own icons
// and an unpacked simple-icons npm package, as qv/cmdicon's tool does:
//
//   npm pack simple-icons@16.33.0 && tar xzf simple-icons-16.33.0.tgz
//   node make_icon_tables.mjs package
import { readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join, resolve } from 'node:path';

import { generic } from '../../../qv/cmdicon/tools/generic_icons.mjs';

const [pkgDir] = process.argv.slice(2);
if (!pkgDir) {
  console.error('usage: node make_icon_tables.mjs <simple-icons package folder>');
  process.exit(2);
}
const require = createRequire(import.meta.url);
const si = require(resolve(pkgDir, 'index.js'));
const siVersion = JSON.parse(readFileSync(join(pkgDir, 'package.json'), 'utf8')).version;
if (siVersion !== '16.33.0') throw new Error(`simple-icons ${siVersion}; the tables take 16.33.0`);
const bySlug = new Map(Object.values(si).map((i) => [i.slug, i]));
const here = new URL('.', import.meta.url);

function simpleIcon(slug) {
  const s = bySlug.get(slug);
  if (!s) throw new Error(`simple-icons has no ${slug}`);
  return s.path;
}

// Command icons: our generic ones by name, every other name from the set.
const commands = {};
for (const line of readFileSync(new URL('command_names.txt', here), 'utf8').split('\n')) {
  const name = line.trim();
  if (!name || name.startsWith('#')) continue;
  if (name in commands) throw new Error(`${name} is listed twice`);
  if (name.startsWith('generic')) {
    if (!generic[name]) throw new Error(`unknown generic icon ${name}`);
    commands[name] = generic[name][1];
  } else {
    commands[name] = simpleIcon(name);
  }
}

// Operating systems by the sidebar's icon names. The set carries no
// Windows mark, and a machine we cannot name is a plain computer: those
// two are ours.
const osOwn = {
  generic: 'M3 3h18a1 1 0 0 1 1 1v12a1 1 0 0 1-1 1h-8v2h4v2H7v-2h4v-2H3a1 1 0 0 1-1-1V4a1 1 0 0 1 1-1zm1 2v10h16V5H4z',
  windows: 'M2 4.2 10.5 3v8.3H2V4.2zm9.5-1.3L22 1.5v9.8H11.5V2.9zM2 12.7h8.5V21L2 19.8v-7.1zm9.5 0H22v9.8l-10.5-1.4v-8.4z',
};
const osFromSet = {
  alpine: 'alpinelinux',
  arch: 'archlinux',
  centos: 'centos',
  debian: 'debian',
  fedora: 'fedora',
  freebsd: 'freebsd',
  linux: 'linux',
  macos: 'macos',
  nixos: 'nixos',
  opensuse: 'opensuse',
  raspbian: 'raspberrypi',
  rhel: 'redhat',
  ubuntu: 'ubuntu',
};
const os = {};
for (const name of [...Object.keys(osFromSet), ...Object.keys(osOwn)].sort())
  os[name] = osOwn[name] ?? simpleIcon(osFromSet[name]);

// The command table is one line; the OS table has a line for each brace and
// member. Both end their lines with CR LF.
writeFileSync(new URL('command_icons.json', here), JSON.stringify(commands) + '\r\n');
const members = Object.entries(os).map(([k, v]) => `${JSON.stringify(k)}:${JSON.stringify(v)}`);
writeFileSync(new URL('os_icons.json', here), `{\r\n${members.join(',\r\n')}\r\n}\r\n`);
console.log(`${Object.keys(commands).length} command icons, ${Object.keys(os).length} OS icons`);
