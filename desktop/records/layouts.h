// One remembered pane layout of a multiplexer window, as layouts.json keeps
// it under the window's key.
#pragma once

#include <cstdint>
#include <string>

#include "desktop/records/record.h"

namespace desktop::records {

struct SavedLayout {
  std::string layout;  // the multiplexer's layout text
  uint16_t width = 0;  // the window's, in cells
  uint16_t height = 0;
  uint32_t panes = 0;
  friend bool operator==(const SavedLayout&, const SavedLayout&) = default;
};

template <>
struct Decl<SavedLayout> {
  static constexpr std::string_view name = "Saved";
  static constexpr auto fields = record_fields(
      required("layout", &SavedLayout::layout), required("width", &SavedLayout::width),
      required("height", &SavedLayout::height), required("panes", &SavedLayout::panes));
};

}  // namespace desktop::records
