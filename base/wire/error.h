// The two plain answers. The refusal most routes answer with: {"error":
// text}, the text the user sees, and on some a reason a client tells the
// case apart by. The share writes it (qv/api writeError, the watcher's
// routes); the desktop and qv ui read it. And the answer of a route that did
// what was asked and has nothing more to say: {"ok": true}.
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

struct OkAnswer {
  bool ok = true;
};

}  // namespace base::wire

template <>
struct base::records::Decl<base::wire::ErrorAnswer> {
  static constexpr std::string_view name = "E";
  using R = base::wire::ErrorAnswer;
  static constexpr auto fields =
      std::tuple{defaulted("error", &R::error), omit_empty("reason", &R::reason)};
};

template <>
struct base::records::Decl<base::wire::OkAnswer> {
  static constexpr std::string_view name = "Ok";
  using R = base::wire::OkAnswer;
  static constexpr auto fields = std::tuple{defaulted("ok", &R::ok)};
};
