// The built web front's files as the fixture servers hand them out.

import { readFileSync, statSync } from 'node:fs';
import { extname, join, normalize } from 'node:path';

export const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8', '.svg': 'image/svg+xml', '.png': 'image/png', '.webmanifest': 'application/manifest+json' };

// Answers a request for a file under `dist` (never outside it); false when
// there is no such file.
export function serveDistFile(res, dist, path) {
  const rel = normalize(path).replace(/^\/+/, '');
  if (!rel || rel.includes('..')) return false;
  try {
    const f = join(dist, rel);
    if (!statSync(f).isFile()) return false;
    res.writeHead(200, { 'content-type': TYPES[extname(f)] ?? 'application/octet-stream' });
    res.end(readFileSync(f));
    return true;
  } catch {
    return false;
  }
}
