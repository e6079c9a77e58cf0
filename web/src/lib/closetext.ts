// The text of the close confirmation for a window or a session.

import { agentName, plural } from './words';
import type { Loose } from '../common/loose';
import type { ClosePreview as WireClosePreview, CloseWindow as WireCloseWindow, Running as WireRunning } from '../wire/close';

export type RunningRow = Loose<WireRunning>;

export type PreviewWindow = Loose<WireCloseWindow>;

export type ClosePreview = Loose<WireClosePreview>;

const SHELLS = new Set([
  'bash', 'zsh', 'fish', 'sh', 'dash', 'ksh', 'mksh', 'tcsh', 'csh', 'nu', 'xonsh', 'elvish',
  'login', 'pwsh', 'powershell', 'cmd',
]);

export function programName(command: string | undefined): string {
  if (!command) return '';
  let last = command.split(/[\\/]/).pop() ?? '';
  if (last.startsWith('-')) last = last.slice(1);
  last = last.toLowerCase();
  if (last.endsWith('.exe')) last = last.slice(0, -4);
  return last;
}

export function isShell(command: string | undefined): boolean {
  const name = programName(command);
  return name === '' || SHELLS.has(name);
}

export function joinList(items: string[]): string {
  if (items.length <= 1) return items.join('');
  return items.slice(0, -1).join(', ') + ' and ' + items[items.length - 1];
}

export interface CloseTarget {
  kind: 'window' | 'session';
  name: string; // the window's or session's name; may be empty for a window
  index?: number;
}

export function closeTitle(t: CloseTarget): string {
  if (t.kind === 'session') return `Close session '${t.name}'?`;
  return `Close window '${t.name || `window ${t.index ?? ''}`.trim()}'?`;
}

// `ownClients` is how many of the preview's clients are this page (1 when the
// page is attached to the session being closed).
export function closeText(t: CloseTarget, preview: ClosePreview | null, ownClients: number, windowCount?: number): string {
  const lines: string[] = [];
  const where = t.kind === 'window' ? 'this window' : 'this session';
  if (preview) {
    const windows = preview.windows ?? [];
    const named = new Set<string>();
    const agentLines: string[] = [];
    const programs: string[] = [];
    const windowsWithPrograms = new Set<number>();
    windows.forEach((w, wi) => {
      for (const r of w.running ?? []) {
        if (r.agent && (r.state === 'working' || r.state === 'waiting')) {
          const key = `${r.agent}\u0000${r.state}`;
          if (!named.has(key)) {
            named.add(key);
            agentLines.push(
              r.state === 'waiting'
                ? `${agentName(r.agent)} is waiting for you in ${where}.`
                : `${agentName(r.agent)} is working in ${where}.`,
            );
          }
          continue;
        }
        if (!r.agent && isShell(r.command)) continue;
        const label = r.agent ? agentName(r.agent) : programName(r.command);
        windowsWithPrograms.add(wi);
        if (!programs.includes(label)) programs.push(label);
      }
    });
    lines.push(...agentLines);
    if (t.kind === 'window') {
      if (programs.length) {
        const verb = programs.length === 1 ? 'is' : 'are';
        lines.push(
          agentLines.length
            ? `${joinList(programs)} ${verb} running too.`
            : `${joinList(programs)} ${verb} still running in this window.`,
        );
        lines.push(programs.length === 1 ? 'Closing stops it.' : 'Closing stops them.');
      } else if (!agentLines.length) {
        const shells = windows.reduce((n, w) => n + (w.panes ?? 1), 0) || 1;
        lines.push(shells === 1 ? 'Its shell will exit.' : `Its ${shells} shells will exit.`);
      }
    } else {
      if (programs.length) {
        lines.push(`${plural(windows.length, 'window')}, ${windowsWithPrograms.size} with programs running: ${joinList(programs)}.`);
        lines.push('Closing stops them.');
      } else if (!agentLines.length) {
        lines.push(
          windows.length <= 1 ? 'Its window and shell will exit.' : `Its ${windows.length} windows and their shells will exit.`,
        );
      }
    }
    if ((preview.clients ?? 0) > ownClients) lines.push('It is also open on another device.');
  } else {
    if (t.kind === 'session' && windowCount && windowCount > 0) {
      lines.push(windowCount === 1 ? 'Its window closes.' : `Its ${windowCount} windows close.`);
    }
    lines.push("qv on this machine can't say what is running. Anything still running stops.");
  }
  return closeTitle(t) + '\n\n' + lines.join(' ');
}
