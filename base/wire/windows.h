// The windows route's records (GET /api/windows, a JSON array): one window
// of a session. The desktop reads part of what the share writes: its fields
// (`window_info_fields`, in the desktop's order, which its array form
// keeps) and the ones only the web front reads (`window_more_fields`). The
// share writes both, interleaved in its own order (qv/mux/records.cpp); its
// record keeps more than it writes and binds them to these fields. And the
// bodies and answers of POST /api/windows (a window made) and DELETE
// /api/windows (a window closed), and the bodies of POST /api/action (an
// action on a window or a pane) and POST /api/view (a client's own view).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/record.h"
#include "base/wire/error.h"
#include "base/wire/panes.h"
#include "base/wire/route_row.h"

namespace base::wire {

// A window's fields, each once, over any record with these members: what
// the desktop reads (the optional ones left out when empty) and what only
// the web front reads (each left out when empty).
template <class R>
struct WindowField {
  static constexpr auto index() { return base::records::required("index", &R::index); }
  static constexpr auto id() { return base::records::omit_empty("id", &R::id); }
  static constexpr auto name() { return base::records::defaulted("name", &R::name); }
  static constexpr auto active() { return base::records::defaulted("active", &R::active); }
  static constexpr auto width() { return base::records::defaulted("width", &R::width); }
  static constexpr auto icon() { return base::records::omit_empty("icon", &R::icon); }
  static constexpr auto command() { return base::records::omit_empty("command", &R::command); }
  static constexpr auto repo() { return base::records::omit_empty("repo", &R::repo); }
  static constexpr auto panes() { return base::records::omit_empty("panes", &R::panes); }
  static constexpr auto zoomed() { return base::records::omit_empty("zoomed", &R::zoomed); }
  static constexpr auto restored() { return base::records::omit_empty("restored", &R::restored); }
  static constexpr auto restoredAgent() {
    return base::records::omit_empty("restoredAgent", &R::restoredAgent);
  }
};
template <class R>
constexpr auto window_info_fields() {
  using F = WindowField<R>;
  return std::tuple{F::index(), F::id(),   F::name(),    F::active(),
                    F::width(), F::icon(), F::command(), F::repo()};
}
template <class R>
constexpr auto window_more_fields() {
  using F = WindowField<R>;
  return std::tuple{F::panes(), F::zoomed(), F::restored(), F::restoredAgent()};
}

// The share's written order of the two: the desktop's first five, the
// counts, then the rest as they stand.
template <class R>
constexpr auto window_share_fields() {
  using F = WindowField<R>;
  return std::tuple{F::index(),   F::id(),       F::name(),          F::active(),
                    F::width(),   F::panes(),    F::zoomed(),        F::icon(),
                    F::command(), F::restored(), F::restoredAgent(), F::repo()};
}

// After them the share writes the window's forge when its checkout has
// one: the forge's kind, its host and the project's path there.
template <class R>
constexpr auto window_forge_field() {
  return std::tuple{base::records::omit_empty("forge", &R::forge)};
}
template <class B>
constexpr auto forge_fields() {
  using base::records::defaulted;
  return std::tuple{defaulted("kind", B::kind), defaulted("host", B::host),
                    defaulted("path", B::path)};
}

struct WindowInfo {
  int64_t index = 0;
  std::string id;
  std::string name;
  bool active = false;
  uint32_t width = 0;
  std::string icon;
  std::string command;
  std::string repo;  // owner/name of the GitHub checkout of the active pane
  friend bool operator==(const WindowInfo&, const WindowInfo&) = default;
};

// The web front's keys of a window that the desktop does not read.
struct WindowMore {
  uint32_t panes = 0;
  bool zoomed = false;
  std::string restored;
  std::string restoredAgent;
};

// The window's forge as the share writes it after the window's fields,
// when its checkout has one: what only the web front reads.
struct Forge {
  std::string kind;
  std::string host;
  std::string path;
};
struct WindowForge {
  std::optional<Forge> forge;
};
template <class R>
struct ForgeNamesOf {
  static constexpr auto kind = &R::kind;
  static constexpr auto host = &R::host;
  static constexpr auto path = &R::path;
};

// A window asked for in a session, in the client's view when it names one,
// with the agent to start there (empty: a shell) and its first prompt.
struct WindowAsk {
  std::string session;
  std::optional<std::string> client;
  std::string agent;
  std::string prompt;
};

// An action on the session's current window, or on the pane a target names,
// and its argument as it was given: the share tells an argument of null
// (the number 0) from none.
struct ActionAsk {
  std::string session;
  std::string action;
  std::string target;
  std::optional<std::string> client;
  base::records::AsGiven<nlohmann::json> arg;
};

// Whether a client's own view of a session is in UI mode.
struct ViewAsk {
  std::string session;
  std::string client;
  bool ui = false;
};

// A window made with its first pane, and the agent started there if any.
struct WindowMade {
  bool ok = true;
  std::string pane;
  int64_t window = 0;
  std::optional<std::string> agent;
};

// A window closed, and whether its session went with it.
struct WindowClosed {
  bool ok = true;
  bool sessionClosed = false;
};

}  // namespace base::wire

