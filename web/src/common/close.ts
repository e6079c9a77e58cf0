// Closing a window or a session after the confirmation.

import { closeText, type ClosePreview, type CloseTarget } from '../lib/closetext';
import { errorOf, read, send, version } from './api';
import type { Loose } from './loose';
import type { WindowClosed as WireWindowClosed } from '../wire/windows';

export interface CloseRequest extends CloseTarget {
  session: string;
  windowId?: string; // for a window
  windowCount?: number; // for a session, when known
  ownClients: number; // how many of the session's clients are this page
}

// A window closed (DELETE /api/windows), and whether its session went with it.
export type WindowClosed = Loose<WireWindowClosed>;

export type CloseResult = { kind: 'cancelled' } | { kind: 'closed'; sessionClosed: boolean } | { kind: 'failed'; message: string };

export async function confirmAndClose(r: CloseRequest): Promise<CloseResult> {
  let preview: ClosePreview | null = null;
  const v = await version();
  if (v && typeof v.close === 'number' && v.close >= 1) {
    const a = await read('/api/close', { query: { session: r.session, window: r.kind === 'window' ? r.windowId : undefined }, timeoutMs: 8000 });
    if (a.ok && a.data && typeof a.data === 'object') preview = a.data;
  }
  if (!window.confirm(closeText(r, preview, r.ownClients, r.windowCount))) return { kind: 'cancelled' };
  if (r.kind === 'window') {
    const a = await send('/api/windows', 'DELETE', undefined, { query: { session: r.session, window: r.windowId } });
    if (a.ok) return { kind: 'closed', sessionClosed: a.data?.sessionClosed === true };
    if (a.status === 404) return { kind: 'closed', sessionClosed: false };
    return { kind: 'failed', message: errorOf(a) || (a.status ? `status ${a.status}` : 'no answer') };
  }
  const a = await send(`/api/sessions/${encodeURIComponent(r.session)}`, 'DELETE');
  if (a.ok || a.status === 404) return { kind: 'closed', sessionClosed: true };
  return { kind: 'failed', message: errorOf(a) || (a.status ? `status ${a.status}` : 'no answer') };
}
