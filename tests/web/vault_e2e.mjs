// The vault page end to end in Debian's chromium against a real share with a
// vault (qv-dev, a temporary home, `qv doc migrate`), on a phone (390x844,
// mobile=1) and a desktop (1280x800): a note with a callout, an embedded
// picture loaded with the read token and a wikilink that navigates; an edit
// written once after typing stops; a rewrite by another process shown, or
// met with the banner under unsaved edits and settled both ways; a rename
// that rewrites the link in another note; flush(); a note of hostile text
// shown inert; a link to a heading of another note opening it there; Esc
// closing a card or a panel over the note and giving the keyboard back; the
// terminal page's document tab; a phone's way from its terminal to the vault
// and back; no policy violation, no token in an
// address, the read token only on file addresses.
//
// Usage: node tests/web/vault_e2e.mjs --bin build/bin   (web/dist must be built)

import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Share } from './share_process.mjs';
import { vaultStandin } from './vault_standin.mjs';
import { checker, sleep, until } from './checks.mjs';
import { shot } from './phone_page.mjs';

const args = process.argv.slice(2);
const bin = args[args.indexOf('--bin') + 1];
const root = new URL('../../', import.meta.url).pathname;
const require = createRequire(join(root, 'web/package.json'));
const { chromium } = require('playwright-core');

const tmp = mkdtempSync(join(tmpdir(), 'qv-web-vault-e2e-'));
process.env.HOME = join(tmp, 'user');
mkdirSync(process.env.HOME, { recursive: true });
const token = 'e2e' + Math.random().toString(16).slice(2).padEnd(13, '0');
const share = new Share({ bin, dist: join(root, 'web/dist'), dir: tmp, token });
const vault = join(share.home, 'vault', 'machine');

const failures = [];
let current = null;
const check = checker(failures, tmp, () => current);
const text = async (page, sel) => ((await page.textContent(sel).catch(() => '')) ?? '').trim();
// (read at once: a note may be moved between a look and a read)
const disk = (rel) => {
  try {
    return readFileSync(join(vault, rel), 'utf8');
  } catch (e) {
    if (e.code === 'ENOENT') return null;
    throw e;
  }
};
const put = (rel, body) => writeFileSync(join(vault, rel), body);

// a 2x2 red PNG
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEklEQVR4nGP4z8DAwMDAwMAAAA0BAQD+3xDNAAAAAElFTkSuQmCC', 'base64');
const MB_LINE = 'A'.repeat(1024 * 1024);
const HOSTILE = [
  '# Hostile',
  '<script>window.__pwned = "script"</script>',
  '<img src="x" onerror="window.__pwned = \'img\'">',
  '[js](javascript:window.__pwned="js") [data](data:text/html,<script>parent.__pwned="data"</script>) <javascript:alert(1)>',
  '<div onclick="window.__pwned=1"><b>raw html</b></div>',
  '<iframe src="/"></iframe><svg onload="window.__pwned=\'svg\'"></svg>',
  '![x](javascript:window.__pwned=1) ![y](data:image/svg+xml,<svg onload=alert(1)>)',
  '',
  MB_LINE,
  '',
].join('\n');

function notes() {
  mkdirSync(join(vault, 'notes'), { recursive: true });
  put('pic.png', PNG);
  put('Start.md', '# Start\n\n> [!warning] Careful here\n> the body of the callout\n\n![[pic.png]]\n\nGo to [[Target]] now.\n');
  put('Target.md', '# Target\n\nThe target note.\n');
  mkdirSync(join(vault, 'notes', '.briefs'), { recursive: true });
  put('notes/.briefs/brief.md', '# A brief\n');
  put('notes/Linker.md', 'Links: [[Target]], [[Target#Target|the target]] and [md](../Target.md).\n');
  put('Other.md', 'Other one.\n');
  mkdirSync(join(vault, 'rank'), { recursive: true });
  put('rank/Apart.md', 'A plan for the budget.\n');
  put('rank/Phrase.md', 'The budget plan. #ranked\n');
  put('rank/budget plan.md', 'Nothing of it.\n');
  // more hits than a search draws at once
  mkdirSync(join(vault, 'many'), { recursive: true });
  for (let i = 0; i < 160; i++) put(`many/Row ${String(i).padStart(3, '0')}.md`, `plenty ${i} first\nplenty ${i} second\n`);
  put('Hostile.md', HOSTILE);
  put('Heads.md', '# Heads\n\nSee [Goals](Plan.md#Goals) and [[Road#Risks]].\n');
  put('Plan.md', plan(55));
  // its Risks far below what the page draws of it until the reader comes near
  put('Road.md', plan(2000));
}

