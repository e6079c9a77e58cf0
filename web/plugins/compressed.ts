// Writes compressed copies beside each built asset that compresses, and
// beside the icon the pages name: a gzip one and a zstd one (the share sends the zstd copy to browsers that take
// zstd, else the gzip copy to those that take gzip). Made once at build time,
// at the strongest levels, with no name or time in a header, so every build
// makes the same bytes. The service worker's list is left as it is: browsers
// decode.

import { spawnSync } from 'node:child_process';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { constants, gzipSync } from 'node:zlib';
import type { Plugin } from 'vite';

const PACKED = /^assets\/.+\.(js|mjs|css|svg|json|map|txt|ttf|otf|wasm)$/;
// What the public folder holds that a page loads as it opens, copied as it is.
const PUBLIC_PACKED = ['icon.svg'];

// zstd's strongest level without --ultra: its window stays within the 8 MiB
// a browser's decoder is bound to take.
export const ZSTD_LEVEL = 19;

export function packs(fileName: string): boolean {
  return PACKED.test(fileName) || PUBLIC_PACKED.includes(fileName);
}

const bytesOf = (source: string | Uint8Array) => (typeof source === 'string' ? Buffer.from(source, 'utf8') : Buffer.from(source));

// The gzip copy of a file, or null when it would not be smaller.
export function gzipCopy(source: string | Uint8Array): Buffer | null {
  const bytes = bytesOf(source);
  const packed = gzipSync(bytes, { level: constants.Z_BEST_COMPRESSION });
  return packed.length < bytes.length ? packed : null;
}

// The zstd copy of a file, or null when it would not be smaller. Node has no
// zstd of its own here: the `zstd` command makes it. The frame names its size
// (its window is then no larger than the file) and carries no checksum, which
// the transport's own checks make needless.
export function zstdCopy(source: string | Uint8Array): Buffer | null {
  const bytes = bytesOf(source);
  const run = spawnSync('zstd', [`-${ZSTD_LEVEL}`, '-q', '-c', '--no-check', `--stream-size=${bytes.length}`], { input: bytes, maxBuffer: 64 << 20 });
  if (run.error || run.status !== 0) throw new Error(`zstd failed: ${run.error?.message ?? run.stderr.toString()}`);
  return run.stdout.length < bytes.length ? run.stdout : null;
}

function writeCopies(dir: string, fileName: string, source: string | Uint8Array): void {
  const gz = gzipCopy(source);
  if (gz) writeFileSync(join(dir, fileName + '.gz'), gz);
  const zst = zstdCopy(source);
  if (zst) writeFileSync(join(dir, fileName + '.zst'), zst);
}

export function compressedAssets(): Plugin {
  let publicDir = '';
  return {
    name: 'quorvel-compressed-assets',
    apply: 'build',
    configResolved(config) {
      publicDir = config.publicDir;
    },
    writeBundle(options, bundle) {
      const dir = options.dir ?? 'dist';
      for (const [fileName, item] of Object.entries(bundle)) if (packs(fileName)) writeCopies(dir, fileName, item.type === 'chunk' ? item.code : item.source);
      for (const fileName of PUBLIC_PACKED) if (publicDir && existsSync(join(publicDir, fileName))) writeCopies(dir, fileName, readFileSync(join(publicDir, fileName)));
    },
  };
}
