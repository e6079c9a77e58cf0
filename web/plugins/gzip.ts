// Writes a gzip copy beside each built asset that compresses (the share sends
// it to browsers that take gzip): made once at build time, at the strongest
// level, with no name or time in its header, so every build makes the same
// bytes. The service worker's list is left as it is: browsers decode.

import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { constants, gzipSync } from 'node:zlib';
import type { Plugin } from 'vite';

const PACKED = /^assets\/.+\.(js|mjs|css|svg|json|map|txt|ttf|otf|wasm)$/;

export function packs(fileName: string): boolean {
  return PACKED.test(fileName);
}

// The gzip copy of a file, or null when it would not be smaller.
export function gzipCopy(source: string | Uint8Array): Buffer | null {
  const bytes = typeof source === 'string' ? Buffer.from(source, 'utf8') : Buffer.from(source);
  const packed = gzipSync(bytes, { level: constants.Z_BEST_COMPRESSION });
  return packed.length < bytes.length ? packed : null;
}

export function gzipAssets(): Plugin {
  return {
    name: 'quorvel-gzip-assets',
    apply: 'build',
    writeBundle(options, bundle) {
      const dir = options.dir ?? 'dist';
      for (const [fileName, item] of Object.entries(bundle)) {
        if (!packs(fileName)) continue;
        const packed = gzipCopy(item.type === 'chunk' ? item.code : item.source);
        if (packed) writeFileSync(join(dir, fileName + '.gz'), packed);
      }
    },
  };
}
