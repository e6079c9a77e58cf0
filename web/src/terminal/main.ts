// first: the login's pin leaves the address bar before anything reads it
import '../common/auth';
// second: the socket's token is asked for before the rest of the code starts
import { barCode, barShown, client, config, deskCode, deskMode, openedWidth, store } from './page_start';
import xtermStyle from '@xterm/xterm/css/xterm.css?inline';
import '../common/page_style';
import { accountButton } from '../common/account';
import { holdReads, version, type VersionReply } from '../common/api';
import { addStyle, button, coarsePointer, el, iconButton, iconTool, nameIcon, registerServiceWorker, setToolText } from '../common/dom';
import { askingWindows } from '../lib/asking';
import { once } from '../common/once';
import { offers as configOffers } from '../lib/config';
import { isRestored, STALE_TEXT, UPDATE_TEXT, updateState } from '../lib/format';
import { classifyLink, isMac, openModifier } from '../lib/links';
import { pathLinks } from './path_links';
import { applyPreferences } from '../lib/protocol';
import { AccountSettings } from './account_settings';
import { AgentPanes } from './agent_panes';
import { ChangesTools } from './changes_tools';
import { earlySocketMade, socketURL, TerminalConnection } from './connection';
import { AgentsSlot } from './agents_slot';
import { TermClipboard } from './clipboard';
import type { Desk } from './desk';
import type { KeyBar, touchGestures } from './keybar';
import type { Pickers } from './pickers';
import { DownCard } from './down_card';
import { Gestures } from './gestures';
import { KeyBarSlot } from './keybar_slot';
import { OverViews } from './over_views';
import { PageActions } from './page_actions';
import { PageTitle } from './page_title';
import { MachineViews } from './machine';
import type { WindowInfo } from './page_types';
import type { RestoredBanner } from './restored_banner';
import { isLight, shownTheme } from '../lib/themes';
import { HangulInput } from './hangul_input';
import { StatusLine } from './status_line';
import { TermFonts } from './term_fonts';
import { TermView } from './term_view';
import { WindowList } from './window_list';

// How long the page's other parts wait for the terminal's first screen, and
// the pause in its output that ends that screen.
const START_WAIT_MS = 1500;
const SCREEN_PAUSE_MS = 50;
// How long the page waits for the socket's token before it is built without.
const SOCKET_WAIT_MS = 500;
// How long the terminal's screen waits for the socket to open before it is
// built without: the share hears the size first, and its output comes while
// the screen is built.
const OPEN_WAIT_MS = 30;

const session = config.session;
const params = new URLSearchParams(location.search);
const mac = isMac(navigator.platform || navigator.userAgent);
const prefersLight = () => typeof matchMedia === 'function' && matchMedia('(prefers-color-scheme: light)').matches;
const offers = (action: string) => configOffers(config, action);

// xterm's own rules come with its code, under the page's.
addStyle(xtermStyle, true);

// Once the terminal's first screen is drawn (its output, then a pause in
// it), or a while without it, the page's other parts read the share, the
// page names its icon and the service worker installs: nothing of theirs
// stands before the prompt.
let outputDrawn = () => {};
// The terminal's first output on the screen: the frame that drew it has
// been painted (or a while passed without it). What the first screen does
// not show waits for it: the terminal takes the keyboard then (focusing it
// lays the page out again), and the lengths the views over the terminal
// stand by (the head's, the key bar's) are set then, each a change of the
// whole page's style.
let firstShown: (() => void) | null = null;
const shown = new Promise<void>((r) => {
  firstShown = () => requestAnimationFrame(() => setTimeout(r));
  setTimeout(r, START_WAIT_MS);
});
const drawn = new Promise<void>((r) => {
  let pause: ReturnType<typeof setTimeout> | null = null;
  outputDrawn = () => {
    firstShown?.();
    firstShown = null;
    if (pause) clearTimeout(pause);
    pause = setTimeout(() => requestAnimationFrame(() => setTimeout(r)), SCREEN_PAUSE_MS);
  };
  setTimeout(r, START_WAIT_MS);
});
holdReads(drawn);
void drawn.then(() => nameIcon());

