#include "desktop/ui/action.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>

namespace desktop::ui {
namespace {
std::atomic<ActionRegistrationNode*> head{nullptr};
}

void push_action_registration(ActionRegistrationNode* node) {
  ActionRegistrationNode* seen = head.load(std::memory_order_relaxed);
  do {
    node->next = seen;
  } while (!head.compare_exchange_weak(seen, node, std::memory_order_release,
                                       std::memory_order_relaxed));
}

ActionRegistrationNode* action_registrations() {
  return head.load(std::memory_order_acquire);
}

void ActionRegistry::fill_from_static_list() {
  for (auto* n = action_registrations(); n; n = n->next) add(n->record());
}

void ActionRegistry::add(ActionRegistration record) {
  std::string name(record.name);
  if (by_name_.count(name)) {
    std::fprintf(stderr, "action %s registered twice\n", name.c_str());
    std::abort();
  }
  by_name_.emplace(std::move(name), std::move(record));
}

const ActionRegistration* ActionRegistry::find(std::string_view name) const {
  auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : &it->second;
}

base::Result<std::unique_ptr<Action>> ActionRegistry::build(std::string_view name,
                                                            const nlohmann::json& data) const {
  const auto* r = find(name);
  if (!r) return base::fail(fmt::format("no action named {}", name));
  return r->build(data);
}

std::vector<std::string_view> ActionRegistry::names() const {
  std::vector<std::string_view> out;
  for (const auto& [k, v] : by_name_) out.push_back(v.name);
  return out;
}

}  // namespace desktop::ui
