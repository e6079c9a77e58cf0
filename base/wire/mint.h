// POST /api/mint: the control plane, signed in as the share's owner, asks
// for a short-lived key to this share. The share names the owner it answers
// for, and either the key with its lifetime in seconds or, when it asks for
// no key at all, none (null) and "open".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/record.h"
#include "base/wire/route_row.h"

namespace base::wire {

struct MintAsk {
  std::string owner;
};

struct MintAnswer {
  std::optional<std::string> key;
  int64_t expiresIn = 0;
  bool open = false;
  std::string owner;
};

}  // namespace base::wire

template <>
struct base::records::Decl<base::wire::MintAsk> {
  using R = base::wire::MintAsk;
  static constexpr std::string_view name = "MintAsk";
  static constexpr auto fields = std::tuple{defaulted("owner", &R::owner)};
};

template <>
struct base::records::Decl<base::wire::MintAnswer> {
  using R = base::wire::MintAnswer;
  static constexpr std::string_view name = "MintAnswer";
  static constexpr auto fields =
      std::tuple{defaulted("key", &R::key), omit_empty("expiresIn", &R::expiresIn),
                 omit_empty("open", &R::open), defaulted("owner", &R::owner)};
};

// The route; a refusal is {"error": text}.
namespace base::wire::routes {
inline constexpr Route<MintAsk, MintAnswer> mint{"POST", "/api/mint", "mint"};
}  // namespace base::wire::routes
