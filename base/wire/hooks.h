// The share's admin routes' answers: the upgrade's own state and what GET and
// POST /api/upgrade add to it, GET /api/hooks (the agents' hook sets, whether
// hooks go in by themselves and, after an install, each agent's result and
// whether an agent must restart), and the refusals of POST /api/upgrade (an
// upgrade this machine may not take, and one asked again too soon). The share
// writes them (qv/agent/admin.cpp) in these orders; each field function takes
// a binding whose members are named for the keys (`...NamesOf<R>` for a
// record spelled as the keys are), so that a member is bound to its key by
// name.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/record.h"
#include "base/wire/error.h"
#include "base/wire/fields.h"
#include "base/wire/route_row.h"

namespace base::wire {

// The results only after an install.
template <class B>
constexpr auto hooks_state_fields() {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{defaulted("hookSets", B::hookSets), defaulted("auto", B::auto_),
                    defaulted("autoOn", B::autoOn), omit_empty("results", B::results),
                    omit_empty("restartNeeded", B::restartNeeded)};
}
template <class R>
struct HooksStateNamesOf {
  static constexpr auto hookSets = &R::hookSets;
  static constexpr auto auto_ = &R::auto_;
  static constexpr auto autoOn = &R::autoOn;
  static constexpr auto results = &R::results;
  static constexpr auto restartNeeded = &R::restartNeeded;
};

// One agent's hook set, under its id in "hookSets": its state, the version
// installed and the one this qv writes, and the hooks it lacks.
template <class B>
constexpr auto hook_set_fields() {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{defaulted("state", B::state), omit_empty("version", B::version),
                    defaulted("required", B::required), omit_empty("missing", B::missing)};
}

// One agent's install: the file it changed, its backup, a note and the
// failure only when there is one.
template <class B>
constexpr auto hook_result_fields() {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{defaulted("id", B::id),          defaulted("name", B::name),
                    omit_empty("file", B::file),     defaulted("changed", B::changed),
                    omit_empty("backup", B::backup), omit_empty("note", B::note),
                    omit_empty("error", B::error)};
}
template <class R>
struct HookResultNamesOf {
  static constexpr auto id = &R::id;
  static constexpr auto name = &R::name;
  static constexpr auto file = &R::file;
  static constexpr auto changed = &R::changed;
  static constexpr auto backup = &R::backup;
  static constexpr auto note = &R::note;
  static constexpr auto error = &R::error;
};

// An upgrade this machine may not take: the text, its reason and detail.
template <class B>
constexpr auto upgrade_refusal_fields() {
  using base::records::defaulted;
  return std::tuple{defaulted("error", B::error), defaulted("why", B::why),
                    defaulted("detail", B::detail)};
}
template <class R>
struct UpgradeRefusalNamesOf {
  static constexpr auto error = &R::error;
  static constexpr auto why = &R::why;
  static constexpr auto detail = &R::detail;
};

// An upgrade asked again too soon: the text and the seconds to wait.
template <class B>
constexpr auto upgrade_retry_fields() {
  return std::tuple{base::records::defaulted("retryAfter", B::retryAfter)};
}
template <class R>
struct UpgradeRetryNamesOf {
  static constexpr auto retryAfter = &R::retryAfter;
};
template <class B>
constexpr auto upgrade_wait_fields() {
  return std::tuple_cat(std::tuple{base::records::defaulted("error", B::error)},
                        upgrade_retry_fields<B>());
}
template <class R>
struct UpgradeWaitNamesOf {
  static constexpr auto error = &R::error;
  static constexpr auto retryAfter = &R::retryAfter;
};

// What GET and POST /api/upgrade add after the upgrade's own state: the
// version running and whether a run was under way already, which the
// desktop reads; the share writes the channel between them when the state
// does not hold it.
template <class B>
constexpr auto upgrade_current_fields() {
  return std::tuple{base::records::defaulted("current", B::current)};
}
template <class R>
struct UpgradeCurrentNamesOf {
  static constexpr auto current = &R::current;
};
template <class B>
constexpr auto upgrade_already_fields() {
  return std::tuple{base::records::omit_empty("already", B::already)};
}
template <class R>
struct UpgradeAlreadyNamesOf {
  static constexpr auto already = &R::already;
};
template <class B>
constexpr auto upgrade_answer_fields() {
  return std::tuple_cat(upgrade_current_fields<B>(), upgrade_already_fields<B>());
}
template <class B>
constexpr auto upgrade_answer_share_fields() {
  return std::tuple_cat(upgrade_current_fields<B>(),
                        std::tuple{base::records::omit_empty("channel", B::channel)},
                        upgrade_already_fields<B>());
}
template <class R>
struct UpgradeAnswerShareNamesOf {
  static constexpr auto current = &R::current;
  static constexpr auto channel = &R::channel;
  static constexpr auto already = &R::already;
};

// The upgrade's own state (<home>/upgrade.json, which GET and POST
// /api/upgrade answer first), over a binding `B`, each field once: what the
// desktop reads and what only the share keeps (its channel, the job's
// process, its times, the recent starts, the log), each but `state` left
// out when empty.
template <class B>
struct UpgradeStateField {
  static constexpr auto id() { return base::records::omit_empty("id", B::id); }
  static constexpr auto state() { return base::records::defaulted("state", B::state); }
  static constexpr auto from() { return base::records::omit_empty("from", B::from); }
  static constexpr auto to() { return base::records::omit_empty("to", B::to); }
  static constexpr auto version() { return base::records::omit_empty("version", B::version); }
  static constexpr auto alreadyLatest() {
    return base::records::omit_empty("alreadyLatest", B::alreadyLatest);
  }
  static constexpr auto reason() { return base::records::omit_empty("reason", B::reason); }
  static constexpr auto rolledBack() {
    return base::records::omit_empty("rolledBack", B::rolledBack);
  }
  static constexpr auto why() { return base::records::omit_empty("why", B::why); }
  static constexpr auto channel() { return base::records::omit_empty("channel", B::channel); }
  static constexpr auto hooksUpdated() {
    return base::records::omit_empty("hooksUpdated", B::hooksUpdated);
  }
  static constexpr auto pid() { return base::records::omit_empty("pid", B::pid); }
  static constexpr auto startedAt() { return base::records::omit_empty("startedAt", B::startedAt); }
  static constexpr auto updatedAt() { return base::records::omit_empty("updatedAt", B::updatedAt); }
  static constexpr auto finishedAt() {
    return base::records::omit_empty("finishedAt", B::finishedAt);
  }
  static constexpr auto starts() { return base::records::omit_empty("starts", B::starts); }
  static constexpr auto log() { return base::records::omit_empty("log", B::log); }
};
// The share's order.
template <class B>
constexpr auto upgrade_state_share_fields() {
  using F = UpgradeStateField<B>;
  return std::tuple{F::id(),        F::state(),         F::from(),         F::to(),
                    F::version(),   F::alreadyLatest(), F::reason(),       F::rolledBack(),
                    F::why(),       F::channel(),       F::hooksUpdated(), F::pid(),
                    F::startedAt(), F::updatedAt(),     F::finishedAt(),   F::starts(),
                    F::log()};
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
  static constexpr auto fields = base::wire::hooks_state_fields<base::wire::HooksStateNamesOf<R>>();
};

template <>
struct base::records::Decl<base::wire::HookResult> {
  using R = base::wire::HookResult;
  static constexpr std::string_view name = "HookResult";
  static constexpr auto fields = base::wire::hook_result_fields<base::wire::HookResultNamesOf<R>>();
};

// The routes. The upgrade's answers are the desktop's records, which the
// page does not read.
namespace base::wire::routes {
inline constexpr Route<NoAsk, NoAnswer> upgrade{"GET", "/api/upgrade", "hooks"};
inline constexpr Route<NoAsk, NoAnswer> upgrade_start{"POST", "/api/upgrade", "hooks"};
inline constexpr Route<NoAsk, HooksState> hooks{"GET", "/api/hooks", "hooks"};
inline constexpr Route<HooksInstallAsk, OneOf<HooksState, ErrorAnswer>> hooks_install{
    "POST", "/api/hooks/install", "hooks"};
inline constexpr Route<HooksAutoAsk, HooksState> hooks_auto{"POST", "/api/hooks/auto", "hooks"};
}  // namespace base::wire::routes
