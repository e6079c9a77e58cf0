/*
 * Keeps one process-wide table of display labels behind a mutex and builds pane titles from it.
 * Writers and readers go through the same lock, and lookups hand back copies, so no reference into
 * the table outlives the lock.
 */
#include "desktop/core/views/agent_rows.h"

#include <fmt/format.h>

#include <mutex>

namespace desktop::core {

namespace {

struct Registry {
  std::mutex mu;
  std::map<std::string, std::string, std::less<>> labels;
};

Registry& registry() {
  static Registry* r = new Registry;  // never destroyed: read until the process ends
  return *r;
}

}  // namespace

void set_display_name(std::string key, std::string label) {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  r.labels.insert_or_assign(std::move(key), std::move(label));
}

// std::less<> lets find take the string_view as it is, without building a std::string.
std::optional<std::string> display_name(std::string_view key) {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  auto it = r.labels.find(key);
  if (it == r.labels.end()) return std::nullopt;
  return it->second;
}

void clear_display_names() {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  r.labels.clear();
}

void replace_display_names(std::map<std::string, std::string> labels) {
  // Built before locking, so readers don't wait for it. Map keys are const, so the keys are copied
  // and the labels moved.
  std::map<std::string, std::string, std::less<>> table(std::make_move_iterator(labels.begin()),
                                                        std::make_move_iterator(labels.end()));
  auto& r = registry();
  std::lock_guard lock(r.mu);
  r.labels.swap(table);
  // The old table goes once the lock is let go.
}

std::string session_display_name(std::string_view key) {
  // Two separate lookups, each with its own lock: a writer may get in between them.
  if (auto whole = display_name(key)) return *whole;
  size_t slash = key.find('/');
  std::string_view machine =
      slash == std::string_view::npos ? std::string_view() : key.substr(0, slash);
  std::string_view rest = slash == std::string_view::npos ? key : key.substr(slash + 1);
  std::string label = display_name(machine).value_or(std::string(machine));
  return fmt::format("{} \u00b7 {}", label, rest);
}

}  // namespace desktop::core
