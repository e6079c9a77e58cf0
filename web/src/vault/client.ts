// The vault page's client of the share's vault routes: on the page's own
// origin with the login cookie, the scope on every request, the page's client
// id on every change, every write conditional on the version it read.

import type {NoteIO, ReadResult, WriteResult} from '../lib/vaultnote';
import {signed} from '../lib/pin';
import {fileRoute, readAddress, vaultRoute} from '../lib/vaultpaths';
import type {Loose} from '../common/loose';
import type {Ok} from '../wire/error';
import type {Routes} from '../wire/routes';
import type {CatalogEntry as WireCatalogEntry, Change as WireChange, Description as WireDescription, PluginInstalled as WirePluginInstalled, PluginManifest as WirePluginManifest, Plugins as WirePlugins, Stale as WireStale, VaultSettings, VaultSnapshot as WireVaultSnapshot, VaultBacklinks, VaultSearch, VaultTags} from '../wire/vault';

export type Description = WireDescription;

// The scope's entries as the share lists them (null when it holds none).
export type Snapshot = WireVaultSnapshot;

export type Change = WireChange;

export type PluginManifest = WirePluginManifest;

export type CatalogEntry = WireCatalogEntry;

// GET the plugins: the catalogue, the installed plugins by id, when it was read.
// (The record keeps the installed manifests as they were sent.)
export type PluginList =
    Omit<WirePlugins, 'installed'>&{installed?: Record<string, PluginManifest>};

export type PluginInstalled = WirePluginInstalled;

// A change that was made, with nothing more to say.
export type Done = Ok;

// A write refused because the file changed: the digest of what is there.
export type StaleAnswer = Loose<WireStale>;

export type Answer<T> = {
  ok: true; data: T
}|{
  ok: false;
  status: number;
  error: string;
  reason?: string
};

// The page's own client id, by which the change stream tells its own
// changes from the others'.
export function newClientId(): string {
  const b = new Uint8Array(8);
  crypto.getRandomValues(b);
  return 'web-' + Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
}

function unquote(tag: string|null): string {
  return (tag ?? '').replace(/^W\//, '').replace(/^"|"$/g, '');
}

async function errorOf(res: Response): Promise<{error: string; reason?: string}> {
  try {
    const j = (await res.json()) as {
      error?: unknown;
      reason?: unknown
    };
    return {
      error: typeof j.error === 'string' ? j.error : `HTTP ${res.status}`,
      reason: typeof j.reason === 'string' ? j.reason : undefined
    };
  } catch {
    return {
      error: res.status === 401 ? 'signed out: reload the page to sign in again' :
                                  `HTTP ${res.status}`
    };
  }
}

async function sha256Hex(text: string): Promise<string|null> {
  if (!globalThis.crypto?.subtle) return null;
  const d = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text));
  return Array.from(new Uint8Array(d), (x) => x.toString(16).padStart(2, '0')).join('');
}

// A vault route the page reads, and the record it answers, from the
// share's route map: a path the share does not take there, or an answer read
// as another record, fails the type check.
const VAULT = '/api/docs/vault';
export type VaultRead = {
  [P in keyof Routes]:
      P extends `${typeof VAULT}${string}` ? ('GET' extends keyof Routes[P] ? P : never) : never
}[keyof Routes];
export type ReadAnswer<P extends VaultRead> =
    Routes[P] extends {GET: {answer: infer R}} ? R : never;
// A vault route the page changes by, its method, the body it reads and the
// record it answers.
// The plugins: their list, an install and a removal (none of them a change
// of the vault's notes, so sent without this client's name).
const PLUGINS = '/api/docs/vault/plugins' satisfies VaultRead & VaultChange;
// The scope's changes as they come.
const STREAM = '/api/docs/vault/stream' satisfies VaultRead;

// The methods the share takes on a file of the vault: its bytes read,
// written whole, added to, removed.
type FileMethod = keyof Routes[`${typeof VAULT}/file/${string}`]&string;

export type VaultChange = {
  [P in keyof Routes]: P extends `${typeof VAULT}${string}` ? P : never
}[keyof Routes];
export type ChangeOf<P extends VaultChange, M extends Exclude<keyof Routes[P]&string, 'GET'>> =
    Routes[P][M] extends {
  ask: infer A;
  answer: infer R
}
? {
  ask: A;
  answer: R
} : never;

export class VaultClient implements NoteIO {
  token = '';

  constructor(
      readonly scope: string,
      readonly clientId: string,
  ) {}

