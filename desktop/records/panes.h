// A window's pane layout (GET /api/panes with a window: a JSON array of
// rows), a session's panes (the same route without a window) and one pane's
// captured screen and scrollback (GET /api/panes/history).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/wire/panes.h"
#include "desktop/records/list_bound.h"
#include "desktop/records/record.h"

namespace desktop::records {

// Declared with the share's (base/wire/panes.h).
using Geometry = base::wire::Geometry;

struct PaneRow {
  std::string id;
  bool active = false;
  bool zoomed = false;
  std::optional<Geometry> geometry;  // the array form still needs its element
};

template <>
struct Decl<PaneRow> {
  static constexpr std::string_view name = "PaneRow";
  static constexpr auto fields = record_fields(
      defaulted("id", &PaneRow::id), defaulted("active", &PaneRow::active),
      defaulted("zoomed", &PaneRow::zoomed), optional("geometry", &PaneRow::geometry));
};

template <>
struct ListBound<PaneRow> {
  static constexpr size_t max = kRunningListMax;
};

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

template <>
struct Decl<PaneHistory> {
  static constexpr std::string_view name = "PaneHistory";
  static constexpr auto fields = record_fields(
      defaulted("pane", &PaneHistory::pane), defaulted("width", &PaneHistory::width),
      defaulted("height", &PaneHistory::height), defaulted("alt", &PaneHistory::alt),
      defaulted("mouse", &PaneHistory::mouse), defaulted("inMode", &PaneHistory::inMode),
      defaulted("historySize", &PaneHistory::historySize), defaulted("text", &PaneHistory::text));
};

// One live pane of a session (GET /api/panes?session=).
struct PaneInfo {
  int64_t window = 0;  // the window's index in the session
  int64_t index = 0;   // the pane's index in its window
  std::string id;
  bool active = false;
};

template <>
struct Decl<PaneInfo> {
  static constexpr std::string_view name = "PaneInfo";
  static constexpr auto fields =
      record_fields(defaulted("window", &PaneInfo::window), defaulted("index", &PaneInfo::index),
                    defaulted("id", &PaneInfo::id), defaulted("active", &PaneInfo::active));
};

template <>
struct ListBound<PaneInfo> {
  static constexpr size_t max = kRunningListMax;
};

inline size_t match_pane_history_key(std::string_view key) {
  return match_key<PaneHistory>(key);
}

}  // namespace desktop::records
