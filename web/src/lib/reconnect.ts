// What a closed terminal socket means, and when to try again.

export const MAX_RETRIES = 8;
export const BASE_DELAY_MS = 400;
export const MAX_DELAY_MS = 8000;

export function retryDelay(n: number): number {
  return Math.min(MAX_DELAY_MS, BASE_DELAY_MS * 2 ** n);
}

export type DownReason = 'network' | 'machine' | 'terminal' | 'signed-out' | 'no-pty' | 'stopped';

// Close codes after which the page stops and says why.
// `quiet`: the card says all of it, and no line is printed into the terminal.
const FINAL: Record<number, { text: string; card?: DownReason; quiet?: true }> = {
  1000: { text: 'session ended' },
  4001: { text: 'disconnected' },
  4003: { text: 'signed out', card: 'signed-out' },
  4004: { text: 'no free terminals', card: 'no-pty' },
  // The share was stopped (qv exit): nothing will answer a retry.
  4005: { text: 'qv stopped', card: 'stopped', quiet: true },
};

export type CloseOutcome = { final: true; text: string; card?: DownReason; quiet?: true } | { final: false };

export function closeOutcome(code: number): CloseOutcome {
  const f = FINAL[code];
  return f ? { final: true, ...f } : { final: false };
}

// The line printed into the terminal when the end is final: colour 203 of the
// 256-colour palette.
export function finalLine(text: string): string {
  return '\r\n\x1b[38;5;203m[quorvel-tunnel] ' + text + '\x1b[0m\r\n';
}

export type RetryDecision =
  | { kind: 'offline' }
  | { kind: 'exhausted' }
  | { kind: 'retry'; delay: number };

// Counts retries; `next` decides what to do after a close that is not final.
export class Backoff {
  private count = 0;

  get retries(): number {
    return this.count;
  }

  next(online: boolean): RetryDecision {
    if (!online) return { kind: 'offline' };
    if (this.count >= MAX_RETRIES) return { kind: 'exhausted' };
    const delay = retryDelay(this.count);
    this.count++;
    return { kind: 'retry', delay };
  }

  reset(): void {
    this.count = 0;
  }
}

// After the retries run out: the share answering /api/version with JSON while
// the socket stays closed means the terminal is at fault, not the machine.
export function exhaustedCard(versionOk: boolean, socketStillClosed: boolean): DownReason {
  return versionOk && socketStillClosed ? 'terminal' : 'machine';
}
