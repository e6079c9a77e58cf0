// Tree events: changes of who works under whom, under which name and role,
// written with who asked for them and a title.
#include "qv/orch/adopter.h"
#include "qv/orch/ids.h"

namespace qv::orch {

std::string treeTitle(const Event& e) {
  if (e.Kind == "about") return e.Now.empty() ? "role cleared" : "role: " + e.Now;
  if (e.Kind == "adopt") {
    std::string t = "worker of " + (e.ParentName.empty() ? e.Parent : e.ParentName);
    if (!e.WasParent.empty() && e.WasParent != e.Parent) t += " (was " + e.WasParent + ")";
    if (!e.Was.empty() && e.Was != e.Now) t += "; named " + e.Now + ", was " + e.Was;
    return t;
  }
  if (e.Kind == "rename") return e.Was + " → " + e.Now;
  if (e.Kind == "release") return "no longer a worker of " + e.WasParent;
  return {};
}

void AppendTreeEvent(Event e) {
  if (e.Title.empty()) e.Title = treeTitle(e);
  (void)AppendEvent(std::move(e));
}

void treeEvent(const Ctx& c, const PaneTable& t, Event e) {
  if (e.Run.empty()) return;
  if (IsPane(c.by)) {
    e.From = c.by;
    e.FromName = paneName(t, c.by);
  } else {
    e.By = c.by.empty() ? "app" : c.by;
  }
  AppendTreeEvent(std::move(e));
}

}  // namespace qv::orch
