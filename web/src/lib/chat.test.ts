import { describe, expect, it } from 'vitest';
import { notRecordingOf,
  answerFlash,
  applyEvent,
  attachRefusal,
  chatDuration,
  agentWithoutChat,
  choosePane,
  closedReason,
  diffRows,
  emptyConversation,
  fromSnapshot,
  items,
  messageBody,
  outText,
  prependOlder,
  questionOptions,
  refusalNote,
  sendOutcome,
  settleOutbox,
  sizeText,
  stateLine,
  thinkingLabel,
  unavailableView,
  uploadFailure,
  type Message,
  type OutEntry,
} from './chat';

const msg = (id: string, role: string, text: string, extra: Partial<Message> = {}): Message => ({ id, role, blocks: [{ type: 'text', text }], ...extra });
const MiB = 1024 * 1024;

describe('times', () => {
  it.each([
    [0, '0s'],
    [59999, '59s'],
    [60000, '1m 00s'],
    [3599000, '59m 59s'],
    [3600000, '1h 00m'],
    [3600000 * 2 + 61000, '2h 01m'],
  ])('%i ms reads %s', (ms, want) => expect(chatDuration(ms)).toBe(want));
});

describe('state line', () => {
  const now = 1_000_000;
  it.each([
    ['unavailable says nothing', { unavailable: true }, ''],
    ['reconnecting after loading', { reconnecting: true, loaded: true, pane: { state: 'working' } }, 'reconnecting…'],
    ['not reconnecting before the first load', { reconnecting: true, loaded: false, pane: { state: 'idle' } }, '✓ done'],
    ['a question waits', { pane: { state: 'waiting' } }, '✋ waiting for you'],
    ['working since the turn began', { pane: { state: 'working', turn: { startedAt: now - 75000 } } }, 'working · 1m 15s'],
    ['a stopped turn', { pane: { state: 'idle' }, turn: { id: 't', state: 'interrupted' } }, 'stopped'],
    ['a finished turn', { pane: { state: 'idle' }, turn: { id: 't', state: 'completed', durationMs: 12000 } }, '✓ done in 12s'],
    ['an idle pane with its last turn', { pane: { state: 'idle', lastTurnMs: 4000 } }, '✓ done in 4s'],
  ])('%s', (_n, p, want) => {
    expect(stateLine({ unavailable: false, reconnecting: false, loaded: true, pane: null, turn: null, now, ...(p as object) })).toBe(want);
  });
});

describe('stream events', () => {
  const snap = { sessionId: 's1', messages: [msg('a', 'user', 'hi'), msg('b', 'assistant', 'hello')], hasMore: true, before: 100, turn: null };
  it('snapshot, append, replace, turn and reset change the conversation', () => {
    let { c, change } = applyEvent(emptyConversation(), 'snapshot', snap);
    expect(change).toBe('all');
    expect(c.messages.map((m) => m.id)).toEqual(['a', 'b']);
    expect([c.hasMore, c.before, c.loaded]).toEqual([true, 100, true]);
    ({ c, change } = applyEvent(c, 'append', [msg('c', 'assistant', 'more')]));
    expect([change, c.messages.length]).toEqual(['messages', 3]);
    ({ c, change } = applyEvent(c, 'replace', [msg('b', 'assistant', 'hello again')]));
    expect(c.messages[1].blocks[0].text).toBe('hello again');
    ({ c, change } = applyEvent(c, 'turn', { id: 't', state: 'working', at: 5 }));
    expect([change, c.turn?.state, c.messages.length]).toEqual(['turn', 'working', 3]);
    ({ c, change } = applyEvent(c, 'reset', { reason: 'rewritten' }));
    expect([change, c.messages.length, c.loaded]).toEqual(['reset', 0, false]);
  });
  it('drops records that are not messages', () => {
    expect(applyEvent(emptyConversation(), 'append', [null, { id: 1 }, 'x']).change).toBe('none');
  });
  it('keeps older messages only of the same conversation', () => {
    const c = fromSnapshot(snap);
    expect(prependOlder(c, { sessionId: 's2', messages: [msg('z', 'user', 'old')] })).toBeNull();
    const older = prependOlder(c, { sessionId: 's1', messages: [msg('z', 'user', 'old'), msg('a', 'user', 'hi')], hasMore: false, before: 0 })!;
    expect(older.messages.map((m) => m.id)).toEqual(['z', 'a', 'b']);
    expect(older.hasMore).toBe(false);
  });
  it.each<[string, unknown, unknown]>([
    ['a note with its time and cause', { unavailable: 'not-recording', since: 5, cause: 'x' }, { since: 5, cause: 'x' }],
    ['a note without a time', { unavailable: 'not-recording', since: 'soon' }, { since: 0, cause: '' }],
    ['another reason', { unavailable: 'no-transcript', since: 5 }, null],
    ['a conversation being written', { messages: [] }, null],
    ['no answer', null, null],
  ])('the "not recording" note of a read: %s', (_n, snap, want) => {
    expect(notRecordingOf(snap as never)).toEqual(want);
  });

  it('reads "not-recording" as a note, not as unavailable', () => {
    const c = fromSnapshot({ unavailable: 'not-recording', since: 1, cause: 'hooks off' });
    expect([c.unavailable, c.notRecording]).toEqual(['', { since: 1, cause: 'hooks off' }]);
  });
});