template <>
struct base::records::Decl<base::wire::WindowInfo> {
  static constexpr std::string_view name = "WindowInfo";
  static constexpr auto fields = base::wire::window_info_fields<base::wire::WindowInfo>();
};

template <>
struct base::records::Decl<base::wire::WindowMore> {
  static constexpr std::string_view name = "WindowMore";
  static constexpr auto fields = base::wire::window_more_fields<base::wire::WindowMore>();
};

template <>
struct base::records::Decl<base::wire::Forge> {
  static constexpr std::string_view name = "Forge";
  static constexpr auto fields =
      base::wire::forge_fields<base::wire::ForgeNamesOf<base::wire::Forge>>();
};

template <>
struct base::records::Decl<base::wire::WindowForge> {
  static constexpr std::string_view name = "WindowForge";
  static constexpr auto fields = base::wire::window_forge_field<base::wire::WindowForge>();
};

template <>
struct base::records::Decl<base::wire::WindowAsk> {
  using R = base::wire::WindowAsk;
  static constexpr std::string_view name = "WindowAsk";
  static constexpr auto fields =
      std::tuple{defaulted("session", &R::session), omit_empty("client", &R::client),
                 defaulted("agent", &R::agent), omit_empty("prompt", &R::prompt)};
};

template <>
struct base::records::Decl<base::wire::ActionAsk> {
  using R = base::wire::ActionAsk;
  static constexpr std::string_view name = "ActionAsk";
  static constexpr auto fields =
      std::tuple{defaulted("session", &R::session), defaulted("action", &R::action),
                 omit_empty("target", &R::target), omit_empty("client", &R::client),
                 omit_empty("arg", &R::arg)};
};

template <>
struct base::records::Decl<base::wire::ViewAsk> {
  using R = base::wire::ViewAsk;
  static constexpr std::string_view name = "ViewAsk";
  static constexpr auto fields = std::tuple{
      defaulted("session", &R::session), defaulted("client", &R::client), defaulted("ui", &R::ui)};
};

template <>
struct base::records::Decl<base::wire::WindowMade> {
  using R = base::wire::WindowMade;
  static constexpr std::string_view name = "WindowMade";
  static constexpr auto fields =
      std::tuple{defaulted("ok", &R::ok), defaulted("pane", &R::pane),
                 defaulted("window", &R::window), omit_empty("agent", &R::agent)};
};

template <>
struct base::records::Decl<base::wire::WindowClosed> {
  using R = base::wire::WindowClosed;
  static constexpr std::string_view name = "WindowClosed";
  static constexpr auto fields =
      std::tuple{defaulted("ok", &R::ok), defaulted("sessionClosed", &R::sessionClosed)};
};

// The routes. The share writes a window's fields in an order of its own
// (qv/mux/records.cpp): the web front's type of a window has them all
// (`WindowInfo`, `WindowMore` and `WindowForge`). An action answers by what
// it acted on: "ok" alone, or with the pane a target named.
namespace base::wire::routes {
inline constexpr Route<NoAsk, std::vector<WindowInfo>> windows{"GET", "/api/windows", "windows"};
inline constexpr Route<WindowAsk, WindowMade> windows_new{"POST", "/api/windows", "windows"};
inline constexpr Route<NoAsk, WindowClosed> windows_close{"DELETE", "/api/windows", "windows"};
inline constexpr Route<ActionAsk, OneOf<OkAnswer, PaneActedOk>> action{"POST", "/api/action",
                                                                       "windows"};
inline constexpr Route<ViewAsk, OkAnswer> view{"POST", "/api/view", "windows"};
}  // namespace base::wire::routes
