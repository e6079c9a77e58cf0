#include "qv/agent/actions_wiring.h"

#include "qv/mux/tmux.h"
#include "qv/orch/subtree.h"

namespace qv::agent {

std::shared_ptr<actions::Service> newActions(const std::shared_ptr<mux::Multiplexer>& m,
                                             std::function<void()> changed) {
  actions::ServiceOptions o;
  o.Actions = std::make_shared<actions::Actions>();
  auto tmux = std::dynamic_pointer_cast<const mux::Tmux>(m);
  if (tmux) {
    o.PaneCwd = [tmux](const base::Context& ctx, const std::string& pane) {
      return tmux->PaneCwd(ctx, pane);
    };
    // The pane's whole orchestration team, found through its pane key.
    o.Tree = [tmux](const base::Context& ctx, const std::string& pane) {
      std::vector<actions::Member> out;
      for (auto& m : orch::Subtree(pane, tmux->PaneKey(ctx, pane)))
        out.push_back({std::move(m.Name), std::move(m.Pane), std::move(m.Machine)});
      return out;
    };
  }
  if (tmux && m->ID() == "tmux") {
    o.Open = [tmux, changed](const base::Context& ctx,
                             const actions::OpenWindow& w) -> base::Result<actions::Opened> {
      auto place = tmux->windows().NamedWindow(ctx, w.Pane, w.Name, w.Key, w.Dir, w.Argv);
      if (!place) return std::unexpected(place.error());
      if (changed) changed();
      return actions::Opened{place->Session, place->Window, w.Name};
    };
  }
  return std::make_shared<actions::Service>(std::move(o));
}

}  // namespace qv::agent
