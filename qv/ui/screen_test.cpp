#include "qv/ui/screen.h"

#include <gtest/gtest.h>

namespace qv::ui {
namespace {

using Keys = std::vector<std::string>;

TEST(SplitKeys, NamesEveryKeyOfABlock) {
  struct {
    std::string in;
    Keys out;
  } cases[] = {
      {"\x1b[A\x1b[B\x1b[C\x1b[D", {"up", "down", "right", "left"}},
      {"\x1bOA\x1bOB\x1bOC\x1bOD", {"up", "down", "right", "left"}},
      {"\x1b[1;5A\x1b[1;2D", {"up", "left"}},
      {"\x1b[5~\x1b[6~\x1b[5;2~", {"pgup", "pgdn", "pgup"}},
      {"\x1b[1~\x1b[7~\x1b[4~\x1b[8~\x1b[H\x1b[F", {"home", "home", "end", "end", "home", "end"}},
      {"\x1b[3~", {"delete"}},
      {"\x1b[2~", {}},
      {"\x1b[Z", {"backtab"}},
      {"\x1b", {"esc"}},
      {"\x1bx", {"esc", "x"}},
      {"\x1b[1;", {"esc"}},
      {"a\x1b[1;", {"a", "esc"}},
      {"\r\n", {"enter", "enter"}},
      {"\x7f\x08", {"backspace", "backspace"}},
      {"\t", {"tab"}},
      {"\x03\x04\x15\x17\x02\x06\x12\x0c",
       {"ctrl-c", "ctrl-d", "ctrl-u", "ctrl-w", "ctrl-b", "ctrl-f", "ctrl-r", "ctrl-l"}},
      {"\x01", {}},
      {"q?/", {"q", "?", "/"}},
      {"\u6771\u00e9", {"\u6771", "\u00e9"}},
      {std::string("\xff"), {"\ufffd"}},
  };
  for (const auto& c : cases) EXPECT_EQ(splitKeys(c.in), c.out) << testing::PrintToString(c.in);
}

TEST(FrameBytes, HomeLinesAndResets) {
  EXPECT_EQ(frameBytes({"ab", "cd"}), "\x1b[Hab\x1b[0m\r\ncd\x1b[0m");
}

}  // namespace
}  // namespace qv::ui
