#include "desktop/ui/app_visibility.h"

#include "desktop/ui/app.h"
#include "desktop/ui/window.h"

namespace desktop::ui {

namespace {
std::function<void(AppVisibility)>& visibility_handler() {
  static std::function<void(AppVisibility)> handler;
  return handler;
}
}  // namespace

void request_app_visibility(App& app, AppVisibility what) {
  if (auto& handler = visibility_handler()) return handler(what);
  switch (what) {
    case AppVisibility::HideThis:
      for (Window* w : app.windows()) w->minimize();
      break;
    case AppVisibility::HideOthers:
    case AppVisibility::ShowAll:
      break;
  }
}

void set_app_visibility_handler(std::function<void(AppVisibility)> handler) {
  visibility_handler() = std::move(handler);
}

}  // namespace desktop::ui
