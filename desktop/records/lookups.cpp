#include "desktop/records/lookups.h"

#include <array>
#include <utility>

#include "base/record.h"
#include "base/wire/error.h"
#include "desktop/records/unicode_case.h"

namespace desktop::records {

std::string normalize_distro_id(std::string_view id) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kExact{{
      {"archarm", "arch"},
      {"raspios", "raspbian"},
      {"redhat", "rhel"},
      {"sles", "opensuse"},
  }};
  std::string lower = unicode_lower(id);
  for (auto& [from, to] : kExact)
    if (lower == from) return std::string(to);
  if (lower.size() >= 9 && lower.starts_with("opensuse-")) return "opensuse";
  return lower;
}

std::optional<std::string> reply_error_text(Json value) {
  auto refused = base::records::read<base::wire::ErrorText>(value);
  return refused ? refused->error : std::nullopt;
}

}  // namespace desktop::records
