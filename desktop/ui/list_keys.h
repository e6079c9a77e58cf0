// The keys of a list or a menu that the keyboard moves through: Up and
// Down move the highlight one item (Page Up and Page Down eight), kept
// inside the list; Home and End go to its ends; letters typed within a
// second of each other move it to the first item whose label starts with
// them (case aside; a space counts inside a name being typed); Enter, and
// Space outside a name being typed, pick the highlighted item. With Ctrl,
// Alt or the platform key held a key is none of these.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "desktop/ui/events.h"

namespace desktop::ui {

class ListKeys {
 public:
  enum class Did { Nothing, Moved, Picked };
  struct Outcome {
    Did did = Did::Nothing;
    std::optional<size_t> highlight;  // after the key; the item picked
  };
  // `labels` the items' texts, `highlight` the item highlighted now.
  Outcome key(const KeyDownEvent& e, const std::vector<std::string>& labels,
              std::optional<size_t> highlight);
  // Whether the key would be typed into the name looked for.
  bool types(const KeyDownEvent& e) const;
  static constexpr long kPageItems = 8;

 private:
  std::string typed_;
  std::chrono::steady_clock::time_point typed_at_;
};

}  // namespace desktop::ui
