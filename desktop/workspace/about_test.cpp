// The About dialog's text with and without this machine's share.
#include "desktop/workspace/about.h"

#include <gtest/gtest.h>

namespace desktop::workspace {
namespace {

// The last two rows show that only the multiplexer decides on the machine's line: with psmux and
// no host the line stays and ends after "on ", while a host without a multiplexer adds nothing.
TEST(About, NamesTheVersionAndThisMachinesMultiplexer) {
  struct Case {
    const char* mux;
    const char* host;
    const char* detail;
  };
  for (Case c :
       {Case{"tmux", "desk",
             "Version 0.2.0\nThis machine: tmux on desk\n\nMade by the Quorvel team."},
        Case{"psmux", "", "Version 0.2.0\nThis machine: psmux on \n\nMade by the Quorvel team."},
        Case{"", "desk", "Version 0.2.0\n\nMade by the Quorvel team."}}) {
    PromptText p = about_prompt("0.2.0", c.mux, c.host);
    EXPECT_EQ(p.detail, c.detail) << c.mux;
    EXPECT_EQ(p.title, "Quorvel");
    EXPECT_EQ(p.level, ui::PromptLevel::Information);
    EXPECT_EQ(p.answers, std::vector<std::string>{"OK"});
  }
}

}  // namespace
}  // namespace desktop::workspace
