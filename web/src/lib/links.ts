// What a click on a link in the terminal may do. Only http and https open in a
// new tab; a file: address of this machine becomes a file path; every other
// scheme (mailto and javascript included) is blocked.

export type LinkAction =
  | { kind: 'open'; url: string }
  | { kind: 'file'; path: string }
  | { kind: 'blocked' };

export const WEB_LINK = /(?:https?:\/\/|mailto:)[^\s"'<>`{}|\\^]+[^\s"'<>`{}|\\^.,;:!?)\]]/;

export function classifyLink(address: string): LinkAction {
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return { kind: 'blocked' };
  }
  switch (url.protocol) {
    case 'http:':
    case 'https:':
      return { kind: 'open', url: url.href };
    case 'file:':
      if (url.hostname === '' || url.hostname === 'localhost') {
        try {
          return { kind: 'file', path: decodeURIComponent(url.pathname) };
        } catch {
          return { kind: 'blocked' };
        }
      }
      return { kind: 'blocked' };
    default:
      return { kind: 'blocked' };
  }
}

export function isMac(platform: string): boolean {
  return /Mac|iPhone|iPad|iPod/.test(platform);
}

// ⌘ on Apple devices, Ctrl elsewhere.
export function openModifier(e: { metaKey: boolean; ctrlKey: boolean }, mac: boolean): boolean {
  return mac ? e.metaKey : e.ctrlKey;
}
