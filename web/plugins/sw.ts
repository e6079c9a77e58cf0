// Writes sw.js after the bundle is known: as it installs it caches what the
// terminal and sessions pages load as they open (their bundles, the chunks
// those import, their style sheets) and the fonts, under "quorvel-<build
// hash>"; it drops every other cache when it takes over, and answers
// "/assets/" requests from its cache first. A chunk a page loads only when a
// view opens is cached the first time it is fetched, so a first visit never
// downloads the views it does not open.

import { createHash } from 'node:crypto';
import type { Plugin } from 'vite';

const CACHED = /\.(js|css|woff2?|ttf|otf)$/;

export function cacheName(files: string[]): string {
  const h = createHash('sha256');
  for (const f of [...files].sort()) h.update(f + '\n');
  return 'quorvel-' + h.digest('hex').slice(0, 8);
}

// The pages whose opening files are cached at install.
const PAGES = ['terminal', 'sessions'];

interface BundleItem {
  type: 'chunk' | 'asset';
  name?: string;
  isEntry?: boolean;
  imports?: string[];
  viteMetadata?: { importedCss?: Set<string> };
}

// The files cached at install: each page's entry, the chunks it imports
// statically (never those it imports on demand), their style sheets, and
// every font.
export function installFiles(bundle: Record<string, BundleItem>): string[] {
  const out = new Set<string>();
  const walk = (file: string) => {
    const item = bundle[file];
    if (!item || out.has(file)) return;
    out.add(file);
    for (const css of item.viteMetadata?.importedCss ?? []) out.add(css);
    for (const f of item.imports ?? []) walk(f);
  };
  for (const [file, item] of Object.entries(bundle)) {
    if (item.type === 'chunk' && item.isEntry && PAGES.includes(item.name ?? '')) walk(file);
    if (item.type === 'asset' && /\.(woff2?|ttf|otf)$/.test(file)) out.add(file);
  }
  return [...out].filter((f) => f.startsWith('assets/') && CACHED.test(f));
}

export function workerSource(cache: string, files: string[]): string {
  const list = JSON.stringify([...files].sort().map((f) => '/' + f));
  return `'use strict';
const CACHE = ${JSON.stringify(cache)};
const ASSETS = ${list};

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(CACHE).then((c) => c.addAll(ASSETS)).then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(
    caches
      .keys()
      .then((keys) => Promise.all(keys.filter((k) => k !== CACHE).map((k) => caches.delete(k))))
      .then(() => self.clients.claim()),
  );
});

self.addEventListener('fetch', (event) => {
  const req = event.request;
  if (req.method !== 'GET') return;
  const url = new URL(req.url);
  if (url.origin !== self.location.origin || !url.pathname.startsWith('/assets/')) return;
  // The share varies assets on Accept-Encoding; the cache holds them decoded.
  event.respondWith(
    caches.match(req, { ignoreVary: true }).then(
      (hit) =>
        hit ||
        fetch(req).then((res) => {
          // hashed names: a file fetched once is the same file for good
          if (res.ok && res.type === 'basic') {
            const copy = res.clone();
            event.waitUntil(caches.open(CACHE).then((c) => c.put(req, copy)));
          }
          return res;
        }),
    ),
  );
});
`;
}

export function serviceWorker(): Plugin {
  return {
    name: 'quorvel-service-worker',
    generateBundle(_options, bundle) {
      // named after every file, so any change of the build renews the cache
      const all = Object.keys(bundle).filter((f) => f.startsWith('assets/') && CACHED.test(f));
      const files = installFiles(bundle as unknown as Record<string, BundleItem>);
      this.emitFile({ type: 'asset', fileName: 'sw.js', source: workerSource(cacheName(all), files) });
    },
  };
}
