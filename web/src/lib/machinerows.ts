// The account's other machines as rows (the desk's sidebar, the machines
// sheet), and the control plane's address their links go to.

export interface MachineRecord {
  slug?: string;
  name?: string;
  hostname?: string;
  online?: boolean;
  sessions?: number;
  status?: { state?: string; health?: { level?: string } };
}

const STATE_WORDS: Record<string, string> = { offline: 'offline', asleep: 'asleep', stopped: 'stopped', updating: 'updating', 'signed-out': 'signed out' };

export function machineRows(list: MachineRecord[], here: { slug?: string; hostname?: string }): { slug: string; name: string; online: boolean; line: string; tone: string }[] {
  return list
    .filter((m) => typeof m.slug === 'string' && /^[a-z0-9-]{1,64}$/.test(m.slug))
    .filter((m) => (here.slug ? m.slug !== here.slug : !here.hostname || m.hostname !== here.hostname))
    .map((m) => {
      const online = m.online === true || m.status?.state === 'online';
      const n = m.sessions ?? 0;
      const level = m.status?.health?.level;
      return {
        slug: m.slug!,
        name: m.name || m.hostname || m.slug!,
        online,
        line: online ? `${n} session${n === 1 ? '' : 's'}` : STATE_WORDS[m.status?.state ?? ''] ?? 'offline',
        tone: online ? (level === 'warn' || level === 'critical' ? level : 'ok') : 'off',
      };
    });
}

// The control plane's address for links: the page's own when it is https or
// on this computer, else the default.
export function controlBase(configured: string | undefined, fallback: string): string {
  if (!configured) return fallback;
  try {
    const u = new URL(configured);
    if (u.protocol === 'https:' || ['localhost', '127.0.0.1'].includes(u.hostname)) return configured.replace(/\/+$/, '');
  } catch {
    // the default
  }
  return fallback;
}