// A long note whose headings lie far below its top, the second `between`
// paragraphs below the first.
const lines = (word, n) => [...Array(n).keys()].map((i) => `${word} ${i + 1} of the plan.`);
const plan = (between) => ['# Plan', ...lines('Line', 55), '## Goals', 'What the plan is for.', ...lines('More', between), '## Risks', 'What may go wrong.', ...lines('Tail', 55), ''].join('\n\n');

// Everything a context's pages ask of the network, and every policy
// violation they report.
function watch(ctx, log) {
  ctx.on('request', (r) => log.requests.push(r.url()));
  ctx.on('console', (m) => {
    if (m.type() === 'error' && /policy violation|Content Security Policy/i.test(m.text())) log.violations.push(m.text());
  });
  return ctx.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (e) => console.error(`policy violation: ${e.violatedDirective} ${e.blockedURI}`));
  });
}

// The page's PUTs of one file, as the share saw them (the page's requests).
function puts(log, rel) {
  return log.writes.filter((w) => w.method === 'PUT' && decodeURIComponent(new URL(w.url).pathname) === `/api/docs/vault/file/${rel}`);
}

async function typeInEditor(page, keys) {
  await page.click('.note-mode');
  await page.waitForSelector('.note-editor');
  await page.click('.note-editor');
  await page.keyboard.press('End');
  await page.keyboard.press('Control+End');
  await page.keyboard.type(keys, { delay: 40 });
}

