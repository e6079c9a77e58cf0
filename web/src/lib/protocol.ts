// The terminal socket's wire form: every message is binary, its first byte a
// kind character, the rest the payload. The one exception is the first message
// the page sends, a JSON text carrying the token and the size.

export const SUBPROTOCOL = 'tty';

// page → share
export const INPUT = '0';
export const RESIZE = '1';
export const PAUSE = '2';
export const RESUME = '3';

// share → page
export const OUTPUT = '0';
export const TITLE = '1';
export const PREFERENCES = '2';

const encoder = new TextEncoder();
const decoder = new TextDecoder();

function framed(kind: string, payload: Uint8Array | null): Uint8Array {
  const out = new Uint8Array(1 + (payload?.length ?? 0));
  out[0] = kind.charCodeAt(0);
  if (payload) out.set(payload, 1);
  return out;
}

export function encodeInput(text: string | Uint8Array): Uint8Array {
  return framed(INPUT, typeof text === 'string' ? encoder.encode(text) : text);
}

export function encodeResize(columns: number, rows: number): Uint8Array {
  return framed(RESIZE, encoder.encode(JSON.stringify({ columns, rows })));
}

export function encodePause(): Uint8Array {
  return framed(PAUSE, null);
}

export function encodeResume(): Uint8Array {
  return framed(RESUME, null);
}

export function authMessage(token: string, columns: number, rows: number): string {
  return JSON.stringify({ AuthToken: token, columns, rows });
}

// The token is what GET /token answered under `token`; anything else is "".
export function tokenFrom(body: unknown): string {
  if (body && typeof body === 'object' && typeof (body as { token?: unknown }).token === 'string') {
    return (body as { token: string }).token;
  }
  return '';
}

export type ServerMessage =
  | { kind: 'output'; data: Uint8Array }
  | { kind: 'title'; title: string }
  | { kind: 'preferences'; preferences: Record<string, unknown> }
  | { kind: 'other'; code: number };

// Decodes one message from the share; an empty message gives null.
export function decodeServer(message: ArrayBuffer | Uint8Array | string): ServerMessage | null {
  const bytes =
    typeof message === 'string'
      ? encoder.encode(message)
      : message instanceof Uint8Array
        ? message
        : new Uint8Array(message);
  if (bytes.length === 0) return null;
  const kind = String.fromCharCode(bytes[0]);
  const payload = bytes.subarray(1);
  switch (kind) {
    case OUTPUT:
      return { kind: 'output', data: payload };
    case TITLE:
      return { kind: 'title', title: decoder.decode(payload) };
    case PREFERENCES: {
      let preferences: Record<string, unknown> = {};
      try {
        const parsed: unknown = JSON.parse(decoder.decode(payload));
        if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) {
          preferences = parsed as Record<string, unknown>;
        }
      } catch {
        // a preferences message that is not a JSON object changes nothing
      }
      return { kind: 'preferences', preferences };
    }
    default:
      return { kind: 'other', code: bytes[0] };
  }
}

// Applies the preferences key by key; a key the terminal refuses is skipped.
export function applyPreferences(
  preferences: Record<string, unknown>,
  set: (key: string, value: unknown) => void,
): string[] {
  const skipped: string[] = [];
  for (const [key, value] of Object.entries(preferences)) {
    try {
      set(key, value);
    } catch {
      skipped.push(key);
    }
  }
  return skipped;
}
