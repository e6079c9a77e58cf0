// The refusal most routes answer with: {"error": text}, the text the user
// sees, and on some a reason a client tells the case apart by. The share
// writes it (qv/api writeError, the watcher's routes); the desktop and qv ui
// read it.
#pragma once

#include <string>
#include <string_view>
#include <tuple>

#include "base/record.h"

namespace base::wire {

struct ErrorAnswer {
  std::string error;
  std::string reason;  // e.g. "not-migrated" from the vault's routes
};

}  // namespace base::wire

template <>
struct base::records::Decl<base::wire::ErrorAnswer> {
  static constexpr std::string_view name = "E";
  using R = base::wire::ErrorAnswer;
  static constexpr auto fields =
      std::tuple{defaulted("error", &R::error), omit_empty("reason", &R::reason)};
};
