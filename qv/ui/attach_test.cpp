#include "qv/ui/attach.h"

#include <gtest/gtest.h>

#include "base/run.h"

namespace qv::ui {
namespace {

TEST(PopupWorks, FromTmuxThreeThree) {
  struct {
    std::string v;
    bool ok;
  } cases[] = {{"3.3", true},      {"3.3a", true}, {"3.4", true},  {"next-3.6", true},
               {"next-3.5", true}, {"4.0", true},  {"10", true},   {"3.2a", false},
               {"3", false},       {"", false},    {"x.4", false}, {"2.9", false}};
  for (const auto& c : cases) EXPECT_EQ(popupWorks(c.v), c.ok) << c.v;
}

TEST(AttachPlan, TargetAndWindow) {
  struct {
    std::string own, slug, session;
    int64_t window;
    std::string target;
    std::vector<std::string> extra;
  } cases[] = {
      {"box1", "box1", "main", -1, "main", {}},
      {"box1", "", "main", 2, "main", {"--window", "2"}},
      {"box1", "box2", "main", -1, "box2/main", {}},
      {"", "box2", "w", 0, "box2/w", {"--window", "0"}},
  };
  for (const auto& c : cases) {
    auto p = attachPlan(c.own, c.slug, c.session, c.window);
    EXPECT_EQ(p.target, c.target);
    EXPECT_EQ(p.extra, c.extra);
  }
}

// The popup's command passes the shell intact whatever the names hold.
TEST(PopupCommand, QuotesSurviveTheShell) {
  std::string cmd =
      popupCommand("/bin/echo", "attaching to a'b#c — x", {"attach", "a'b#c", "$HOME"});
  auto r = base::run({.argv = {"/bin/sh", "-c", cmd}, .timeout = std::chrono::seconds(10)});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "  attaching to a'b#c — x\n\nattach a'b#c $HOME\n");
  EXPECT_EQ(shellQuote("it's"), "'it'\\''s'");
}

}  // namespace
}  // namespace qv::ui