// The page is built once the early socket is made and a task later: a
// socket starts its handshake only once the page's code yields, and building
// the page takes longer than the handshake. The desk's code and the key
// bar's, where the page opens with them, were asked for with the socket's
// token (page_start.ts) and come before the page is built around them.
void Promise.all([deskCode, barCode, earlySocketMade(SOCKET_WAIT_MS)]).then(([DeskLayout, bar]) => setTimeout(() => buildPage(DeskLayout, bar)));

function buildPage(DeskLayout: typeof Desk | null, bar: { KeyBar: typeof KeyBar; touchGestures: typeof touchGestures } | null): void {
  const KeyBarCode = bar?.KeyBar ?? null;
  // ---- layout ----

  const app = document.getElementById('app')!;
  const statusLink = el('a', { class: 'status', href: '/sessions' });
  const flashEl = el('div', { class: 'flash hidden' });
  const updateButton = button('', () => location.reload(), { class: 'update hidden' });
  const jumpButton = iconButton('bottom', () => runAction('scroll-end'), { class: 'jump hidden', title: 'back to the bottom' });
  const banner = el('div', { class: 'banner hidden' });
  const termEl = el('div', { class: 'term' });
  const downCard = el('div', { class: 'down hidden' });
  const toolbar = el('nav', { class: 'toolbar' });
  // The head's tools: other views' tools at the front (the agents chip, the
  // changes button, the machine reading), the page's own after them.
  const headFront = el('span', { class: 'head-front' });
  const headOwn = el('span', { class: 'head-own' });
  const headTools = el('span', { class: 'head-tools' }, [headFront, headOwn]);
  const termWrap = el('div', { class: 'term-wrap' }, [termEl]);
  const floatButtons = el('div', { class: 'floating' });
  // the page's one sheet, with its code and style, as the first opens
  const sheet = once(() => import('../common/sheet').then(({ Sheet }) => new Sheet()));

  const header = el('header', { class: 'top' }, [statusLink, updateButton, headTools, toolbar, floatButtons]);
  app.append(header, banner, termWrap, jumpButton, downCard, flashEl);
  // where the head ends, for the views that stand under it
  const headEnd = new ResizeObserver(() => {
    document.documentElement.style.setProperty('--head-h', `${Math.ceil(header.getBoundingClientRect().bottom)}px`);
  });
  void shown.then(() => headEnd.observe(header));

  // ---- status, flash, title ----

  const statusLine = new StatusLine(statusLink, flashEl);
  const status = (text: string, error = false, warning = false) => statusLine.status(text, error, warning);
  const flash = (text: string) => statusLine.flash(text);

  const windows = new WindowList({
    session,
    client,
    refreshed: (frontChanged) => {
      if (frontChanged) {
        agents.windowChanged();
        views.windowChanged();
      }
      desk?.drawTabs();
      view.fitWiderWindow(activeWindow()?.width);
      title.retitle();
      // tmux stopped and qv set the window up again: the socket that ended with
      // the old server connects to the new one
      const front = activeWindow();
      if (front && isRestored(front)) {
        void restored().then((b) => b.show(activeWindow()));
        if (conn.isClosed) conn.connectNow();
      } else void restoredMade?.then((b) => b.show(front), () => {});
      followAgent();
    },
  });
  const activeWindow = () => windows.active();
  const refreshWindowsSoon = (now = false) => windows.refreshSoon(now);
  const title = new PageTitle(session, config.title, activeWindow);
  // sessions whose watched teammates outlived their team, and the agents in this session's panes
  const agentPanes = new AgentPanes(session, () => followAgent());

  // ---- terminal ----

  const prefs = new AccountSettings(store, !!config.account, (s) => view.applySettings(s));

  const touchDevice = coarsePointer();
  const fonts = new TermFonts(store, touchDevice, prefersLight);

  const view = new TermView(termEl, {
    prefs,
    fonts,
    touch: touchDevice,
    prefersLight,
    renderer: params.get('renderer') || config.renderer || 'dom',
    followLink: (e, uri, marked) => followLink(e, uri, marked),
    status: (text) => status(text),
    opened: () => term.textarea?.addEventListener('blur', () => composer?.reset()),
  });
  const term = view.term;
  const fontSize = () => view.fontSize();
  const setFontSize = (px: number) => view.setFontSize(px);

  // ---- links and clipboard ----

  function followLink(e: MouseEvent, uri: string, marked: boolean): void {
    const held = openModifier(e, mac);
    const link = classifyLink(uri);
    if (link.kind === 'blocked') {
      status('link blocked (unsupported scheme)', true);
      return;
    }
    if (link.kind === 'file') {
      // Files open in the documents view, and only when the share reads files.
      if (!held && !window.confirm(`Open this file?\n${link.path}`)) return;
      void version().then((v) => {
        if (!v?.files) status('link blocked (this qv reads no files)', true);
        else void views.docs().then((d) => d.openFile(link.path));
      });
      return;
    }
    if (!held) {
      if (!marked) return; // a plain click on an address found in the text does nothing
      if (!window.confirm(`Open this link?\n${link.url}`)) return;
    }
    const w = window.open(link.url, '_blank', 'noopener,noreferrer');
    if (!w) status('pop-up blocked', true);
  }

  // file paths in the text, unless the version reply says the share reads no
  // files: it comes once the prompt is up, and a path under the pointer before
  // that is a link whose click waits for it
  let readsFiles: boolean | null = null;
  void version().then((v) => (readsFiles = !!v?.files));
  // answered at once: an answer that first waited for its code was not
  // shown for the first move over a path
  term.registerLinkProvider(
    pathLinks(term, {
      enabled: () => readsFiles !== false,
      mac,
      held: (e) => openModifier(e, mac),
      open: (path, line) =>
        void version().then((v) => {
          if (!v?.files) status('link blocked (this qv reads no files)', true);
          else void views.docs().then((d) => d.openFile(path, line));
        }),
      hover: (text) => (text ? (termEl.title = text) : termEl.removeAttribute('title')),
    }),
  );

  new TermClipboard(term, flash, () => prefs.current.copyOnSelect);

  // ---- actions ----

  const actions = new PageActions({
    session,
    client,
    offers,
    status: (text, error) => status(text, error),
    jumpButton,
    scrolledToEnd: () => gestures.clear(),
    activeWindow: () => activeWindow()?.index,
    refreshWindowsSoon: () => refreshWindowsSoon(),
    write: (t) => conn.send(t),
  });
  const runAction = (action: string, arg?: unknown, target?: string) => actions.run(action, arg, target);
  const windowAction = (action: string, arg?: unknown) => actions.window(action, arg);
  const send = (text: string | Uint8Array) => actions.send(text);

  // ---- input ----

  // Jamo typed one at a time become syllables, unless the address says hangul=0.
  const composer = params.get('hangul') === '0' ? null : new HangulInput((t) => send(t));

  term.onData((data) => {
    view.typing();
    // the key bar's sticky modifiers apply to one character typed on the keyboard
    if (keybar.hasModifiers() && [...data].length === 1) {
      composer?.reset();
      keybar.sendCharacter(data);
      return;
    }
    if (composer) composer.input(data);
    else send(data);
  });
  // mouse reports in the legacy encoding: one byte per character
  term.onBinary((data) => send(Uint8Array.from(data, (c) => c.charCodeAt(0) & 0xff)));

  // ---- connection ----

  const conn = new TerminalConnection(socketURL(location, session, client), {
    // fitted again as it is told: what the page placed since (the key bar
    // as its code comes) is in the size the share hears first
    size: () => view.size(),
    write: (data, done) =>
      view.write(data, () => {
        outputDrawn();
        done?.();
      }),
    resetTerminal: () => {
      term.reset();
      gestures.reset();
    },
    title: (t) => title.setTerminalTitle(t),
    preferences: (p) =>
      applyPreferences(p, (k, v) => {
        (term.options as Record<string, unknown>)[k] = v;
      }),
    opened: () => {
      view.open();
      refreshWindowsSoon(true);
      void agentPanes.refresh();
    },
    status: (text, error) => status(text, error),
    down: (reason) => void down.show(reason),
  }, session || 'connected');

  term.onResize(() => conn.resize());

  // ---- wheel and touch ----

  const gestures = new Gestures(term, termEl, {
    offers,
    scroll: (action, lines) => runAction(action, lines),
    report: (bytes) => conn.send(Uint8Array.from(bytes, (c) => c.charCodeAt(0) & 0xff)),
    tap: () => {
      term.focus();
      if (actions.isScrolledBack && offers('scroll-end')) void runAction('scroll-end');
    },
    windowAction: (action) => void windowAction(action),
    pinch: (phase, scale) => view.pinch(phase, scale),
  });
  // a touch screen without the bar at hand takes them once the first screen is drawn; another never fetches them
  if (bar) bar.touchGestures(gestures);
  else if (navigator.maxTouchPoints > 0 || coarsePointer()) void drawn.then(() => import('./keybar').then(({ touchGestures }) => touchGestures(gestures)));
  view.watchSize();

  // ---- down card ----

  const down = new DownCard(downCard, {
    retry: () => conn.connectNow(),
    openGhosts: () => void machine.openGhosts(),
    host: () => title.host,
  });

  // ---- windows, panes, agents ----

  // The header says how many windows' agents wait for the user; a tap opens
  // the windows sheet, which marks them.
  const askingMark = button('', () => void windowPicker(), { class: 'asking-head desk-hidden', title: 'agents waiting for you' });
  askingMark.hidden = true;
  headFront.prepend(askingMark);

  function markAsking(): void {
    const n = askingWindows(agentPanes.all).length;
    askingMark.hidden = n === 0;
    askingMark.textContent = n ? `${n} asking` : '';
  }

  function followAgent(): void {
    markAsking();
    const w = activeWindow();
    if (!w) return;
    keybar.followWindow(agentPanes.ofWindow(w), w.command, [w.name ?? '', w.icon ?? '']);
  }

  // ---- restored banner ----

  // its code comes with the first window that was set up again
  let restoredMade: Promise<RestoredBanner> | null = null;
  const restored = () => {
    restoredMade ??= import('./restored_banner').then(({ RestoredBanner }) => new RestoredBanner(banner, store, session));
    // asked again with the next window list after a failed fetch
    restoredMade.catch(() => (restoredMade = null));
    return restoredMade;
  };

  // ---- pickers ----

  // the sheets' code is fetched when the first of them opens
  const pickers: () => Promise<Pickers> = once(() =>
    Promise.all([import('./pickers'), sheet()]).then(([{ pagePickers }, s]) =>
      pagePickers({ session, config, sheet: s, offers, status, actions, windows, agentPanes, conn, machine, desk: !!desk }),
    ),
  );
  const windowPicker = () => pickers().then((p) => p.windowPicker());
  const sessionPicker = () => pickers().then((p) => p.sessionPicker());
  const keysGuide = () => void pickers().then((p) => p.keysGuide());
  const plusMenu = () => void pickers().then((p) => p.plusMenu());

  async function copyLink(): Promise<void> {
    const link = `${location.origin}/s/${encodeURIComponent(session ?? '')}`;
    try {
      await navigator.clipboard.writeText(link);
      flash('copied');
    } catch {
      window.prompt('This session', link);
    }
  }

  // ---- settings sheet ----

  // its code, and how it is made of the page's parts, are fetched as it first opens
  const settingsSheet = once(() =>
    import('./settings_sheet').then(({ pageSettings }) =>
      pageSettings({ prefs, view, touch: touchDevice, apple: mac, prefersLight, status, store: storeApi, changes, sheet }),
    ),
  );
  const openSettings = () => settingsSheet().then((s) => s.open());

  // ---- tool bar and key bar ----

  // the desk's tabs and sidebar stand in for the first three
  toolbar.append(
    button('windows', () => void windowPicker(), { title: 'windows', class: 'desk-hidden' }),
    button('sessions', () => void sessionPicker(), { title: 'sessions', class: 'desk-hidden' }),
    button('+', () => plusMenu(), { title: 'new window or session', class: 'desk-hidden' }),
    session ? iconButton('link', () => void copyLink(), { title: 'copy the link to this session' }) : '',
    config.account ? iconButton('settings', () => void openSettings(), { title: 'settings', class: 'settings-button' }) : '',
  );
  // the desk keeps the account in its sidebar's foot
  const account = accountButton(config);
  if (account && !deskMode) toolbar.append(account);
  floatButtons.append(iconButton('menu', () => void windowPicker(), { title: 'windows' }), button('+', () => plusMenu(), { title: 'new' }));
  if (config.account) floatButtons.append(iconButton('settings', () => void openSettings(), { title: 'settings', class: 'settings-float' }));

  // sheets stand above the key bar, never over it
  // (its height from the observer's entry: a read of the bar's box here
  // would have the browser work out the page's style again, which the head's
  // height, set just before, has changed)
  const barSize = new ResizeObserver((entries) => {
    const box = entries.find((e) => e.target === keybar.element)?.borderBoxSize?.[0]?.blockSize;
    const h = keybar.isShown ? (box ?? keybar.element.getBoundingClientRect().height) : 0;
    document.documentElement.style.setProperty('--keybar-h', `${Math.round(h)}px`);
  });
  const keybar = new KeyBarSlot(
    {
      send,
      applicationCursor: () => term.modes.applicationCursorKeysMode,
      offers,
      action: (name, arg) => void windowAction(name, arg),
      windowPicker: () => void windowPicker(),
      sessionPicker: () => void sessionPicker(),
      paste: () => {
        void navigator.clipboard
          ?.readText()
          .then((t) => term.paste(t))
          .catch(() => status('paste refused by the browser', true));
      },
      fontStep: (d) => setFontSize(fontSize() + d),
      muxLabel: config.muxLabel || 'tmux',
      store,
      compose: session ? () => void changes.openCompose() : undefined,
    },
    barShown,
    (bar) => void shown.then(() => barSize.observe(bar)),
    KeyBarCode,
    openedWidth,
  );
  app.append(keybar.element, keybar.floatingButton);

  // ---- agents ----

  const storeApi = {
    get: (k: string) => {
      try {
        return store?.getItem(k) ?? null;
      } catch {
        return null;
      }
    },
    set: (k: string, v: string) => {
      try {
        store?.setItem(k, v);
      } catch {
        // for this page only
      }
    },
  };

  const agents = new AgentsSlot({
    session,
    control: config.control,
    signedIn: !!config.account?.who,
    actionsOffered: (config.actions ?? []).length > 0,
    windowInFront: () => activeWindow()?.index,
    openPane: async (n) => {
      if (n.window !== undefined && offers('goto-window')) await windowAction('goto-window', n.window);
      if (offers('select-pane')) await runAction('select-pane', undefined, n.id);
      refreshWindowsSoon();
      term.focus();
    },
    flash,
    store: storeApi,
    headSlot: headFront,
    cardSlot: termWrap,
    openSent: (sent) => void views.docs().then((d) => d.openSent(sent)),
    openSubagent: (parent, sub) => views.openSubagent(parent, sub),
    chatPanel: (t) => views.chatPanel(t),
    addMachineLink: (label, open) => {
      if (desk) desk.addLink(label, open);
      // beside the head's chip, which is this window's agents
      else toolbar.prepend(button(label === 'Agents' ? 'All agents' : label, open, { class: 'agents-link', title: 'the agents of every session' }));
    },
  });

  // ---- chat and documents views (over the terminal) ----

  const views = new OverViews({
    session,
    deskMode,
    touch: touchDevice,
    windowInFront: () => activeWindow()?.index,
    gotoWindow: (w) => windowAction('goto-window', w),
    offers,
    send: (t) => send(t),
    flash,
    focus: () => term.focus(),
    deskDoc: () => (desk ? (path) => desk.openDoc(path) : null),
    store: storeApi,
    termWrap,
    toolbar,
    floatButtons,
  });
  const { viewSwitch } = views;
  const openDocuments = () => views.openDocuments();

  // ---- desk layout (wide pages whose multiplexer offers actions) ----

  const desk: Desk | null = DeskLayout
    ? new DeskLayout(
        {
          session,
          mux: config.mux,
          control: config.control,
          signedIn: !!config.account,
          account: typeof config.account?.who === 'string' ? config.account.who : undefined,
          offers,
          windows: () => windows.all,
          refreshWindows: () => windows.refreshNow(),
          gotoWindow: (i) => windowAction('goto-window', i),
          renameWindow: async (i, name) => {
            if (await runAction('goto-window', i)) await runAction('rename-window', name);
            refreshWindowsSoon();
          },
          closeWindow: (w) => pickers().then((p) => p.closeWindow(w as WindowInfo)),
          newWindow: () => void pickers().then((p) => p.newWindow()),
          newSession: () => void pickers().then((p) => p.newSession()),
          keysGuide,
          settings: () => void openSettings(),
          flash,
          dark: () => !isLight(shownTheme(prefs.current, prefersLight())),
          openDocs: (s, w) => void views.docs().then((d) => d.showScope(s, w)),
          store: storeApi,
          workerChanges: (pane, name) => void changes.openWorkerChanges(pane, name),
        },
        termWrap,
      )
    : null;
  if (desk) {
    if (account) desk.addAccount(account);
    header.insertBefore(desk.tabStrip, headTools);
    desk.mount(app, el('div', { class: 'desk-main' }, [header, banner, termWrap]));
  }

  // ---- changes, compose and the CI board ----

  const changes = new ChangesTools({
    session,
    apple: mac,
    touch: touchDevice,
    windowInFront: activeWindow,
    gotoWindow: (w) => windowAction('goto-window', w),
    send,
    flash,
    machine: () => title.host,
    store: storeApi,
    removeStored: (k) => (store as Storage | null)?.removeItem(k),
    app,
    termWrap,
    headTools,
  });
  const { changesButton, composeButton } = changes;
  if (desk) {
    // in the desk's head: the view switch, Compose, the key bar, the link and the keys guide
    headOwn.append(
      viewSwitch,
      composeButton ?? '',
      iconTool('keys', 'Keys', () => keybar.show(!keybar.isShown), { class: 'keys-button', title: "the app's keys under the terminal" }),
      session ? iconTool('link', '', () => void copyLink(), { class: 'link-button', title: "copy this session's link" }) : '',
      button('?', () => keysGuide(), { class: 'guide-button', title: 'what the keys do' }),
    );
  } else if (composeButton) headOwn.append(composeButton);

  // ---- machine views ----

  const machine = new MachineViews({
    session,
    actionsOffered: (config.actions ?? []).length > 0,
    desk: !!desk,
    sheet,
    flash,
    settings: () => void openSettings(),
    freed: () => {
      if (down.reason === 'no-pty') conn.connectNow();
    },
    store: storeApi,
  });
  banner.after(machine.hooksBar);
  if (desk) {
    desk.addStatus(machine.reading, true);
    desk.addStatus(machine.ptyChip);
    desk.addStatus(machine.guardChip);
    desk.addLink('Metrics', () => void machine.openMetrics());
  } else headFront.prepend(machine.spark, machine.ptyChip);

  // ---- update check ----

  async function checkUpdate(): Promise<void> {
    if (!config.build) return;
    const v = await version(true);
    if (v?.hostname && v.hostname !== title.host) title.setHost(v.hostname);
    const u = updateState(config.build, v);
    updateButton.classList.toggle('hidden', u.kind === 'none');
    updateButton.classList.toggle('warning', u.kind === 'stale');
    if (u.kind === 'update') setToolText(updateButton, UPDATE_TEXT);
    else updateButton.textContent = u.kind === 'stale' ? STALE_TEXT : '';
    updateButton.disabled = u.kind === 'stale';
  }

  // ---- page life ----

  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState !== 'visible') return;
    if (conn.isClosed) conn.connectNow();
    void checkUpdate();
    void prefs.pull();
    void agentPanes.refresh();
  });
  window.addEventListener('online', () => {
    if (conn.isClosed) conn.connectNow();
  });
  window.addEventListener('pagehide', () => {
    conn.leave();
    actions.leave();
  });
  window.addEventListener('pageshow', (e) => {
    // a page brought back from the back-forward cache has no socket any more
    if (e.persisted) location.reload();
  });

  // Pane state every 15 s; every 10 s while the page is visible and the key bar
  // shows the agent keys.
  function paneStateLoop(): void {
    const quick = document.visibilityState === 'visible' && keybar.isShown;
    setTimeout(() => {
      void agentPanes.refresh();
      paneStateLoop();
    }, quick ? 10000 : 15000);
  }

  async function start(): Promise<void> {
    void drawn.then(registerServiceWorker);
    void version().then((v: VersionReply | null) => {
      if (v?.hostname) title.setHost(v.hostname);
    });
    title.retitle();
    conn.connectNow();
    // the screen is built once the share is told the size, or a moment later
    setTimeout(() => view.open(), OPEN_WAIT_MS);
    void agents.start();
    void version().then((v) => {
      machine.start(v);
      const upload = v?.upload as { browse?: unknown } | undefined;
      if (desk) {
        if (upload && typeof upload === 'object' && upload.browse) desk.addLink('Uploads', () => void machine.openUploads());
        if (v?.whatsNew) desk.addFootLink("What's new", () => void machine.openWhatsNew());
      }
    });
    if (desk)
      void version().then((v) => {
        desk.addLink(v?.vaultReady ? 'Doc' : 'Documents', () => openDocuments());
        void desk.start(v);
      });
    void version().then((v) => {
      if (session && typeof v?.git === 'number' && v.git >= 1) headFront.append(changesButton);
      changes.startCi(v);
    });
    void prefs.pull();
    void checkUpdate();
    if (config.build) setInterval(() => void checkUpdate(), 60000);
    // who asks shows as soon as the share knows, once the first screen is
    // drawn: a browser opens one socket of a host at a time; the loop stays
    // as the fallback
    void drawn.then(() => agentPanes.live());
    paneStateLoop();

    const w = params.get('w');
    if (w !== null && /^\d{1,6}$/.test(w) && offers('goto-window')) {
      params.delete('w');
      const rest = params.toString();
      history.replaceState(history.state, '', location.pathname + (rest ? '?' + rest : '') + location.hash);
      // on the client's view, once there is one: a view made later starts on
      // the first window whatever was chosen before
      await view.attached;
      await windowAction('goto-window', Number(w));
      refreshWindowsSoon();
    }
    await view.opened;
    await shown;
    // unless a card or a sheet opened meanwhile took it, or a button pressed
    // holds it: what is typed there must not reach the pane
    const held = document.activeElement;
    if (!held || held === document.body || termEl.contains(held)) term.focus();
  }

  void start();
}
