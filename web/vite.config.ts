/// <reference types="vitest/config" />
import { resolve } from 'node:path';
import { defineConfig } from 'vite';
import { compressedAssets } from './plugins/compressed.ts';
import { startChunk } from './plugins/chunks.ts';
import { ownPrivates } from './plugins/own_privates.ts';
import { resolvePreloads } from './plugins/preload.ts';
import { appIcons } from './plugins/icons.ts';
import { licenseNotices } from './plugins/licenses.ts';
import { serviceWorker } from './plugins/sw.ts';
import { xtermPrivates } from './plugins/xterm_privates.ts';

const here = import.meta.dirname;
const start = startChunk();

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
    // a browser without modulepreload still loads every module, only later
    modulePreload: { polyfill: false, resolveDependencies: resolvePreloads },
    rolldownOptions: {
      input: {
        terminal: resolve(here, 'terminal.html'),
        sessions: resolve(here, 'sessions.html'),
        vault: resolve(here, 'vault.html'),
      },
      output: {
        // the code the terminal and sessions pages share as they open, in one file
        codeSplitting: { groups: [{ name: 'common', test: start.test }] },
        // the vault application's own files under assets/vault/
        entryFileNames: (chunk) => (chunk.name === 'vault' ? 'assets/vault/[name]-[hash].js' : 'assets/[name]-[hash].js'),
        assetFileNames: (asset) => (asset.names.some((n) => n.startsWith('vault')) ? 'assets/vault/[name]-[hash][extname]' : 'assets/[name]-[hash][extname]'),
      },
    },
  },
  plugins: [start.plugin, ownPrivates(here), xtermPrivates(here), appIcons(), serviceWorker(), licenseNotices(), compressedAssets()],
  test: {
    include: ['src/**/*.test.ts', 'plugins/**/*.test.ts'],
    environment: 'node',
  },
});
