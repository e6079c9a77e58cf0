#include "qv/agent/orch_service.h"

namespace qv::agent {

OrchService buildOrch(const mux::Multiplexer& m, const std::shared_ptr<watch::Service>& watcher,
                      const std::shared_ptr<chat::Service>& chat) {
  OrchService s;
  const std::string id = m.ID();
  if (id == "psmux") {
    s.off = "qv does not run workers on psmux yet";
    s.noWorkers = s.off;
    return s;
  }
  if (id != "tmux" || !watcher || !watcher->runner || !chat) {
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
  o.Deliver = [chat](const base::Context& ctx, const std::string& pane, const std::string& text) {
    return chat->Deliver(ctx, pane, text);
  };
  o.DeliverOver = [chat](const base::Context& ctx, const std::string& pane, const std::string& text,
                         const std::string& typed) {
    return chat->DeliverOver(ctx, pane, text, typed);
  };
  o.LastAsked = [chat](const std::string& pane) { return chat->LastAsked(pane); };
  o.LastTurn = [chat](const std::string& pane) {
    chat::TurnEnd t = chat->LastTurn(pane);
    return orch::TurnEnd{t.Known, t.Answer, t.Error, t.Interrupted};
  };
  s.adopter = std::make_shared<orch::Adopter>(std::move(o));
  return s;
}

}  // namespace qv::agent
