// The browser's client id, kept in local storage under "quorvel.client".

export const CLIENT_KEY = 'quorvel.client';
const VALID = /^[a-z0-9]{1,16}$/;

export interface KeyValueStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export function isClientId(value: unknown): value is string {
  return typeof value === 'string' && VALID.test(value);
}

// 8 random base-36 characters.
export function newClientId(randomBytes: (n: number) => Uint8Array = cryptoBytes): string {
  const alphabet = '0123456789abcdefghijklmnopqrstuvwxyz';
  let out = '';
  // 252 is the largest multiple of 36 under 256: rejecting above it keeps every
  // character equally likely.
  while (out.length < 8) {
    for (const b of randomBytes(16)) {
      if (b < 252 && out.length < 8) out += alphabet[b % 36];
    }
  }
  return out;
}

function cryptoBytes(n: number): Uint8Array {
  const a = new Uint8Array(n);
  crypto.getRandomValues(a);
  return a;
}

// Reads the stored id, replacing a missing or malformed one. When storage
// fails every page load gets a fresh id.
export function clientId(
  store: KeyValueStore | null,
  make: () => string = () => newClientId(),
): string {
  let stored: string | null = null;
  try {
    stored = store ? store.getItem(CLIENT_KEY) : null;
  } catch {
    return make();
  }
  if (isClientId(stored)) return stored;
  const fresh = make();
  try {
    store?.setItem(CLIENT_KEY, fresh);
  } catch {
    // storage refused: this page load keeps the fresh id anyway
  }
  return fresh;
}

export function localStore(): KeyValueStore | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}
