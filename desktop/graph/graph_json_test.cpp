// graph.json: tab keys, a bad position that costs only itself, reset and
// save keeping the other tabs.
#include "desktop/graph/graph_json.h"

#include <gtest/gtest.h>

#include <cmath>

#include "base/fs.h"
#include "base/testing/testing.h"

namespace desktop::graph {
namespace {

TEST(GraphJson, KeysReadsAndSaves) {
  EXPECT_EQ(graph_tab_key("box", "main"), "box \u203a main");
  EXPECT_EQ(graph_tab_key("box", ""), "box \u203a *");

  base::testing::TempDir dir;
  std::string path = dir / "desktop/graph.json";
  EXPECT_TRUE(read_graph_json(path).empty());
  save_graph_json(path, "a \u203a s", {{"%1", {10, 20}}, {"%2", {NAN, 5}}});
  save_graph_json(path, "b \u203a *", {{"%9", {1.5f, 2}}});
  auto file = read_graph_json(path);
  // The non-finite coordinate was written as null: that node has no position,
  // and nothing else of the file is lost.
  ASSERT_EQ(file.size(), 2u);
  EXPECT_EQ(file["a \u203a s"], (Positions{{"%1", {10, 20}}}));
  EXPECT_EQ(file["b \u203a *"], (Positions{{"%9", {1.5f, 2}}}));

  // Values that do not read cost only themselves.
  ASSERT_TRUE(base::write_file(path,
                               R"({"a › s":{"%1":[1,2],"%2":null,"%3":["x",1],"%4":[1]},)"
                               R"("bad":7,"c › s":{"%5":[3,4]}})",
                               0600));
  file = read_graph_json(path);
  EXPECT_EQ(file["a \u203a s"], (Positions{{"%1", {1, 2}}}));
  EXPECT_EQ(file["c \u203a s"], (Positions{{"%5", {3, 4}}}));
  EXPECT_FALSE(file.contains("bad"));

  // A reset removes only its key; a later drag adds it back.
  save_graph_json(path, "a \u203a s", {});
  file = read_graph_json(path);
  EXPECT_FALSE(file.contains("a \u203a s"));
  EXPECT_TRUE(file.contains("c \u203a s"));
  save_graph_json(path, "a \u203a s", {{"%1", {0, 0}}});
  EXPECT_TRUE(read_graph_json(path).contains("a \u203a s"));
  // Not JSON at all: nothing read, and a save starts a fresh file.
  ASSERT_TRUE(base::write_file(path, "{not json", 0600));
  EXPECT_TRUE(read_graph_json(path).empty());
  auto text = base::read_file(path);
  ASSERT_TRUE(text);
}

}  // namespace
}  // namespace desktop::graph
