/*
 * Checks ReadMembers and WriteCompact against nlohmann's own parser and dump, so that few expected
 * results are written by hand. A text goes to expectAsNlohmann, which works out the expected
 * verdict, parses the text whole, filters the result with kept and compares it by same. The reader
 * and the filter share one rule, so both must agree on what is skipped, kept whole or kept in
 * part. The inputs are a table of values set into several surrounding texts, variations of the
 * text around an object, and random mutations of one event, which also feed the writer.
 */
#include "qv/hookclient/members.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace qv::hookclient {
namespace {

// The test's rule: some members kept whole, two kept in part.
Take rule(std::string_view parent, std::string_view key) {
  // Below the top the answer is never Some, so keeping in part goes one level down and stops: of
  // {"part":{"id":{"x":1},"y":2}} the id stays whole and y is dropped.
  if (!parent.empty())
    return key == "id" || key == "agentId" || key == "stdout" ? Take::Whole : Take::Skip;
  if (key == "part" || key == "tool_response") return Take::Some;
  for (std::string_view k : {"keep", "tool_input", "session_id", "cwd", "n"})
    if (key == k) return Take::Whole;
  return Take::Skip;
}

// A scalar counts 0 and an empty array 1, so {"a":[1]} is 2: the outer object is a level too, as
// kDeepest counts it.
size_t depth(const json& v) {
  size_t most = 0;
  if (v.is_structured())
    for (const auto& e : v) most = std::max(most, depth(e));
  return v.is_structured() ? most + 1 : 0;
}

// What the rule keeps of an object that nlohmann parsed whole.
json kept(const json& whole, std::string_view parent = {}) {
  json out = json::object();
  for (const auto& [k, v] : whole.items()) {
    Take t = rule(parent, k);
    if (t == Take::Whole) out[k] = v;
    // A part that is not an object becomes null instead of disappearing: {"part":5} gives
    // {"part":null}.
    if (t == Take::Some) out[k] = v.is_object() ? kept(v, k) : json(nullptr);
  }
  return out;
}

// Equal and of the same kinds throughout: an unsigned 1 is not a signed 1.
bool same(const json& a, const json& b) {
  // The types are compared first because nlohmann's == converts between kinds of number. Equal
  // sizes also keep the iterator over a from running past its end below.
  if (a.type() != b.type() || a.size() != b.size()) return false;
  if (a.is_object()) {
    auto ia = a.items().begin();
    for (const auto& [k, v] : b.items()) {
      // Both objects are walked in step, so the order of the members has to agree as well.
      if (ia.key() != k || !same(ia.value(), v)) return false;
      ++ia;
    }
    return true;
  }
  if (a.is_array()) {
    for (size_t n = 0; n < a.size(); ++n)
      if (!same(a[n], b[n])) return false;
    return true;
  }
  return a == b;
}

// ReadMembers against nlohmann's own parse of the whole text.
void expectAsNlohmann(const std::string& text) {
  Members m = ReadMembers(text, rule);
  // A byte order mark is passed over only at the very start. After a blank, its first byte is what
  // the search below stops at, and the text counts as no object.
  size_t b = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  b = text.find_first_not_of(" \t\n\r", b);
  if (b == std::string::npos || text[b] != '{') {
    EXPECT_EQ(m.verdict, Members::NotAnObject) << testing::PrintToString(text);
    return;
  }
  // With exceptions turned off a failed parse returns a discarded value, which is tested before
  // its depth is taken.
  json whole = json::parse(text, nullptr, false);
  // The parse itself sets no limit on nesting, so the reader's limit is applied to its result
  // here.
  if (whole.is_discarded() || depth(whole) > kDeepest) {
    EXPECT_EQ(m.verdict, Members::Invalid) << testing::PrintToString(text);
    return;
  }
  // A failed ASSERT leaves only this helper; the calling test goes on.
  ASSERT_EQ(m.verdict, Members::Read) << testing::PrintToString(text);
  EXPECT_TRUE(same(m.object, kept(whole))) << testing::PrintToString(text) << "\n"
                                           << m.object.dump() << "\n"
                                           << kept(whole).dump();
}

// Pieces of text, many deliberately not JSON; some, such as {}}, also upset the text they are set
// into. No expected result stands beside them, since expectAsNlohmann derives it, so a new case is
// just one more entry.
const std::vector<std::string> kValues = {
    // texts
    R"("")",
    R"("abc")",
    R"("\"\\\/\b\f\n\r\t")",
    R"("\u0041\u00e9\u20AC")",
    R"("\ud83d\ude00")",
    R"("\ud83d")",
    R"("\ude00")",
    R"("\ud83dx")",
    R"("\ud83d\u0041")",
    R"("\ud83d\n")",
    R"("\u12")",
    R"("\u12G4")",
    R"("\x")",
    R"("\'")",
    R"("\U0041")",
    "\"a\tb\"",
    "\"a\x01\"",
    "\"\x7f\"",
    "\"\xc3\xa9\"",
    "\"\xc3\"",
    "\"\xc0\x80\"",
    "\"\xc1\xbf\"",
    "\"\xc2\x80\"",
    "\"\xdf\xbf\"",
    "\"\xe0\x80\x80\"",
    "\"\xe0\xa0\x80\"",
    "\"\xe1\x80\x80\"",
    "\"\xec\xbf\xbf\"",
    "\"\xed\x9f\xbf\"",
    "\"\xed\xa0\x80\"",
    "\"\xee\x80\x80\"",
    "\"\xef\xbf\xbf\"",
    "\"\xef\xbf\"",
    "\"\xf0\x8f\xbf\xbf\"",
    "\"\xf0\x90\x80\x80\"",
    "\"\xf3\xbf\xbf\xbf\"",
    "\"\xf4\x8f\xbf\xbf\"",
    "\"\xf4\x90\x80\x80\"",
    "\"\xf5\x80\x80\x80\"",
    "\"\xff\"",
    "\"\x80\"",
    "\"\xe2\x82\"x",
    R"("abc)",
    R"("abc\)",
    std::string("\"a\0b\"", 5),
    // numbers
    "0",
    "-0",
    "1",
    "-1",
    "01",
    "-01",
    "00",
    "1.5",
    "1.",
    ".5",
    "-.5",
    "1e5",
    "1E+5",
    "1e-5",
    "1.5e3",
    "1e",
    "1e+",
    "+1",
    "-",
    "--1",
    "0x10",
    "1e400",
    "-1e400",
    "1e-400",
    "1.0e308",
    "2e308",
    "18446744073709551615",
    "18446744073709551616",
    "9223372036854775807",
    "-9223372036854775808",
    "-9223372036854775809",
    "123456789012345678",
    "1234567890123456789",
    "1" + std::string(400, '0'),
    "-1" + std::string(400, '0'),
    "0." + std::string(400, '0') + "1",
    "Infinity",
    "NaN",
    "1_000",
    "1 2",
    // literals
    "true",
    "false",
    "null",
    "tru",
    "nul",
    "True",
    "nulll",
    "falsey",
    "t",
    // containers and white space
    "[]",
    "{}",
    "[1,2]",
    "[1,]",
    "[,1]",
    "[1 2]",
    R"({"a":1,})",
    R"({"a"})",
    R"({"a":})",
    R"({1:2})",
    "{'a':1}",
    R"({"a":1 "b":2})",
    "[[[]]]",
    R"([{"keep":1,"part":2}])",
    "[1",
    R"({"a":1)",
    R"({"a")",
    " [ 1 , 2 ] ",
    "\t\n\r[\r\n\t]\t",
    "\f1",
    "\v1",
    "[1]]",
    "{}}",
    R"({"id":1,"id":{"x":[1,"\u00e9"]}})",
    R"({"id":"a","id":"b"})",
    std::string(kDeepest - 1, '[') + std::string(kDeepest - 1, ']'),
    std::string(kDeepest, '[') + std::string(kDeepest, ']'),
};