describe('send answers', () => {
  it.each([
    ['typed into the terminal', 200, { typed: true }, false, { kind: 'typed' }],
    ['delivered with its id', 200, { delivered: true, messageId: 'm1' }, false, { kind: 'sent', messageId: 'm1' }],
    ['unknown while working is queued', 200, { delivered: 'unknown', working: true }, false, { kind: 'queued' }],
    ['unknown otherwise is unconfirmed', 200, { delivered: 'unknown' }, false, { kind: 'unconfirmed' }],
    ['busy input carries what is typed', 409, { error: 'refused', reason: 'busy-input', typed: 'half a line' }, false, { kind: 'refused', reason: 'busy-input', typed: 'half a line' }],
    ['403 is read-only', 403, { error: 'read-only' }, false, { kind: 'refused', reason: 'read-only' }],
    ['413 is too long', 413, { error: 'too long', max: 16000 }, false, { kind: 'refused', reason: 'too-long' }],
    ['another status fails with its error', 500, { error: 'boom' }, false, { kind: 'failed', reason: 'boom' }],
    ['without an error the status', 502, null, false, { kind: 'failed', reason: 'HTTP 502' }],
    ['a lost request while offline fails', 0, null, true, { kind: 'failed', reason: '' }],
    ['a lost request online is unconfirmed', 0, null, false, { kind: 'unconfirmed' }],
  ])('%s', (_n, status, data, offline, want) => expect(sendOutcome(status, data, offline)).toEqual(want));

  it.each([
    ['prompt-pending', 'Answer the question above first.'],
    ['sending', 'Another device is sending to this pane. Try again in a moment.'],
    ['moved', "There's no agent to send to in this pane."],
    ['too-long', 'The message is too long (16,000 characters at most).'],
    ['anything', "Couldn't send."],
  ])('refusal %s reads %s', (reason, want) => expect(refusalNote(reason)).toBe(want));

  it.each([
    [{ state: 'sending' as const }, 'sending…'],
    [{ state: 'sent' as const }, '✓ sent'],
    [{ state: 'queued' as const }, 'queued · the agent takes it after this turn'],
    [{ state: 'failed' as const, reason: 'HTTP 500' }, 'not sent · HTTP 500'],
    [{ state: 'failed' as const }, 'not sent'],
  ])('outbox %o', (e, want) => expect(outText(e)).toBe(want));

  it('settles entries by id or by a new user message with the same text', () => {
    const entry = (key: number, text: string, extra: Partial<OutEntry> = {}): OutEntry => ({ key, text, state: 'sent', seen: new Set(['old']), files: [], ...extra });
    const out = [entry(1, 'a b', { messageId: 'm9' }), entry(2, 'fix  the\ntests'), entry(3, 'same as before'), entry(4, 'gone', { state: 'failed' })];
    const left = settleOutbox(out, [msg('m9', 'user', 'x'), msg('n', 'user', 'fix the tests'), msg('old', 'user', 'same as before'), msg('g', 'user', 'gone')]);
    expect(left.map((e) => e.key)).toEqual([3, 4]);
  });

  it('joins the typed text and the attached paths', () => {
    expect(messageBody('  look  ', [{ path: '/u/a.png' }, {}, { path: '/u/b.pdf' }])).toBe('look\n/u/a.png\n/u/b.pdf');
    expect(messageBody('', [{ path: '/u/a.png' }])).toBe('/u/a.png');
  });
});

