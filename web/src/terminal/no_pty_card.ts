// The down card of a machine with no terminals left: its figures, read from
// the share, and the review of its ghost shells where the share offers it.

import { read, version } from '../common/api';
import { button } from '../common/dom';
import { noPtyCard } from '../lib/nopty';
import type { DownCardHost } from './down_card';

export async function noPtyParts(h: DownCardHost): Promise<{ title: string; text: string; buttons: HTMLElement[] }> {
  const v = await version();
  const ghostView = !!v?.ptys;
  const buttons = ghostView ? [button('Review ghost shells', () => h.openGhosts())] : [];
  let figures = null;
  if (ghostView) {
    const r = await read('/api/health', { timeoutMs: 5000 });
    if (r.ok && r.data?.ptys && typeof r.data.ptys === 'object') figures = r.data.ptys;
  }
  const card = noPtyCard(v?.hostname || h.host(), figures, ghostView);
  return { title: card.title, text: card.text, buttons };
}