// Every value as a member skipped, kept whole, kept in part, inside an
// array and as a part's member: the verdict and what is kept are nlohmann's.
TEST(Members, EveryValueReadsAsNlohmannReadsIt) {
  for (const auto& v : kValues) {
    for (const std::string& text :
         {"{\"a\":" + v + "}", "{\"keep\":" + v + "}", "{\"part\":" + v + "}",
          "{\"a\":[" + v + "," + v + "]}", "{\"part\":{\"id\":" + v + ",\"x\":" + v + "}}",
          "{\"keep\":1,\"keep\":" + v + "}", "{\"part\":{\"id\":1},\"part\":" + v + "}",
          R"({"k\u0065ep":)" + v + "}", "{" + v + ":1}"})
      expectAsNlohmann(text);
  }
}

TEST(Members, TheTextAroundTheObject) {
  // The texts with a NUL inside are given their length, as a string built from the bare literal
  // would end at the NUL.
  for (const std::string& text : std::vector<std::string>{
           "",
           "   ",
           "null",
           "[1]",
           "\"x\"",
           "42",
           "{}",
           " {} ",
           "{}\n",
           "{} x",
           "{} {}",
           "{},",
           "{",
           "}",
           "\xEF\xBB\xBF{\"keep\":1}",
           "\xEF\xBB\xBF null",
           "\xEF\xBB{}",
           "\xEF{}",
           " \xEF\xBB\xBF{}",
           "{}\xEF\xBB\xBF",
           "\t{\"keep\" : 1 ,\"n\":2}\r\n",
           std::string("{\"keep\":1}\0", 11),
           std::string("{\"keep\":1} \0x}", 14),
           std::string("{\"keep\":\0}", 10),
           std::string("{\"keep\":1\0}", 11),
       })
    expectAsNlohmann(text);
  // Depth counts from the object itself, as the old nesting check did.
  std::string deep = "{\"a\":" + std::string(kDeepest - 1, '[') + std::string(kDeepest - 1, ']');
  // The object and 255 arrays make 256 levels, just allowed; one more array below makes 257. The
  // member is one the rule skips, so the limit holds for skipped values too.
  EXPECT_EQ(ReadMembers(deep + "}", rule).verdict, Members::Read);
  deep = "{\"a\":" + std::string(kDeepest, '[') + std::string(kDeepest, ']');
  EXPECT_EQ(ReadMembers(deep + "}", rule).verdict, Members::Invalid);
  // The first character settles this verdict, however many brackets follow.
  EXPECT_EQ(ReadMembers(std::string(100000, '[') + "{", rule).verdict, Members::NotAnObject);
}

