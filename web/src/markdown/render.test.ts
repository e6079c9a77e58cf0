// @vitest-environment happy-dom
import { describe, expect, it, vi } from 'vitest';
import { documentParts } from './dialect';
import { fillEmbed, propertiesTable, renderDocument, renderDocumentParts, renderMarkdown, type DocContext, type LinkTarget } from './render';

function context(over: Partial<DocContext> = {}) {
  const followed: LinkTarget[] = [];
  const tags: string[] = [];
  const embeds: [LinkTarget, number][] = [];
  const ctx: DocContext = {
    resolves: (t) => t === 'Plan' || t === '',
    follow: (l) => followed.push(l),
    showTag: (t) => tags.push(t),
    fillEmbed: (l, _b, d) => embeds.push([l, d]),
    ...over,
  };
  return { ctx, followed, tags, embeds };
}

const render = (text: string, over: Partial<DocContext> = {}) => renderDocument(text, context(over).ctx);

// Whatever the text, nothing in the result may run script or leave the page
// except by http, https or mailto in a new tab without opener or referrer.
function inert(root: HTMLElement): string[] {
  const bad: string[] = [];
  for (const e of Array.from(root.querySelectorAll('*'))) {
    if (['SCRIPT', 'IFRAME', 'OBJECT', 'EMBED', 'STYLE', 'FORM', 'SVG', 'MATH', 'BASE', 'META', 'LINK'].includes(e.tagName.toUpperCase())) bad.push(`<${e.tagName}>`);
    for (const a of Array.from(e.attributes)) {
      if (/^on/i.test(a.name) || a.name === 'style' || a.name === 'srcdoc') bad.push(`${e.tagName} ${a.name}`);
      if ((a.name === 'href' || a.name === 'src') && !/^(https?:|mailto:)/i.test(a.value)) bad.push(`${e.tagName} ${a.name}=${a.value}`);
    }
    if (e.tagName === 'A' && e.hasAttribute('href') && (e.getAttribute('target') !== '_blank' || e.getAttribute('rel') !== 'noopener noreferrer')) bad.push('a without noopener');
    if (e.id && !e.id.startsWith('doc-h-')) bad.push(`id ${e.id}`);
  }
  return bad;
}

describe('injection', () => {
  it.each<[string, string]>([
    ['raw img with onerror', '<img src=x onerror="window.__pwned=1">'],
    ['raw script', '<script>window.__pwned=1</script>'],
    ['javascript link', '[x](javascript:window.__pwned=1)'],
    ['javascript link, entity-encoded', '[x](jav&#x61;script:alert(1))'],
    ['javascript link, upper case', '[x](JAVASCRIPT:alert(1))'],
    ['data link', '[x](data:text/html,<script>alert(1)</script>)'],
    ['vbscript autolink', '<vbscript:msgbox(1)>'],
    ['file link', '[x](file:///etc/passwd)'],
    ['relative link', '[x](/logout)'],
    ['plain anchor', '[x](#app)'],
    ['javascript image', '![x](javascript:alert(1))'],
    ['data image', '![x](data:image/svg+xml,<svg onload=alert(1)>)'],
    ['html in a wiki link', '[[<b>]]'],
    ['html in a wiki alias', '[[Plan|<img src=x onerror=alert(1)>]]'],
    ['html in an embed', '![[<img src=x onerror=alert(1)>]]'],
    ['html in a tag', '#a<img/src=x/onerror=alert(1)>'],
    ['html in a callout title', '> [!note] <img src=x onerror=alert(1)>\n> body'],
    ['html in a heading', '# <a id=app href=javascript:alert(1)>x</a>'],
    ['bad percent-encoding in an inner address', '[x](#qv-link=%E0%A4%A)'],
    ['a hand-made inner address to a page id', '[x](#qv-linkx=app)'],
    ['html in a table cell', '| a |\n|---|\n| <iframe src=x> |'],
    ['html block', '<div onclick=alert(1)>\n\nx\n\n</div>'],
    ['front matter values', '---\ntitle: <img src=x onerror=alert(1)>\n---\n'],
    ['a link title attribute', '[x](https://example.invalid "a\\" onmouseover=\\"alert(1)")'],
  ])('%s stays inert', (_w, text) => {
    const doc = render(text);
    expect(inert(doc.element)).toEqual([]);
    expect(doc.element.querySelector('img:not([src^="http"])')).toBeNull();
    const md = renderMarkdown(text);
    expect(inert(md)).toEqual([]);
  });

  it('raw HTML shows as its characters', () => {
    const e = render('<img src=x onerror="window.__pwned=1"> and [[<b>]]').element;
    expect(e.querySelector('img, b')).toBeNull();
    expect(e.textContent).toContain('<img src=x onerror="window.__pwned=1">');
    expect(e.querySelector('.doc-link')?.textContent).toBe('<b>');
  });

  it('outside links open in a new tab without opener or referrer', () => {
    const a = renderMarkdown('[site](https://example.invalid/a) <mailto:x@example.invalid>').querySelectorAll('a');
    expect(Array.from(a).map((x) => [x.getAttribute('href'), x.target, x.rel])).toEqual([
      ['https://example.invalid/a', '_blank', 'noopener noreferrer'],
      ['mailto:x@example.invalid', '_blank', 'noopener noreferrer'],
    ]);
  });
});

