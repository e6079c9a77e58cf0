#include "desktop/workspace/tab_kind.h"

#include <fmt/format.h>

namespace desktop::workspace {

std::string TermKind::debug(const Key& k) {
  return fmt::format("Term({})", k.number);
}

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
