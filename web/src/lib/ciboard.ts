// The CI board's reading of the share's board answers: marks, the order of
// the workflows, when to ask again, ages and durations, where a job's log
// opens, and its words in English and Korean.

import type { Loose } from '../common/loose';
import type { Board as WireBoard, CiAsk, CiOpened as WireCiOpened, CiRun as WireCiRun, CiRunAnswer, Job as WireJob, Owner as WireOwner, Step as WireStep, Workflow as WireWorkflow } from '../wire/ci';

export { CI_OPEN_KEY, CI_SHOWN_KEY, nextDelay, QUICK_MS, shownBoard, SLOW_MS } from './cipace';

export type CIStep = Loose<WireStep>;
export type CIJob = Loose<WireJob>;
export type CIRun = Loose<WireCiRun>;
// GET /api/actions/run: the run with its jobs.
// The record passes the run on as the share read it: a CiRun.
export type CIRunAnswer = Loose<Omit<CiRunAnswer, 'run'>> & { run?: CIRun };

export type CIWorkflow = Loose<WireWorkflow>;
export type CIBoard = Loose<WireBoard>;
export type CIOwner = Loose<WireOwner>;
export interface CIGroup extends CIBoard {
  project?: string;
  pane?: string;
  machine?: string;
  owners?: CIOwner[];
  stale?: boolean;
  upstreamOf?: string;
}
export interface CIOverview {
  groups?: CIGroup[];
  skipped?: { name?: string; pane?: string; why?: string }[];
}
// What POST /api/actions/open asks for: the job whose log a window follows,
// in the pane's checkout, the one at root, or its upstream remote.
export type CIOpenAsk = CiAsk;
// The window that follows a job's log (POST /api/actions/open).
export type CIOpened = Loose<WireCiOpened>;

export type Mark = 'running' | 'queued' | 'ok' | 'bad' | 'off' | 'neutral';

export const MARK_GLYPH: Record<Mark, string> = { running: '', queued: '', ok: '✓', bad: '✗', off: '⁄', neutral: '·' };

export function mark(status: string | undefined, conclusion: string | undefined): Mark {
  if (status === 'in_progress') return 'running';
  if (status !== 'completed') return 'queued';
  switch (conclusion) {
    case 'success':
      return 'ok';
    case 'failure':
    case 'timed_out':
    case 'startup_failure':
    case 'action_required':
      return 'bad';
    case 'cancelled':
    case 'skipped':
    case 'stale':
      return 'off';
    default:
      return 'neutral';
  }
}

const runMark = (r: CIRun | null | undefined): Mark => (r ? mark(r.status, r.conclusion) : 'neutral');

// Running ones first, then failed ones, then the rest, each newest first (by
// created time, then by id).
export function orderWorkflows(ws: CIWorkflow[]): CIWorkflow[] {
  const group = (w: CIWorkflow) => {
    const m = runMark(w.run);
    return m === 'running' ? 0 : m === 'bad' ? 1 : 2;
  };
  const created = (w: CIWorkflow) => Date.parse(w.run?.createdAt ?? '') || 0;
  return [...ws].sort((a, b) => group(a) - group(b) || created(b) - created(a) || (b.run?.id ?? 0) - (a.run?.id ?? 0));
}


export function ageText(ms: number, ko: boolean): string {
  const s = Math.max(0, Math.floor(ms / 1000));
  const [n, unit] = s < 60 ? [s, 0] : s < 3600 ? [Math.floor(s / 60), 1] : s < 86400 ? [Math.floor(s / 3600), 2] : [Math.floor(s / 86400), 3];
  return ko ? `${n}${['초', '분', '시간', '일'][unit]} 전` : `${n}${['s', 'm', 'h', 'd'][unit]} ago`;
}

export function durationText(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000));
  if (s < 60) return `${s}s`;
  if (s < 3600) return `${Math.floor(s / 60)}m ${s % 60}s`;
  return `${Math.floor(s / 3600)}h ${Math.floor((s % 3600) / 60)}m`;
}

export function jobDuration(j: CIJob, now: number): string {
  const start = Date.parse(j.startedAt ?? '');
  if (!start) return '';
  const end = Date.parse(j.completedAt ?? '') || now;
  return durationText(end - start);
}