  private async json<T>(url: string, init: RequestInit = {}, timeoutMs = 30000):
      Promise<Answer<T>> {
    const ctrl = new AbortController();
    const timer = setTimeout(() => ctrl.abort(), timeoutMs);
    try {
      const res = await fetch(
          url, {credentials: 'same-origin', cache: 'no-store', signal: ctrl.signal, ...init});
      if (!res.ok) return {ok: false, status: res.status, ...(await errorOf(res))};
      return {ok: true, data: (await res.json()) as T};
    } catch (e) {
      return {
        ok: false,
        status: 0,
        error: ctrl.signal.aborted ? 'the machine did not answer in time' :
                                     `the machine cannot be reached (${String(e)})`
      };
    } finally {
      clearTimeout(timer);
    }
  }

  // A read of one of the vault's routes within the scope.
  private get<P extends VaultRead>(
      path: P, extra: Record<string, string|undefined> = {},
      timeoutMs?: number): Promise<Answer<ReadAnswer<P>>> {
    return this.json<ReadAnswer<P>>(
        vaultRoute(path.slice(VAULT.length), this.scope, extra), {}, timeoutMs);
  }

  private change<P extends VaultChange, M extends Exclude<keyof Routes[P]&string, 'GET'>>(
      path: P, method: M, body: ChangeOf<P, M>['ask']): Promise<Answer<ChangeOf<P, M>['answer']>> {
    return this.json(vaultRoute(path.slice(VAULT.length), this.scope), {
      method,
      headers: {'content-type': 'application/json', 'x-vault-client': this.clientId},
      body: JSON.stringify(body),
    });
  }

  async describe(): Promise<Answer<Description>> {
    const a = await this.get('/api/docs/vault');
    if (a.ok && typeof a.data.readToken === 'string') this.token = a.data.readToken;
    return a;
  }

  // The scope's entries; with `text`, the notes' texts from the one after
  // `after` on, as many as the share's budget for one answer holds.
  snapshot(text: boolean, after = ''): Promise<Answer<Snapshot>> {
    return this.get(
        '/api/docs/vault/snapshot', {text: text ? '1' : undefined, after: after || undefined},
        120000);
  }

  // The share's search of the scope: every note that holds the query
  // counted, the first hits (best first) with their lines.
  search(query: string): Promise<Answer<VaultSearch>> {
    return this.get('/api/docs/vault/search', {q: query});
  }

  // Every tag of the scope's notes with how many carry it.
  tags(): Promise<Answer<VaultTags>> { return this.get('/api/docs/vault/tags'); }

  // The lines of other notes that link to a note.
  backlinks(path: string): Promise<Answer<VaultBacklinks>> {
    return this.get('/api/docs/vault/backlinks', {path});
  }

  // A picture's or an attachment's address: the read token, never the
  // share's own.
  address(path: string): string { return readAddress(path, this.scope, this.token); }

  async read(path: string, known?: string): Promise<ReadResult> {
    try {
      const res = await fetch(fileRoute(path, this.scope), {
        credentials: 'same-origin',
        cache: 'no-store',
        headers: known ? {'if-none-match': `"${known}"`} : {},
      });
      if (res.status === 304) return {kind: 'same'};
      if (res.status === 404) return {kind: 'gone'};
      if (!res.ok) return {kind: 'failed', why: (await errorOf(res)).error};
      const text = new TextDecoder('utf-8').decode(await res.arrayBuffer());
      return {kind: 'text', text, version: unquote(res.headers.get('etag'))};
    } catch (e) {
      return {kind: 'failed', why: `the machine cannot be reached (${String(e)})`};
    }
  }

  async write(path: string, text: string, version: string, keepalive = false):
      Promise<WriteResult> {
    try {
      const res = await fetch(fileRoute(path, this.scope), {
        method: 'PUT' satisfies FileMethod,
        credentials: 'same-origin',
        cache: 'no-store',
        keepalive,
        headers: {
          'if-match': `"${version}"`,
          'x-vault-client': this.clientId,
          'content-type': 'text/markdown; charset=utf-8'
        },
        body: text,
      });
      // 412: the file is no longer the version read; 409: a document's note
      // changed in the store meanwhile. Either way nothing was written.
      if (res.status === 412 || res.status === 409) {
        const e = (await res.json().catch(() => ({}))) as StaleAnswer;
        return {
          kind: 'stale',
          version: typeof e.sha256 === 'string' ? e.sha256 : unquote(res.headers.get('etag'))
        };
      }
      if (!res.ok) return {kind: 'failed', why: (await errorOf(res)).error};
      const saved = unquote(res.headers.get('etag'));
      // The share writes a document's note with its own keys first: when
      // what it keeps is not what was sent, the page shows what it keeps.
      const sent = await sha256Hex(text);
      if (sent === saved || (sent === null && !text.startsWith('---')))
        return {kind: 'saved', version: saved};
      const back = await this.read(path);
      if (back.kind === 'text' && back.version === saved)
        return {kind: 'saved', version: saved, text: back.text};
      return {kind: 'saved', version: saved};
    } catch (e) {
      return {kind: 'failed', why: `the machine cannot be reached (${String(e)})`};
    }
  }

