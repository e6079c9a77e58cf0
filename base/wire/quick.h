// The machine's quick prompts (GET and PUT /api/quick): the list with its
// version, the body that replaces it, and the refusal of a write from a
// stale copy, which carries the current list. The share writes the list and
// the refusal and keeps the list on disk under the same fields.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/record.h"
#include "base/wire/route_row.h"

namespace base::wire {

struct QuickPrompt {
  std::string id, title, text, language;
};

struct QuickList {
  int64_t version = 0;
  int64_t updatedAt = 0;
  std::vector<QuickPrompt> prompts;
  std::string by;
};

// A list put by a client.
struct QuickPut {
  std::vector<QuickPrompt> prompts;
  std::string by;
};

// 409: the write named a version the list has moved on from.
struct QuickChanged {
  std::string error;
  QuickList quick;
};

}  // namespace base::wire

template <>
struct base::records::Decl<base::wire::QuickPrompt> {
  using R = base::wire::QuickPrompt;
  static constexpr std::string_view name = "QuickPrompt";
  static constexpr auto fields =
      std::tuple{defaulted("id", &R::id), defaulted("title", &R::title),
                 defaulted("text", &R::text), omit_empty("language", &R::language)};
};

template <>
struct base::records::Decl<base::wire::QuickList> {
  using R = base::wire::QuickList;
  static constexpr std::string_view name = "QuickList";
  static constexpr auto fields =
      std::tuple{defaulted("version", &R::version), omit_empty("updatedAt", &R::updatedAt),
                 defaulted("prompts", &R::prompts), omit_empty("by", &R::by)};
};

template <>
struct base::records::Decl<base::wire::QuickPut> {
  using R = base::wire::QuickPut;
  static constexpr std::string_view name = "QuickPut";
  static constexpr auto fields =
      std::tuple{required("prompts", &R::prompts), defaulted("by", &R::by)};
};

template <>
struct base::records::Decl<base::wire::QuickChanged> {
  using R = base::wire::QuickChanged;
  static constexpr std::string_view name = "QuickChanged";
  static constexpr auto fields =
      std::tuple{defaulted("error", &R::error), defaulted("quick", &R::quick)};
};

// The routes. A write names the version it was made from in If-Match; one
// from a stale copy is refused 409 with the current list (QuickChanged).
namespace base::wire::routes {
inline constexpr Route<NoAsk, QuickList> quick{"GET", "/api/quick", "quick"};
inline constexpr Route<QuickPut, QuickList> quick_put{"PUT", "/api/quick", "quick"};
}  // namespace base::wire::routes
