import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PageActions, type PageActionsHost } from './page_actions';
import { WindowList } from './window_list';

// The share's answers: each request's body is kept; `answer` says how it ends.
let bodies: Record<string, unknown>[] = [];
let paths: string[] = [];
let answer: (path: string) => Promise<Response> = () => Promise.resolve(new Response('{}', { headers: { 'content-type': 'application/json' } }));

beforeEach(() => {
  bodies = [];
  paths = [];
  vi.stubGlobal('fetch', (path: string, init?: RequestInit) => {
    paths.push(path);
    if (typeof init?.body === 'string') bodies.push(JSON.parse(init.body) as Record<string, unknown>);
    return answer(path);
  });
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
  answer = () => Promise.resolve(new Response('{}', { headers: { 'content-type': 'application/json' } }));
});

function jumpButton() {
  const classes = new Set<string>(['hidden']);
  return { classList: { add: (c: string) => classes.add(c), remove: (c: string) => classes.delete(c) }, classes };
}

function page(over: Partial<PageActionsHost> = {}) {
  const written: (string | Uint8Array)[] = [];
  const said: string[] = [];
  const jump = jumpButton();
  const ended: number[] = [];
  const actions = new PageActions({
    session: 's',
    client: 'c1',
    offers: () => true,
    status: (text) => said.push(text),
    jumpButton: jump as unknown as HTMLElement,
    scrolledToEnd: () => ended.push(1),
    activeWindow: () => 2,
    refreshWindowsSoon: () => {},
    write: (t) => written.push(t),
    ...over,
  });
  return { actions, written, said, jump, ended };
}

describe('PageActions', () => {
  it('holds keys typed while scrolled back until the pane is at its bottom, in their order', async () => {
    const p = page();
    p.actions.send('a');
    expect(p.written).toEqual(['a']);
    await p.actions.run('scroll-up', 3);
    expect(p.actions.isScrolledBack).toBe(true);
    expect(p.jump.classes.has('hidden')).toBe(false);
    let release: () => void = () => {};
    answer = () => new Promise((r) => (release = () => r(new Response('{}', { headers: { 'content-type': 'application/json' } }))));
    p.actions.send('b');
    p.actions.send(new Uint8Array([1]));
    p.actions.send('');
    expect(p.written).toEqual(['a']);
    expect(bodies.at(-1)).toEqual({ session: 's', action: 'scroll-end', client: 'c1' });
    release();
    await vi.waitFor(() => expect(p.written).toEqual(['a', 'b', new Uint8Array([1])]));
    expect(p.actions.isScrolledBack).toBe(false);
    expect(p.jump.classes.has('hidden')).toBe(true);
    expect(p.ended.length).toBe(1);
  });

  it('says a refused action and keeps its state', async () => {
    const p = page();
    answer = () => Promise.resolve(new Response('no', { status: 500 }));
    expect(await p.actions.run('scroll-up')).toBe(false);
    expect(p.said).toEqual(['action failed']);
    expect(p.actions.isScrolledBack).toBe(false);
  });

  it.each([
    ['next-window', undefined, true],
    ['goto-window', 3, true],
    ['goto-window', 2, false],
    ['rename-window', 'x', false],
  ])('undoes its own zoom before %s %s: %s', async (action, arg, unzooms) => {
    const p = page();
    p.actions.zoomed('%4');
    await p.actions.window(action, arg);
    const sent = bodies.map((b) => b.action);
    expect(sent).toEqual(unzooms ? ['unzoom', action] : [action]);
    if (unzooms) expect(bodies[0].target).toBe('%4');
  });
});

describe('WindowList', () => {
  it('reads the windows at most once every 1.5 s and says when the one in front changed', async () => {
    vi.useFakeTimers();
    let front = 0;
    answer = () =>
      Promise.resolve(
        new Response(JSON.stringify([{ index: 0, active: front === 0 }, { index: 1, active: front === 1 }, { name: 'no index' }]), {
          headers: { 'content-type': 'application/json' },
        }),
      );
    const changes: boolean[] = [];
    const list = new WindowList({ session: 's', client: 'c1', refreshed: (changed) => changes.push(changed) });
    list.refreshSoon(true);
    list.refreshSoon(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(paths).toEqual(['/api/windows?session=s&client=c1']);
    expect(list.all.map((w) => w.index)).toEqual([0, 1]);
    expect(changes).toEqual([true]);
    front = 1;
    list.refreshSoon();
    await vi.advanceTimersByTimeAsync(1400);
    expect(paths.length).toBe(1);
    await vi.advanceTimersByTimeAsync(100);
    expect(paths.length).toBe(2);
    expect(list.active()?.index).toBe(1);
    await list.refreshNow();
    expect(changes).toEqual([true, true, false]);
  });

  it('keeps the newer reading when an older answer comes after it', async () => {
    // the first reading is answered last: the window in front had moved on
    const ends: ((front: number) => void)[] = [];
    answer = () =>
      new Promise((r) => ends.push((front) => r(new Response(JSON.stringify([{ index: 0, active: front === 0 }, { index: 1, active: front === 1 }]), { headers: { 'content-type': 'application/json' } }))));
    const changes: boolean[] = [];
    const list = new WindowList({ session: 's', client: 'c1', refreshed: (changed) => changes.push(changed) });
    const older = list.refreshNow();
    const newer = list.refreshNow();
    await vi.waitFor(() => expect(ends.length).toBe(2));
    ends[1](1);
    await newer;
    expect(list.active()?.index).toBe(1);
    ends[0](0);
    await older;
    expect(list.active()?.index).toBe(1);
    expect(changes).toEqual([true]);
    // a list the page set itself is newer than a reading asked before it
    const before = list.refreshNow();
    await vi.waitFor(() => expect(ends.length).toBe(3));
    list.set([{ index: 0, active: false }, { index: 1, active: false }, { index: 2, active: true }] as never);
    ends[2](0);
    await before;
    expect(list.active()?.index).toBe(2);
  });
});
