// The keep-awake route's records (GET and POST /api/awake): the mode the
// user chose, the modes there are, whether the machine is held awake now
// and whether it can be at all; and the body that sets the mode. The share
// writes the answer (qv/awake, also inside GET /api/version); `qv awake`
// writes the body and reads the answer.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/record.h"
#include "base/wire/route_row.h"

namespace base::wire {

template <class B>
constexpr auto awake_fields() {
  using base::records::defaulted;
  return std::tuple{defaulted("mode", B::mode), defaulted("modes", B::modes),
                    defaulted("holding", B::holding), defaulted("can", B::can)};
}
template <class R>
struct AwakeNamesOf {
  static constexpr auto mode = &R::mode;
  static constexpr auto modes = &R::modes;
  static constexpr auto holding = &R::holding;
  static constexpr auto can = &R::can;
};

struct AwakeInfo {
  std::string mode;
  std::vector<std::string> modes;
  bool holding = false;
  bool can = false;
};

// The answer as the command line reads it: `can` none when the share says
// nothing of it.
struct AwakeShown {
  std::string mode;
  std::vector<std::string> modes;
  bool holding = false;
  std::optional<bool> can;
};

struct AwakeAsk {
  std::string mode;
};

}  // namespace base::wire

template <>
struct base::records::Decl<base::wire::AwakeInfo> {
  static constexpr std::string_view name = "AwakeInfo";
  using R = base::wire::AwakeInfo;
  static constexpr auto fields = base::wire::awake_fields<base::wire::AwakeNamesOf<R>>();
};

template <>
struct base::records::Decl<base::wire::AwakeShown> {
  static constexpr std::string_view name = "AwakeShown";
  using R = base::wire::AwakeShown;
  static constexpr auto fields = base::wire::awake_fields<base::wire::AwakeNamesOf<R>>();
};

template <>
struct base::records::Decl<base::wire::AwakeAsk> {
  static constexpr std::string_view name = "AwakeAsk";
  using R = base::wire::AwakeAsk;
  static constexpr auto fields = std::tuple{defaulted("mode", &R::mode)};
};

// The routes.
namespace base::wire::routes {
inline constexpr Route<NoAsk, AwakeInfo> awake{"GET", "/api/awake", "awake"};
inline constexpr Route<AwakeAsk, AwakeInfo> awake_set{"POST", "/api/awake", "awake"};
}  // namespace base::wire::routes