describe('questions', () => {
  it('numbers options; one needing input has no button', () => {
    const rows = questionOptions({ options: [{ label: 'Yes' }, { label: 'Tell it why', input: true }, { label: 'No' }] });
    expect(rows.map((r) => [r.text, r.button, r.index])).toEqual([
      ['1. Yes', true, 0],
      ['2. Tell it why — in the terminal', false, 1],
      ['3. No', true, 2],
    ]);
  });
  it.each([
    [200, null, 'sent'],
    [409, { error: 'answered', reason: 'answered-phone' }, 'answered elsewhere'],
    [409, { error: 'answered', reason: 'answered-desk' }, 'answered at the computer'],
    [409, { error: 'stale' }, 'answered at the computer'],
    [409, null, 'answered elsewhere'],
    // still asked: the screen shows another question, named
    [422, { error: 'stale', question: "Allow execution of: 'rm, npm'?" }, "the screen shows another question now: “Allow execution of: 'rm, npm'?”"],
    [422, { error: 'stale' }, 'the screen shows another question now'],
    [422, { error: 'stale', question: 'x'.repeat(100) }, `the screen shows another question now: “${'x'.repeat(79)}…”`],
    [500, null, 'not sent'],
    [0, null, 'not sent'],
  ])('answer %i %j flashes %s', (s, body, want) => expect(answerFlash(s, body)).toBe(want));
});

describe('attachments', () => {
  const info = { max: 20 * MiB, maxVideo: 500 * MiB };
  it.each([
    [512 * 1024, '512 KB'],
    [MiB, '1 MB'],
    [1.5 * MiB, '1.5 MB'],
    [20 * MiB, '20 MB'],
  ])('%i bytes read %s', (n, want) => expect(sizeText(n)).toBe(want));
  it.each([
    ['a small picture goes', { name: 'a.png', type: 'image/png', size: 100 }, info, null],
    ['a large picture', { name: 'a.png', type: 'image/png', size: 21 * MiB }, info, 'larger than 20 MB, the most the machine takes (a video may be 500 MB)'],
    ['a large video', { name: 'v.mov', type: '', size: 501 * MiB }, info, 'larger than 500 MB, the most the machine takes for a video'],
    ['a video where none is taken', { name: 'v.mp4', type: 'video/mp4', size: 1 }, { max: 20 * MiB }, "this machine's qv takes no videos yet (qv upgrade there)"],
  ])('%s', (_n, f, i, want) => expect(attachRefusal(f, i)).toBe(want));
  const png = { name: 'a.png', type: 'image/png' };
  it.each([
    ['full disk with its free space', 507, { free: 3 * MiB }, png, "the machine's disk is nearly full (3 MB free); nothing was kept"],
    ['full disk', 507, {}, png, "the machine's disk is nearly full; nothing was kept"],
    ['over the machine limit', 413, { max: 20 * MiB }, png, 'larger than 20 MB, the most the machine takes (a video may be 500 MB)'],
    ['over the tunnel limit', 413, null, png, 'too large for the tunnel to the machine (a Cloudflare quick tunnel takes up to 100 MB)'],
    ['a type not kept', 415, {}, png, 'not a type qv keeps (PNG, JPEG, GIF, WebP, HEIC, PDF, text, or MP4, MOV, WebM video)'],
    ['other', 500, { error: 'boom' }, png, 'boom'],
  ])('%s', (_n, status, data, f, want) => expect(uploadFailure(status, data, f, info)).toBe(want));
});

