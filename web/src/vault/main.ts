// The vault page at /vault: the machine vault's notes (or one session's or
// window's folder of it, `scope`) to read and write in the browser, on a
// phone and in the desktop's web view. What the desktop and the terminal page
// may call on it is window.quorvelVault: `theme` (the desktop's colours) and
// `flush()` (save everything; {ok, why} within 3 s).

// first: the login's pin leaves the address bar before anything reads it
import '../common/auth';
import '../common/page_style';
import '../markdown/markdown.css';
import './vault.css';
import { readConfig } from '../lib/config';
import type { Outcome } from '../lib/vaultnote';
import { readTheme, themeDark, type VaultTheme } from '../lib/vaulttext';
import { terminalAddress } from '../lib/vaulttouch';
import { VaultApp } from './app';
import { Overlays } from './overlays';
import { VaultView } from './views';

declare global {
  interface Window {
    __quorvelVaultTheme?: unknown;
    quorvelVault?: { theme: (object: unknown) => void; flush: () => Promise<Outcome> };
  }
}

const config = readConfig((window as { QUORVEL?: unknown }).QUORVEL);
const scope = typeof config.scope === 'string' ? config.scope.replace(/^\/+|\/+$/g, '') : '';
const note = typeof config.note === 'string' ? config.note : '';

// ---- colours ----

const systemLight = matchMedia('(prefers-color-scheme: light)');
let desktopTheme: VaultTheme | null = readTheme(window.__quorvelVaultTheme);
let themeVars: string[] = [];

function applyTheme(): void {
  const rootEl = document.documentElement;
  rootEl.dataset.theme = themeDark(desktopTheme, config.theme, !systemLight.matches) ? 'dark' : 'light';
  for (const k of themeVars) rootEl.style.removeProperty(k);
  themeVars = [];
  for (const [k, v] of desktopTheme?.vars ?? []) {
    rootEl.style.setProperty(k, v);
    themeVars.push(k);
  }
}
applyTheme();
systemLight.addEventListener('change', applyTheme);

// ---- the page ----

const root = document.getElementById('app')!;
const app = new VaultApp(scope, note, new URLSearchParams(location.search).get('note') ?? '');
const view = new VaultView(app, root);
const overlays = new Overlays(app, root);
view.overlays = overlays;
app.attach(view);

// Defined before anything loads, so that the desktop's probe finds it at once.
window.quorvelVault = {
  theme(object: unknown) {
    const t = readTheme(object);
    if (!t) return;
    desktopTheme = t;
    applyTheme();
  },
  flush: () => app.flush(),
};
document.title = scope ? `${scope.split('/').join(' › ')} · vault` : 'vault';

// A touch screen gets hints for fingers and, on its own (not inside the desk's
// document tab), a way back to the terminal page it came from.
view.touch = matchMedia('(pointer: coarse)').matches;
if (window.top === window && (config.mobile === true || view.touch)) view.backTo = terminalAddress(document.referrer, location.origin);

function fit(): void {
  view.phone = config.mobile === true || innerWidth < 700;
  view.layout();
}
fit();
window.addEventListener('resize', () => {
  fit();
  app.redraw('right');
});
window.addEventListener('pagehide', () => app.leaving());

// Keys: those of the note app the browser leaves to the page.
window.addEventListener('keydown', (e: KeyboardEvent) => {
  const mod = e.ctrlKey || e.metaKey;
  const key = e.key.toLowerCase();
  if (e.key === 'Escape') {
    // a card first, then a panel over the note; an Esc a field took is its own
    if (e.defaultPrevented) return;
    if (overlays.dismiss() || view.closePanel()) e.preventDefault();
    return;
  }
  if (app.state !== 'ready') return;
  if (mod && (key === 'k' || (e.shiftKey && key === 'o'))) {
    e.preventDefault();
    overlays.openSwitcher();
  } else if (mod && e.shiftKey && key === 's') {
    e.preventDefault();
    void app.saveNow();
  } else if (mod && e.altKey && key === 'e') {
    e.preventDefault();
    app.toggleMode();
  } else if (mod && e.altKey && key === 'f') {
    e.preventDefault();
    app.panel = 'search';
    view.leftOpen = true;
    view.layout();
    app.drawNow('left');
    document.querySelector<HTMLInputElement>('.search-input')?.focus();
  } else if (e.altKey && !mod && (e.key === 'ArrowLeft' || e.key === 'ArrowRight')) {
    const t = e.target as HTMLElement;
    if (t.closest('textarea, input')) return;
    e.preventDefault();
    void app.history(e.key === 'ArrowLeft');
  }
});

void app.start();
