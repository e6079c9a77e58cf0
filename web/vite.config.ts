/// <reference types="vitest/config" />
import { resolve } from 'node:path';
import { defineConfig } from 'vite';
import { gzipAssets } from './plugins/gzip.ts';
import { appIcons } from './plugins/icons.ts';
import { serviceWorker } from './plugins/sw.ts';

const here = import.meta.dirname;

export default defineConfig({
  base: '/',
  // the manifest and the SVG icon are copied as they are
  publicDir: 'public',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    target: 'es2022',
    sourcemap: false,
    rolldownOptions: {
      input: {
        terminal: resolve(here, 'terminal.html'),
        sessions: resolve(here, 'sessions.html'),
      },
    },
  },
  plugins: [appIcons(), serviceWorker(), gzipAssets()],
  test: {
    include: ['src/**/*.test.ts', 'plugins/**/*.test.ts'],
    environment: 'node',
  },
});
