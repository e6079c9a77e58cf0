#include "qv/agent/orch_service.h"

#include "qv/agent/psmux_orch.h"
#include "qv/docs/text.h"

namespace qv::agent {

using namespace std::chrono_literals;

namespace {

// A document sent to a worker hosted here follows the documents' own rules.
void docRules(orch::AdoptOptions& o) {
  o.CheckDoc = [](std::string_view text) { return docs::Check(text); };
  o.DocTitle = [](std::string_view text) { return docs::TitleFor(text, ""); };
}

// Orchestration on psmux, through the adapter that qualifies bare pane ids;
// off, with the probe's reason, when this psmux keeps no pane options.
OrchService buildPsmuxOrch(const std::shared_ptr<watch::Service>& watcher,
                           const std::shared_ptr<chat::Service>& chat, const OrchReach& reach) {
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
  o.OnPaneChange = [w](std::function<void()> wake) { return w->OnChange(std::move(wake)); };
  o.Deliver = [chat, key](const base::Context& ctx, const std::string& pane,
                          const std::string& text) { return chat->Deliver(ctx, key(pane), text); };
  o.DeliverOver = [chat, key](const base::Context& ctx, const std::string& pane,
                              const std::string& text, const std::string& typed) {
    return chat->DeliverOver(ctx, key(pane), text, typed);
  };
  o.LastAsked = [chat, key](const std::string& pane) { return chat->LastAsked(key(pane)); };
  o.LastTurn = [chat, key](const std::string& pane) {
    chat::TurnEnd t = chat->LastTurn(key(pane));
    return orch::TurnEnd{t.Known, t.Answer, t.Error, t.Interrupted};
  };
  docRules(o);
  o.Self = reach.Self;
  o.Remote = reach.Remote;
  o.MachineName = reach.MachineName;
  s.adopter = std::make_shared<orch::Adopter>(std::move(o));
  return s;
}

}  // namespace

OrchService buildOrch(const mux::Multiplexer& m, const std::shared_ptr<watch::Service>& watcher,
                      const std::shared_ptr<chat::Service>& chat, const OrchReach& reach) {
  OrchService s;
  const std::string id = m.ID();
  if (id == "psmux" && watcher && watcher->runner && chat)
    return buildPsmuxOrch(watcher, chat, reach);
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
  o.OnPaneChange = [w](std::function<void()> wake) { return w->OnChange(std::move(wake)); };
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
  docRules(o);
  o.Self = reach.Self;
  o.Remote = reach.Remote;
  o.MachineName = reach.MachineName;
  s.adopter = std::make_shared<orch::Adopter>(std::move(o));
  return s;
}

}  // namespace qv::agent
