/*
 * Checks the clipping rules at their edges, mostly through tables of input and expected result.
 * The string helpers come first, then summarize, then sanitizeInput with each of its bounds
 * reached in turn: keys, list items, depth, characters and values. The last test runs Clip over a
 * message that mixes block types and looks at which limit applied to which field. The
 * sanitizeInput tests go through one helper that builds a new budget per call, so no case inherits
 * what another has spent.
 */
#include "qv/chat/clip.h"

#include <gtest/gtest.h>

#include "base/utf8_text.h"

namespace qv::chat {
namespace {

const std::string kEll = "\xE2\x80\xA6";
const std::string kTrunc = "\xE2\x80\xA6 (truncated)";

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(ClipText, CountsCharacters) {
  // Two 2-byte and three 3-byte characters. At n = 5 the 13 bytes miss the byte-length shortcut,
  // so the text stays whole only because its characters are counted.
  const std::string five =
      "\xC3\xA9\xC3\xA9\xE2\x80\xA6\xE2\x80\xA6\xE2\x80\xA6";  // 5 chars, 13 bytes
  struct {
    std::string in;
    int64_t n;
    std::string text;
    bool clipped;
    int64_t size;
  } cases[] = {
      {"hello", 5, "hello", false, 0},
      {"hello", 4, "hell", true, 5},
      {five, 5, five, false, 0},
      {five, 4, "\xC3\xA9\xC3\xA9\xE2\x80\xA6\xE2\x80\xA6", true, 5},
      {five, 1, "\xC3\xA9", true, 5},
      {"abc", 0, "", true, 3},
      {"abc", -3, "", true, 3},
      {"", 0, "", false, 0},
      {"a\xE2\x80"
       "b",
       2, "a\xE2", true, 4},  // a broken byte counts as one
  };
  for (const auto& c : cases) {
    auto r = clipText(c.in, c.n);
    EXPECT_EQ(r.text, c.text) << c.in << " " << c.n;
    EXPECT_EQ(r.clipped, c.clipped) << c.in << " " << c.n;
    EXPECT_EQ(r.size, c.size) << c.in << " " << c.n;
  }
}

// The pairs at 200 and 201 characters pin the limit from both sides, and the two-byte pair shows
// that it counts characters. A first line followed only by blank lines gets no "…", since nothing
// readable was dropped.
TEST(OneLine, FirstLineAtMost200) {
  struct {
    std::string in, want;
  } cases[] = {
      {"  one line  ", "one line"},
      {"first\nsecond", "first" + kEll},
      {"first\n   \n", "first"},
      {"  first  \r\nsecond", "first" + kEll},
      {std::string(200, 'x'), std::string(200, 'x')},
      {std::string(201, 'x'), std::string(200, 'x') + kEll},
      {repeat("\xC3\xA9", 201), repeat("\xC3\xA9", 200) + kEll},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(oneLine(c.in), c.want) << c.in;
}

// Each input is itself JSON, so a plain string case carries its own quotes and its \n becomes a
// real line break when parsed. {"path": "a", "command": "b"} gives "b" because the key list is
// searched in its own order, not in that of the object.
TEST(Summarize, KeyOrderOfTheListDecides) {
  struct {
    std::string input, want;
  } cases[] = {
      {R"({"command": ["git", "status"]})", "git status"},
      {R"({"command": [1, "git", null, "log"]})", "git log"},
      {R"({"command": [1, 2], "path": "p"})", "p"},
      {R"({"path": "a", "command": "b"})", "b"},
      {R"({"command": "   ", "file_path": "f.go"})", "f.go"},
      {R"({"skill": "pdf"})", "pdf"},
      {R"({"other": "x"})", ""},
      {R"("just text")", "just text"},
      {R"("line one\nline two")", "line one" + kEll},
      {R"("{\"pattern\": \"*.cc\"}")", "*.cc"},
      {R"("[1,2]")", "[1,2]"},
      {"42", ""},
      {"null", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(summarize(json::parse(c.input)), c.want) << c.input;
}

// Pads to two digits so that byte order equals number order; unpadded, "k10" would sort before
// "k2" and the checks on the kept keys would fail.
std::string fmt_key(int i) {
  return (i < 10 ? "k0" : "k") + std::to_string(i);
}

// Starts at depth 0 with 100 values, as Clip does, and overwrites *clipped on each call, so one
// flag can serve several cases.
json sanitize(const json& v, int64_t chars, bool* clipped) {
  InputBudget b{chars, 100, false};
  json out = sanitizeInput(v, b, 0);
  *clipped = b.clipped;
  return out;
}

TEST(SanitizeInput, BoundsEveryDimension) {
  bool clipped = false;

  json small = json::parse(R"({"b": [1, true, null], "a": {"x": "y"}})");
  json out = sanitize(small, 4000, &clipped);
  EXPECT_FALSE(clipped);
  EXPECT_EQ(out.dump(), R"({"a":{"x":"y"},"b":[1,true,null]})");  // keys sorted

  json wide = json::object();
  for (int i = 0; i < 25; ++i) wide[fmt_key(i)] = i;
  out = sanitize(wide, 4000, &clipped);
  EXPECT_TRUE(clipped);
  // Twenty kept keys plus the "…" entry. ASSERT ends the test on a wrong size, which keeps got[19]
  // and got[20] below within the vector.
  ASSERT_EQ(out.size(), 21u);
  std::vector<std::string> got;
  for (auto it = out.begin(); it != out.end(); ++it) got.push_back(it.key());
  EXPECT_EQ(got.front(), "k00");
  EXPECT_EQ(got[19], "k19");
  // The marker key also comes last in byte order, as its first byte, E2, is above 'k'.
  EXPECT_EQ(got[20], kEll);
  EXPECT_EQ(out[kEll], "truncated");

  // One item over the limit of 20: the first 20 stay and a single marker stands for the rest, so
  // the size is 21 again.
  json list = json::array();
  for (int i = 0; i < 21; ++i) list.push_back("s");
  out = sanitize(list, 4000, &clipped);
  EXPECT_TRUE(clipped);
  ASSERT_EQ(out.size(), 21u);
  EXPECT_EQ(out[19], "s");
  EXPECT_EQ(out[20], kTrunc);

  // The outermost object has depth 0, so the one reached through five keys has depth 5 and is the
  // first to be replaced.
  json deep = json::parse(R"({"a":{"a":{"a":{"a":{"a":{"a":{"a":1}}}}}}})");
  out = sanitize(deep, 4000, &clipped);
  EXPECT_TRUE(clipped);
  EXPECT_EQ(out["a"]["a"]["a"]["a"]["a"], kTrunc);  // the sixth object

  // Both keys are cut to the same 128 letters. The first in sorted order keeps that name; the
  // second has index 1 and becomes the same name with "~1".
  std::string longKey1 = std::string(128, 'k') + "1", longKey2 = std::string(128, 'k') + "2";
  json keys = {{longKey1, 1}, {longKey2, 2}};
  out = sanitize(keys, 4000, &clipped);
  EXPECT_EQ(out[std::string(128, 'k')], 1);
  EXPECT_EQ(out[std::string(128, 'k') + "~1"], 2);
}

TEST(SanitizeInput, CharacterBudgetCutsTheCrossingString) {
  bool clipped = false;
  // Six of the 10 characters go to the first string and four to the second, which is cut. Nothing
  // is left for "c" and "d", so each becomes a marker of its own.
  json list = {std::string(6, 'a'), std::string(6, 'b'), "c", "d"};
  json out = sanitize(list, 10, &clipped);
  EXPECT_TRUE(clipped);
  EXPECT_EQ(out, json({"aaaaaa", "bbbb" + kTrunc, kTrunc, kTrunc}));

  json obj = {{"a", "12345678"}, {"b", "x"}, {"c", "y"}};
  out = sanitize(obj, 10, &clipped);
  EXPECT_TRUE(clipped);
  // "a" spends 1, its value 8; "b" spends the last; its value finds nothing left.
  EXPECT_EQ(out.dump(),
            json::parse(R"({"a":"12345678","b":")" + kTrunc + R"(","…":"truncated"})").dump());

  // Characters, not bytes: ten two-byte characters fit a budget of ten.
  json wide = {repeat("\xC3\xA9", 10)};
  out = sanitize(wide, 10, &clipped);
  EXPECT_FALSE(clipped);
}

TEST(SanitizeInput, AtMostAHundredValues) {
  // Each inner list costs ten values, one for itself and nine for its numbers.
  json outer = json::array();
  for (int i = 0; i < 20; ++i) outer.push_back(json::array({1, 2, 3, 4, 5, 6, 7, 8, 9}));
  bool clipped = false;
  json out = sanitize(outer, 100000, &clipped);
  EXPECT_TRUE(clipped);
  // The outer list, ten inner lists and 89 numbers make the hundred values.
  ASSERT_EQ(out.size(), 20u);
  int kept = 0;
  for (const auto& l : out)
    if (l.is_array())
      for (const auto& v : l) kept += v.is_number() ? 1 : 0;
  EXPECT_EQ(kept, 89);
  // The outer list and nine full inner lists use 91 values. The tenth list takes the 92nd and
  // eight of its numbers reach 100, so its ninth number is the first marker.
  EXPECT_EQ(out[9][8], kTrunc);
  EXPECT_EQ(out[10], kTrunc);
  EXPECT_EQ(out[19], kTrunc);
}

TEST(Clip, EachBlockKindByItsLimit) {
  Message m;
  m.ID = "x";
  auto block = [](std::string type, std::string text, std::string output = "", json input = {}) {
    Block b;
    b.Type = std::move(type);
    b.Text = std::move(text);
    b.Output = std::move(output);
    b.Input = std::move(input);
    return b;
  };
  Block text = block("text", std::string(70000, 't'));
  Block reasoning = block("reasoning", "short");
  // As long as the text block but held to the tool limit, so it ends at 4000 characters where the
  // text keeps 64000.
  Block command = block("command", std::string(70000, 'c'));
  Block output = block("command_output", std::string(10, 'o'));
  Block result = block("tool_result", "", std::string(5000, 'r'));
  Block call = block("tool_call", "", "", {{"command", std::string(5000, 'x')}});
  Block diff = block("diff", "");
  diff.Path = "p";
  m.Blocks = {text, reasoning, command, output, result, call, diff};
  Message c = Clip(m, 4000, 64000);

  EXPECT_EQ(m.Blocks[0].Text.size(), 70000u) << "the original is left alone";
  EXPECT_EQ(c.Blocks[0].Text.size(), 64000u);
  EXPECT_TRUE(c.Blocks[0].Clipped);
  EXPECT_EQ(c.Blocks[0].Size, 70000);
  EXPECT_FALSE(c.Blocks[1].Clipped);
  EXPECT_EQ(c.Blocks[1].Size, 0);
  EXPECT_EQ(c.Blocks[2].Text.size(), 4000u);
  EXPECT_EQ(c.Blocks[2].Size, 70000);
  EXPECT_FALSE(c.Blocks[3].Clipped);
  EXPECT_EQ(c.Blocks[4].Output.size(), 4000u);
  EXPECT_EQ(c.Blocks[4].Size, 5000);
  EXPECT_TRUE(c.Blocks[5].Clipped);
  // Clip sets no Size for a tool input, so the block keeps its 0 even though the input was cut.
  EXPECT_EQ(c.Blocks[5].Size, 0);
  EXPECT_EQ(base::utf8_count(c.Blocks[5].Input["command"].get<std::string>()),
            4000 - 7 + 13);  // key "command" spends 7, the marker adds 13
  EXPECT_EQ(c.Blocks[6].Path, "p");

  // Under the large limit neither the 70000 letters nor the 5000-character input is cut, so both
  // come back whole.
  Message full = Clip(m, kFullLimit, kFullLimit);
  EXPECT_EQ(full.Blocks[0].Text.size(), 70000u);
  EXPECT_FALSE(full.Blocks[5].Clipped);
}

}  // namespace
}  // namespace qv::chat
