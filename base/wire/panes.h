// The panes route's records (GET /api/panes): a window's pane rows (with a
// window) or a session's panes (without), and where a pane stands in its
// window. The desktop reads a row's layout (`PaneRow`) or its place
// (`PaneInfo`) and the box (`pane_box_fields`); the share writes every
// row's fields, and the window's size after the box; the web front reads the
// whole row (`PaneListed`, its box a `PaneBox`). And what a pane action by
// target answers (POST /api/action with a target: `PaneActedOk` whole) and a pane's
// history as a client draws it without attaching (GET /api/panes/history):
// the share binds its own records to the same fields.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/record.h"
#include "base/wire/fields.h"
#include "base/wire/route_row.h"

namespace base::wire {

// The pane's box in cells, over any record with these members.
template <class R>
constexpr auto pane_box_fields() {
  using base::records::required;
  return std::tuple{required("left", &R::left), required("top", &R::top),
                    required("width", &R::width), required("height", &R::height)};
}

// The window's size, which only the web front reads.
template <class R>
constexpr auto pane_window_fields() {
  using base::records::defaulted;
  return std::tuple{defaulted("windowWidth", &R::windowWidth),
                    defaulted("windowHeight", &R::windowHeight)};
}

struct Geometry {
  uint16_t left = 0;
  uint16_t top = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  friend bool operator==(const Geometry&, const Geometry&) = default;
};

// A pane row's fields, each once, over a binding `B` that names the member
// of each (the share spells its members capitalised); the groups below are
// by who reads them: the pane's id and focus, its place in the session, its
// layout in the window, and what only the web front reads.
template <class B>
struct PaneRowField {
  static constexpr auto window() { return base::records::defaulted("window", B::window); }
  static constexpr auto windowId() { return base::records::defaulted("windowId", B::windowId); }
  static constexpr auto windowName() {
    return base::records::defaulted("windowName", B::windowName);
  }
  static constexpr auto index() { return base::records::defaulted("index", B::index); }
  static constexpr auto id() { return base::records::defaulted("id", B::id); }
  static constexpr auto active() { return base::records::defaulted("active", B::active); }
  static constexpr auto command() { return base::records::omit_empty("command", B::command); }
  static constexpr auto icon() { return base::records::omit_empty("icon", B::icon); }
  static constexpr auto agent() { return base::records::omit_empty("agent", B::agent); }
  static constexpr auto state() { return base::records::omit_empty("state", B::state); }
  static constexpr auto title() { return base::records::omit_empty("title", B::title); }
  static constexpr auto geometry() { return optional_element_omit_empty("geometry", B::geometry); }
  static constexpr auto zoomed() { return base::records::omit_empty("zoomed", B::zoomed); }
};
template <class B>
constexpr auto pane_row_ids() {
  using F = PaneRowField<B>;
  return std::tuple{F::id(), F::active()};
}
template <class B>
constexpr auto pane_row_places() {
  using F = PaneRowField<B>;
  return std::tuple{F::window(), F::index()};
}
template <class B>
constexpr auto pane_row_layout() {
  using F = PaneRowField<B>;
  return std::tuple{F::zoomed(), F::geometry()};
}
template <class B>
constexpr auto pane_row_more() {
  using F = PaneRowField<B>;
  return std::tuple{F::windowId(), F::windowName(), F::command(), F::icon(),
                    F::agent(),    F::state(),      F::title()};
}
// The share's order.
template <class B>
constexpr auto pane_row_share_fields() {
  using F = PaneRowField<B>;
  return std::tuple{F::window(), F::windowId(), F::windowName(), F::index(), F::id(),
                    F::active(), F::command(),  F::icon(),       F::agent(), F::state(),
                    F::title(),  F::geometry(), F::zoomed()};
}

// A row of a window's layout, as the desktop reads it.
struct PaneRow {
  std::string id;
  bool active = false;
  bool zoomed = false;
  std::optional<Geometry> geometry;  // the array form still needs its element
};

// One live pane of a session, as the desktop reads it.
struct PaneInfo {
  int64_t window = 0;  // the window's index in the session
  int64_t index = 0;   // the pane's index in its window
  std::string id;
  bool active = false;
};

// The row's keys that only the web front reads.
struct PaneRowMore {
  std::string windowId;
  std::string windowName;
  std::string command;  // empty for a shell
  std::string icon;
  std::string agent;
  std::string state;
  std::string title;
};

// A pane row as the share writes it (every field, in its order), with its
// box and the window's size: what the web front reads of GET /api/panes.
struct PaneBox {
  int64_t left = 0;
  int64_t top = 0;
  int64_t width = 0;
  int64_t height = 0;
  int64_t windowWidth = 0;
  int64_t windowHeight = 0;
};
struct PaneListed {
  int64_t window = 0;
  std::string windowId;
  std::string windowName;
  int64_t index = 0;
  std::string id;
  bool active = false;
  std::string command;
  std::string icon;
  std::string agent;
  std::string state;
  std::string title;
  std::optional<PaneBox> geometry;
  bool zoomed = false;
};

// A pane action's answer after its "ok", over a binding `B`: the pane, its
// window's index and its own, whether the window ended up zoomed on it, and
// only when so that the outcome could not be read back.
template <class B>
constexpr auto pane_acted_fields() {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{defaulted("id", B::id), defaulted("window", B::window),
                    defaulted("pane", B::pane), defaulted("zoomed", B::zoomed),
                    omit_empty("unknown", B::unknown)};
}

// As a client reads it: a window that is not a whole number is none.
struct PaneActed {
  std::string id;
  std::optional<int64_t> window;
  int64_t pane = 0;
  bool zoomed = false;
  bool unknown = false;
};

// A pane's screen and scrollback, over any record with these members: what
// the desktop reads (its order: the screen's facts, then the text) and the
// cursor, which only the share writes, before the text.
template <class R>
constexpr auto pane_history_head_fields() {
  using base::records::defaulted;
  return std::tuple{defaulted("pane", &R::pane),
                    defaulted("width", &R::width),
                    defaulted("height", &R::height),
                    defaulted("alt", &R::alt),
                    defaulted("mouse", &R::mouse),
                    defaulted("inMode", &R::inMode),
                    defaulted("historySize", &R::historySize)};
}
template <class R>
constexpr auto pane_history_text_fields() {
  return std::tuple{base::records::defaulted("text", &R::text)};
}
template <class R>
constexpr auto pane_history_fields() {
  return std::tuple_cat(pane_history_head_fields<R>(), pane_history_text_fields<R>());
}
template <class R>
constexpr auto pane_history_cursor_fields() {
  using base::records::defaulted;
  return std::tuple{defaulted("cursorX", &R::cursorX), defaulted("cursorY", &R::cursorY)};
}
template <class R>
constexpr auto pane_history_share_fields() {
  return std::tuple_cat(pane_history_head_fields<R>(), pane_history_cursor_fields<R>(),
                        pane_history_text_fields<R>());
}

// As the desktop and qv ui read it.
struct PaneHistory {
  std::string pane;
  uint16_t width = 0;
  uint16_t height = 0;
  bool alt = false;
  bool mouse = false;
  bool inMode = false;
  uint64_t historySize = 0;
  std::string text;  // scrollback first, with its escape sequences
};

// The cursor, which no client reads yet.
struct PaneHistoryCursor {
  int64_t cursorX = 0;
  int64_t cursorY = 0;
};

template <class R>
struct PaneActedNamesOf {
  static constexpr auto id = &R::id;
  static constexpr auto window = &R::window;
  static constexpr auto pane = &R::pane;
  static constexpr auto zoomed = &R::zoomed;
  static constexpr auto unknown = &R::unknown;
};
using PaneActedNames = PaneActedNamesOf<PaneActed>;

struct PaneRowNames {
  using R = PaneRow;
  static constexpr auto id = &R::id;
  static constexpr auto active = &R::active;
  static constexpr auto zoomed = &R::zoomed;
  static constexpr auto geometry = &R::geometry;
};

// The bindings of a record whose members are named as the keys are (the
// desktop's here, the terminal dashboard's).
template <class R>
struct PaneInfoNamesOf {
  static constexpr auto window = &R::window;
  static constexpr auto index = &R::index;
  static constexpr auto id = &R::id;
  static constexpr auto active = &R::active;
};
template <class R>
struct PaneRowMoreNamesOf {
  static constexpr auto windowId = &R::windowId;
  static constexpr auto windowName = &R::windowName;
  static constexpr auto command = &R::command;
  static constexpr auto icon = &R::icon;
  static constexpr auto agent = &R::agent;
  static constexpr auto state = &R::state;
  static constexpr auto title = &R::title;
};
struct PaneListedNames : PaneInfoNamesOf<PaneListed>, PaneRowMoreNamesOf<PaneListed> {
  static constexpr auto zoomed = &PaneListed::zoomed;
  static constexpr auto geometry = &PaneListed::geometry;
};

// A pane action by target as the share answers it: its "ok", then the pane.
struct PaneActedOk {
  bool ok = true;
  std::string id;
  std::optional<int64_t> window;
  int64_t pane = 0;
  bool zoomed = false;
  bool unknown = false;
};

using PaneInfoNames = PaneInfoNamesOf<PaneInfo>;
using PaneRowMoreNames = PaneRowMoreNamesOf<PaneRowMore>;

}  // namespace base::wire

