// The card of a machine with no terminals left: its title and what its
// figures say (the share answered, so this comes with the card).

import type { Loose } from '../common/loose';
import type { Ptys } from '../wire/ptys';

// Its ghostsAt: when ghosts were counted; 0 or absent: not counted yet.
export type PtyFigures = Loose<Ptys>;

export interface NoPtyCard {
  title: string;
  text: string;
  reviewGhosts: boolean;
}

export function noPtyCard(host: string | undefined, figures: PtyFigures | null, ghostViewOffered: boolean): NoPtyCard {
  const title = `${host || 'This computer'} is out of terminals`;
  if (!figures || typeof figures.used !== 'number' || typeof figures.max !== 'number') {
    return { title, text: "No terminal is free on this computer. New windows can't open until some are freed.", reviewGhosts: false };
  }
  let text = `${figures.approx ? 'About ' : ''}${figures.used} of ${figures.max} in use`;
  const counted = (figures.ghostsAt ?? 0) > 0 || figures.ghosts !== undefined;
  const ghosts = figures.ghosts ?? 0;
  if (counted && ghosts <= 0) {
    text += '. Close some windows to free them.';
  } else {
    if (ghosts > 0) text += `, ${ghosts} by ghost shells`;
    text += ". New windows can't open until some are freed.";
  }
  return { title, text, reviewGhosts: ghostViewOffered };
}
