// What the vault page offers a touch screen: a hint that names what there is
// to tap (no Ctrl+K there), and the way back to the terminal page.

// The hint of a page with no note open. `drawer`: the notes are in the
// phone's drawer (☰ Notes), where the + is too.
export function emptyHint(o: { touch: boolean; drawer: boolean; notes: boolean }): string {
  if (o.drawer) return o.notes ? '☰ opens the notes · + in it makes a new one' : 'No notes yet: ☰, then + makes one';
  if (o.touch) return o.notes ? 'Tap a note to open it · + makes a new one' : 'No notes yet: + makes one';
  return o.notes ? 'Ctrl+K opens a note · + makes a new one' : 'No notes yet: + makes one';
}

// Where "back to the terminal" leads: the page of this share the vault was
// opened from (a terminal page, with its window), else the terminal page.
export function terminalAddress(referrer: string, origin: string): string {
  let from: URL;
  try {
    from = new URL(referrer);
  } catch {
    return '/';
  }
  if (from.origin !== origin || from.pathname === '/vault' || from.pathname.startsWith('/vault/')) return '/';
  return from.pathname + from.search;
}
