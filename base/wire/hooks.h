// The share's admin routes' answers: the upgrade's own state and what GET
// and POST /api/upgrade add to it, GET
// /api/hooks (the agents' hook sets, whether hooks go in by themselves and,
// after an install, each agent's result and whether an agent must restart),
// and the refusals of POST /api/upgrade (an upgrade this machine may not
// take, and one asked again too soon). The share writes them
// (qv/agent/admin.cpp) in these orders; the field functions take the members
// in the order their parameters name.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/record.h"
#include "base/wire/fields.h"

namespace base::wire {

// The results only after an install.
constexpr auto hooks_state_fields(auto hookSets, auto auto_, auto autoOn, auto results,
                                  auto restartNeeded) {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{defaulted("hookSets", hookSets), defaulted("auto", auto_),
                    defaulted("autoOn", autoOn), omit_empty("results", results),
                    omit_empty("restartNeeded", restartNeeded)};
}

// One agent's hook set, under its id in "hookSets": its state, the version
// installed and the one this qv writes, and the hooks it lacks.
constexpr auto hook_set_fields(auto state, auto version, auto required, auto missing) {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{defaulted("state", state), omit_empty("version", version),
                    defaulted("required", required), omit_empty("missing", missing)};
}

// One agent's install: the file it changed, its backup, a note and the
// failure only when there is one.
constexpr auto hook_result_fields(auto id, auto name, auto file, auto changed, auto backup,
                                  auto note, auto error) {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{defaulted("id", id),          defaulted("name", name),
                    omit_empty("file", file),     defaulted("changed", changed),
                    omit_empty("backup", backup), omit_empty("note", note),
                    omit_empty("error", error)};
}

// An upgrade this machine may not take: the text, its reason and detail.
constexpr auto upgrade_refusal_fields(auto error, auto why, auto detail) {
  using base::records::defaulted;
  return std::tuple{defaulted("error", error), defaulted("why", why), defaulted("detail", detail)};
}

// An upgrade asked again too soon: the text and the seconds to wait.
constexpr auto upgrade_wait_fields(auto error, auto retryAfter) {
  using base::records::defaulted;
  return std::tuple{defaulted("error", error), defaulted("retryAfter", retryAfter)};
}

// What GET and POST /api/upgrade add after the upgrade's own state: the
// version running and whether a run was under way already, which the
// desktop reads; the share writes the channel between them when the state
// does not hold it.
constexpr auto upgrade_answer_fields(auto current, auto already) {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{defaulted("current", current), omit_empty("already", already)};
}
constexpr auto upgrade_answer_share_fields(auto current, auto channel, auto already) {
  const auto a = upgrade_answer_fields(current, already);
  return std::tuple{std::get<0>(a), base::records::omit_empty("channel", channel), std::get<1>(a)};
}

// The upgrade's own state (<home>/upgrade.json, which GET and POST
// /api/upgrade answer first), over a binding `B`: what the desktop reads
// and what only the share keeps (its channel, the job's process, its times,
// the recent starts, the log), each but `state` left out when empty. The
// share writes them interleaved (`upgrade_state_share_fields`).
template <class B>
constexpr auto upgrade_state_fields() {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{
      omit_empty("id", B::id),           defaulted("state", B::state),
      omit_empty("from", B::from),       omit_empty("to", B::to),
      omit_empty("version", B::version), omit_empty("alreadyLatest", B::alreadyLatest),
      omit_empty("reason", B::reason),   omit_empty("rolledBack", B::rolledBack),
      omit_empty("why", B::why),         omit_empty("hooksUpdated", B::hooksUpdated)};
}
template <class B>
constexpr auto upgrade_state_more() {
  using base::records::omit_empty;
  return std::tuple{omit_empty("channel", B::channel),
                    omit_empty("pid", B::pid),
                    omit_empty("startedAt", B::startedAt),
                    omit_empty("updatedAt", B::updatedAt),
                    omit_empty("finishedAt", B::finishedAt),
                    omit_empty("starts", B::starts),
                    omit_empty("log", B::log)};
}
// The binding of a record whose state members are named as its keys are:
// the desktop's record binds this; the share's adds its own members to it.
template <class R>
struct UpgradeStateNames {
  static constexpr auto id = &R::id;
  static constexpr auto state = &R::state;
  static constexpr auto from = &R::from;
  static constexpr auto to = &R::to;
  static constexpr auto version = &R::version;
  static constexpr auto alreadyLatest = &R::alreadyLatest;
  static constexpr auto reason = &R::reason;
  static constexpr auto rolledBack = &R::rolledBack;
  static constexpr auto why = &R::why;
  static constexpr auto hooksUpdated = &R::hooksUpdated;
};
template <class R>
struct UpgradeStateShareNames : UpgradeStateNames<R> {
  static constexpr auto channel = &R::channel;
  static constexpr auto pid = &R::pid;
  static constexpr auto startedAt = &R::startedAt;
  static constexpr auto updatedAt = &R::updatedAt;
  static constexpr auto finishedAt = &R::finishedAt;
  static constexpr auto starts = &R::starts;
  static constexpr auto log = &R::log;
};

template <class B>
constexpr auto upgrade_state_share_fields() {
  return pick<0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 9, 11, 12, 13, 14, 15, 16>(
      std::tuple_cat(upgrade_state_fields<B>(), upgrade_state_more<B>()));
}

// GET /api/hooks and an install's answer (qv/agent/admin.cpp), and one
// agent's result in it.
struct HooksState {
  nlohmann::ordered_json hookSets = nlohmann::ordered_json::object();
  bool auto_ = true;
  bool autoOn = false;
  std::optional<std::vector<nlohmann::ordered_json>> results;
  std::optional<bool> restartNeeded;
};

struct HookResult {
  std::string id, name, file;
  bool changed = false;
  std::string backup, note;
  std::optional<std::string> error;
};

// POST /api/hooks/auto's body: whether hooks go in by themselves (none
// unless a boolean), and POST /api/hooks/install's: the agents whose hooks
// go in (each found one when none is named).
struct HooksAutoAsk {
  std::optional<bool> on;
};
struct HooksInstallAsk {
  std::vector<std::string> agents;
};

}  // namespace base::wire

template <>
struct base::records::Decl<base::wire::HooksAutoAsk> {
  using R = base::wire::HooksAutoAsk;
  static constexpr std::string_view name = "HooksAutoAsk";
  static constexpr auto fields = std::tuple{defaulted("auto", &R::on)};
};

template <>
struct base::records::Decl<base::wire::HooksInstallAsk> {
  using R = base::wire::HooksInstallAsk;
  static constexpr std::string_view name = "HooksInstallAsk";
  static constexpr auto fields = std::tuple{defaulted("agents", &R::agents)};
};

template <>
struct base::records::Decl<base::wire::HooksState> {
  using R = base::wire::HooksState;
  static constexpr std::string_view name = "HooksState";
  static constexpr auto fields = base::wire::hooks_state_fields(&R::hookSets, &R::auto_, &R::autoOn,
                                                                &R::results, &R::restartNeeded);
};

template <>
struct base::records::Decl<base::wire::HookResult> {
  using R = base::wire::HookResult;
  static constexpr std::string_view name = "HookResult";
  static constexpr auto fields = base::wire::hook_result_fields(
      &R::id, &R::name, &R::file, &R::changed, &R::backup, &R::note, &R::error);
};