describe('the dialect rendered', () => {
  it('front matter gives properties and tags and is not shown', () => {
    const d = render('---\ntitle: Plan\ntags: [a, b]\n---\ntext #c #a');
    expect(d.properties).toEqual([{ key: 'title', value: 'Plan' }, { key: 'tags', value: ['a', 'b'] }]);
    expect(d.tags).toEqual(['c', 'a', 'b']);
    expect(d.element.textContent).not.toContain('title');
  });

  it('a link shows its alias and follows its target and heading', () => {
    const c = context();
    const e = renderDocument('[[Plan#Steps|the steps]] and [[Gone]]', c.ctx).element;
    const [plan, gone] = Array.from(e.querySelectorAll<HTMLElement>('a'));
    expect([plan.textContent, plan.className, plan.title, plan.hasAttribute('href')]).toEqual(['the steps', 'doc-link', 'Plan › Steps', false]);
    expect(gone.className).toBe('doc-link unresolved');
    plan.click();
    expect(c.followed).toEqual([{ target: 'Plan', heading: 'Steps', alias: 'the steps' }]);
  });

  it('links inside code stay as written', () => {
    const e = render('`[[x]]`\n\n```\n[[y]] #t\n```').element;
    expect(e.querySelectorAll('a, .doc-tag')).toHaveLength(0);
    expect(Array.from(e.querySelectorAll('code')).map((c) => c.textContent)).toEqual(['[[x]]', '[[y]] #t\n']);
  });

  it('tags become chips that search them', () => {
    const c = context();
    const e = renderDocument('#v2 #a/b #123', c.ctx).element;
    const chips = Array.from(e.querySelectorAll<HTMLElement>('.doc-tag'));
    expect(chips.map((x) => x.textContent)).toEqual(['#v2', '#a/b']);
    chips[1].click();
    expect(c.tags).toEqual(['a/b']);
    expect(e.textContent).toContain('#123');
  });

  it.each<[string, string, string, string, boolean | null, string]>([
    ['> [!warning]- Careful\n> inside', 'DETAILS', 'callout callout-warn', 'Careful', false, 'inside'],
    ['> [!nonsense]', 'DIV', 'callout callout-note', 'Nonsense', null, ''],
    ['> [!tip]+ Open\n> a\n>\n> b', 'DETAILS', 'callout callout-tip', 'Open', true, 'ab'],
    ['> [!quote] **Not bold**', 'DIV', 'callout callout-quote', 'Not bold', null, ''],
  ])('callout %j', (text, tag, cls, title, open, body) => {
    const box = render(text).element.firstElementChild as HTMLElement;
    expect([box.tagName, box.className, box.querySelector('.callout-title span:last-child')?.textContent]).toEqual([tag, cls, title]);
    expect(tag === 'DETAILS' ? (box as HTMLDetailsElement).open : null).toBe(open);
    expect(box.querySelector('.callout-body')?.textContent?.replace(/\s/g, '') ?? '').toBe(body);
  });

  it('highlights outside code', () => {
    const e = render('a ==marked== b ==x== `==code==` ==== end').element;
    expect(Array.from(e.querySelectorAll('mark')).map((m) => m.textContent)).toEqual(['marked', 'x']);
  });

  it('headings get prefixed ids, repeats counted', () => {
    const d = render('# Notes\n## Notes\n### Plan');
    expect(d.headings.map((h) => [h.level, h.text, h.element.id])).toEqual([
      [1, 'Notes', 'doc-h-notes'],
      [2, 'Notes', 'doc-h-notes-1'],
      [3, 'Plan', 'doc-h-plan'],
    ]);
  });

  it('embeds: a picture says text only, a document asks to be filled one deeper', () => {
    const c = context({ depth: 1 });
    const e = renderDocument('![[shot.png]]\n\n![[Plan#Steps]] after', c.ctx).element;
    expect(e.querySelector('.doc-embed-image')?.textContent).toBe('shot.png: qv doc keeps text only, not images');
    expect(e.querySelector('.doc-embed-body')?.textContent).toBe('loading…');
    expect(e.querySelector('.doc-embed-head')?.textContent).toBe('Plan');
    expect(c.embeds).toEqual([[{ target: 'Plan', heading: 'Steps', alias: '' }, 2]]);
    expect(e.querySelector('p > .doc-embed-image')).toBeNull(); // replaces its paragraph
  });

  it('a word of hundreds of characters may break every 32 of them, its text unchanged; code blocks keep theirs', () => {
    const word = 'x'.repeat(300) + '😀'.repeat(20);
    const e = render(`${word} short\n\n\`\`\`\n${word}\n\`\`\`\n\n${'y'.repeat(255)}`).element;
    const [p, , q] = Array.from(e.children);
    expect(p.querySelectorAll('wbr')).toHaveLength(10);
    expect(p.textContent).toBe(`${word} short`);
    expect(e.querySelector('pre wbr')).toBeNull();
    expect(q.querySelector('wbr')).toBeNull();
  });

  it('GFM tables, task lists and strikethrough', () => {
    const e = renderMarkdown('| a |\n|---|\n| 1 |\n\n- [x] done\n\n~~gone~~');
    expect(e.querySelector('table td')?.textContent).toBe('1');
    expect((e.querySelector('input[type=checkbox]') as HTMLInputElement | null)?.checked).toBe(true);
    expect(e.querySelector('del')?.textContent).toBe('gone');
  });
});