async function viewport(base, { width, height, phone }) {
  const tag = phone ? 'phone' : 'desktop';
  const log = { requests: [], violations: [], writes: [] };
  const ctx = await browser.newContext({ viewport: { width, height }, hasTouch: phone, isMobile: phone });
  await watch(ctx, log);
  const page = (current = await ctx.newPage());
  page.on('request', (r) => {
    if (r.method() !== 'GET') log.writes.push({ method: r.method(), url: r.url(), ifMatch: r.headers()['if-match'] });
  });
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  let dialogs = 0;
  page.on('dialog', (d) => {
    dialogs++;
    void d.dismiss();
  });

  // The page asked for with the share's token once: the share trades it for
  // its cookie and the address keeps no token.
  const shown = `${base}/vault?note=Start.md${phone ? '&mobile=1' : '&theme=dark'}`;
  await page.goto(`${shown}&k=${token}`);
  await check(`${tag}: the token leaves the address for the cookie`, !page.url().includes('k=') && !page.url().includes(token), page.url());
  const raw = await (await ctx.request.get(`${base}/vault`)).text();
  await check(`${tag}: the page comes with its loading bar`, raw.includes('class="vault-loading"'), raw.slice(0, 400));
  await page.waitForSelector('.vault-tab.active[data-path="Start.md"]', { timeout: 30000 });
  await check(`${tag}: the loading bar goes once the vault is there`, (await page.$('.vault-loading')) === null);
  await check(`${tag}: ${phone ? 'the phone layout' : 'dark, as asked'}`, phone ? await page.evaluate(() => document.querySelector('.vault-app').classList.contains('phone')) : (await page.getAttribute('html', 'data-theme')) === 'dark');

  // ---- reading ----
  const callout = await page.waitForSelector('.note-read .callout-warn', { timeout: 15000 }).catch(() => null);
  await check(`${tag}: the callout shows with its title and body`, !!callout && (await text(page, '.note-read .callout-title')).includes('Careful here') && (await text(page, '.note-read .callout')).includes('the body of the callout'));
  const pic = await until(() => page.evaluate(() => {
    const img = document.querySelector('.note-read .doc-embed-image img');
    return img && img.complete && img.naturalWidth === 2 ? img.getAttribute('src') : null;
  }));
  await check(`${tag}: the embedded picture loads with the read token`, !!pic && /^\/api\/docs\/vault\/file\/pic\.png\?t=[0-9a-f]{32}$/.test(pic), String(pic));
  // The page reads the text of the note it opens and no other: search, the
  // tags and the backlinks are the share's.
  await page.waitForFunction(() => performance.getEntriesByName('qv-vault-settled').length > 0, null, { timeout: 15000 }).catch(() => null);
  const notesRead = [...new Set(log.requests.map((u) => new URL(u)).filter((u) => u.pathname.startsWith('/api/docs/vault/file/') && u.pathname.endsWith('.md')).map((u) => decodeURIComponent(u.pathname.slice('/api/docs/vault/file/'.length))))];
  const texts = log.requests.filter((u) => u.includes('/api/docs/vault/snapshot') && new URL(u).searchParams.get('text') === '1');
  await check(`${tag}: the page reads only the opened note's text`, notesRead.join(',') === 'Start.md' && !texts.length, `${notesRead} ${texts}`);

  if (phone) {
    await check('phone: the tree is a drawer, shut at first', !(await page.isVisible('.vault-left')));
    await page.click('.drawer-toggle');
    await check('phone: the drawer opens with the tree', await page.isVisible('.vault-left .tree-note[data-path="Start.md"]'));
    const small = await page.evaluate(() =>
      Array.from(document.querySelectorAll('.vault-left .tree-row, .vault-left button, .note-head button, .vault-tab'))
        .filter((e) => e.getClientRects().length)
        .map((e) => [e.className, Math.round(e.getBoundingClientRect().height)])
        .filter(([, h]) => h < 44),
    );
    await check('phone: every target is at least 44 px high', small.length === 0, JSON.stringify(small));
    // beside the drawer, the note shows through
    await page.mouse.click(width - 10, height / 2);
    await check('phone: a tap on the note shuts the drawer', !(await page.isVisible('.vault-left')));
  }

  await page.click('.note-read a.doc-link:text-is("Target")');
  await page.waitForSelector('.vault-tab.active[data-path="Target.md"]', { timeout: 10000 });
  await check(`${tag}: the wikilink navigates to its note`, (await text(page, '.note-read')).includes('The target note.'));
  if (!phone) {
    // one row a linking line: Linker's three links share one
    const back = await until(async () => (await text(page, '#right')).includes('Backlinks · 2') || null);
    const rows = await page.$$eval('#right .backlink .from', (r) => r.map((x) => x.textContent));
    await check('desktop: the right panel lists the backlinks', !!back && rows.join(',') === 'Start,Linker', `${await text(page, '#right')} ${rows}`);
  }

  // ---- an edit, written once after typing stops ----
  const before = puts(log, 'Target.md').length;
  await typeInEditor(page, ' typed');
  const typed = '# Target\n\nThe target note.\n typed';
  const saved = await until(() => disk('Target.md') === typed);
  await sleep(1500);
  await check(`${tag}: the edit reaches the file once after typing stops`, !!saved && puts(log, 'Target.md').length - before === 1, JSON.stringify({ disk: disk('Target.md'), puts: puts(log, 'Target.md').length - before }));
  const blind = log.writes.filter((w) => w.method === 'PUT' && (!w.ifMatch || w.ifMatch.trim() === '*'));
  await check(`${tag}: every write names the version it read`, blind.length === 0, JSON.stringify(blind));

  // ---- a rewrite by another process ----
  await page.click('.note-mode'); // back to reading
  const t0 = Date.now();
  put('Target.md', '# Target\n\nRewritten elsewhere.\n');
  const shownNew = await until(async () => (await text(page, '.note-read')).includes('Rewritten elsewhere.'), 3000);
  await check(`${tag}: a note without edits shows another program's rewrite (${Date.now() - t0} ms)`, !!shownNew);

  for (const choice of ['mine', 'theirs']) {
    await typeInEditor(page, ` ${choice} edit`);
    put('Target.md', `# Target\n\nChanged under ${choice}.\n`);
    const banner = await page.waitForSelector('.conflict', { timeout: 15000 }).catch(() => null);
    await check(`${tag}: under unsaved edits the rewrite brings the banner (${choice})`, !!banner && disk('Target.md') === `# Target\n\nChanged under ${choice}.\n`, String(disk('Target.md')));
    await page.click(choice === 'mine' ? '.keep-mine' : '.use-disk');
    await page.waitForSelector('.conflict', { state: 'detached', timeout: 10000 }).catch(() => null);
    if (choice === 'mine') {
      const mine = await until(() => (disk('Target.md') ?? '').endsWith(' mine edit'));
      await check(`${tag}: "Keep mine" writes the edits over the rewrite`, !!mine && !(await page.isVisible('.conflict')), String(disk('Target.md')));
    } else {
      const value = await page.inputValue('.note-editor');
      await check(`${tag}: "Use the disk's" shows the rewrite and keeps it`, value === '# Target\n\nChanged under theirs.\n' && disk('Target.md') === value && !(await page.isVisible('.conflict')), value);
    }
    await sleep(1000);
    await page.click('.note-mode');
  }

  // ---- rename ----
  const name = phone ? 'Moved' : 'Renamed';
  await page.click('.note-title');
  await page.fill('.title-input', name);
  await page.press('.title-input', 'Enter');
  await page.waitForSelector(`.vault-tab.active[data-path="${name}.md"]`, { timeout: 15000 });
  const linker = await until(() => (disk('notes/Linker.md') ?? '').includes(`[[${name}]]`) ? disk('notes/Linker.md') : null);
  await check(`${tag}: the rename moves the note and rewrites the links to it in another note`, linker === `Links: [[${name}]], [[${name}#Target|the target]] and [md](../${name}.md).\n` && disk('Target.md') === null && disk(`${name}.md`) !== null, String(disk('notes/Linker.md')));
  // the notice comes once the page has the answers of every write, after the disk shows them
  const said = await until(async () => (await text(page, '.vault-notice')).includes('Links updated in 2 notes.'));
  await check(`${tag}: and says so`, !!said, await text(page, '.vault-notice'));

  // ---- flush ----
  await page.click('.note-mode');
  await page.waitForSelector('.note-editor');
  await page.fill('.note-editor', '# Flushed\n\nsaved by flush\n');
  const flushed = await page.evaluate(() => window.quorvelVault.flush());
  await check(`${tag}: flush() with an unsaved edit answers ok and the file holds it`, flushed?.ok === true && flushed.why === '' && disk(`${name}.md`) === '# Flushed\n\nsaved by flush\n', JSON.stringify(flushed) + ' ' + disk(`${name}.md`));
  await page.click('.note-mode');

  // ---- hostile text ----
  if (phone) await page.click('.drawer-toggle');
  await page.click('.tree-note[data-path="Hostile.md"]');
  await page.waitForSelector('.vault-tab.active[data-path="Hostile.md"]', { timeout: 15000 });
  const hostile = await until(() => page.evaluate(() => {
    const r = document.querySelector('.note-read');
    return r && (r.textContent ?? '').includes('AAAAAAAAAAAAAAAA') ? r : null;
  }), 20000);
  await sleep(500);
  const inert = await page.evaluate(() => {
    const r = document.querySelector('.note-read');
    const bad = [];
    for (const e of r.querySelectorAll('*')) {
      if (['SCRIPT', 'IFRAME', 'OBJECT', 'EMBED', 'SVG', 'STYLE', 'FORM'].includes(e.tagName.toUpperCase())) bad.push(e.tagName);
      for (const a of e.attributes) if (/^on/i.test(a.name) || (/^(href|src)$/.test(a.name) && /^\s*(javascript|data):/i.test(a.value))) bad.push(`${e.tagName} ${a.name}`);
    }
    const t = r.textContent ?? '';
    return { bad, pwned: window.__pwned ?? null, rawShown: t.includes('<script>window.__pwned') && t.includes('onerror='), line: t.includes('A'.repeat(1024 * 1024)) };
  });
  await check(`${tag}: a note of script, handlers, javascript: and data: links and raw HTML shows as text and runs nothing`, !!hostile && inert.bad.length === 0 && inert.pwned === null && inert.rawShown && dialogs === 0, JSON.stringify(inert));
  await check(`${tag}: the 1 MB line shows whole`, inert.line);

  // ---- quick open, search, a new note and the trash ----
  if (!phone) {
    await page.keyboard.press('Control+k');
    await page.fill('.switcher-input', 'oth');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.vault-tab.active[data-path="Other.md"]', { timeout: 10000 });
    await check('desktop: quick open finds a note by part of its name', (await text(page, '.note-read')).includes('Other one.'));
    await page.click('.mode[data-mode="search"]');
    await page.fill('.search-input', 'callout path:start');
    const hit = await until(async () => (await text(page, '#left-body')).includes('the body of the callout') || null);
    await check('desktop: search finds the words in a note and shows the line', !!hit && (await page.$$('.search-note')).length === 1, await text(page, '#left-body'));
    // a note whose text holds the words as typed before one that holds them
    // apart, and that before one that only names them
    await page.fill('.search-input', 'budget plan');
    const ranked = await until(async () => {
      const rows = await page.$$eval('.search-note', (r) => r.map((x) => x.getAttribute('data-path')));
      return rows.length === 3 ? rows : null;
    });
    await check('desktop: search ranks the words as typed first, then apart, then a name', JSON.stringify(ranked) === JSON.stringify(['rank/Phrase.md', 'rank/Apart.md', 'rank/budget plan.md']), JSON.stringify(ranked));
    await check('desktop: the share answers the search', log.requests.some((u) => u.includes('/api/docs/vault/search?') && new URL(u).searchParams.get('q') === 'budget plan'));
    // 300 hits: the first drawn with the answer, the rest as the reader
    // scrolls down to them, in the share's order
    await page.fill('.search-input', 'plenty');
    await page.waitForSelector('.search-note[data-path="many/Row 000.md"]', { timeout: 10000 });
    const lines = () => page.$$eval('.search-line', (r) => r.length);
    // (what lies within two screens below is drawn while the page idles)
    await sleep(500);
    const first = await lines();
    const all = await until(async () => {
      await page.$eval('#left-body', (b) => (b.scrollTop = b.scrollHeight));
      const n = await lines();
      return n >= 300 ? n : null;
    });
    const order = await page.$$eval('.search-line', (r) => r.map((x) => x.textContent));
    const inOrder = order.every((t, i) => t === `plenty ${i >> 1} ${i % 2 ? 'second' : 'first'}`);
    await check('desktop: a search of many hits draws the first at once and the rest on scrolling, in order', first > 0 && first < 300 && all === 300 && inOrder, JSON.stringify({ first, all, head: order.slice(0, 3), tail: order.slice(-2) }));
    // the tag list is the share's too: a tag of a note never opened
    await page.click('.mode[data-mode="tags"]');
    const tagRow = await page.waitForSelector('.tag-row[data-tag="ranked"]', { timeout: 10000 }).catch(() => null);
    await check('desktop: the tag list counts a tag of a note the page never read', !!tagRow && (await tagRow.$eval('.count', (e) => e.textContent)) === '1', await text(page, '#left-body'));
    await check('desktop: the share answers the tag list', log.requests.some((u) => new URL(u).pathname === '/api/docs/vault/tags'));
    await page.click('.mode[data-mode="search"]');
    await page.click('#new-note');
    await page.waitForSelector('.title-input');
    await page.fill('.title-input', 'Fresh');
    await page.press('.title-input', 'Enter');
    await page.waitForSelector('.vault-tab.active[data-path="Fresh.md"]', { timeout: 10000 });
    await page.fill('.note-editor', 'A fresh note.\n');
    const fresh = await until(() => disk('Fresh.md') === 'A fresh note.\n');
    await check('desktop: "+" makes a note, its name typed, its text saved', !!fresh, String(disk('Fresh.md')));
    await page.click('.note-delete');
    await page.click('.confirm-delete');
    // the tab closes once the page has the answer, after the disk shows the move
    const trashed = await until(async () => disk('Fresh.md') === null && disk('.trash/Fresh.md') === 'A fresh note.\n' && !(await page.$('.vault-tab[data-path="Fresh.md"]')));
    await check("desktop: deleting asks, then moves the note to the vault's .trash and closes its tab", !!trashed, JSON.stringify({ note: disk('Fresh.md'), trash: disk('.trash/Fresh.md'), notice: await text(page, '.vault-notice') }));
    await page.click('.mode[data-mode="files"]');
  }

  // ---- the vault's one setting: the windows' briefs ----
  if (!phone) {
    await page.click('.mode[data-mode="files"]');
    if ((await page.getAttribute('.tree-folder[data-path="notes"]', 'aria-expanded')) !== 'true') await page.click('.tree-folder[data-path="notes"]');
    await page.waitForSelector('.tree-note[data-path="notes/Linker.md"]');
    await check('desktop: a briefs folder is hidden at first', (await page.$('.tree-folder[data-path="notes/.briefs"]')) === null);
    await page.click('.vault-settings');
    await page.check('.show-briefs');
    await page.keyboard.press('Escape');
    const shown = await until(() => page.isVisible('.tree-folder[data-path="notes/.briefs"]'));
    const saved = JSON.parse(readFileSync(join(vault, '.qv', 'settings.json'), 'utf8'));
    await check('desktop: "show the briefs" is kept on the machine and shows the briefs folders', !!shown && saved.showBriefs === true, JSON.stringify(saved));
    await page.click('.vault-settings');
    await page.uncheck('.show-briefs');
    await page.keyboard.press('Escape');
    const hidden = await until(async () => !(await page.isVisible('.tree-folder[data-path="notes/.briefs"]')));
    await check('desktop: and hides them again', !!hidden);
  }

  // ---- a link to a heading of another note: the note opens at it ----
  if (!phone) {
    const where = (heading) =>
      page.evaluate((name) => {
        const r = document.querySelector('.note-read');
        const h = [...(r?.querySelectorAll('h2') ?? [])].find((e) => e.textContent.trim() === name);
        return { path: document.querySelector('.vault-tab.active')?.dataset.path, top: h && r ? Math.round(h.getBoundingClientRect().top - r.getBoundingClientRect().top) : null };
      }, heading);
    const atHeading = (w, path) => w.path === path && w.top !== null && w.top >= 0 && w.top < 60;
    const openNote = async (path, ownTab) => {
      await page.click(`.tree-note[data-path="${path}"]`, ownTab ? { modifiers: ['Control'] } : {});
      await page.waitForSelector(`.vault-tab.active[data-path="${path}"]`, { timeout: 10000 });
    };
    // (what, the note opened first in a tab of its own, the link, where it leads)
    for (const [what, first, link, path, heading] of [
      ['on the first open, from a Markdown link', null, 0, 'Plan.md', 'Goals'],
      ['open already at its top, from a wikilink', 'Road.md', 1, 'Road.md', 'Risks'],
      ['open already, from a Markdown link', null, 0, 'Plan.md', 'Goals'],
    ]) {
      if (first) await openNote(first, true);
      // the first time in the tab shown, then in a tab of its own
      await openNote('Heads.md', path !== 'Plan.md' || what.includes('already'));
      await page.click(`.note-read a.doc-link >> nth=${link}`);
      const there = await until(async () => atHeading(await where(heading), path));
      await sleep(2000);
      const later = await where(heading);
      await check(`desktop: a heading link opens its note at "${heading}" ${what}, and it stays there`, !!there && atHeading(later, path), JSON.stringify(later));
    }
    // a card closed by Esc gives the keyboard back
    await page.focus('.note-mode');
    await page.keyboard.press('Control+k');
    await page.waitForSelector('.switcher-input');
    await page.keyboard.press('Escape');
    const back = await page.evaluate(() => !document.querySelector('.switcher') && document.activeElement?.classList.contains('note-mode'));
    await check('desktop: Esc closes quick open and the keyboard is back where it was', back);
  } else {
    // the panel over the note closes on Esc and gives the keyboard back
    await page.focus('.note-mode');
    await page.click('.info-toggle');
    const open = await page.isVisible('.vault-right');
    await page.keyboard.press('Escape');
    const closed = await until(async () => !(await page.isVisible('.vault-right')));
    const back = await page.evaluate(() => document.activeElement?.classList.contains('note-mode'));
    await check('phone: Esc closes the note\'s panel and the keyboard is back where it was', open && !!closed && back, JSON.stringify({ open, closed, back }));
    await page.click('.drawer-toggle');
    const drawer = await page.isVisible('.vault-left');
    await page.keyboard.press('Escape');
    const shut = await until(async () => !(await page.isVisible('.vault-left')));
    await check('phone: Esc shuts the drawer of notes', drawer && !!shut);
  }

  // ---- what went over the network ----
  const tokenIn = log.requests.filter((u) => u.includes(token) && !u.includes('k='));
  const withT = log.requests.filter((u) => /[?&]t=/.test(u));
  await check(`${tag}: the share's token is in no address the page asked for`, tokenIn.length === 0, tokenIn.join('\n'));
  await check(`${tag}: the read token goes only on vault file addresses`, withT.length > 0 && withT.every((u) => new URL(u).pathname.startsWith('/api/docs/vault/file/')), withT.join('\n'));
  await check(`${tag}: the page never calls the fetch proxy`, !log.requests.some((u) => new URL(u).pathname === '/api/docs/vault/http'));
  await check(`${tag}: no content security policy violation`, log.violations.length === 0, log.violations.join('\n'));
  await check(`${tag}: no script errors`, errors.length === 0, errors.join('\n'));
  await ctx.close();
  return name;
}

