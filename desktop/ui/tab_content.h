// What a window's tab shows when it is not the window's own terminals: one
// view of a family, which the window draws, focuses and lets go of without
// knowing which family it is. Each family gives its tabs in its tab.h.
#pragma once

#include <memory>
#include <optional>

#include "desktop/ui/app.h"
#include "desktop/ui/element.h"
#include "desktop/ui/focus.h"

namespace desktop::ui {

class App;
class Window;

class TabContent {
 public:
  virtual ~TabContent() = default;

  // The view, drawn while its tab is the active one.
  virtual AnyElement render(Window& window) = 0;
  // The view's entity, whose events the window subscribes to.
  virtual EntityId view_id() const = 0;
  // Where the keyboard goes when the tab is activated; none: it stays.
  virtual std::optional<FocusHandle> activation_focus(const App&) const { return std::nullopt; }
  // Where the keyboard goes when nothing in the window holds it; none: the
  // window keeps it.
  virtual std::optional<FocusHandle> idle_focus(const App&) const { return std::nullopt; }
  // Each frame: whether the tab is the one shown (a view drawn outside the
  // element tree hides with its tab).
  virtual void set_shown(App&, bool) {}
};

// A tab a family made: its content, and the subscription to its view that
// goes with the tab.
struct MadeTab {
  std::shared_ptr<TabContent> content;
  Subscription events;
};

}  // namespace desktop::ui
