#include "qv/docs/frontmatter.h"

#include <gtest/gtest.h>

namespace qv::docs {
namespace {

Meta doc(std::string session = "main", std::string windowName = "",
         std::optional<int64_t> window = {}, std::optional<int64_t> pane = {}) {
  Meta m;
  m.ID = "0123456789abcdef01234567";
  m.Session = std::move(session);
  m.WindowName = std::move(windowName);
  m.Window = window;
  m.Pane = pane;
  return m;
}

TEST(Frontmatter, ValuesBareOrQuoted) {
  struct {
    const char* value;
    const char* want;
  } cases[] = {
      {"main", "main"},           {"0123abc", "0123abc"}, {"42", "\"42\""}, {"a:b", "\"a:b\""},
      {"yes", "\"yes\""},         {"On", "\"On\""},       {"n", "\"n\""},   {" main", "\" main\""},
      {"my window", "my window"}, {"éditeur", "éditeur"}, {"-x", "\"-x\""}, {"a<b", "\"a<b\""},
  };
  for (auto& c : cases) EXPECT_EQ(yamlValue(c.value), c.want) << c.value;
}

TEST(Frontmatter, KeysWrittenFirstAndCutAgain) {
  const std::string keys = "qv-id: 0123456789abcdef01234567\nqv-session: main\n";
  struct {
    const char* why;
    std::string text, written, stripped;
  } cases[] = {
      {"no block", "# Plan\n", "---\n" + keys + "---\n# Plan\n", "# Plan\n"},
      {"user keys kept after ours", "---\ntags: [a]\nqv-id: old\n---\nbody",
       "---\n" + keys + "tags: [a]\n---\nbody", "---\ntags: [a]\n---\nbody"},
      {"empty first block is no block", "---\n---\nx", "---\n" + keys + "---\n---\n---\nx",
       "---\n---\nx"},
      {"crlf block not recognised", "---\r\na: 1\r\n---\r\nx",
       "---\n" + keys + "---\n---\r\na: 1\r\n---\r\nx", "---\r\na: 1\r\n---\r\nx"},
      {"indented key is the user's", "---\n qv-id: x\n---\ny", "---\n" + keys + " qv-id: x\n---\ny",
       "---\n qv-id: x\n---\ny"},
  };
  for (auto& c : cases) {
    std::string w = withFrontmatter(c.text, "", doc());
    EXPECT_EQ(w, c.written) << c.why;
    EXPECT_EQ(withFrontmatter(w, "", doc()), w) << c.why << ": writing twice";
    auto [text, values] = stripFrontmatter(w);
    EXPECT_EQ(text, c.stripped) << c.why;
    EXPECT_EQ(values["qv-id"], "0123456789abcdef01234567") << c.why;
  }
}

TEST(Frontmatter, WindowAndPaneLinesAndQuotedValuesReadBack) {
  EXPECT_EQ(qvLines("", doc("a:b", "", 3, 0)),
            "qv-id: 0123456789abcdef01234567\nqv-session: \"a:b\"\nqv-window: 3\nqv-pane: 0\n");
  EXPECT_EQ(qvLines("k1", doc("yes", "editor", 3)),
            "qv-id: 0123456789abcdef01234567\nqv-key: k1\nqv-session: \"yes\"\nqv-window: "
            "editor\n");
  auto values = stripFrontmatter(withFrontmatter("x", "", doc("a:b"))).second;
  EXPECT_EQ(values["qv-session"], "a:b");
  EXPECT_EQ(qvKeyOf("qv-id : x"), "");
  EXPECT_EQ(qvKeyOf("qv-pane: 1"), "qv-pane");
}

}  // namespace
}  // namespace qv::docs