  // An empty file where none is; one that is there stays as it is (an
  // append of nothing), so a note made meanwhile elsewhere is never lost.
  async create(path: string): Promise<{ok: boolean; why: string}> {
    try {
      const res = await fetch(fileRoute(path, this.scope, {append: '1'}), {
        method: 'POST' satisfies FileMethod,
        credentials: 'same-origin',
        cache: 'no-store',
        headers: {'x-vault-client': this.clientId},
        body: '',
      });
      return res.ok ? {ok: true, why: ''} : {ok: false, why: (await errorOf(res)).error};
    } catch (e) {
      return {ok: false, why: `the machine cannot be reached (${String(e)})`};
    }
  }

  rename(from: string, to: string): Promise<Answer<Done>> {
    return this.change('/api/docs/vault/rename', 'POST', {from, to});
  }

  trash(path: string): Promise<Answer<Done>> {
    return this.change('/api/docs/vault/trash', 'POST', {path});
  }

  saveSettings(showBriefs: boolean): Promise<Answer<VaultSettings>> {
    return this.change('/api/docs/vault/settings', 'PATCH', {showBriefs});
  }

  // The installed manifests are known to be manifests.
  plugins(): Promise<Answer<PluginList>> {
    return this.get(PLUGINS, {}, 70000) as Promise<Answer<PluginList>>;
  }

  install(id: string, repo: string): Promise<Answer<ChangeOf<typeof PLUGINS, 'POST'>['answer']>> {
    const body: ChangeOf<typeof PLUGINS, 'POST'>['ask'] = {id, repo};
    return this.json(
        vaultRoute(PLUGINS.slice(VAULT.length), this.scope),
        {method: 'POST', headers: {'content-type': 'application/json'}, body: JSON.stringify(body)},
        100000);
  }

  uninstall(id: string): Promise<Answer<ChangeOf<typeof PLUGINS, 'DELETE'>['answer']>> {
    return this.json(vaultRoute(PLUGINS.slice(VAULT.length), this.scope, {id}), {method: 'DELETE'});
  }

  // The change stream: "hello" when (re)connected, then batches of changes.
  // Its address carries a short-lived ticket: when the browser gives the
  // stream up (refused with an old ticket, as after the share's restart), it
  // is opened again with a fresh one.
  stream(on: {hello(): void; changes(list: Change[]): void}): {close(): void} {
    let es: EventSource|null = null;
    let timer: ReturnType<typeof setTimeout>|null = null;
    let closed = false;
    const reopen = () => {
      timer = null;
      // any answer of the share brings a fresh ticket
      void fetch('/api/version', {credentials: 'same-origin', cache: 'no-store'})
          .catch(() => null)
          .then(() => {
            if (!closed) open();
          });
    };
    const open = () => {
      const src =
          (es = new EventSource(signed(vaultRoute(STREAM.slice(VAULT.length), this.scope))));
      src.addEventListener('error', () => {
        if (!closed && src.readyState === EventSource.CLOSED && !timer)
          timer = setTimeout(reopen, 2000);
      });
      this.listen(src, on);
    };
    open();
    return {
      close: () => {
        closed = true;
        if (timer) clearTimeout(timer);
        es?.close();
      },
    };
  }

  private listen(es: EventSource, on: {hello(): void; changes(list: Change[]): void}): void {
    es.addEventListener('hello', () => on.hello());
    es.addEventListener('changes', (e) => {
      try {
        const list = JSON.parse((e as MessageEvent<string>).data) as unknown;
        if (Array.isArray(list))
          on.changes(list.filter(
              (c): c is Change => !!c && typeof c === 'object' && !!(c as Change).entry &&
                  typeof (c as Change).entry.path === 'string'));
      } catch {
        // a batch that is not JSON is passed over; the next scan catches up
      }
    });
  }
}
