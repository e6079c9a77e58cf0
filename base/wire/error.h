// The two plain answers. The refusal most routes answer with: {"error":
// text}, the text the user sees, and on some a reason a client tells the
// case apart by. The share writes it (qv/api writeError, the watcher's
// routes); the desktop and qv ui read it. And the answer of a route that did
// what was asked and has nothing more to say: {"ok": true}. And the
// command line's refusal: its own keys, one carrying the share's answer,
// and one of a word that names no command.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/record.h"

namespace base::wire {

struct ErrorAnswer {
  std::string error;
  std::string reason;  // e.g. "not-migrated" from the vault's routes
};

// The refusal as a reader reads it that tells a text, even an empty one,
// from none (no key, null or another type).
struct ErrorText {
  std::optional<std::string> error;
  std::optional<std::string> reason;
};

// The refusal kept as it came, for a reader that shows whatever stood
// there (a text as it is, anything else as JSON) and tells null from no key.
struct ErrorGiven {
  base::records::AsGiven<nlohmann::ordered_json> error;
  base::records::AsGiven<nlohmann::ordered_json> reason;
};

// The text, for a refusal that carries more than a reason.
constexpr auto error_field(auto error) {
  return base::records::defaulted("error", error);
}

template <class B>
constexpr auto error_answer_fields() {
  return std::tuple{error_field(B::error), base::records::omit_empty("reason", B::reason)};
}
template <class R>
struct ErrorAnswerNamesOf {
  static constexpr auto error = &R::error;
  static constexpr auto reason = &R::reason;
};

// The orchestration routes' refusal of an operation: its reason always
// written, empty for a refusal that has none.
struct OrchRefusal {
  std::string error;
  std::string reason;
};

struct OkAnswer {
  bool ok = true;
};

// The command line's refusal with --json, written over the fields the verb
// gathered: "ok" false and the text.
struct CommandFailed {
  std::string error;
  bool ok = false;
};

// The command line's refusal after the share said no: what it answered.
struct ShareSaid {
  nlohmann::json result;
};

// The command line's refusal of a word that names no command, and the
// command it most likely meant when one is near.
struct UnknownCommand {
  std::string command;
  std::string suggestion;
};

}  // namespace base::wire

template <>
struct base::records::Decl<base::wire::ErrorAnswer> {
  static constexpr std::string_view name = "ErrorAnswer";
  using R = base::wire::ErrorAnswer;
  static constexpr auto fields =
      base::wire::error_answer_fields<base::wire::ErrorAnswerNamesOf<R>>();
};

template <>
struct base::records::Decl<base::wire::ErrorText> {
  static constexpr std::string_view name = "ErrorText";
  using R = base::wire::ErrorText;
  static constexpr auto fields =
      base::wire::error_answer_fields<base::wire::ErrorAnswerNamesOf<R>>();
};

template <>
struct base::records::Decl<base::wire::ErrorGiven> {
  static constexpr std::string_view name = "ErrorGiven";
  using R = base::wire::ErrorGiven;
  static constexpr auto fields =
      base::wire::error_answer_fields<base::wire::ErrorAnswerNamesOf<R>>();
};

template <>
struct base::records::Decl<base::wire::OkAnswer> {
  static constexpr std::string_view name = "Ok";
  using R = base::wire::OkAnswer;
  static constexpr auto fields = std::tuple{defaulted("ok", &R::ok)};
};

template <>
struct base::records::Decl<base::wire::OrchRefusal> {
  static constexpr std::string_view name = "OrchRefusal";
  using R = base::wire::OrchRefusal;
  static constexpr auto fields =
      std::tuple{base::wire::error_field(&R::error), defaulted("reason", &R::reason)};
};

template <>
struct base::records::Decl<base::wire::ShareSaid> {
  static constexpr std::string_view name = "ShareSaid";
  using R = base::wire::ShareSaid;
  static constexpr auto fields = std::tuple{defaulted("result", &R::result)};
};

template <>
struct base::records::Decl<base::wire::UnknownCommand> {
  static constexpr std::string_view name = "UnknownCommand";
  using R = base::wire::UnknownCommand;
  static constexpr auto fields =
      std::tuple{defaulted("command", &R::command), omit_empty("suggestion", &R::suggestion)};
};

template <>
struct base::records::Decl<base::wire::CommandFailed> {
  static constexpr std::string_view name = "CommandFailed";
  using R = base::wire::CommandFailed;
  static constexpr auto fields =
      std::tuple{base::wire::error_field(&R::error), defaulted("ok", &R::ok)};
};
