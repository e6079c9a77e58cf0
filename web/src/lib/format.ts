// Small texts the pages show.

import type { Loose } from '../common/loose';
import type { SessionInfo as WireSessionInfo, SessionMade as WireSessionMade } from '../wire/sessions';
import { plural } from './words';

// The age of a Unix-seconds time.
export function age(createdSec: number, nowMs: number): string {
  const s = Math.max(0, Math.floor(nowMs / 1000 - createdSec));
  if (s < 60) return 'just now';
  if (s < 3600) return `${Math.floor(s / 60)}m ago`;
  if (s < 86400) return `${Math.floor(s / 3600)}h ago`;
  return `${Math.floor(s / 86400)}d ago`;
}

export type SessionInfo = Loose<WireSessionInfo> & Pick<WireSessionInfo, 'name'>;

// A session made (POST /api/sessions).
export type SessionMade = Loose<WireSessionMade>;

export function sessionMeta(s: SessionInfo, nowMs: number): string {
  const parts: string[] = [];
  if (typeof s.windows === 'number') parts.push(plural(s.windows, 'window'));
  if (s.currentWindow) parts.push(s.currentWindow);
  if (typeof s.created === 'number' && s.created > 0) parts.push(age(s.created, nowMs));
  return parts.join(' · ');
}

// "<window name> · <session> · <host>" with a session, else
// "<terminal title or configured title> · <host>"; empty parts left out.
export function pageTitle(p: {
  session?: string;
  windowName?: string;
  windowIndex?: number;
  terminalTitle?: string;
  configTitle?: string;
  host?: string;
}): string {
  let parts: (string | undefined)[];
  if (p.session) {
    const win = p.windowName || (p.windowIndex !== undefined ? `window ${p.windowIndex}` : '');
    parts = [win, p.session, p.host];
  } else {
    parts = [p.terminalTitle || p.configTitle, p.host];
  }
  const title = parts.filter((x): x is string => !!x).join(' · ');
  return title || p.configTitle || 'quorvel-tunnel';
}

export type UpdateState = { kind: 'none' } | { kind: 'stale' } | { kind: 'update' };

export const STALE_TEXT = 'Server is running older code — restart quorvel-tunnel';
export const UPDATE_TEXT = '⟳ update';

export function updateState(pageBuild: string | undefined, reply: unknown): UpdateState {
  if (!pageBuild || !reply || typeof reply !== 'object') return { kind: 'none' };
  const r = reply as { staleServer?: unknown; build?: unknown };
  if (r.staleServer === true) return { kind: 'stale' };
  if (typeof r.build === 'string' && r.build !== '' && r.build !== pageBuild) return { kind: 'update' };
  return { kind: 'none' };
}

export function isRestored(w: { restored?: unknown; restoredAgent?: unknown }): boolean {
  const r = w.restored;
  const blank = r === undefined || r === null || r === '' || (typeof r === 'string' && r.trim() === '') || r === 0;
  return !blank || (w.restoredAgent !== undefined && w.restoredAgent !== null && w.restoredAgent !== '' && w.restoredAgent !== false);
}
