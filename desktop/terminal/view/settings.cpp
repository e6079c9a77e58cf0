#include "desktop/terminal/view/settings.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "desktop/ui/app.h"

namespace desktop::terminal {

TerminalSettings terminal_settings(ui::App& app) {
  if (auto* s = app.try_global<TerminalSettings>()) return *s;
  return core::default_terminal_settings();
}

namespace {
std::shared_mutex features_mu;
std::vector<std::string>& features() {
  static std::vector<std::string> list;
  return list;
}
}  // namespace

bool feature_disabled(std::string_view name) {
  std::shared_lock lock(features_mu);
  return std::find(features().begin(), features().end(), name) != features().end();
}

void set_disabled_features(std::vector<std::string> names) {
  std::unique_lock lock(features_mu);
  features() = std::move(names);
}

}  // namespace desktop::terminal