template <>
struct base::records::Decl<base::wire::PaneRow> {
  using B = base::wire::PaneRowNames;
  static constexpr std::string_view name = "PaneRow";
  static constexpr auto fields =
      std::tuple_cat(base::wire::pane_row_ids<B>(), base::wire::pane_row_layout<B>());
};

template <>
struct base::records::Decl<base::wire::PaneInfo> {
  using B = base::wire::PaneInfoNames;
  static constexpr std::string_view name = "PaneInfo";
  static constexpr auto fields =
      std::tuple_cat(base::wire::pane_row_places<B>(), base::wire::pane_row_ids<B>());
};

template <>
struct base::records::Decl<base::wire::PaneRowMore> {
  static constexpr std::string_view name = "PaneRowMore";
  static constexpr auto fields = base::wire::pane_row_more<base::wire::PaneRowMoreNames>();
};

template <>
struct base::records::Decl<base::wire::Geometry> {
  static constexpr std::string_view name = "Geometry";
  static constexpr auto fields = base::wire::pane_box_fields<base::wire::Geometry>();
};

template <>
struct base::records::Decl<base::wire::PaneActed> {
  static constexpr std::string_view name = "PaneActed";
  static constexpr auto fields = base::wire::pane_acted_fields<base::wire::PaneActedNames>();
};

