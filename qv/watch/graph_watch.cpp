// The watcher's graphs: built from its listed panes under its lock.
#include "qv/watch/graph.h"
#include "qv/watch/pane_state.h"

namespace qv::watch {

ojson Watcher::SessionGraph(const std::string& session) {
  Hold l(mu_);
  watch::Graph g = BuildGraph(session, listPanes(l));
  g.seq = seq_(l);
  return ojson(g);
}

ojson Watcher::GraphList() {
  Hold l(mu_);
  ojson list = ojson::array();
  for (const auto& s : Graphs(listPanes(l))) list.push_back(s);
  return ojson{{"v", 1}, {"seq", seq_(l)}, {"sessions", std::move(list)}};
}

}  // namespace qv::watch
