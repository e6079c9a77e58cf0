// Pane actions by target: select, zoom or unzoom one pane.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "qv/mux/panes.h"

namespace qv::mux {

struct PaneResult {
  std::string ID;
  int Window = 0;
  int Pane = 0;
  bool Zoomed = false;   // the window ended up zoomed on this pane
  bool Unknown = false;  // the outcome could not be read back; omitted when false
};

void to_json(nlohmann::ordered_json& j, const PaneResult& r);

// The row a target names: a pane id (a bare "%N" also finds a qualified
// "<session>:%N"), or "<window index>.<pane index>".
std::optional<PaneRow> findPane(const std::vector<PaneRow>& rows, std::string_view target);

}  // namespace qv::mux
