#include "qv/agent/orch_service.h"

#include "qv/agent/psmux_orch.h"
#include "qv/docs/text.h"

namespace qv::agent {

using namespace std::chrono_literals;

namespace {

// What the orchestration service reaches in the share: the multiplexer
// through the watcher's runner (or the psmux adapter), the watcher's view
// of the panes, the chat service's typing, the account's other machines
// and the documents' rules. On psmux the watcher knows a pane by its
// session-qualified key, which `key` gives for a bare pane id.
class ShareHost final : public orch::PaneHost,
                        public orch::AgentHost,
                        public orch::Machines,
                        public orch::DocRules {
 public:
  using Runner = std::function<base::Result<std::string>(const base::Context&,
                                                         const std::vector<std::string>&)>;
  ShareHost(Runner tmux, std::function<std::map<std::string, std::string>()> agents,
            std::function<std::string(const std::string&)> key,
            std::shared_ptr<watch::Watcher> watcher, std::shared_ptr<chat::Service> chat,
            OrchReach reach)
      : tmux_(std::move(tmux)),
        agents_(std::move(agents)),
        key_(std::move(key)),
        w_(std::move(watcher)),
        chat_(std::move(chat)),
        reach_(std::move(reach)) {}

  base::Result<std::string> Tmux(const base::Context& ctx,
                                 const std::vector<std::string>& words) override {
    return tmux_(ctx, words);
  }
  std::map<std::string, std::string> Agents() override { return agents_(); }
  std::pair<std::string, int64_t> State(const std::string& pane) override {
    return w_->PaneState(key_(pane));
  }
  std::string Source(const std::string& pane) override { return w_->PaneSource(key_(pane)); }
  std::chrono::system_clock::time_point Submitted(const std::string& pane) override {
    return w_->Submitted(key_(pane));
  }

  std::pair<int, nlohmann::json> Deliver(const base::Context& ctx, const std::string& pane,
                                         const std::string& text) override {
    return chat_->Deliver(ctx, key_(pane), text);
  }
  std::pair<int, nlohmann::json> DeliverOver(const base::Context& ctx, const std::string& pane,
                                             const std::string& text,
                                             const std::string& typed) override {
    return chat_->DeliverOver(ctx, key_(pane), text, typed);
  }
  std::string LastAsked(const std::string& pane) override { return chat_->LastAsked(key_(pane)); }
  orch::TurnEnd LastTurn(const std::string& pane) override {
    chat::TurnEnd t = chat_->LastTurn(key_(pane));
    return orch::TurnEnd{t.Known, t.Answer, t.Error, t.Interrupted};
  }

  // Asked only when the share gave a way to call other machines.
  std::string Self() override { return reach_.Self ? reach_.Self() : ""; }
  std::tuple<int, std::string, base::Error> Remote(
      const base::Context& ctx, const std::string& machine, const std::string& method,
      const std::string& path, const std::optional<nlohmann::json>& body) override {
    return reach_.Remote(ctx, machine, method, path, body);
  }
  std::string MachineName(const std::string& slug) override {
    return reach_.MachineName ? reach_.MachineName(slug) : "";
  }
  bool reaches() const { return static_cast<bool>(reach_.Remote); }

  // A document sent to a worker hosted here follows the documents' own rules.
  base::Status CheckDoc(std::string_view text) override { return docs::Check(text); }
  std::string DocTitle(std::string_view text) override { return docs::TitleFor(text, ""); }

 private:
  Runner tmux_;
  std::function<std::map<std::string, std::string>()> agents_;
  std::function<std::string(const std::string&)> key_;
  std::shared_ptr<watch::Watcher> w_;
  std::shared_ptr<chat::Service> chat_;
  OrchReach reach_;
};

OrchService over(const std::shared_ptr<ShareHost>& host) {
  auto o = orch::AdoptOptions::Over(host);
  if (!host->reaches()) o.Elsewhere = nullptr;
  OrchService s;
  s.adopter = std::make_shared<orch::Adopter>(std::move(o));
  return s;
}

// Orchestration on psmux, through the adapter that qualifies bare pane ids;
// off, with the probe's reason, when this psmux keeps no pane options.
OrchService buildPsmuxOrch(const std::shared_ptr<watch::Service>& watcher,
                           const std::shared_ptr<chat::Service>& chat, const OrchReach& reach) {
  auto adapter = std::make_shared<PsmuxOrch>(
      [r = watcher->runner](const base::Context& ctx, const std::vector<std::string>& words) {
        return r->Run(ctx, words);
      });
  auto [ok, reason] = psmuxProbe(base::Context::WithTimeout(10s), *adapter);
  if (!ok) {
    OrchService s;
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
  return over(std::make_shared<ShareHost>(
      [adapter](const base::Context& ctx, const std::vector<std::string>& words) {
        return adapter->Tmux(ctx, words);
      },
      [adapter, w] { return adapter->agents([w] { return w->PaneAgents(); }); }, key, w, chat,
      reach));
}

}  // namespace

OrchService buildOrch(const mux::Multiplexer& m, const std::shared_ptr<watch::Service>& watcher,
                      const std::shared_ptr<chat::Service>& chat, const OrchReach& reach) {
  const std::string id = m.ID();
  if (id == "psmux" && watcher && watcher->runner && chat)
    return buildPsmuxOrch(watcher, chat, reach);
  if (id != "tmux" || !watcher || !watcher->runner || !chat) {
    OrchService s;
    s.off = id + " keeps no pane options";
    return s;
  }
  auto w = watcher->watcher;
  return over(std::make_shared<ShareHost>(
      [r = watcher->runner](const base::Context& ctx, const std::vector<std::string>& words) {
        return r->Run(ctx, words);
      },
      [w] { return w->PaneAgents(); }, [](const std::string& pane) { return pane; }, w, chat,
      reach));
}

}  // namespace qv::agent
