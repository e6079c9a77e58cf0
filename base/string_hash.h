// A hash of text that takes a std::string_view, so that a map keyed by
// std::string (with std::equal_to<>) is looked up without making a string.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace base {

struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

}  // namespace base
