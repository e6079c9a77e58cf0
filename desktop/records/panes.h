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

// Declared with the share's (base/wire/panes.h).
using PaneHistory = base::wire::PaneHistory;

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
