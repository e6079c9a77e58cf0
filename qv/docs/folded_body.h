// A vault route's JSON body read as its record, the keys matched without
// regard to case: pages have sent them in any case. Private to the package.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "base/record.h"
#include "qv/docs/text.h"

namespace qv::docs {

// What a null under one of the record's keys says; each route keeps its own.
enum class FoldedNull {
  Counts,   // no value, over the spellings before it
  Skipped,  // nothing: a spelling before it still counts
  Refused,  // the body is refused
};

// The record read strictly from `body`, an object: of one key's spellings
// the last in byte order counts, and one its field refuses refuses the body
// wherever it stands; keys the record does not have are skipped. None when
// the body is refused.
template <base::records::Record R>
std::optional<R> readFolded(const nlohmann::json& body, FoldedNull nulls) {
  if (!body.is_object()) return std::nullopt;
  nlohmann::json taken = nlohmann::json::object();
  bool refused = false;
  for (auto it = body.begin(); it != body.end() && !refused; ++it) {
    const std::string folded = foldCase(it.key());
    auto take = [&](const auto& f) {
      if (foldCase(f.key) != folded) return;
      std::string key(f.key);
      if (it->is_null()) {
        if (nulls == FoldedNull::Refused) refused = true;
        if (nulls == FoldedNull::Counts) taken[key] = nullptr;
        return;
      }
      nlohmann::json one = {{key, *it}};
      if (!base::records::read_fields<R>(one, std::tuple{f}, base::records::kStrict))
        refused = true;
      else
        taken[key] = *it;
    };
    std::apply([&](const auto&... f) { (take(f), ...); }, base::records::Decl<R>::fields);
  }
  if (refused) return std::nullopt;
  auto r = base::records::read<R>(taken, base::records::kStrict);
  if (!r) return std::nullopt;
  return std::move(*r);
}

}  // namespace qv::docs
