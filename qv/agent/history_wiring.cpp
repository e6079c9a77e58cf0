#include "qv/agent/history_wiring.h"

#include "qv/files/files.h"
#include "qv/home/home.h"
#include "qv/mux/panes.h"
#include "qv/mux/tmux.h"
#include "qv/restore/typing.h"

namespace qv::agent {

std::shared_ptr<history::Service> newHistory(const std::shared_ptr<mux::Multiplexer>& m,
                                             std::function<void()> changed) {
  history::ServiceOptions o;
  history::Env env = history::DefaultEnv();
  // A transcript the pane file routes would refuse is passed over.
  env.Withheld = files::ShareRefusal(home::Dir());
  o.lister = std::make_shared<history::Lister>(std::move(env));
  o.ValidSession = [](const std::string& s) { return mux::ValidName(s); };
  o.ValidClient = [](const std::string& c) { return mux::ValidClient(c); };
  o.Changed = std::move(changed);
  const std::string id = m->ID();
  if (id == "tmux" || id == "psmux") {
    auto exec = std::make_shared<restore::Exec>();
    exec->Bin = m->Command();
    // The share's own server, never the user's default one by accident.
    if (auto* t = dynamic_cast<const mux::Tmux*>(m.get())) exec->Prefix = t->Server();
    o.Tmux = [exec](const base::Context& ctx, const std::vector<std::string>& args) {
      return exec->Run(ctx, args);
    };
    o.ViewName = [](const std::string& s, const std::string& c) { return mux::ViewNameFor(s, c); };
    o.Type = [exec](const base::Context& ctx, const std::string& pane, const std::string& line) {
      restore::TypeWhenReady(ctx, *exec, pane, line);
    };
    if (id == "psmux")
      o.PaneID = [](const std::string& s, const std::string& p) { return mux::QualifyPane(s, p); };
  }
  return std::make_shared<history::Service>(std::move(o));
}

}  // namespace qv::agent
