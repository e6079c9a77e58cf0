// Which agents wait for the user: what the page's head and the windows sheet
// mark, apart from the rest of the desk's reading of the panes.

import type { WatchedPane } from './desk';

export function asking(p: WatchedPane): string | null {
  if (!p.prompt) return null;
  const t = [p.prompt.title, p.prompt.question, p.prompt.kind].find((x) => typeof x === 'string' && x.trim()) ?? 'a question';
  return t.trim().slice(0, 80);
}

// The windows whose agent waits for the user (a question on its screen, or
// waiting by its hooks), in window order.
export function askingWindows(panes: Pick<WatchedPane, 'agent' | 'window' | 'state' | 'prompt'>[]): number[] {
  const windows = new Set<number>();
  for (const p of panes) if (p.agent && typeof p.window === 'number' && (p.state === 'waiting' || asking(p))) windows.add(p.window);
  return [...windows].sort((a, b) => a - b);
}
