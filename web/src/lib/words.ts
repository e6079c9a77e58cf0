// Words the pages' texts share: an agent's product name, a counted noun.

export const AGENT_NAMES: Record<string, string> = {
  claude: 'Claude Code',
  codex: 'Codex',
  gemini: 'Gemini CLI',
  opencode: 'opencode',
  kimi: 'Kimi Code',
  qwen: 'Qwen Code',
  pi: 'Pi',
};

export function agentName(agent: string): string {
  return AGENT_NAMES[agent] ?? agent;
}

// The short names of the agents whose usage the share reads.
export const USAGE_NAMES: Record<string, string> = {
  claude: 'Claude',
  codex: 'Codex',
};

export function usageName(agent: string): string {
  return USAGE_NAMES[agent] ?? agent;
}

export function plural(n: number, one: string, many = one + 's'): string {
  return `${n} ${n === 1 ? one : many}`;
}