template <>
struct base::records::Decl<base::wire::PaneBox> {
  using R = base::wire::PaneBox;
  static constexpr std::string_view name = "PaneBox";
  static constexpr auto fields =
      std::tuple_cat(base::wire::pane_box_fields<R>(), base::wire::pane_window_fields<R>());
};

template <>
struct base::records::Decl<base::wire::PaneListed> {
  static constexpr std::string_view name = "PaneListed";
  static constexpr auto fields = base::wire::pane_row_share_fields<base::wire::PaneListedNames>();
};

template <>
struct base::records::Decl<base::wire::PaneActedOk> {
  using R = base::wire::PaneActedOk;
  static constexpr std::string_view name = "PaneActedOk";
  static constexpr auto fields =
      std::tuple_cat(std::tuple{base::records::defaulted("ok", &R::ok)},
                     base::wire::pane_acted_fields<base::wire::PaneActedNamesOf<R>>());
};

template <>
struct base::records::Decl<base::wire::PaneHistory> {
  static constexpr std::string_view name = "PaneHistory";
  static constexpr auto fields = base::wire::pane_history_fields<base::wire::PaneHistory>();
};

template <>
struct base::records::Decl<base::wire::PaneHistoryCursor> {
  static constexpr std::string_view name = "PaneHistoryCursor";
  static constexpr auto fields =
      base::wire::pane_history_cursor_fields<base::wire::PaneHistoryCursor>();
};

// The routes.
namespace base::wire::routes {
inline constexpr Route<NoAsk, std::vector<PaneListed>> panes{"GET", "/api/panes", "panes"};
inline constexpr Route<NoAsk, NoAnswer> panes_history{"GET", "/api/panes/history", "panes"};
}  // namespace base::wire::routes
