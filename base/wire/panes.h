// The panes route's records (GET /api/panes): where a pane stands in its
// window. The desktop reads its box (`pane_box_fields`); the share also
// writes the window's size after it. The pane rows themselves are still
// declared on each side.
#pragma once

#include <cstdint>
#include <string_view>
#include <tuple>

#include "base/record.h"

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

}  // namespace base::wire

template <>
struct base::records::Decl<base::wire::Geometry> {
  static constexpr std::string_view name = "Geometry";
  static constexpr auto fields = base::wire::pane_box_fields<base::wire::Geometry>();
};
