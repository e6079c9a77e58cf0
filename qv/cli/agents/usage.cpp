#include "qv/cli/agents/usage.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "base/agents/kinds.h"
#include "base/wire/usage.h"
#include "qv/cli/flags.h"
#include "qv/cli/out.h"
#include "qv/cli/share_calls.h"
#include "qv/cli/verbs.h"
#include "qv/home/home.h"
#include "qv/hooks/hooks.h"
#include "qv/hooks/statusline.h"
#include "qv/usage/guard.h"
#include "qv/usage/parse.h"
#include "qv/usage/poll.h"

namespace qv::cli {

namespace {

constexpr const char* kInterval = "5m0s";

std::string fmt(const char* f, auto... args) {
  int n = std::snprintf(nullptr, 0, f, args...);
  std::string out(static_cast<size_t>(std::max(n, 0)), '\0');
  std::snprintf(out.data(), out.size() + 1, f, args...);
  return out;
}

// Pads to a width counted in characters, not bytes.
std::string pad(const std::string& s, size_t width) {
  size_t chars = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++chars;
  return chars >= width ? s : s + std::string(width - chars, ' ');
}

std::tm local(int64_t ms) {
  std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  return tm;
}

std::string stamp(const char* f, int64_t ms) {
  std::tm tm = local(ms);
  char buf[64];
  std::strftime(buf, sizeof buf, f, &tm);
  return buf;
}

std::string displayName(const std::string& agent) {
  return std::string(base::agents::usageName(agent));
}

std::string displayName(const std::string& agent, const std::string& profile) {
  std::string name = displayName(agent);
  return profile.empty() ? name : name + " (" + profile + ")";
}

std::string trim(std::string s) {
  s.erase(0, s.find_first_not_of(" \t"));
  s.erase(s.find_last_not_of(" \t") + 1);
  return s;
}

usage::Env verbEnv() {
  usage::Env env = usage::DefaultEnv(home::Dir());
  env.ClaudeFeed = [] { return hooks::StatuslineOn(hooks::DefaultEnv()); };
  return env;
}

int usagePoll(const std::vector<std::string>& args, const usage::Env& env, std::FILE* out,
              std::FILE* err, bool json) {
  if (args.size() > 1) {
    if (args[1] != "on" && args[1] != "off") {
      std::fputs("usage: qv usage poll [on|off]\n", err);
      return 2;
    }
    if (auto s = usage::SetPoll(args[1] == "on", env); !s) {
      std::fprintf(err, "qv usage poll: %s\n", s.error().text().c_str());
      return 1;
    }
  }
  if (json) {
    printJSON(base::records::write(base::wire::UsagePoll{usage::PollOff(env) ? "off" : "on"}));
    return 0;
  }
  if (usage::PollOff(env)) {
    std::fprintf(out,
                 "  %-12s off — qv reads only what the agents hand over, and the heartbeat carries "
                 "no usage (qv usage poll on)\n",
                 "poll");
  } else {
    std::fprintf(out,
                 "  %-12s on — qv asks Anthropic and OpenAI every %s with the logins Claude Code "
                 "and codex keep here, and the heartbeat carries the limits (qv usage poll off)\n",
                 "poll", kInterval);
  }
  if (args.size() > 1) {
    const Palette& c = colours(out);
    std::fprintf(out, "  %sa running qv picks it up within %s%s\n", c.dim, kInterval, c.reset);
  }
  return 0;
}

}  // namespace

std::string meter(double p, const Palette& c) {
  int full = static_cast<int>(p / 10 + 0.5);
  full = std::clamp(full, 0, 10);
  std::string out;
  if (p >= 95) {
    out += c.red;
  } else if (p >= 80) {
    out += c.yellow;
  }
  for (int i = 0; i < full; ++i) out += "█";
  out += c.reset;
  out += c.dim;
  for (int i = full; i < 10; ++i) out += "░";
  out += c.reset;
  return out;
}

std::string usageListing(const usage::Report& report, const Palette& c) {
  if (report.agents.empty())
    return fmt("  %sneither Claude Code nor Codex is on this machine%s\n", c.dim, c.reset);
  std::string out;
  for (const auto& a : report.agents) {
    const std::string name = displayName(a.agent, a.profile);
    if (a.account) {
      std::string acct = trim(a.account->label + " " + a.account->plan);
      if (!acct.empty()) out += fmt("  %s%s · %s%s\n", c.dim, name.c_str(), acct.c_str(), c.reset);
    }
    if (a.state == "setup") {
      out += "  " + pad(name, 12) +
             fmt(" %snot given to qv — qv hooks install --usage%s\n", c.dim, c.reset);
      continue;
    }
    if (a.state == "waiting") {
      out += "  " + pad(name, 12) +
             fmt(" %snothing yet: shows after its next message (a plan login only, not an API "
                 "key)%s\n",
                 c.dim, c.reset);
      continue;
    }
    bool first = true;
    for (const auto& w : a.windows) {
      std::string label = w.kind == "spend" ? "spend" : usage::WindowName(w.minutes);
      if (w.kind != "spend" && !w.label.empty()) label += " " + w.label;
      std::string resets = w.reset           ? "reset since"
                           : w.resetsAt >= 1 ? "resets " + stamp("%a %H:%M", w.resetsAt)
                                             : "";
      out += "  " + pad(first ? name : "", 12) + " " + pad(label, 14) + " " +
             meter(w.usedPercent, c) +
             fmt(" %5.1f%%  %s%s%s\n", w.usedPercent, c.dim, resets.c_str(), c.reset);
      first = false;
    }
    if (a.observedAt >= 1) {
      std::string source;
      if (a.source == "poll") {
        source = a.agent == "claude"  ? ", asked Anthropic"
                 : a.agent == "codex" ? ", asked OpenAI"
                                      : ", asked ";
      } else if (a.source == "statusline") {
        source = ", from the status line";
      } else if (a.source == "session-file") {
        source = ", from its session file";
      }
      std::tm tm = local(a.observedAt);
      char when[64];
      std::strftime(when, sizeof when, "%b ", &tm);
      std::string at = when + std::to_string(tm.tm_mday) + stamp(" %H:%M", a.observedAt);
      out += fmt("  %-12s %sas of %s%s%s\n", "", c.dim, at.c_str(), source.c_str(), c.reset);
    }
  }
  return out;
}

int usageGuard(const std::vector<std::string>& args, const usage::Env& env, std::FILE* out,
               std::FILE* err, bool json) {
  const std::string word = args.empty() ? "status" : args[0];
  if (word == "on" || word == "off") {
    if (auto s = usage::SetGuard(word == "on", env); !s) {
      std::fprintf(err, "qv usage guard: %s\n", s.error().text().c_str());
      return 1;
    }
  } else if (word != "status") {
    std::fputs("usage: qv usage guard [on|off|status]\n", err);
    return 2;
  }
  usage::GuardConfig cfg = usage::ReadGuard(env);
  if (json) {
    usage::Report report = usage::Read(env);
    printJSON(usage::toJSON(
        usage::GuardStatus(cfg.on, cfg, report.agents, report.levels, usage::now(env))));
    return 0;
  }
  const Palette& c = colours(out);
  if (cfg.on) {
    std::fprintf(out,
                 "  %-12s on — a loop's turn (qv goal, Claude's /goal) is stopped when the weekly "
                 "limit runs too fast (qv usage guard off)\n",
                 "guard");
  } else {
    std::fprintf(out, "  %-12s off — loops are not stopped for usage (qv usage guard on)\n",
                 "guard");
  }
  usage::Report report = usage::Read(env);
  auto status = usage::GuardStatus(cfg.on, cfg, report.agents, report.levels, usage::now(env));
  for (const auto& g : status.agents) {
    std::string judgement;
    if (g.state == "stop") {
      judgement = std::string(c.red) + "would stop: " + g.reason + c.reset;
    } else if (g.state == "nodata") {
      judgement =
          std::string(c.yellow) + "no data: " + g.reason + " — a loop is let go on" + c.reset;
    } else {
      judgement = fmt("goes on: %.0f%% of the week left, %.0f%% of its time",
                      g.left.value_or(0) * 100, g.timeLeft.value_or(0) * 100);
    }
    const std::string name = displayName(g.agent, g.profile);
    std::fprintf(out, "  %s %s\n", pad(name, 12).c_str(), judgement.c_str());
    std::fprintf(out, "  %-12s %sstops when left < time left − %.0f%% or left < %.0f%%%s\n", "",
                 c.dim, g.m * 100, g.floor * 100, c.reset);
    if (!g.guarded)
      std::fprintf(out, "  %-12s %s%s does not stop for a Stop hook: not guarded%s\n", "", c.dim,
                   displayName(g.agent).c_str(), c.reset);
  }
  std::fprintf(out, "  %ssettings: %s (\"agents\": {\"claude\": {\"m\": 0.1, \"floor\": 0.1}})%s\n",
               c.dim, usage::guardPath(env).c_str(), c.reset);
  return 0;
}

bool usageGuardOn() {
  return usage::ReadGuard(usage::DefaultEnv(home::Dir())).on;
}

int usageCommand(const Args& given) {
  const usage::Env env = verbEnv();
  // The arguments after the verb: --json anywhere among them, and the words
  // that are no flag (the verb takes none of its own).
  const bool json = hasJSON(given);
  const Args args = operandWords(given, {});
  const std::string first = args.empty() ? "" : args[0];
  int rc = 0;
  if (first == "guard") {
    rc = usageGuard(std::vector<std::string>(args.begin() + 1, args.end()), env, stdout, stderr,
                    json);
  } else if (first == "poll") {
    rc = usagePoll(args, env, stdout, stderr, json);
  } else if (json) {
    printJSON(usage::toJSON(usage::Read(env)));
  } else {
    std::fputs(usageListing(usage::Read(env), colours(stdout)).c_str(), stdout);
  }
  std::fflush(stdout);
  return rc;
}

}  // namespace qv::cli