// The terminal page's document tab shows the vault page, and hiding it asks
// the page to save first.
async function docTab(base) {
  const log = { requests: [], violations: [], writes: [] };
  const ctx = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await watch(ctx, log);
  const page = (current = await ctx.newPage());
  await page.goto(`${base}/s/work?k=${token}`);
  await page.waitForSelector('.desk-title', { timeout: 45000 });
  const doc = await until(() => page.$('.side-link:text-is("Doc")'), 15000);
  await check('the desk offers the vault as "Doc"', !!doc, () => text(page, '.sidebar'));
  await doc?.click();
  const frame = await until(async () => {
    const f = page.frames().find((x) => new URL(x.url()).pathname === '/vault');
    return f && (await f.$('.vault-left .tree-note[data-path="Start.md"]')) ? f : null;
  }, 20000);
  await check('the document tab shows the vault page', !!frame, page.frames().map((f) => f.url()).join(' '));
  if (frame) {
    await frame.click('.tree-note[data-path="Other.md"]');
    await frame.waitForSelector('.vault-tab.active[data-path="Other.md"]');
    await frame.click('.note-mode');
    await frame.fill('.note-editor', 'Other one, saved as the tab closes.\n');
    await page.click('.title-tab .tab-close');
    const gone = await until(() => page.evaluate(() => document.querySelector(".desk-doc")?.classList.contains("hidden")));
    await check('closing the document tab saves what the page holds first', !!gone && disk('Other.md') === 'Other one, saved as the tab closes.\n', String(disk('Other.md')));
  }
  await check('the terminal page and its document tab: no content security policy violation', log.violations.length === 0, log.violations.join('\n'));
  await ctx.close();
}

