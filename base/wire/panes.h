// The panes route's records (GET /api/panes): a window's pane rows (with a
// window) or a session's panes (without), and where a pane stands in its
// window. The desktop reads a row's layout (`PaneRow`) or its place
// (`PaneInfo`) and the box (`pane_box_fields`); the share writes every
// row's fields, and the window's size after the box. And what a pane
// action by target answers (POST /api/action with a target) and a pane's
// history as a client draws it without attaching (GET /api/panes/history):
// the share binds its own records to the same fields.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/record.h"
#include "base/wire/fields.h"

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

// A pane row's fields in groups by who reads them, over a binding `B` that
// names the member of each (the share spells its members capitalised): the
// pane's id and focus, its place in the session, its layout in the window,
// and what only the web front reads.
template <class B>
constexpr auto pane_row_ids() {
  using base::records::defaulted;
  return std::tuple{defaulted("id", B::id), defaulted("active", B::active)};
}
template <class B>
constexpr auto pane_row_places() {
  using base::records::defaulted;
  return std::tuple{defaulted("window", B::window), defaulted("index", B::index)};
}
template <class B>
constexpr auto pane_row_layout() {
  return std::tuple{base::records::omit_empty("zoomed", B::zoomed),
                    optional_element_omit_empty("geometry", B::geometry)};
}
template <class B>
constexpr auto pane_row_more() {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{defaulted("windowId", B::windowId), defaulted("windowName", B::windowName),
                    omit_empty("command", B::command),  omit_empty("icon", B::icon),
                    omit_empty("agent", B::agent),      omit_empty("state", B::state),
                    omit_empty("title", B::title)};
}
// The share's order: window windowId windowName index id active command icon
// agent state title geometry zoomed.
template <class B>
constexpr auto pane_row_share_fields() {
  return pick<2, 6, 7, 3, 0, 1, 8, 9, 10, 11, 12, 5, 4>(std::tuple_cat(
      pane_row_ids<B>(), pane_row_places<B>(), pane_row_layout<B>(), pane_row_more<B>()));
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
// the desktop reads, in its order, and the cursor, which only the share
// writes; the share writes the cursor before the text.
template <class R>
constexpr auto pane_history_fields() {
  using base::records::defaulted;
  return std::tuple{defaulted("pane", &R::pane),
                    defaulted("width", &R::width),
                    defaulted("height", &R::height),
                    defaulted("alt", &R::alt),
                    defaulted("mouse", &R::mouse),
                    defaulted("inMode", &R::inMode),
                    defaulted("historySize", &R::historySize),
                    defaulted("text", &R::text)};
}
template <class R>
constexpr auto pane_history_cursor_fields() {
  using base::records::defaulted;
  return std::tuple{defaulted("cursorX", &R::cursorX), defaulted("cursorY", &R::cursorY)};
}
template <class R>
constexpr auto pane_history_share_fields() {
  return pick<0, 1, 2, 3, 4, 5, 6, 8, 9, 7>(
      std::tuple_cat(pane_history_fields<R>(), pane_history_cursor_fields<R>()));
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

struct PaneActedNames {
  using R = PaneActed;
  static constexpr auto id = &R::id;
  static constexpr auto window = &R::window;
  static constexpr auto pane = &R::pane;
  static constexpr auto zoomed = &R::zoomed;
  static constexpr auto unknown = &R::unknown;
};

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