describe('embeds filled', () => {
  const docs = { Plan: { id: '1', title: 'Plan' }, Self: { id: '9', title: 'Self' } } as const;
  const source = (read: (id: string) => Promise<string>) => ({
    self: docs.Self,
    resolve: (t: string) => (docs as Record<string, { id: string; title: string }>)[t] ?? null,
    read: (d: { id: string }) => read(d.id),
    context: () => context().ctx,
  });
  it.each<[string, LinkTarget, number, string]>([
    ['no document', { target: 'Gone', heading: '', alias: '' }, 1, 'No document "Gone".'],
    ['itself', { target: 'Self', heading: '', alias: '' }, 1, 'An embed inside an embed is shown as a link.'],
    ['inside an embed', { target: 'Plan', heading: '', alias: '' }, 2, 'An embed inside an embed is shown as a link.'],
    ['its heading only', { target: 'Plan', heading: 'steps', alias: '' }, 1, 'Stepsonetwo'],
    ['an unknown heading shows all', { target: 'Plan', heading: 'nope', alias: '' }, 1, 'TopaStepsonetwoNextthree'],
  ])('%s', async (_w, link, depth, want) => {
    const body = document.createElement('div');
    await fillEmbed(link, body, depth, source(async () => '---\nx: y\n---\n# Top\na\n## Steps\none\n### sub\ntwo\n## Next\nthree'));
    expect(body.textContent?.replace(/\s|sub/g, '')).toBe(want.replace(/\s/g, ''));
  });

  it('a read failure says so', async () => {
    const body = document.createElement('div');
    const read = vi.fn(async () => {
      throw new Error('HTTP 500');
    });
    await fillEmbed({ target: 'Plan', heading: '', alias: '' }, body, 1, source(read));
    expect(body.textContent).toBe('Could not read it.');
  });
});

