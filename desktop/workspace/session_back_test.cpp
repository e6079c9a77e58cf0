// A pane whose session ended opens it again when the share lists it made
// anew: a new creation time, or back after it left the list; never the
// session it ended on, still listed, nor one the share does not list.
#include "desktop/workspace/session_back.h"

#include <gtest/gtest.h>

namespace desktop::workspace {
namespace {

TEST(SessionBack, OnlyASessionMadeAnewOpensAgain) {
  // One step of a pane's story: its session ended or not, the list's word
  // on it (a creation time, or left out), whether it opens again.
  struct Step {
    bool ended;
    std::optional<int64_t> listed;
    bool again;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  } cases[] = {
      {"set up again with another creation time",
       {{false, 100, false}, {true, 100, false}, {true, 200, true}, {false, 200, false}}},
      {"gone from the list, then back within the same second",
       {{false, 100, false}, {true, std::nullopt, false}, {true, 100, true}}},
      {"gone and back where the multiplexer tells no time",
       {{false, 0, false}, {true, std::nullopt, false}, {true, 0, true}}},
      {"ended on a session still listed as it was: left ended",
       {{false, 100, false}, {true, 100, false}, {true, 100, false}}},
      {"ended and never listed again", {{false, 100, false}, {true, std::nullopt, false}}},
      {"running panes never open again", {{false, 100, false}, {false, 200, false}}},
      {"a list that left out a running session does not count as gone",
       {{false, 100, false}, {false, std::nullopt, false}, {true, 100, false}}},
      {"ended before any list named it: the first list is its own",
       {{true, 100, false}, {true, 100, false}}},
      {"opened again and ended once more on the same one: no second try",
       {{false, 100, false}, {true, 200, true}, {true, 200, false}}},
  };
  for (const auto& c : cases) {
    SessionSeen seen;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      records::SessionInfo info;
      info.name = "main";
      if (s.listed) info.created = *s.listed;
      EXPECT_EQ(session_set_up_again(seen, s.ended, s.listed ? &info : nullptr), s.again)
          << c.what << ", step " << i;
    }
  }
}

}  // namespace
}  // namespace desktop::workspace