describe('views', () => {
  it.each([
    ['no-agent', {}, 'No agent in this pane'],
    ['unsupported-agent', { agent: 'gemini' }, 'gemini has no chat yet'],
    ['unsupported-agent', {}, 'This agent has no chat yet'],
    ['no-transcript', { subagent: true }, 'No conversation to show'],
    ['moved', { movedTo: '%7' }, 'This conversation moved'],
    ['read-only', {}, "Chat is for the machine's owner"],
    ['unsupported', {}, 'Chat is not available'],
  ])('%s', (reason, o, title) => expect(unavailableView(reason, o).title).toBe(title));
  it('says where a moved conversation went', () => expect(unavailableView('moved', { movedTo: '%7' }).hint).toBe('Another pane has it now (%7).'));
  it.each([
    [403, 'read-only'],
    [404, 'unsupported'],
    [405, 'unsupported'],
    [500, null],
  ])('a closed stream answering %i', (s, want) => expect(closedReason(s)).toBe(want));

  it('groups tool calls with their results and marks turns', () => {
    const m1: Message = { id: '1', role: 'user', turn: 't1', ts: 1000, blocks: [{ type: 'text', text: 'go' }] };
    const m2: Message = { id: '2', role: 'assistant', turn: 't1', blocks: [{ type: 'tool_call', name: 'Bash', callId: 'c1' }, { type: 'tool_call', name: 'Read', callId: 'c2' }] };
    const m3: Message = { id: '3', role: 'tool', turn: 't1', blocks: [{ type: 'tool_result', callId: 'c1', isError: true }, { type: 'diff', path: 'a', hunks: [] }] };
    const m4: Message = { id: '4', role: 'assistant', turn: 't1', blocks: [{ type: 'text', text: 'done' }] };
    const it = items([m1, m2, m3, m4]);
    expect(it.map((x) => x.kind)).toEqual(['turn', 'message', 'tools', 'message']);
    const tools = it[2] as Extract<(typeof it)[number], { kind: 'tools' }>;
    expect(tools.calls.map((c) => [c.b.name, !!c.result?.b.isError, c.diffs.length])).toEqual([
      ['Bash', true, 1],
      ['Read', false, 0],
    ]);
  });

  it('folds thinking to its first line', () => {
    expect(thinkingLabel('\n  plan it\nthen', false)).toBe('▸ thinking · plan it');
    expect(thinkingLabel('x', true)).toBe('▾ thinking');
  });

  it('numbers diff lines and stops at the limit', () => {
    const { rows, total } = diffRows([{ oldStart: 10, oldLines: 2, newStart: 10, newLines: 2, lines: [' a', '-b', '+c', ' d'] }], 3);
    expect(total).toBe(4);
    expect(rows.map((r) => [r.old, r.new, r.mark, r.text])).toEqual([
      [10, 10, ' ', 'a'],
      [11, null, '-', 'b'],
      [null, 11, '+', 'c'],
    ]);
  });

  it('chooses the active pane with a chat agent, else the first', () => {
    const agents: Record<string, string> = { '%1': 'bash', '%2': 'codex', '%3': 'claude' };
    const of = (id: string) => agents[id];
    expect(choosePane([{ id: '%1', active: true }, { id: '%2' }, { id: '%3' }], of, ['claude', 'codex'])).toBe('%2');
    expect(choosePane([{ id: '%2' }, { id: '%3', active: true }], of, ['claude', 'codex'])).toBe('%3');
    expect(choosePane([{ id: '%1', active: true }], of, ['claude'])).toBeNull();
  });

  it('names the agent of a window whose agent has no chat', () => {
    const of = (id: string) => ({ '%1': 'gemini', '%2': 'qwen', '%4': 'claude' })[id];
    expect(agentWithoutChat([{ id: '%2' }, { id: '%1', active: true }], of, ['claude', 'codex'])).toBe('gemini');
    expect(agentWithoutChat([{ id: '%3' }, { id: '%2' }], of, ['claude', 'codex'])).toBe('qwen');
    expect(agentWithoutChat([{ id: '%3' }], of, ['claude', 'codex'])).toBe('');
    expect(agentWithoutChat([{ id: '%4' }], of, ['claude', 'codex'])).toBe('');
  });
});
