#include "desktop/core/update/feature_switches.h"

#include <mutex>
#include <shared_mutex>

namespace desktop::core {

namespace {

std::shared_mutex& switches_mutex() {
  static std::shared_mutex mu;
  return mu;
}

std::vector<std::string>& switches() {
  static std::vector<std::string> list;
  return list;
}

}  // namespace

void set_feature_switches(std::vector<std::string> names) {
  std::vector<std::string> old;
  {
    std::unique_lock lock(switches_mutex());
    old.swap(switches());
    switches() = std::move(names);
  }
}

bool is_switched_off(std::string_view name) {
  std::shared_lock lock(switches_mutex());
  for (const auto& entry : switches())
    if (entry.size() == name.size() && entry == name) return true;
  return false;
}

}  // namespace desktop::core
