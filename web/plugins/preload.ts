// What a dynamic import has Vite's helper preload beside it, which the
// helper does as the import is asked (looking through the page's links and
// adding one a module): none of what the pages already hold as they open
// (the shared chunk, a page's own entry), and nothing at all when only the
// imported chunk itself is left, which the import fetches at once anyway. The
// desk's and the key bar's code, asked for as the terminal page starts, then
// cost the page nothing more than their import. An import with other modules
// to load keeps itself in the list, so that it is fetched beside them rather
// than after.

import type { ResolveModulePreloadDependenciesFn } from 'vite';

// The chunks every page loads as it opens, by their built names.
const OPENING = /^assets\/(common|terminal|sessions|vault\/vault)-[\w-]+\.js$/;

export function preloadedBeside(chunk: string, deps: string[]): string[] {
  const rest = deps.filter((d) => !OPENING.test(d));
  return rest.length === 1 && rest[0] === chunk ? [] : rest;
}

// The pages' own preload links (an HTML host) stay as the build writes them.
export const resolvePreloads: ResolveModulePreloadDependenciesFn = (chunk, deps, { hostType }) =>
  hostType === 'js' ? preloadedBeside(chunk, deps) : deps;
