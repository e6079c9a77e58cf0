// The share's update run (GET and POST /api/upgrade) and the download site's
// latest/nudge.json. Every field has a default.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

template <>
struct Decl<UpgradeStatus> {
  static constexpr std::string_view name = "UpgradeStatus";
  static constexpr auto fields = record_fields(
      defaulted("id", &UpgradeStatus::id), defaulted("state", &UpgradeStatus::state),
      defaulted("from", &UpgradeStatus::from), defaulted("to", &UpgradeStatus::to),
      defaulted("current", &UpgradeStatus::current), defaulted("version", &UpgradeStatus::version),
      defaulted("reason", &UpgradeStatus::reason),
      defaulted("rolledBack", &UpgradeStatus::rolledBack),
      defaulted("alreadyLatest", &UpgradeStatus::alreadyLatest),
      defaulted("already", &UpgradeStatus::already),
      defaulted("hooksUpdated", &UpgradeStatus::hooksUpdated),
      defaulted("error", &UpgradeStatus::error), defaulted("why", &UpgradeStatus::why),
      defaulted("detail", &UpgradeStatus::detail),
      defaulted("retryAfter", &UpgradeStatus::retryAfter));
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
