// Writes licenses.txt beside the pages: the notice of every package whose
// code the bundles carry. The minifier drops the notices from the code, and
// their licenses (MIT for xterm.js and micromark) ask that a copy goes with
// it.

import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Plugin } from 'vite';

// The package folder a module lies in, or nothing for our own code.
export function packageDir(id: string): string | null {
  const at = id.lastIndexOf('/node_modules/');
  if (at < 0) return null;
  const rest = id.slice(at + '/node_modules/'.length).split('/');
  const depth = rest[0]?.startsWith('@') ? 2 : 1;
  if (rest.length <= depth) return null;
  return id.slice(0, at + '/node_modules/'.length) + rest.slice(0, depth).join('/');
}

// One package's entry: its name, version and licence, then its licence file.
export function notice(dir: string): string {
  const pkg = JSON.parse(readFileSync(join(dir, 'package.json'), 'utf8')) as { name?: string; version?: string; license?: string };
  const file = readdirSync(dir).find((f) => /^(licen[cs]e|copying)(\.(md|txt))?$/i.test(f));
  const text = file ? readFileSync(join(dir, file), 'utf8').trim() : `Licensed under ${pkg.license ?? 'its stated terms'}.`;
  return `${pkg.name} ${pkg.version} (${pkg.license ?? 'see below'})\n\n${text}\n`;
}

export function licenseNotices(): Plugin {
  return {
    name: 'quorvel-license-notices',
    generateBundle(_options, bundle) {
      const dirs = new Set<string>();
      for (const item of Object.values(bundle))
        if (item.type === 'chunk')
          for (const id of item.moduleIds) {
            const dir = packageDir(id.replace(/^\0/, ''));
            if (dir) dirs.add(dir);
          }
      const notices = [...dirs].map(notice).sort((a, b) => a.localeCompare(b));
      this.emitFile({
        type: 'asset',
        fileName: 'licenses.txt',
        source: `The web front of quorvel carries code of these packages, under these licences.\n\n${notices.join('\n' + '-'.repeat(72) + '\n\n')}`,
      });
    },
  };
}
