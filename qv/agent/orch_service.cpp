#include "qv/agent/orch_service.h"

#include "base/runes.h"
#include "qv/agent/psmux_orch.h"
#include "qv/orch/ids.h"

namespace qv::agent {

using namespace std::chrono_literals;

namespace {

nlohmann::json refused(const std::string& reason) {
  return {{"error", "refused"}, {"reason", reason}};
}

}  // namespace

std::pair<int, nlohmann::json> PaneTyping::Deliver(const base::Context& ctx,
                                                   const std::string& pane,
                                                   const std::string& text) {
  const auto& watcher = watcher_;
  // A psmux pane goes by its session too ("main:%3").
  const std::string bare =
      pane.substr(pane.find(':') == std::string::npos ? 0 : pane.find(':') + 1);
  if (!orch::IsPane(bare) || (bare != pane && !mux::ValidName(pane.substr(0, pane.find(':')))))
    return {400, {{"error", "bad pane"}}};
  // What reaches the agent's terminal holds no control sequence.
  std::string line = base::runes::printable(text);
  if (base::runes::trim(line).empty()) return {400, {{"error", "empty"}}};
  if (!watcher || !watcher->runner) return {501, {{"error", "qv cannot type into panes here"}}};
  auto agents = watcher->watcher->PaneAgents();
  if (!agents.contains(pane)) return {409, refused("no-agent")};
  auto& tmux = *watcher->runner;
  auto here = tmux.Run(ctx, {"display-message", "-p", "-t", pane, "#{pane_id}"});
  if (!here || base::runes::trim(*here) != bare) return {409, refused("gone")};
  {
    std::lock_guard lock(mu_);
    if (!typing_.insert(pane).second) return {409, refused("sending")};
  }
  nlohmann::json answer = {{"delivered", "unknown"}};
  if (!tmux.Run(ctx, {"send-keys", "-t", pane, "-l", "--", line}))
    answer["error"] = "typing failed";
  else if (!tmux.Run(ctx, {"send-keys", "-t", pane, "Enter"}))
    answer["error"] = "enter failed";
  {
    std::lock_guard lock(mu_);
    typing_.erase(pane);
  }
  return {200, answer};
}

namespace {

// Orchestration on psmux, through the adapter that qualifies bare pane ids;
// off, with the probe's reason, when this psmux keeps no pane options.
OrchService buildPsmuxOrch(const std::shared_ptr<watch::Service>& watcher) {
  OrchService s;
  auto adapter = std::make_shared<PsmuxOrch>(
      [r = watcher->runner](const base::Context& ctx, const std::vector<std::string>& words) {
        return r->Run(ctx, words);
      });
  auto [ok, reason] = psmuxProbe(base::Context::WithTimeout(10s), *adapter);
  if (!ok) {
    s.off = reason;
    s.noWorkers = reason;
    return s;
  }
  auto w = watcher->watcher;
  // The watcher's key of a bare pane id.
  auto key = [w](const std::string& pane) {
    return watchedOf(
        [w] {
          std::vector<std::string> keys;
          for (const auto& p : w->Panes()) keys.push_back(p.id);
          return keys;
        },
        pane);
  };
  orch::AdoptOptions o;
  o.Tmux = [adapter](const base::Context& ctx, const std::vector<std::string>& words) {
    return adapter->Tmux(ctx, words);
  };
  o.Agents = [adapter, w] { return adapter->agents([w] { return w->PaneAgents(); }); };
  o.State = [w, key](const std::string& pane) { return w->PaneState(key(pane)); };
  o.Source = [w, key](const std::string& pane) { return w->PaneSource(key(pane)); };
  o.Submitted = [w, key](const std::string& pane) { return w->Submitted(key(pane)); };
  o.Deliver = [t = std::make_shared<PaneTyping>(watcher), key](
                  const base::Context& ctx, const std::string& pane, const std::string& text) {
    return t->Deliver(ctx, key(pane), text);
  };
  s.adopter = std::make_shared<orch::Adopter>(std::move(o));
  return s;
}

}  // namespace

OrchService buildOrch(const mux::Multiplexer& m, const std::shared_ptr<watch::Service>& watcher) {
  OrchService s;
  const std::string id = m.ID();
  if (id == "psmux" && watcher && watcher->runner) return buildPsmuxOrch(watcher);
  if (id != "tmux" || !watcher || !watcher->runner) {
    s.off = id + " keeps no pane options";
    return s;
  }
  orch::AdoptOptions o;
  o.Tmux = [r = watcher->runner](const base::Context& ctx, const std::vector<std::string>& words) {
    return r->Run(ctx, words);
  };
  auto w = watcher->watcher;
  o.Agents = [w] { return w->PaneAgents(); };
  o.State = [w](const std::string& pane) { return w->PaneState(pane); };
  o.Source = [w](const std::string& pane) { return w->PaneSource(pane); };
  o.Submitted = [w](const std::string& pane) { return w->Submitted(pane); };
  o.Deliver = [t = std::make_shared<PaneTyping>(watcher)](
                  const base::Context& ctx, const std::string& pane, const std::string& text) {
    return t->Deliver(ctx, pane, text);
  };
  s.adopter = std::make_shared<orch::Adopter>(std::move(o));
  return s;
}

}  // namespace qv::agent
