// The page configuration the share writes into the page as window.QUORVEL.

import type { Loose } from '../common/loose';
import type { PageAccount as WirePageAccount, PageConfig as WirePageConfig } from '../wire/page';

export type Account = Loose<WirePageAccount>;

export type PageConfig = Loose<WirePageConfig>;

// A page served without the placeholder filled (the raw file) holds a string
// there; any value that is not an object counts as no configuration.
export function readConfig(value: unknown): PageConfig {
  const c = (value && typeof value === 'object' && !Array.isArray(value) ? value : {}) as PageConfig;
  const out: PageConfig = { ...c };
  out.actions = Array.isArray(c.actions) ? c.actions.filter((a): a is string => typeof a === 'string') : [];
  for (const key of ['session', 'build', 'mux', 'muxLabel', 'control', 'renderer', 'title', 'scope', 'theme', 'note'] as const) {
    if (out[key] !== undefined && typeof out[key] !== 'string') delete out[key];
  }
  out.signOut = c.signOut === true;
  if (!c.account || typeof c.account !== 'object') delete out.account;
  return out;
}

export function offers(config: PageConfig, action: string): boolean {
  return (config.actions ?? []).includes(action);
}