export function runnerText(j: CIJob): string {
  if (!j.runner?.kind) return '';
  return j.runner.kind === 'hosted' ? 'GitHub' : j.runner.labels?.[0] ?? '';
}

// Whether a job's log opens in a window of the machine: a self-hosted runner's
// job (or, when the runner is not known, one of a workflow whose only runner
// label is "self-hosted"), never for a checkout on another machine.
export function opensHere(j: CIJob, w: CIWorkflow, elsewhere: boolean): boolean {
  if (elsewhere) return false;
  if (j.runner?.kind) return j.runner.kind === 'self-hosted';
  return (w.runners ?? []).length === 1 && w.runners![0] === 'self-hosted';
}

export const TEXTS = {
  en: {
    tag: 'CI',
    show: 'Show the CI board',
    hide: 'Hide the CI board',
    noRun: 'No run',
    notPushed: 'Not pushed yet',
    openLog: 'Open the log window',
    openGitHub: 'Open on GitHub',
    switch: 'GitHub CI',
    switchHint: 'Shows the CI board under the terminal',
    openFailed: 'The log window did not open.',
    loading: 'Loading…',
    checkouts: "This run's checkouts",
    here: 'here',
    skipped: (n: number) => `${n} left out`,
    states: {
      'no-gh': 'gh is not installed on this machine',
      'no-auth': 'gh is not signed in',
      'not-github': 'Not a GitHub repository',
      remote: 'On another machine',
      limited: 'GitHub rate limit, waiting',
      loading: 'Loading…',
      error: 'Not read',
      archived: 'Archived on GitHub',
    } as Record<string, string>,
    unknown: 'Not read',
  },
  ko: {
    tag: 'CI',
    show: 'CI 상황판 펼치기',
    hide: 'CI 상황판 접기',
    noRun: '실행 없음',
    notPushed: '아직 푸시되지 않음',
    openLog: '로그 창 열기',
    openGitHub: 'GitHub에서 열기',
    switch: 'GitHub CI',
    switchHint: '에이전트 창 아래에 CI 상황판을 띄웁니다',
    openFailed: '로그 창을 열지 못했습니다.',
    loading: '불러오는 중…',
    checkouts: '이 런의 체크아웃',
    here: '여기',
    skipped: (n: number) => `제외된 ${n}개`,
    states: {
      'no-gh': '이 머신에 gh가 없습니다',
      'no-auth': 'gh에 로그인되어 있지 않습니다',
      'not-github': 'GitHub 저장소가 아닙니다',
      remote: '다른 머신',
      limited: 'GitHub 요청 한도, 기다리는 중',
      loading: '불러오는 중…',
      error: '읽지 못함',
      archived: 'GitHub에서 보관된 저장소',
    } as Record<string, string>,
    unknown: '읽지 못함',
  },
};
export type CITexts = (typeof TEXTS)['en'];

export const stateText = (t: CITexts, state: string | undefined) => t.states[state ?? ''] ?? t.unknown;


// A checkout is the pane's own when it is not an upstream, the pane works in
// it ("cwd") and its folder is the board's.
export function ownGroup(g: CIGroup, pane: string, root: string | undefined): boolean {
  return !g.upstreamOf && (g.owners ?? []).some((o) => o.pane === pane && o.how === 'cwd') && !!root && g.root === root;
}

export function groupName(g: CIGroup): string {
  if (g.upstreamOf) return g.remote || g.repo || '';
  return g.project || g.machine || (g.owners ?? []).map((o) => o.name).filter(Boolean).join(', ') || g.repo || '';
}

// The newest run of a checkout's workflows.
export function newestRun(g: CIBoard): { w: CIWorkflow; run: CIRun } | null {
  let best: { w: CIWorkflow; run: CIRun } | null = null;
  for (const w of g.workflows ?? []) {
    if (!w.run) continue;
    const t = Date.parse(w.run.createdAt ?? '') || 0;
    if (!best || t > (Date.parse(best.run.createdAt ?? '') || 0)) best = { w, run: w.run };
  }
  return best;
}

// The overview is drawn in sections when some checkout is not the pane's
// own, or when panes were left out and there is any checkout.
export function sectioned(o: CIOverview, pane: string, root: string | undefined): boolean {
  const gs = o.groups ?? [];
  return gs.some((g) => !ownGroup(g, pane, root)) || ((o.skipped ?? []).length > 0 && gs.length > 0);
}
