// The vault graph: the layout's edge cases, and the graph tab laid out off
// the UI thread, drawn, and opening a note from a dot.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/testing/testing.h"
#include "desktop/theme/key_bindings.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/testing/harness.h"
#include "desktop/ui/window.h"
#include "desktop/vault/graph_layout.h"
#include "desktop/vault/vault_view.h"

namespace desktop::vault {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(GraphLayout, EdgeCases) {
  GraphLayout empty = layout_vault_graph({}, {}, 1);
  EXPECT_TRUE(empty.positions.empty());
  EXPECT_TRUE(fit_graph(empty, {800, 600}).empty());

  GraphLayout one = layout_vault_graph({"a.md"}, {}, 1);
  ASSERT_EQ(one.positions.size(), 1u);
  // A lone node sits at x 30 in layout space, and the fit puts it at 400, 300, the middle of an
  // 800 by 600 area.
  EXPECT_FLOAT_EQ(one.positions[0].x, 30);
  auto screen = fit_graph(one, {800, 600});
  EXPECT_FLOAT_EQ(screen[0].x, 400);
  EXPECT_FLOAT_EQ(screen[0].y, 300);

  // The two edges join the same pair in opposite directions. Neither is dropped as a duplicate, so
  // each node ends with degree 2, and the two segments are the same line with its ends swapped.
  GraphLayout two = layout_vault_graph({"a.md", "b.md"}, {{0, 1}, {1, 0}}, 3);
  EXPECT_EQ(two.degrees, (std::vector<uint64_t>{2, 2}));
  EXPECT_EQ(two.revision, 3u);
  auto segs = graph_edge_segments(two.edges, fit_graph(two, {800, 600}));
  ASSERT_EQ(segs.size(), 2u);
  EXPECT_EQ(segs[0].first, segs[1].second);
  // Fitted inside the 60 px margins.
  for (auto q : fit_graph(two, {800, 600})) {
    // The margins allow x from 60 to 740; the extra pixel on either side absorbs float rounding.
    EXPECT_GE(q.x, 59.0f);
    EXPECT_LE(q.x, 741.0f);
  }
}

TEST(GraphLayout, StopsWhenAsked) {
  std::vector<std::string> nodes;
  for (int i = 0; i < 3000; ++i) nodes.push_back("n" + std::to_string(i) + ".md");
  std::stop_source stop;
  // The stop is asked before the layout starts, and the result must still hold a position for each
  // of the 3000 nodes.
  stop.request_stop();
  GraphLayout g = layout_vault_graph(nodes, {}, 1, stop.get_token());
  EXPECT_EQ(g.positions.size(), 3000u);
}

TEST(GraphTab, DrawsTheNotesAndOpensOneFromItsDot) {
  base::testing::TempDir tmp;
  base::testing::ScopedEnv home{"QUORVEL_HOME", tmp / "home"};
  std::string root = tmp / "notes";
  fs::create_directories(root);
  // The notes a and b link to each other while c has no links, so the test also shows that an
  // unlinked note gets a dot.
  std::ofstream(root + "/a.md") << "[[b]]";
  std::ofstream(root + "/b.md") << "[[a]]";
  std::ofstream(root + "/c.md") << "alone";
  ui::App app;
  ui::kit::init(app);
  theme::install_keymap(app);
  ui::Window* w = ui::testing::open_window(app, {1200, 800});
  ASSERT_NE(w, nullptr);
  auto view = VaultView::make(*w, app, root);
  w->set_root(view);
  ui::testing::Harness h(*w);
  h.draw();
  ASSERT_TRUE(h.key("ctrl-alt-g"));
  ASSERT_NE(view.read(app).active_tab(), nullptr);
  EXPECT_EQ(view.read(app).active_tab()->path, kGraphPath);
  // The layout finishes on another thread, so the test keeps drawing until the last dot appears.
  ASSERT_TRUE(h.run_until([&] {
    h.draw();
    return h.find("gn-2") != nullptr;
  }));
  // Declared after the harness, the guard is destroyed first and can still use it.
  ui::testing::SavePngOnFailure guard(h, "vault-graph");
  EXPECT_EQ(h.text_of("gn-0"), "a");
  EXPECT_EQ(h.text_of("gn-2"), "c");
  auto dot = h.bounds_of("gn-0");
  ASSERT_TRUE(dot);
  EXPECT_GT(dot->origin.x, 240.0f);
  ASSERT_TRUE(h.click("gn-2"));
  EXPECT_EQ(view.read(app).active_tab()->path, "c.md");
  // The note opens in a tab of its own beside the graph tab.
  EXPECT_EQ(view.read(app).tabs().size(), 2u);
}

}  // namespace
}  // namespace desktop::vault