describe('properties table', () => {
  it('shows lists as pills and tags as chips, as text', () => {
    const tags: string[] = [];
    const t = propertiesTable(
      [{ key: 'title', value: '<b>x</b>' }, { key: 'people', value: ['a', 'b'] }, { key: 'tags', value: ['t1', '#t2'] }],
      (x) => tags.push(x),
    )!;
    expect(Array.from(t.querySelectorAll('tr')).map((r) => r.textContent)).toEqual(['title<b>x</b>', 'peopleab', 'tags#t1#t2']);
    expect(t.querySelector('b')).toBeNull();
    expect(t.querySelectorAll('.doc-pill')).toHaveLength(2);
    (t.querySelectorAll('.doc-tag')[1] as HTMLElement).click();
    expect(tags).toEqual(['t2']);
    expect(propertiesTable([], () => {})).toBeNull();
  });
});

// A view with pictures and files of its own (the vault page): what its hooks
// give is used only when it is a path of this site.
describe("a view's pictures and addresses", () => {
  const hooks: Partial<DocContext> = {
    picture: (src) => (src.startsWith('http') ? null : src === 'evil' ? '//evil.invalid/x.png' : src === 'js' ? 'javascript:alert(1)' : `/files/${src}`),
    embedPicture: (l) => (l.target === 'gone.png' ? null : `/files/${l.target}`),
    local: (href) => (href.endsWith('.md') ? { target: decodeURIComponent(href), heading: '', alias: '' } : null),
  };
  it.each<[string, string, string[]]>([
    ['a picture of the view loads from it', '![pic](img/a.png)', ['IMG /files/img/a.png']],
    ['a picture of another site stays a link in a new tab', '![far](https://example.invalid/a.png)', ['A https://example.invalid/a.png _blank noopener noreferrer far']],
    ['an address of another site from the hook is not used', '![x](evil)', ['text x']],
    ['a script address from the hook is not used', '![x](js)', ['text x']],
    ['an embedded picture loads from the view', '![[shot.png]]', ['IMG /files/shot.png']],
    ['an embedded picture that names nothing says so', '![[gone.png]]', ['text No note or file “gone.png”.']],
  ])('%s', (_w, text, want) => {
    const e = render(text, hooks).element;
    const img = e.querySelector('img');
    const a = e.querySelector('a');
    const got = img ? [`IMG ${img.getAttribute('src')}`] : a ? [`A ${a.getAttribute('href')} ${a.target} ${a.rel} ${a.textContent}`] : [`text ${e.textContent?.trim()}`];
    expect(got).toEqual(want);
    expect(inert(e).filter((b) => !b.startsWith('IMG src=/files/'))).toEqual([]);
  });
  it('an address of its own follows a link there; others stay text', () => {
    const c = context(hooks);
    const e = renderDocument('[plan](My%20Plan.md) [x](file:///etc/passwd) [y](other.txt)', c.ctx).element;
    const links = Array.from(e.querySelectorAll<HTMLElement>('a'));
    expect(links.map((l) => [l.textContent, l.className, l.hasAttribute('href')])).toEqual([['plan', 'doc-link unresolved', false]]);
    links[0].click();
    expect(c.followed).toEqual([{ target: 'My Plan.md', heading: '', alias: '' }]);
    expect(e.textContent).toContain('x y');
  });
});

