// The sessions route's records (GET /api/sessions, a JSON array): one
// session of the share's multiplexer. The share keeps more in its own
// record than it writes (qv/mux/mux.h) and binds it to the same fields;
// the desktop reads this record, its counts as u32. And POST
// /api/sessions's body and answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/record.h"
#include "base/wire/route_row.h"

namespace base::wire {

// The fields, over any record with these members: the optional ones are
// left out when empty.
template <class R>
constexpr auto session_info_fields() {
  using base::records::defaulted;
  using base::records::omit_empty;
  using base::records::required;
  return std::tuple{required("name", &R::name),
                    defaulted("windows", &R::windows),
                    defaulted("attached", &R::attached),
                    defaulted("created", &R::created),
                    defaulted("currentWindow", &R::currentWindow),
                    omit_empty("icon", &R::icon),
                    omit_empty("command", &R::command),
                    omit_empty("agents", &R::agents),
                    omit_empty("id", &R::id)};
}

struct SessionInfo {
  std::string name;
  // The multiplexer's own id of the session ("$3" in tmux), which stays
  // with it across renames; empty when the multiplexer has none.
  std::string id;
  uint32_t windows = 0;
  uint32_t attached = 0;  // terminal clients, the share's own watchers not counted
  int64_t created = 0;    // Unix seconds; 0 when the multiplexer does not tell
  std::string currentWindow;
  std::string icon;
  std::string command;
  uint32_t agents = 0;
};

// A session asked for: its name and, to start an agent in it, the agent's
// id and its first prompt, each left out when empty.
struct SessionAsk {
  std::string name;
  std::string agent;
  std::string prompt;
};

// A session made: its name and, when an agent was started in it, its first
// pane and the agent's id.
struct SessionMade {
  bool ok = true;
  std::string name;
  std::optional<std::string> pane;
  std::optional<std::string> agent;
};

}  // namespace base::wire

template <>
struct base::records::Decl<base::wire::SessionInfo> {
  static constexpr std::string_view name = "SessionInfo";
  static constexpr auto fields = base::wire::session_info_fields<base::wire::SessionInfo>();
};

template <>
struct base::records::Decl<base::wire::SessionAsk> {
  using R = base::wire::SessionAsk;
  static constexpr std::string_view name = "SessionAsk";
  static constexpr auto fields =
      std::tuple{defaulted("name", &R::name), omit_empty("agent", &R::agent),
                 omit_empty("prompt", &R::prompt)};
};

template <>
struct base::records::Decl<base::wire::SessionMade> {
  using R = base::wire::SessionMade;
  static constexpr std::string_view name = "SessionMade";
  static constexpr auto fields =
      std::tuple{defaulted("ok", &R::ok), defaulted("name", &R::name), omit_empty("pane", &R::pane),
                 omit_empty("agent", &R::agent)};
};

// The routes. A session is ended by its name, as the path gives it.
namespace base::wire::routes {
inline constexpr Route<NoAsk, std::vector<SessionInfo>> sessions{"GET", "/api/sessions",
                                                                 "sessions"};
inline constexpr Route<SessionAsk, SessionMade> sessions_new{"POST", "/api/sessions", "sessions"};
inline constexpr Route<NoAsk, NoAnswer> session_end{"DELETE", "/api/sessions/{name}", "sessions"};
}  // namespace base::wire::routes
