// A Korean letter typed on its own (the compatibility jamo): what the
// composer of lib/hangul.ts puts together, and all a page checks before
// fetching it.

export function isJamo(s: string): boolean {
  if (s.length !== 1) return false;
  const c = s.charCodeAt(0);
  return c >= 0x3131 && c <= 0x3163;
}
