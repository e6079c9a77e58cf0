#include "desktop/workspace/tab_kind.h"

#include <fmt/format.h>

#include "desktop/workspace/tab_key.h"

namespace desktop::workspace {

std::string TermKind::debug(const Key& k) {
  return fmt::format("Term({})", k.number);
}

TabKey::TabKey() : kind_(std::make_unique<TabKind>()) {}
TabKey::TabKey(const TabKind& kind) : kind_(std::make_unique<TabKind>(kind)) {}
TabKey::TabKey(const TabKey& other) : kind_(std::make_unique<TabKind>(*other)) {}
TabKey& TabKey::operator=(const TabKey& other) {
  *kind_ = *other;
  return *this;
}
TabKey& TabKey::operator=(const TabKind& kind) {
  *kind_ = kind;
  return *this;
}
TabKey::~TabKey() = default;

bool view_target_eq(const TabKind& a, const TabKind& b) {
  if (a.index() != b.index()) return false;
  return std::visit(
      [&](const auto& x) -> bool {
        using T = std::decay_t<decltype(x)>;
        return KindOfKey<T>::same(x, std::get<T>(b));
      },
      a);
}

std::string tab_kind_debug(const TabKind& k) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        return KindOfKey<T>::debug(x);
      },
      k);
}

}  // namespace desktop::workspace