describe('a long document in parts', () => {
  const long = Array.from({ length: 60 }, (_, i) => `## Part ${i}\n\n${'words '.repeat(10)} #t${i % 3}\n\n- item\n\n  more of the item\n\n1. one\n\n2. two`).join('\n\n');
  it('draws its first part at once and the rest on asking, as the whole would be', () => {
    const whole = render(long).element;
    const parts = renderDocumentParts(long, context().ctx, 512);
    expect(parts.done).toBe(false);
    const first = parts.element.childElementCount;
    expect(first).toBeGreaterThan(0);
    expect(first).toBeLessThan(whole.childElementCount);
    let n = 1;
    while (parts.more()) n++;
    expect(n).toBeGreaterThan(10);
    expect(parts.done).toBe(true);
    expect(parts.element.innerHTML).toBe(whole.innerHTML);
    expect(parts.headings.map((h) => h.element.id)).toEqual(Array.from(whole.querySelectorAll('h2')).map((h) => h.id));
    expect(parts.tags).toEqual(['t0', 't1', 't2']);
  });
  it('a first part of its own size, then parts of the other', () => {
    const parts = documentParts(long, 1000, 100);
    expect(parts[0].length).toBeLessThan(300);
    expect(parts.slice(1, -1).every((p) => p.length >= 1000 && p.length < 1400)).toBe(true);
    expect(parts.join('\n')).toBe(long);
  });

  it('never cuts a fence, a list or a line', () => {
    const fenced = '```\n' + 'x\n\n'.repeat(300) + '```\n\nafter';
    const p = renderDocumentParts(fenced, context().ctx, 100);
    while (p.more());
    expect(p.element.querySelectorAll('pre')).toHaveLength(1);
    const line = 'y'.repeat(10000);
    expect(renderDocumentParts(line, context().ctx, 100).done).toBe(true);
  });
});

// A note as the vault keeps it, hostile: shown through this module with a
// view's hooks (pictures and addresses of its own), it stays text or inert
// markup, whatever it holds, and a line of 1 MB shows whole.
describe('stored text', () => {
  const line = 'A'.repeat(1024 * 1024);
  const note = [
    '# Hostile',
    '<script>window.__pwned = "script"</script>',
    '<img src="x" onerror="window.__pwned = 1">',
    '[js](javascript:window.__pwned=1) [JS](JAVASCRIPT:alert(1)) [data](data:text/html,<script>parent.__pwned=1</script>) <javascript:alert(1)>',
    '<div onclick="window.__pwned=1"><b>raw html</b></div><iframe src="/"></iframe><svg onload="alert(1)"></svg>',
    '![x](javascript:alert(1)) ![y](data:image/svg+xml,<svg onload=alert(1)>) ![z](//evil.invalid/a.png)',
    '[[<img src=x onerror=alert(1)>]] ![[<script>alert(1)</script>.png]] #a<b>',
    line,
  ].join('\n\n');
  const hooks: Partial<DocContext> = {
    picture: (src) => (/^[a-z][a-z0-9+.-]*:|^\/\//i.test(src) ? null : `/files/${src}`),
    embedPicture: (l) => `/files/${encodeURIComponent(l.target)}`,
    local: (href) => (/^[a-z][a-z0-9+.-]*:|^\/\//i.test(href) ? null : { target: href, heading: '', alias: '' }),
  };
  it('shows as text or inert markup, and the long line whole', () => {
    const parts = renderDocumentParts(note, context(hooks).ctx, 32768);
    while (parts.more());
    const e = parts.element;
    expect(inert(e).filter((b) => !b.startsWith('IMG src=/files/'))).toEqual([]);
    expect(e.querySelector('script, iframe, svg, [onerror], [onclick], [onload]')).toBeNull();
    expect(Array.from(e.querySelectorAll('img')).map((i) => i.getAttribute('src'))).toEqual(['/files/%3Cscript%3Ealert(1)%3C%2Fscript%3E.png']);
    const t = e.textContent ?? '';
    expect(t).toContain('<script>window.__pwned = "script"</script>');
    expect(t).toContain('<img src="x" onerror="window.__pwned = 1">');
    expect(t).toContain(line);
    // (which the browser may wrap without laying it out for minutes)
    expect(e.querySelectorAll('wbr').length).toBeGreaterThan(line.length / 32 - 2);
    expect(Array.from(e.querySelectorAll('a[href]')).map((a) => a.getAttribute('href'))).toEqual([]);
  }, 120000);
});