// Mutated real events: whatever the bytes, the verdict and the members kept
// are nlohmann's.
TEST(Members, MutatedEventsReadAsNlohmannReadsThem) {
  const std::string event =
      R"({"session_id":"9f1c2d","transcript_path":"/home/u/.claude/projects/p/9f1c2d.jsonl",)"
      R"("cwd":"/home/u/p","hook_event_name":"PostToolUse","tool_name":"Bash","n":-12.5e-3,)"
      R"("tool_input":{"command":"grep -n \"x\\ty\" a.cpp","timeout":120000,"flags":[true,null]},)"
      R"("tool_response":{"stdout":" M src/main.cpp\n\u00e9\ud83d\ude00 caf\u00e9","stderr":"",)"
      "\"interrupted\":false,\"agentId\":\"a\xc3\xa9\",\"sizes\":[0,1,2e10,-0.5,"
      "18446744073709551616],"
      R"("nested":{"a":[{"b":"c"},[],{}]}},"tool_use_id":"toolu_01"})";
  expectAsNlohmann(event);
  // The comparison above would also pass if both sides rejected the event, so this makes sure that
  // the mutations start from one that reads.
  ASSERT_EQ(ReadMembers(event, rule).verdict, Members::Read);
  const std::string alphabet =
      "\"\\{}[],:01-.eE+uUdD8 \t\ntfnl\x80\xbf\xc3\xe0\xed\xf0\xf4\xff\x01";
  // The fixed seed repeats the same mutations on every run, so a failure can be reproduced.
  std::mt19937 random(20261220);
  auto below = [&](size_t n) { return static_cast<size_t>(random() % n); };
  for (int round = 0; round < 20000; ++round) {
    std::string text = event;
    for (size_t changes = 1 + below(3); changes > 0; --changes) {
      size_t at = below(text.size());
      // One time in four any byte at all, NUL included; otherwise one that matters to JSON or
      // UTF-8, which more often lands near the edge of validity.
      char c = below(4) == 0 ? static_cast<char>(random()) : alphabet[below(alphabet.size())];
      switch (below(3)) {
        case 0:
          text[at] = c;
          break;
        case 1:
          text.insert(at, 1, c);
          break;
        default:
          text.erase(at, 1);
      }
    }
    expectAsNlohmann(text);
    if (Members m = ReadMembers(text, rule); m.verdict == Members::Read) {
      std::string out;
      WriteCompact(m.object, out);
      EXPECT_EQ(out, m.object.dump(-1, ' ', false, json::error_handler_t::replace));
    }
    // Stops at the first bad text, which would otherwise be buried under reports from later
    // rounds.
    if (HasFailure()) return;
  }
}

// The compact writer gives nlohmann's dump byte for byte.
TEST(Members, WriteCompactIsNlohmannsDump) {
  std::string controls;
  // Appended one by one so that NUL, the first of them, is in the string too.
  for (int c = 0; c < 0x20; ++c) controls += static_cast<char>(c);
  const std::vector<json> values = {
      json::object(),
      json::array(),
      nullptr,
      true,
      false,
      0,
      -0,
      7u,
      -12,
      1.5,
      -0.0,
      1e300,
      2.5e-7,
      18446744073709551615u,
      "",
      "plain / text",
      controls,
      "\x7f\"\\",
      "caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x98\x80",
      "bad \xff \xc3 end",
      "\xed\xa0\x80",
      json::parse(R"({"a":[1,{"b\n":"c\u0001"}],"\u00e9":{"":[[],{}]},"z":[true,null,-3.25]})"),
      json::array({"x", json::object({{"k\x01", "\xfe"}}), 1, json::array({2})}),
  };
  for (const auto& v : values) {
    // Text already in the string shows that the writer appends and does not overwrite.
    std::string out = "prefix";
    WriteCompact(v, out);
    EXPECT_EQ(out, "prefix" + v.dump(-1, ' ', false, json::error_handler_t::replace)) << v.dump();
  }
}

}  // namespace
}  // namespace qv::hookclient
