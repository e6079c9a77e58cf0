#include "qv/docs/tree.h"

#include <gtest/gtest.h>

namespace qv::docs {
namespace {

Meta doc(std::string id, int64_t created, std::string session = "",
         std::optional<int64_t> window = std::nullopt, std::string windowName = "") {
  Meta m;
  m.ID = std::move(id);
  m.CreatedAt = created;
  m.Session = std::move(session);
  m.Window = window;
  m.WindowName = std::move(windowName);
  return m;
}

const Node* at(const Node& n, const std::vector<std::string>& names) {
  const Node* cur = &n;
  for (auto& name : names) {
    const Node* next = nullptr;
    for (auto& c : cur->Children)
      if (c.Name == name) next = &c;
    if (!next) return nullptr;
    cur = next;
  }
  return cur;
}

std::vector<std::string> names(const Node& n) {
  std::vector<std::string> out;
  for (auto& c : n.Children) out.push_back(c.Name);
  return out;
}

TEST(Tree, EmptyAndUnknownViews) {
  for (auto v : kViews) {
    auto root = View(v, {}, {});
    ASSERT_TRUE(root) << v;
    EXPECT_EQ(root->Count, 0);
    EXPECT_TRUE(root->Children.empty());
    EXPECT_EQ(toJSON(*root).dump(), R"({"name":"","count":0})");
  }
  EXPECT_FALSE(View("when", {}, {}));
  EXPECT_FALSE(View("", {doc("a", 1)}, {}));
}

TEST(Tree, WhereBySessionWindowAndAgentSession) {
  Meta agent = doc("d", 4, "main", 1, "");
  agent.AgentSession = "0123456789a";
  agent.AgentCwd = "/home/u/proj";
  std::vector<Meta> docs = {doc("a", 1),
                            doc("b", 2, "main"),
                            doc("c", 3, "main", 2, "editor"),
                            agent,
                            doc("e", 5, "main", 10),
                            doc("f", 6, "main", 9),
                            doc("g", 7, "main", 0)};
  auto root = View("where", docs, {});
  ASSERT_TRUE(root);
  EXPECT_EQ(root->Count, 7);
  EXPECT_EQ(root->Docs, std::vector<std::string>{"a"});
  const Node* main = at(*root, {"main"});
  ASSERT_TRUE(main);
  EXPECT_EQ(main->Docs, std::vector<std::string>{"b"});
  EXPECT_EQ(names(*main), (std::vector<std::string>{"0", "1", "2 editor", "9", "10"}));
  ASSERT_TRUE(at(*root, {"main", "1", "proj · 01234567"}));
  EXPECT_EQ(main->Count, 6);
}

TEST(Tree, AgentNodeNames) {
  EXPECT_EQ(AgentNode("0123456789a", "/home/u/proj"), "proj · 01234567");
  EXPECT_EQ(AgentNode("0123456789a", "/home/u/proj/"), "proj · 01234567");
  EXPECT_EQ(AgentNode("0123456789a", "/"), "01234567");
  EXPECT_EQ(AgentNode("0123456789a", "\\"), "01234567");
  EXPECT_EQ(AgentNode("0123456789a", "."), "01234567");
  EXPECT_EQ(AgentNode("0123456789a", ""), "01234567");
  EXPECT_EQ(AgentNode("abc", "proj"), "proj · abc");
}

TEST(Tree, NaturalOrder) {
  EXPECT_TRUE(naturalLess("9", "10"));
  EXPECT_FALSE(naturalLess("10", "9"));
  EXPECT_TRUE(naturalLess("10", "10a"));
  EXPECT_TRUE(naturalLess("b", "c"));
  EXPECT_TRUE(naturalLess("2 b", "10 a"));
  EXPECT_EQ(leadingInt("99999999999999999999x").first, INT64_MAX);
  EXPECT_EQ(leadingInt("12x").second, 2u);
}

TEST(Tree, DateNewestDayFirstInTheZone) {
  // 2025-03-04 23:30 UTC, and a day earlier.
  int64_t late = 1'741'131'000'000, before = late - 86'400'000;
  std::vector<Meta> docs = {doc("a", late), doc("b", before)};
  auto utc = View("date", docs, {}, 0);
  EXPECT_EQ(names(*utc), (std::vector<std::string>{"2025-03-04", "2025-03-03"}));
  auto east = View("date", docs, {}, 3600);
  EXPECT_EQ(names(*east), (std::vector<std::string>{"2025-03-05", "2025-03-04"}));
}

TEST(Tree, RunBySendsOrFolder) {
  Meta sent = doc("a", 3);
  Meta inFolder = doc("b", 2);
  inFolder.Folder = "work/r-0123abcd/notes";
  Meta notRun = doc("c", 1);
  notRun.Folder = "r-0123abcdx";
  Sends sends = {{"a", {{"r-00000001", "alice"}, {"r-00000001", "bob"}}}};
  auto root = View("run", {sent, inFolder, notRun}, sends);
  ASSERT_TRUE(root);
  EXPECT_EQ(root->Count, 4);
  EXPECT_EQ(at(*root, {"r-00000001"})->Count, 2);
  EXPECT_EQ(at(*root, {"r-00000001", "bob"})->Docs, std::vector<std::string>{"a"});
  EXPECT_EQ(at(*root, {"r-0123abcd"})->Docs, std::vector<std::string>{"b"});
  EXPECT_EQ(root->Docs, std::vector<std::string>{"c"});
}

}  // namespace
}  // namespace qv::docs
