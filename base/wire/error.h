// The refusal most routes answer with: {"error": text}, the text the user
// sees. The share writes it (qv/api writeError, the watcher's routes); the
// desktop reads it.
#pragma once

#include <string>
#include <string_view>
#include <tuple>

#include "base/record.h"

namespace base::wire {

struct ErrorAnswer {
  std::string error;
};

}  // namespace base::wire

template <>
struct base::records::Decl<base::wire::ErrorAnswer> {
  static constexpr std::string_view name = "E";
  static constexpr auto fields = std::tuple{defaulted("error", &base::wire::ErrorAnswer::error)};
};