// A phone going from its terminal to the vault and back: the page's hint
// names what a finger can do (no Ctrl+K), and a control in its head leads
// back to the terminal window it came from.
async function phoneAndBack(base) {
  const ctx = await browser.newContext({ viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true, deviceScaleFactor: 3 });
  const page = (current = await ctx.newPage());
  await page.goto(`${base}/s/work?w=0&k=${token}`);
  await page.waitForSelector('.xterm-rows', { timeout: 45000 });
  const from = new URL(page.url());
  await page.tap('.docs-float');
  await page.waitForURL((u) => u.pathname === '/vault', { timeout: 20000 });
  await page.waitForSelector('.note-empty', { timeout: 30000 });
  const hint = await text(page, '.note-empty');
  await shot(page, 'phone-vault-empty');
  await check('phone vault: its hint names what a finger does', hint === '☰ opens the notes · + in it makes a new one', hint);
  const back = await page.$('.back-to-terminal');
  const box = await back?.boundingBox();
  await check('phone vault: a way back to the terminal is in its head, on screen',
    !!box && box.x >= 0 && box.y >= 0 && box.x + box.width <= 390 && box.y + box.height <= 844 && box.height >= 44, JSON.stringify(box));
  if (back) {
    await back.tap();
    await page.waitForURL((u) => u.pathname === from.pathname, { timeout: 20000 }).catch(() => {});
    const again = await page.waitForSelector('.xterm-rows', { timeout: 45000 }).then(() => true, () => false);
    await check('phone vault: it leads back to the terminal window it came from', again && new URL(page.url()).pathname + new URL(page.url()).search === from.pathname + from.search, page.url());
  }
  await ctx.close();
}

