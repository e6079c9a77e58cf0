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

// Declared with the share's (base/wire/panes.h).
using PaneRow = base::wire::PaneRow;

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

// One live pane of a session (GET /api/panes?session=), declared with the
// share's (base/wire/panes.h).
using PaneInfo = base::wire::PaneInfo;

template <>
struct ListBound<PaneInfo> {
  static constexpr size_t max = kRunningListMax;
};

inline size_t match_pane_history_key(std::string_view key) {
  return match_key<PaneHistory>(key);
}

}  // namespace desktop::records
