#include "qv/agent/orch_service.h"

#include "base/runes.h"
#include "qv/orch/ids.h"

namespace qv::agent {

namespace {

nlohmann::json refused(const std::string& reason) {
  return {{"error", "refused"}, {"reason", reason}};
}

}  // namespace

std::pair<int, nlohmann::json> PaneTyping::Deliver(const base::Context& ctx,
                                                   const std::string& pane,
                                                   const std::string& text) {
  const auto& watcher = watcher_;
  if (!orch::IsPane(pane)) return {400, {{"error", "bad pane"}}};
  // What reaches the agent's terminal holds no control sequence.
  std::string line = base::runes::printable(text);
  if (base::runes::trim(line).empty()) return {400, {{"error", "empty"}}};
  if (!watcher || !watcher->runner) return {501, {{"error", "qv cannot type into panes here"}}};
  auto agents = watcher->watcher->PaneAgents();
  if (!agents.contains(pane)) return {409, refused("no-agent")};
  auto& tmux = *watcher->runner;
  auto here = tmux.Run(ctx, {"display-message", "-p", "-t", pane, "#{pane_id}"});
  if (!here || base::runes::trim(*here) != pane) return {409, refused("gone")};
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

OrchService buildOrch(const mux::Multiplexer& m, const std::shared_ptr<watch::Service>& watcher) {
  OrchService s;
  const std::string id = m.ID();
  if (id == "psmux") {
    s.off = "qv does not run workers on psmux yet";
    s.noWorkers = s.off;
    return s;
  }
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
