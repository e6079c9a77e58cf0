#include "qv/tmuxlayout/tmuxlayout.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/run.h"
#include "base/testing/testing.h"

namespace qv::tmuxlayout {
namespace {

struct PaneCase {
  const char* layout;
  const char* pane;
  std::optional<PaneBox> want;
};

// Layouts as tmux 3.3a printed them for a 120x40 window, with the pane
// fields it printed beside them.
constexpr const char* kThree =
    "95e4,120x40,0,0{60x40,0,0,0,59x40,61,0[59x20,61,0,1,59x19,61,21,2]}";
constexpr const char* kFour =
    "ef7c,120x40,0,0[120x20,0,0{60x20,0,0,3,29x20,61,0,5,29x20,91,0,6},120x19,0,21,4]";
constexpr const char* kZoomed = "3abc,120x40,0,0[120x20,0,0,7,120x19,0,21,8]";

TEST(TmuxLayoutPane, RealLayouts) {
  const PaneCase cases[] = {
      {kThree, "%0", PaneBox{0, 0, 60, 40, 0, 0, 120, 40}},
      {kThree, "%1", PaneBox{61, 0, 59, 20, 0, 0, 120, 40}},
      {kThree, "%2", PaneBox{61, 21, 59, 19, 0, 0, 120, 40}},
      {kFour, "%3", PaneBox{0, 0, 60, 20, 0, 0, 120, 40}},
      {kFour, "%5", PaneBox{61, 0, 29, 20, 0, 0, 120, 40}},
      {kFour, "%6", PaneBox{91, 0, 29, 20, 0, 0, 120, 40}},
      {kFour, "%4", PaneBox{0, 21, 120, 19, 0, 0, 120, 40}},
      // A zoomed window reports its unzoomed layout.
      {kZoomed, "%8", PaneBox{0, 21, 120, 19, 0, 0, 120, 40}},
      {kThree, "%7", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Pane(c.layout, c.pane), c.want) << c.layout << " " << c.pane;
}

TEST(TmuxLayoutPane, Forms) {
  const PaneCase cases[] = {
      {"b25d,80x24,0,0,1", "%1", PaneBox{0, 0, 80, 24, 0, 0, 80, 24}},
      {"b25d,80x24,0,0{40x24,0,0,1,39x24,41,0,2}", "%2", PaneBox{41, 0, 39, 24, 0, 0, 80, 24}},
      // The checksum is not checked.
      {"0000,80x24,0,0{40x24,0,0,1,39x24,41,0,2}", "%2", PaneBox{41, 0, 39, 24, 0, 0, 80, 24}},
      {"nonsense,80x24,0,0,1", "%1", PaneBox{0, 0, 80, 24, 0, 0, 80, 24}},
      {"b25d,80x24,0,0,1", "1", std::nullopt},  // no "%"
      {"b25d,80x24,0,0,1", "", std::nullopt},
      {"b25d,80x24,0,0,1", "%01", std::nullopt},                        // digits compared as text
      {"b25d,80x24,0,0,1234567890", "%1234567890", std::nullopt},       // ten digits
      {"b25d,80x24,0,0,1,80x24,0,0,2", "%1", std::nullopt},             // trailing text
      {"b25d,80x24,0,0{40x24,0,0,1,39x24,41,0,2", "%1", std::nullopt},  // unclosed
      {"b25d,80x24,0,0{40x24,0,0,1;39x24,41,0,2}", "%1", std::nullopt},
      {"b25d,0x24,0,0,1", "%1", std::nullopt},  // empty root
      {"b25d80x24", "%1", std::nullopt},        // no comma
      {"b25d,80x24,0,0[40x12,0,0,1,40x11,0,13{20x11,0,13,2,19x11,21,13,3}]", "%3",
       PaneBox{21, 13, 19, 11, 0, 0, 80, 24}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Pane(c.layout, c.pane), c.want) << c.layout << " " << c.pane;
}

std::string nested(int depth) {
  std::string s = "80x24,0,0,1";
  for (int i = 0; i < depth; ++i)
    s = "80x24,0,0" + std::string(i % 2 ? "[" : "{") + s + (i % 2 ? "]" : "}");
  return "abcd," + s;
}

TEST(TmuxLayoutPane, Depth) {
  EXPECT_TRUE(Pane(nested(64), "%1").has_value());
  EXPECT_FALSE(Pane(nested(65), "%1").has_value());
}

TEST(TmuxLayoutPane, Json) {
  const char* doc =
      R"({"L":{"t":"h","w":80,"h":24,"x":0,"y":0,"c":[{"t":"p","w":40,"h":24,"x":0,"y":0,"I":"%1","i":0},)"
      R"({"t":"v","w":39,"h":24,"x":41,"y":0,"c":[{"t":"p","w":39,"h":12,"x":41,"y":0,"I":"%3","i":1}]}]}})";
  EXPECT_EQ(Pane(doc, "%3"), (PaneBox{41, 0, 39, 12, 0, 0, 80, 24}));
  EXPECT_EQ(Pane(doc, "%1"), (PaneBox{0, 0, 40, 24, 0, 0, 80, 24}));
  EXPECT_EQ(Pane(doc, "%2"), std::nullopt);
  EXPECT_EQ(Size(doc), (WindowSize{80, 24}));
  EXPECT_EQ(Pane(R"({"L":{"t":"p","w":0,"h":24,"I":"%1"}})", "%1"), std::nullopt);
  EXPECT_EQ(Size(R"({"L":{"t":"p","w":0,"h":24,"I":"%1"}})"), (WindowSize{0, 0}));
  EXPECT_EQ(Pane(R"({"X":{}})", "%1"), std::nullopt);
  EXPECT_EQ(Pane(R"({"L":{"t":"p","w":"80","h":24,"I":"%1"}})", "%1"), std::nullopt);
  EXPECT_EQ(Size("{not json"), (WindowSize{0, 0}));
}

TEST(TmuxLayoutSize, Forms) {
  EXPECT_EQ(Size("b25d,80x24,0,0,1"), (WindowSize{80, 24}));
  EXPECT_EQ(Size(kFour), (WindowSize{120, 40}));
  EXPECT_EQ(Size("b25d,80x24"), (WindowSize{80, 24}));
  EXPECT_EQ(Size("b25d,ax24,0,0"), (WindowSize{0, 24}));
  EXPECT_EQ(Size("b25d,80,24"), (WindowSize{0, 0}));
  EXPECT_EQ(Size("b25d"), (WindowSize{0, 0}));
  EXPECT_EQ(Size(""), (WindowSize{0, 0}));
}

// Every pane of layouts that a live tmux makes is found where tmux says it is.
TEST(TmuxLayoutPane, AgreesWithLiveTmux) {
  base::testing::TempDir dir;
  std::string sock = dir / "sock";
  auto tmux = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"tmux", "-S", sock});
    base::RunOptions o;
    o.argv = args;
    o.timeout = std::chrono::seconds(10);
    auto r = base::run(o);
    EXPECT_TRUE(r.has_value());
    return r ? *r : base::RunResult{};
  };
  struct Kill {
    std::function<void()> f;
    ~Kill() { f(); }
  } kill{[&] { tmux({"kill-server"}); }};
  ASSERT_TRUE(
      tmux({"-f", "/dev/null", "new-session", "-d", "-s", "w", "-x", "151", "-y", "47"}).ok());
  for (auto split : {"-h", "-v", "-h", "-v", "-v", "-h"}) tmux({"split-window", split, "-t", "w:"});
  tmux({"new-window", "-t", "w:"});
  tmux({"split-window", "-v", "-t", "w:1"});
  tmux({"split-window", "-h", "-t", "w:1.0"});
  auto out =
      tmux({"list-panes", "-s", "-t", "w:", "-F",
            "#{window_layout} #{pane_id} #{pane_left} #{pane_top} #{pane_width} #{pane_height} "
            "#{window_width} #{window_height}"});
  ASSERT_TRUE(out.ok()) << out.err;
  std::istringstream lines(out.out);
  std::string line;
  int seen = 0;
  while (std::getline(lines, line)) {
    std::istringstream f(line);
    std::string layout, id;
    PaneBox want;
    f >> layout >> id >> want.x >> want.y >> want.width >> want.height >> want.window_width >>
        want.window_height;
    EXPECT_EQ(Pane(layout, id), want) << line;
    EXPECT_EQ(Size(layout), (WindowSize{want.window_width, want.window_height})) << line;
    ++seen;
  }
  EXPECT_EQ(seen, 10);
}

}  // namespace
}  // namespace qv::tmuxlayout
