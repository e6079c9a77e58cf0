// The listing routes' kept bodies: the same rows give the body sent before,
// any change of a row (a field the JSON leaves out too) a new one.
#include "qv/agent/kept_listing.h"

#include <gtest/gtest.h>

#include "qv/mux/mux.h"

namespace qv::agent {
namespace {

using nlohmann::json;

std::vector<mux::WindowInfo> windows() {
  mux::WindowInfo a{.index = 0, .id = "@1", .name = "sh", .active = true, .width = 80};
  mux::WindowInfo b{.index = 1, .id = "@2", .name = "logs", .width = 80, .panes = 2};
  a.Pane = "%1";
  b.Pane = "%2";
  return {a, b};
}

TEST(KeptListing, TheSameRowsKeepTheirBodyAndAChangeMakesANewOne) {
  KeptListing<mux::WindowInfo> kept;
  auto first = kept.Body("main\n", windows());
  EXPECT_EQ(json::parse(*first)[1]["name"], "logs");
  EXPECT_EQ(kept.Body("main\n", windows()), first) << "asked again, unchanged";

  struct Case {
    const char* what;
    void (*change)(std::vector<mux::WindowInfo>&);
    const char* key;
    json want;  // the second window's key in the new body
  };
  const Case cases[] = {
      {"renamed", [](auto& w) { w[1].name = "build"; }, "name", "build"},
      {"made active", [](auto& w) { w[1].active = true; }, "active", true},
      {"an agent's icon", [](auto& w) { w[1].icon = "claude"; }, "icon", "claude"},
      {"another pane", [](auto& w) { w[1].Pane = "%9"; }, "name", "logs"},
  };
  for (const auto& c : cases) {
    auto rows = windows();
    c.change(rows);
    auto body = kept.Body("main\n", rows);
    EXPECT_NE(body, first) << c.what;
    EXPECT_EQ(json::parse(*body)[1][c.key], c.want) << c.what;
    EXPECT_EQ(kept.Body("main\n", rows), body) << c.what << ", asked again";
    first = kept.Body("main\n", windows());
  }
}

TEST(KeptListing, EachAskKeepsItsOwnAndTheirNumberIsBounded) {
  KeptListing<mux::WindowInfo> kept;
  auto mine = kept.Body("main\nc1", windows());
  auto other = windows();
  other.pop_back();
  auto theirs = kept.Body("main\nc2", other);
  EXPECT_EQ(json::parse(*theirs).size(), 1u);
  EXPECT_EQ(kept.Body("main\nc1", windows()), mine) << "another ask's rows leave it alone";
  // Past the bound the keeping starts afresh: the body is made again, and
  // is the same text.
  for (size_t i = 0; i < KeptListing<mux::WindowInfo>::kMaxAsks; ++i)
    kept.Body("s" + std::to_string(i) + "\n", windows());
  auto again = kept.Body("main\nc1", windows());
  EXPECT_NE(again, mine);
  EXPECT_EQ(*again, *mine);
}

}  // namespace
}  // namespace qv::agent