// The stand-in the vault benchmark times the page on answers in the share's
// forms: the same keys, tags, statuses and stream events, asked of both over
// the same folder.
async function sameForms(base) {
  const standin = vaultStandin({ dist: join(root, 'web/dist'), vault });
  const other = `http://127.0.0.1:${await standin.listen()}`;
  const ask = async (at, method, path, { body, headers = {} } = {}) => {
    const res = await fetch(at + path, { method, body, headers: { 'x-quorvel-token': token, ...headers } });
    const text = await res.text();
    let json = null;
    try {
      json = JSON.parse(text);
    } catch {
      // a file's bytes
    }
    return { status: res.status, etag: res.headers.get('etag') ?? '', json };
  };
  const keys = (o) => (o && typeof o === 'object' ? Object.keys(o).sort().join(',') : String(o));
  const shape = async (at) => {
    const d = await ask(at, 'GET', '/api/docs/vault');
    const s = await ask(at, 'GET', '/api/docs/vault/snapshot?text=1');
    const note = s.json?.entries?.find((e) => e.path === 'Other.md');
    const folder = s.json?.entries?.find((e) => e.path === 'notes');
    const read = await ask(at, 'GET', '/api/docs/vault/file/Other.md');
    const again = await ask(at, 'GET', '/api/docs/vault/file/Other.md', { headers: { 'if-none-match': read.etag } });
    const stale = await ask(at, 'PUT', '/api/docs/vault/file/Other.md', { body: 'x', headers: { 'if-match': `"${'0'.repeat(64)}"` } });
    // the stream's first events, around one write of the page's kind
    const ctrl = new AbortController();
    const res = await fetch(`${at}/api/docs/vault/stream`, { headers: { 'x-quorvel-token': token }, signal: ctrl.signal });
    const reader = res.body.getReader();
    let events = '';
    const readSome = (async () => {
      for (;;) {
        const { value, done } = await reader.read().catch(() => ({ done: true }));
        if (done) return;
        events += Buffer.from(value).toString();
        if (events.includes('event: changes')) return;
      }
    })();
    await until(() => events.includes('event: hello'));
    const w = await ask(at, 'PUT', '/api/docs/vault/file/Other.md', { body: disk('Other.md'), headers: { 'if-match': read.etag, 'x-vault-client': 'web-forms' } });
    await Promise.race([readSome, sleep(9000)]);
    ctrl.abort();
    const change = /event: changes\nid: \d+\ndata: (.*)\n/.exec(events)?.[1];
    const c = change ? JSON.parse(change).find((x) => x.entry?.path === 'Other.md') : null;
    return {
      // (the whole vault's folder table is the share's, for the terminal page)
      description: keys(Object.fromEntries(Object.entries(d.json ?? {}).filter(([k]) => k !== 'dirs'))),
      snapshot: keys(s.json),
      note: keys(note),
      folder: keys(folder),
      read: [read.status, /^"[0-9a-f]{64}"$/.test(read.etag), again.status],
      stale: [stale.status, keys(stale.json), /^"[0-9a-f]{64}"$/.test(stale.etag)],
      write: [w.status, keys(w.json), w.etag === read.etag],
      hello: /event: hello\nid: 0\ndata: \{/.test(events),
      change: [keys(c), keys(c?.entry), c?.client],
    };
  };
  const theirs = await shape(base);
  const ours = await shape(other);
  await standin.close();
  await check("the benchmark's stand-in answers in the share's forms", JSON.stringify(ours) === JSON.stringify(theirs), `share ${JSON.stringify(theirs)}\nstand-in ${JSON.stringify(ours)}`);
}

// A scope shows its folder alone; the desktop's theme object sets the
// colours before the page's scripts run and whenever it changes.
async function scopeAndTheme(base) {
  const log = { requests: [], violations: [], writes: [] };
  const ctx = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await watch(ctx, log);
  await ctx.addInitScript(() => {
    window.__quorvelVaultTheme = { dark: false, vars: { '--background-primary': 'rgba(10,20,30,1.000)', '--accent-h': '120.0', '--accent-s': '50.0%', '--accent-l': '40.0%' } };
  });
  const page = (current = await ctx.newPage());
  await page.goto(`${base}/vault?scope=notes&theme=dark&k=${token}`);
  await page.waitForSelector('.tree-note[data-path="Linker.md"]', { timeout: 30000 });
  const paths = await page.$$eval('.tree-row', (r) => r.map((x) => x.dataset.path));
  await check('a scope shows its own folder: its notes at the top, nothing beside it', paths.join(',') === 'Linker.md', paths.join(','));
  const look = () => page.evaluate(() => [document.documentElement.dataset.theme, getComputedStyle(document.querySelector('.vault-pane')).backgroundColor]);
  await check("the desktop's theme object wins over the address's theme at start", JSON.stringify(await look()) === JSON.stringify(['light', 'rgb(10, 20, 30)']), JSON.stringify(await look()));
  await page.evaluate(() => window.quorvelVault.theme({ dark: true, vars: { '--background-primary': 'rgba(1,2,3,1.000)' } }));
  await check('and a new theme object applies at once', JSON.stringify(await look()) === JSON.stringify(['dark', 'rgb(1, 2, 3)']), JSON.stringify(await look()));
  await check('scope and theme: no content security policy violation', log.violations.length === 0, log.violations.join('\n'));
  await ctx.close();
}

// The note app's community plugins: listed, installed and removed through
// the plugin routes (here the stand-in's, which reach no network), and the
// page says where they run.
async function pluginsPart() {
  const dir = join(tmp, 'plugins-vault');
  mkdirSync(join(dir, '.obsidian', 'plugins', 'kept'), { recursive: true });
  writeFileSync(join(dir, '.obsidian', 'plugins', 'kept', 'manifest.json'), JSON.stringify({ id: 'kept', name: 'Kept plugin', version: '2.0.0', description: 'already here' }));
  writeFileSync(join(dir, 'Note.md'), '# Note\n');
  const catalog = [
    { id: 'calendar', name: 'Calendar', author: 'someone', description: 'a calendar view', repo: 'someone/calendar' },
    { id: 'kept', name: 'Kept plugin', author: 'me', description: 'already here', repo: 'me/kept' },
  ];
  const standin = vaultStandin({ dist: join(root, 'web/dist'), vault: dir, catalog });
  const at = `http://127.0.0.1:${await standin.listen()}`;
  const ctx = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = (current = await ctx.newPage());
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(`${at}/vault`);
  await page.waitForSelector('.vault-settings');
  await page.click('.vault-settings');
  await page.waitForSelector('.plugin[data-id="kept"] .plugin-remove', { timeout: 15000 });
  await check('plugins: the settings say that plugins run in the note app on the desktop, not in the page', (await text(page, '.dialog.settings')).includes('run inside the note app on the desktop, not in this page'));
  await page.fill('.plugin-find', 'calend');
  await page.click('.plugin[data-id="calendar"] .plugin-install');
  const installed = await until(() => existsSync(join(dir, '.obsidian', 'plugins', 'calendar', 'manifest.json')) && page.isVisible('.plugin[data-id="calendar"] .plugin-remove'));
  await check('plugins: one from the catalogue is installed into the vault and listed', !!installed);
  await page.click('.plugin[data-id="kept"] .plugin-remove');
  const removed = await until(async () => !existsSync(join(dir, '.obsidian', 'plugins', 'kept')) && !(await page.isVisible('.plugin[data-id="kept"] .plugin-remove')));
  await check('plugins: an installed one is removed', !!removed);
  await check('plugins: no script errors', errors.length === 0, errors.join('\n'));
  await ctx.close();
  await standin.close();
}

let browser;
try {
  const m = spawnSync(join(bin, 'qv-dev'), ['doc', 'migrate'], { env: share.env(), encoding: 'utf8', timeout: 60000 });
  await check('qv doc migrate makes the machine vault', m.status === 0 && existsSync(join(vault, '.qv', 'index.json')), m.stdout + m.stderr);
  notes();
  await share.start();
  const base = `http://127.0.0.1:${share.port}`;
  await sameForms(base);
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  for (const v of [{ width: 390, height: 844, phone: true }, { width: 1280, height: 800, phone: false }]) {
    const moved = await viewport(base, v);
    // the next viewport starts from the same notes
    rmSync(join(vault, `${moved}.md`), { force: true });
    notes();
    await sleep(2500);
  }
  await docTab(base);
  await phoneAndBack(base);
  await scopeAndTheme(base);
  await pluginsPart();
} catch (e) {
  await check('the vault page runs end to end', false, String(e?.stack ?? e));
} finally {
  await browser?.close();
  await share.stop();
}
if (failures.length) console.log(`${failures.length} failed; screenshots in ${tmp}\n${share.log().slice(-3000)}`);
else rmSync(tmp, { recursive: true, force: true });
process.exit(failures.length ? 1 : 0);
