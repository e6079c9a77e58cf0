// The close route's records (GET /api/close): what closing a session or one
// of its windows would end, its windows and the programs running in them.
// The desktop reads part of each (its fields, in its order, which its array
// form keeps); the web front also reads the rest. The share writes both,
// interleaved in its own order, from its records (qv/mux/close.h) bound to
// the same fields.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/record.h"
#include "base/wire/fields.h"
#include "base/wire/route_row.h"

namespace base::wire {

// A running program, over a binding `B`: its pane and command, the icon
// (which the desktop does not read, the share writes it after the command),
// and its agent and state; each of the last three left out when empty.
template <class B>
constexpr auto close_running_head() {
  using base::records::defaulted;
  return std::tuple{defaulted("pane", B::pane), defaulted("command", B::command)};
}
template <class B>
constexpr auto close_running_more() {
  return std::tuple{base::records::omit_empty("icon", B::icon)};
}
template <class B>
constexpr auto close_running_agent() {
  using base::records::omit_empty;
  return std::tuple{omit_empty("agent", B::agent), omit_empty("state", B::state)};
}
template <class B>
constexpr auto close_running_fields() {
  return std::tuple_cat(close_running_head<B>(), close_running_agent<B>());
}
template <class B>
constexpr auto close_running_share_fields() {
  return std::tuple_cat(close_running_head<B>(), close_running_more<B>(), close_running_agent<B>());
}

// A window, each field once: the desktop's (id, name, what runs) and its
// index and count of panes, which the share writes after the id and the
// name.
template <class B>
struct CloseWindowField {
  static constexpr auto id() { return base::records::defaulted("id", B::id); }
  static constexpr auto index() { return base::records::defaulted("index", B::index); }
  static constexpr auto name() { return base::records::defaulted("name", B::name); }
  static constexpr auto panes() { return base::records::defaulted("panes", B::panes); }
  static constexpr auto running() { return base::records::defaulted("running", B::running); }
};
template <class B>
constexpr auto close_window_fields() {
  using F = CloseWindowField<B>;
  return std::tuple{F::id(), F::name(), F::running()};
}
template <class B>
constexpr auto close_window_more() {
  using F = CloseWindowField<B>;
  return std::tuple{F::index(), F::panes()};
}
template <class B>
constexpr auto close_window_share_fields() {
  using F = CloseWindowField<B>;
  return std::tuple{F::id(), F::index(), F::name(), F::panes(), F::running()};
}

// The preview: the desktop's fields, and the session's name, which the
// share writes first.
template <class B>
constexpr auto close_preview_fields() {
  using base::records::defaulted;
  return std::tuple{defaulted("processes", B::processes), defaulted("clients", B::clients),
                    defaulted("windows", B::windows)};
}
template <class B>
constexpr auto close_preview_more() {
  return std::tuple{base::records::defaulted("session", B::session)};
}
template <class B>
constexpr auto close_preview_share_fields() {
  return std::tuple_cat(close_preview_more<B>(), close_preview_fields<B>());
}

// As the desktop reads them.
struct CloseRunning {
  std::string pane;
  std::string command;
  std::string agent;
  std::string state;
};

struct CloseWindow {
  std::string id;
  std::string name;
  std::vector<CloseRunning> running;
};

struct ClosePreview {
  bool processes = false;
  uint32_t clients = 0;  // terminal connections open on the session
  std::vector<CloseWindow> windows;
};

// What only the web front reads.
struct CloseRunningMore {
  std::string icon;
};
struct CloseWindowMore {
  int64_t index = 0;
  int64_t panes = 0;
};
struct ClosePreviewMore {
  std::string session;
};

struct CloseRunningNames {
  using R = CloseRunning;
  static constexpr auto pane = &R::pane;
  static constexpr auto command = &R::command;
  static constexpr auto agent = &R::agent;
  static constexpr auto state = &R::state;
};

struct CloseWindowNames {
  using R = CloseWindow;
  static constexpr auto id = &R::id;
  static constexpr auto name = &R::name;
  static constexpr auto running = &R::running;
};

struct ClosePreviewNames {
  using R = ClosePreview;
  static constexpr auto processes = &R::processes;
  static constexpr auto clients = &R::clients;
  static constexpr auto windows = &R::windows;
};

struct CloseRunningMoreNames {
  static constexpr auto icon = &CloseRunningMore::icon;
};
struct CloseWindowMoreNames {
  static constexpr auto index = &CloseWindowMore::index;
  static constexpr auto panes = &CloseWindowMore::panes;
};
struct ClosePreviewMoreNames {
  static constexpr auto session = &ClosePreviewMore::session;
};

}  // namespace base::wire

template <>
struct base::records::Decl<base::wire::CloseRunning> {
  static constexpr std::string_view name = "Running";
  static constexpr auto fields = base::wire::close_running_fields<base::wire::CloseRunningNames>();
};

template <>
struct base::records::Decl<base::wire::CloseWindow> {
  static constexpr std::string_view name = "CloseWindow";
  static constexpr auto fields = base::wire::close_window_fields<base::wire::CloseWindowNames>();
};

template <>
struct base::records::Decl<base::wire::ClosePreview> {
  static constexpr std::string_view name = "ClosePreview";
  static constexpr auto fields = base::wire::close_preview_fields<base::wire::ClosePreviewNames>();
};

template <>
struct base::records::Decl<base::wire::CloseRunningMore> {
  static constexpr std::string_view name = "RunningMore";
  static constexpr auto fields =
      base::wire::close_running_more<base::wire::CloseRunningMoreNames>();
};

template <>
struct base::records::Decl<base::wire::CloseWindowMore> {
  static constexpr std::string_view name = "CloseWindowMore";
  static constexpr auto fields = base::wire::close_window_more<base::wire::CloseWindowMoreNames>();
};

template <>
struct base::records::Decl<base::wire::ClosePreviewMore> {
  static constexpr std::string_view name = "ClosePreviewMore";
  static constexpr auto fields =
      base::wire::close_preview_more<base::wire::ClosePreviewMoreNames>();
};

// The route.
namespace base::wire::routes {
inline constexpr Route<NoAsk, ClosePreview> close{"GET", "/api/close", "close"};
}  // namespace base::wire::routes
