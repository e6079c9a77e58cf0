// Whether the CI board shows and how often it is read: what the page needs
// before the board's own code is fetched (the rest is in ciboard.ts).

import type { CIBoard } from './ciboard';

export const QUICK_MS = 10000;
export const SLOW_MS = 60000;

// 10 s while any workflow's run is not completed, else 60 s.
export function nextDelay(b: CIBoard | null): number {
  return (b?.workflows ?? []).some((w) => w.run && w.run.status !== 'completed') ? QUICK_MS : SLOW_MS;
}

export const shownBoard = (b: CIBoard | null | undefined): boolean => !!b && b.state === 'ok' && b.provider === 'github';

export const CI_SHOWN_KEY = 'quorvel.ciBoard';
export const CI_OPEN_KEY = 'quorvel.ciBoard.open';
