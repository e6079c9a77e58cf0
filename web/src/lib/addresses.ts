// Addresses that come in answers from the share. A page or log address opens
// only when it is https; a window another session holds opens on this share's
// own "/s/" page with the session as one path segment.

const SESSION_NAME = /^[A-Za-z0-9_-]{1,64}$/;

// The address when it is an https one, else null.
export function httpsAddress(address: unknown): string | null {
  if (typeof address !== 'string' || !address) return null;
  try {
    const u = new URL(address);
    return u.protocol === 'https:' ? u.href : null;
  } catch {
    return null;
  }
}

// "/s/<session>" (with "?w=<window>" when given); null for a name that is not
// a session name, so nothing an answer says can lead off the page's routes.
export function sessionPath(session: unknown, window?: unknown): string | null {
  if (typeof session !== 'string' || !SESSION_NAME.test(session)) return null;
  const w = typeof window === 'number' && Number.isInteger(window) && window >= 0 ? `?w=${window}` : '';
  return `/s/${encodeURIComponent(session)}${w}`;
}
