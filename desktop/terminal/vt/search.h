// Regular-expression search over the whole buffer (scrollback and screen),
// soft-wrapped lines read as one, with wrap-around. Patterns are RE2 syntax;
// a pattern whose program exceeds the complexity limit is refused.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "desktop/terminal/vt/term.h"

namespace re2 {
class RE2;
}

namespace desktop::terminal {

enum class Direction { Older, Newer };

struct Match {
  Point start, end;  // inclusive cells
  friend bool operator==(const Match&, const Match&) = default;
};

class RegexSearch {
 public:
  // Memory the compiled program may take (RE2's limit).
  static constexpr int64_t kComplexityLimit = 8 << 20;
  static base::Result<RegexSearch> compile(std::string_view pattern);

  // Newer: the first match starting at or after `origin`, else the first
  // from the top. Older: the last match ending at or before `origin`, else
  // the last from the bottom.
  std::optional<Match> next(const Term& term, Point origin, Direction direction) const;

 private:
  std::shared_ptr<const re2::RE2> re_;
};

}  // namespace desktop::terminal
