// Writes sw.js after the bundle is known: it caches the pages' hashed bundles,
// style sheets and fonts under "quorvel-<build hash>", drops every other cache
// when it takes over, and answers "/assets/" requests from its cache first.

import { createHash } from 'node:crypto';
import type { Plugin } from 'vite';

const CACHED = /\.(js|css|woff2?|ttf|otf)$/;

export function cacheName(files: string[]): string {
  const h = createHash('sha256');
  for (const f of [...files].sort()) h.update(f + '\n');
  return 'quorvel-' + h.digest('hex').slice(0, 8);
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
  event.respondWith(caches.match(req, { ignoreVary: true }).then((hit) => hit || fetch(req)));
});
`;
}

export function serviceWorker(): Plugin {
  return {
    name: 'quorvel-service-worker',
    generateBundle(_options, bundle) {
      const files = Object.keys(bundle).filter((f) => f.startsWith('assets/') && CACHED.test(f));
      this.emitFile({ type: 'asset', fileName: 'sw.js', source: workerSource(cacheName(files), files) });
    },
  };
}
