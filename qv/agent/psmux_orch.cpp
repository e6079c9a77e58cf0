#include "qv/agent/psmux_orch.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "qv/mux/exec.h"

namespace qv::agent {

using namespace std::chrono_literals;

namespace {

constexpr const char* kRefused =
    "qv does not start workers on psmux yet (a session of their own would number its panes from "
    "%1 again): adopt an agent that runs here";

std::string joined(const std::vector<std::string>& parts, const std::string& sep) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

}  // namespace

bool isPaneID(const std::string& s) {
  return s.size() > 1 && s[0] == '%' &&
         std::all_of(s.begin() + 1, s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

base::Result<std::map<std::string, std::vector<std::string>>> PsmuxOrch::sessions(
    const base::Context& ctx) {
  auto out = run_(ctx, {"list-panes", "-a", "-F", "#{pane_id}\t#{session_name}"});
  if (!out) return std::unexpected(out.error());
  std::map<std::string, std::vector<std::string>> m;
  for (const auto& raw : mux::lines(*out)) {
    std::string line = mux::trim(raw);
    size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    std::string pane = line.substr(0, tab);
    if (isPaneID(pane)) m[pane].push_back(line.substr(tab + 1));
  }
  std::lock_guard l(mu_);
  known_ = m;
  return m;
}

base::Result<std::string> PsmuxOrch::qualify(const base::Context& ctx, const std::string& pane) {
  auto m = sessions(ctx);
  if (!m) return std::unexpected(m.error());
  auto it = m->find(pane);
  if (it == m->end() || it->second.empty()) return base::fail("can't find pane: " + pane);
  if (it->second.size() > 1)
    return base::fail("pane " + pane + " is in more than one psmux session (" +
                      joined(it->second, ", ") + "): qv cannot tell which is meant");
  return it->second[0] + ":" + pane;
}

base::Result<std::string> PsmuxOrch::Tmux(const base::Context& ctx,
                                          const std::vector<std::string>& args) {
  if (args.empty()) return run_(ctx, args);
  const std::string& cmd = args[0];
  if (cmd == "new-window" || cmd == "has-session" || cmd == "new-session")
    return base::fail(kRefused);
  if (cmd == "display-message") return display(ctx, {args.begin() + 1, args.end()});
  if (cmd == "list-panes") {
    auto out = run_(ctx, args);
    if (!out) return out;
    auto m = sessions(ctx);
    if (!m) return out;
    std::vector<std::string> kept;
    for (const auto& line : mux::lines(*out)) {
      std::string first = line.substr(0, line.find('\t'));
      auto it = m->find(first);
      if (isPaneID(first) && it != m->end() && it->second.size() >= 2) continue;
      kept.push_back(line);
    }
    return joined(kept, "\n");
  }
  std::vector<std::string> copy = args;
  for (size_t i = 0; i + 1 < copy.size(); ++i) {
    if (copy[i] != "-t" || !isPaneID(copy[i + 1])) continue;
    auto q = qualify(ctx, copy[i + 1]);
    if (!q) return q;
    copy[i + 1] = *q;
  }
  return run_(ctx, copy);
}

base::Result<std::string> PsmuxOrch::display(const base::Context& ctx,
                                             const std::vector<std::string>& args) {
  std::string target, format;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-t" && i + 1 < args.size()) {
      target = args[++i];
    } else if (args[i] != "-p") {
      format = args[i];
    }
  }
  std::string session, pane;
  if (size_t colon = target.find(':');
      colon != std::string::npos && colon > 0 && isPaneID(target.substr(colon + 1))) {
    session = target.substr(0, colon);
    pane = target.substr(colon + 1);
  } else if (!isPaneID(target)) {
    std::vector<std::string> all = {"display-message"};
    all.insert(all.end(), args.begin(), args.end());
    return run_(ctx, all);
  } else {
    auto q = qualify(ctx, target);
    if (!q) return q;
    session = q->substr(0, q->find(':'));
    pane = target;
  }
  auto out = run_(ctx, {"list-panes", "-s", "-t", session, "-F", "#{pane_id}\t" + format});
  if (!out) return out;
  for (const auto& line : mux::lines(*out)) {
    size_t tab = line.find('\t');
    if (tab != std::string::npos && line.substr(0, tab) == pane) return line.substr(tab + 1);
  }
  return base::fail("can't find pane: " + pane);
}

std::string PsmuxOrch::bare(const std::string& target) {
  size_t colon = target.find(':');
  if (colon == std::string::npos || !isPaneID(target.substr(colon + 1))) return target;
  const std::string session = target.substr(0, colon), pane = target.substr(colon + 1);
  std::lock_guard l(mu_);
  auto it = known_.find(pane);
  if (it == known_.end()) return pane;
  if (it->second.size() == 1 && it->second[0] == session) return pane;
  return {};
}

std::map<std::string, std::string> PsmuxOrch::agents(
    const std::function<std::map<std::string, std::string>()>& paneAgents) {
  // A psmux that stops answering must not hold orchestration's look-ups.
  (void)sessions(base::Context::WithTimeout(5s));
  std::map<std::string, std::string> out;
  for (const auto& [key, agent] : paneAgents())
    if (std::string b = bare(key); !b.empty()) out[b] = agent;
  return out;
}

base::Result<std::string> PsmuxTmux::Run(const restore::Context& ctx,
                                         const std::vector<std::string>& args) const {
  if (!args.empty() && args[0] == "display-message")
    return adapter_->display(ctx, {args.begin() + 1, args.end()});
  return adapter_->run(ctx, args);
}

std::string watched(const std::vector<std::string>& keys, const std::string& pane) {
  if (!isPaneID(pane)) return pane;
  std::string found;
  int n = 0;
  for (const auto& k : keys)
    if (k.ends_with(":" + pane)) {
      found = k;
      ++n;
    }
  return n == 1 ? found : std::string();
}

std::string watchedOf(const std::function<std::vector<std::string>()>& keys,
                      const std::string& pane) {
  std::string w = watched(keys(), pane);
  return w.empty() ? pane : w;
}

std::pair<bool, std::string> psmuxProbe(const base::Context& ctx, PsmuxOrch& adapter) {
  std::string version = "a version that does not say";
  if (auto v = adapter.Tmux(ctx, {"-V"})) {
    for (const auto& line : mux::lines(*v)) {
      auto words = mux::splitN(mux::trim(line), " ", 3, false);
      if (words.size() >= 2 && words[0] == "psmux") version = words[1];
    }
  }
  auto m = adapter.sessions(ctx);
  if (!m || m->empty()) return {false, "psmux " + version + " has no pane to try a pane option on"};
  std::string target;
  for (const auto& [pane, sessions] : *m)
    if (sessions.size() == 1) {
      target = sessions[0] + ":" + pane;
      break;
    }
  if (target.empty())
    return {false, "psmux " + version + ": every pane id is in more than one session"};
  auto set = adapter.Tmux(ctx, {"set-option", "-p", "-t", target, "@qv-probe", "1"});
  if (!set) {
    std::string why = mux::trim(set.error().text());
    return {false, "psmux " + version +
                       " does not keep pane options (set-option -p @qv-probe: " + why + ")"};
  }
  auto shown = adapter.Tmux(ctx, {"show-options", "-pqv", "-t", target, "@qv-probe"});
  (void)adapter.Tmux(ctx, {"set-option", "-pu", "-t", target, "@qv-probe"});
  std::string got = shown ? mux::trim(*shown) : std::string();
  if (got == "1") return {true, ""};
  return {false,
          "psmux " + version + " took a pane option but gave back " +
              nlohmann::json(got).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

}  // namespace qv::agent
