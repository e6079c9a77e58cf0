#include "qv/usage/report.h"

#include <cstdlib>

#include "base/fs.h"
#include "base/wire/usage.h"
#include "qv/usage/accounts.h"
#include "qv/usage/codex.h"

namespace qv::usage {

Report Read(const Env& env) {
  Report r;
  auto claude = readClaude(env);
  const bool feedKnown = static_cast<bool>(env.ClaudeFeed);
  const bool feed = feedKnown && env.ClaudeFeed();
  if (!claude.empty()) {
    if (feedKnown && !feed)
      for (auto& a : claude)
        if (a.source == "statusline") a.source = "statusline-off";
  } else if (base::is_dir(env.ClaudeDir)) {
    Agent a;
    a.agent = "claude";
    a.state = feed ? "waiting" : "setup";
    const char* dir = std::getenv("CLAUDE_CONFIG_DIR");
    a.account = ClaudeAccount(env.Home, dir ? dir : "");
    if (a.account) a.plan = a.account->plan;
    claude.push_back(std::move(a));
  }
  r.agents = std::move(claude);
  if (auto codex = readCodex(env)) r.agents.push_back(std::move(*codex));
  expire(r.agents, now(env));
  return r;
}

nlohmann::ordered_json toJSON(const Report& r) {
  // The agents by their own writer (records.cpp), then the levels.
  constexpr auto agentsField = std::get<0>(base::wire::usage_agents_fields<Report>());
  nlohmann::ordered_json j;
  auto& agents = j[std::string(agentsField.key)] = nlohmann::ordered_json::array();
  for (const auto& a : r.agents) agents.push_back(toJSON(a));
  base::wire::write_fields_into(j, base::wire::usage_levels_fields<Report>(), r);
  return j;
}

}  // namespace qv::usage
