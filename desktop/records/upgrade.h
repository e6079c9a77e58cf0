// The share's update run (GET and POST /api/upgrade) and the download site's
// latest/nudge.json. Every field has a default.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "base/wire/fields.h"
#include "base/wire/hooks.h"
#include "desktop/records/record.h"

namespace desktop::records {

struct UpgradeStatus {
  std::string id;
  std::string state;  // "idle", "checking", ... "done" or "failed"; empty in a refusal
  std::string from;
  std::string to;
  std::string current;
  std::string version;
  std::string reason;
  bool rolledBack = false;
  bool alreadyLatest = false;
  bool already = false;  // a run was under way; the rest is that run's
  std::vector<std::string> hooksUpdated;
  std::string error;  // a refused start
  std::string why;
  std::string detail;
  uint64_t retryAfter = 0;  // seconds
};

// The fields of the state, its answer's, its refusal's and its wait's, as the
// share declares them (base/wire/hooks.h), in this record's order.
template <>
struct Decl<UpgradeStatus> {
  using R = UpgradeStatus;
  static constexpr std::string_view name = "UpgradeStatus";
  using F = base::wire::UpgradeStateField<base::wire::UpgradeStateNames<R>>;
  static constexpr auto fields = std::apply(
      [](const auto&... f) { return record_fields(f...); },
      std::tuple_cat(std::tuple{F::id(), F::state(), F::from(), F::to()},
                     base::wire::upgrade_current_fields<base::wire::UpgradeCurrentNamesOf<R>>(),
                     std::tuple{F::version(), F::reason(), F::rolledBack(), F::alreadyLatest()},
                     base::wire::upgrade_already_fields<base::wire::UpgradeAlreadyNamesOf<R>>(),
                     std::tuple{F::hooksUpdated()},
                     base::wire::upgrade_refusal_fields<base::wire::UpgradeRefusalNamesOf<R>>(),
                     base::wire::upgrade_retry_fields<base::wire::UpgradeRetryNamesOf<R>>()));
};

struct Nudge {
  std::string minVersion;
  std::vector<std::string> disable;
  std::string message;
};

template <>
struct Decl<Nudge> {
  static constexpr std::string_view name = "Nudge";
  static constexpr auto fields =
      record_fields(defaulted("minVersion", &Nudge::minVersion),
                    defaulted("disable", &Nudge::disable), defaulted("message", &Nudge::message));
};

inline size_t match_upgrade_status_key(std::string_view key) {
  return match_key<UpgradeStatus>(key);
}

}  // namespace desktop::records
