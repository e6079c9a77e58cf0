// How the agent views (the card, the graph) word a node: its state and
// tone, its age, its machine, the card's corner, a role request's outcome.

import type { GraphNode } from './agentgraph';

export type Tone = 'accent' | 'agent' | 'ok' | 'bad' | 'faint';

export function stateText(state: string): { text: string; tone: Tone } {
  switch (state) {
    case 'working':
    case 'running':
      return { text: 'working', tone: 'accent' };
    case 'waiting':
      return { text: 'needs input', tone: 'agent' };
    case 'done':
      return { text: 'done', tone: 'ok' };
    case 'error':
    case 'lost':
      return { text: state, tone: 'bad' };
    case '':
      return { text: 'unknown', tone: 'faint' };
    default:
      return { text: state, tone: 'faint' };
  }
}

export const isWorking = (n: GraphNode) => n.state === 'working' || n.state === 'running';

export function age(since: number | undefined, now: number): string {
  if (!since || since <= 0) return '';
  const s = Math.max(0, Math.floor((now - since) / 1000));
  if (s < 60) return `${s} s`;
  if (s < 3600) return `${Math.floor(s / 60)} min`;
  return `${Math.floor(s / 3600)} h`;
}

function hhmm(ms: number): string {
  const d = new Date(ms);
  return `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
}

export function machineLine(n: GraphNode): string {
  if (!n.machineSlug) return '';
  const m = n.machine || n.machineSlug;
  if (n.offlineSince !== undefined) return n.offlineSince > 0 ? `${m} · offline since ${hhmm(n.offlineSince)}` : `${m} · offline`;
  return `On ${m}`;
}

export const CORNER_ORDER = ['top-right', 'bottom-right', 'bottom-left', 'top-left'] as const;
export type Corner = (typeof CORNER_ORDER)[number];
export const cornerWords = (c: Corner) => c.replace('-', ' ');
export function nextCorner(c: Corner): Corner {
  return CORNER_ORDER[(CORNER_ORDER.indexOf(c) + 1) % CORNER_ORDER.length];
}
export function readCorner(v: string | null): Corner {
  return (CORNER_ORDER as readonly string[]).includes(v ?? '') ? (v as Corner) : 'top-right';
}

// The outcome of a release or role request.
export function outcome(status: number, error: unknown): string {
  if (status >= 200 && status < 300) return 'done';
  if (status === 404) return "this machine's qv cannot do that yet (qv upgrade)";
  return typeof error === 'string' && error ? error : `HTTP ${status}`;
}

// A role as saved: white space runs made single, trimmed, at most 120
// characters. null when nothing is to be saved.
export function roleToSave(text: string, old: string | undefined): string | null {
  const role = text.replace(/\s+/g, ' ').trim().slice(0, 120);
  if (role === (old ?? '').trim()) return null;
  if (!role && !old) return null;
  return role;
}
