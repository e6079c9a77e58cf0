// Pane actions by target: select, zoom or unzoom one pane.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "base/wire/panes.h"
#include "qv/mux/panes.h"

namespace qv::mux {

struct PaneResult {
  std::string ID;
  int Window = 0;
  int Pane = 0;
  bool Zoomed = false;   // the window ended up zoomed on this pane
  bool Unknown = false;  // the outcome could not be read back; omitted when false
};

struct PaneResultNames {
  using R = PaneResult;
  static constexpr auto id = &R::ID;
  static constexpr auto window = &R::Window;
  static constexpr auto pane = &R::Pane;
  static constexpr auto zoomed = &R::Zoomed;
  static constexpr auto unknown = &R::Unknown;
};

void to_json(nlohmann::ordered_json& j, const PaneResult& r);

// The row a target names: a pane id (a bare "%N" also finds a qualified
// "<session>:%N"), or "<window index>.<pane index>".
std::optional<PaneRow> findPane(const std::vector<PaneRow>& rows, std::string_view target);

}  // namespace qv::mux

template <>
struct base::records::Decl<qv::mux::PaneResult> {
  static constexpr auto fields = base::wire::pane_acted_fields<qv::mux::PaneResultNames>();
};
