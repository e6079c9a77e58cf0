// The request bodies of the orchestration's routes as field tables: a body
// is one JSON object, a missing key or null reads as empty, and a key of
// another type refuses the body (strict) or reads as empty (loose). Included
// only by the .cpp files that serve the routes.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/record.h"
#include "base/wire/orch_workers.h"
#include "qv/api/http.h"

namespace qv::orch {

// A worker's one-line about or its name, as the local routes and a hosting
// machine's routes take them.
struct AboutBody {
  std::string Pane, About, By;
};
struct NameBody {
  std::string Pane, Name, By;
};

// The body parsed, or a discarded value when it is not JSON. Out of line:
// the parser is compiled once, not in every route's file.
nlohmann::json parseBody(std::string_view body);

// The body read as R; nothing when it is not one JSON object or, in a
// strict read, a key has another type.
template <base::records::Record R>
std::optional<R> readBody(std::string_view body, base::records::Rules rules) {
  auto r = base::records::read<R>(parseBody(body), rules);
  if (!r) return std::nullopt;
  return std::move(*r);
}

// The body cut at 4096 bytes, read strictly.
template <base::records::Record R>
std::optional<R> decodeSmall(const api::Request& r) {
  constexpr size_t kSmallBody = 4096;
  return readBody<R>(std::string_view(r.body).substr(0, kSmallBody), base::records::kStrict);
}

}  // namespace qv::orch

template <>
struct base::records::Decl<qv::orch::AboutBody> {
  using R = qv::orch::AboutBody;
  // Each key's member, by name.
  struct Names {
    static constexpr auto pane = &R::Pane;
    static constexpr auto about = &R::About;
    static constexpr auto by = &R::By;
  };
  static constexpr auto fields = base::wire::orch_about_body_fields<Names>();
};

template <>
struct base::records::Decl<qv::orch::NameBody> {
  using R = qv::orch::NameBody;
  // Each key's member, by name.
  struct Names {
    static constexpr auto pane = &R::Pane;
    static constexpr auto name = &R::Name;
    static constexpr auto by = &R::By;
  };
  static constexpr auto fields = base::wire::orch_name_body_fields<Names>();
};
