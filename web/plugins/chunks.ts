// What the terminal and sessions pages both load as they open goes into one
// chunk, "common": automatic splitting would cut that code into a few small
// files by the sets of chunks that use each piece, and each is a request
// before the page can start. The set is read from the module graph once it is
// known: the modules both pages' entries import statically, directly or
// through others. Code only views fetched on demand share stays where
// splitting puts it.

import type { Plugin } from 'vite';

// The pages whose opening code is shared, by their entry's HTML file.
const PAGES = ['terminal.html', 'sessions.html'];

export interface ModuleGraph {
  ids(): Iterable<string>;
  isEntry(id: string): boolean;
  staticImports(id: string): readonly string[];
}

// The modules every one of `entries` reaches through static imports, the
// entries themselves left out.
export function sharedAtStart(graph: ModuleGraph, entries: string[]): Set<string> {
  let shared: Set<string> | null = null;
  for (const entry of entries) {
    const before: Set<string> | null = shared;
    const seen = new Set<string>();
    const todo = [entry];
    while (todo.length) {
      const id = todo.pop()!;
      if (seen.has(id)) continue;
      seen.add(id);
      todo.push(...graph.staticImports(id));
    }
    seen.delete(entry);
    shared = before ? new Set([...before].filter((id) => seen.has(id))) : seen;
  }
  return shared ?? new Set();
}

export function startChunk(): { plugin: Plugin; test: (id: string) => boolean } {
  let shared = new Set<string>();
  const plugin: Plugin = {
    name: 'quorvel-start-chunk',
    apply: 'build',
    buildEnd() {
      const ids = [...this.getModuleIds()];
      const graph: ModuleGraph = {
        ids: () => ids,
        isEntry: (id) => !!this.getModuleInfo(id)?.isEntry,
        staticImports: (id) => this.getModuleInfo(id)?.importedIds ?? [],
      };
      const entries = PAGES.map((page) => ids.find((id) => graph.isEntry(id) && id.endsWith('/' + page)));
      shared = entries.every((e) => e !== undefined) ? sharedAtStart(graph, entries as string[]) : new Set();
    },
  };
  return { plugin, test: (id) => shared.has(id) };
}
