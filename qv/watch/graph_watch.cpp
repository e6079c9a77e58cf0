// The watcher's graphs: built from its listed panes under its lock.
#include "qv/watch/graph.h"
#include "qv/watch/pane_book.h"

namespace qv::watch {

ojson Watcher::SessionGraph(const std::string& session) {
  Hold l(book().lock());
  watch::Graph g = BuildGraph(session, book().listPanes(l));
  g.seq = book().seq(l);
  return ojson(g);
}

ojson Watcher::GraphList() {
  Hold l(book().lock());
  ojson list = ojson::array();
  for (const auto& s : Graphs(book().listPanes(l))) list.push_back(s);
  return ojson{{"v", 1}, {"seq", book().seq(l)}, {"sessions", std::move(list)}};
}

}  // namespace qv::watch
