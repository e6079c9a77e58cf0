/*
 * Feeds JSON texts to the transcript readers and compares the results with fixed values. The three
 * table tests parse a row, call one reader on it and print the row's text when the result differs.
 * The parseObject test hands over raw lines instead, since broken JSON is its subject. The
 * reportTurn test carries one Turn through successive calls, so its expectations hold only in the
 * order written.
 */
#include "qv/chat/values.h"

#include <gtest/gtest.h>

namespace qv::chat {
namespace {

json parse(const std::string& s) {
  return json::parse(s);
}

// A fraction finer than a millisecond is cut: .123456 gives 123. An offset is taken off the local
// time, so 05:04:05.5+02:00 and 03:04:05.5Z are the same instant. Negative numbers lie below 1e11
// too and count as seconds, which is why -5 gives -5000.
TEST(Timestamp, NumbersAndTexts) {
  struct {
    std::string value;
    int64_t want;
  } cases[] = {
      {"1700000000", 1700000000000},     // seconds
      {"1700000000.5", 1700000000500},   // fractional seconds
      {"1700000000123", 1700000000123},  // already milliseconds
      {"100000000000", 100000000000},    // 1e11 is milliseconds
      {"99999999999", 99999999999000},   // just below is seconds
      {"-5", -5000},
      {"1e300", INT64_MAX},  // clamped, not undefined
      {"-1e300", INT64_MIN},
      {"-9223372036854775807", INT64_MIN},  // seconds that overflow when scaled
      {"18446744073709551615", INT64_MAX},  // unsigned beyond the signed range
      {"\"2024-01-02T03:04:05Z\"", 1704164645000},
      {"\"2024-01-02T03:04:05.123456Z\"", 1704164645123},
      {"\"2024-01-02T05:04:05.5+02:00\"", 1704164645500},
      {"\"2024-01-01T22:04:05-05:00\"", 1704164645000},
      {"\"1969-12-31T23:59:59.5Z\"", -500},
      {"\"2024-02-30T00:00:00Z\"", 0},  // no such day
      {"\"2024-01-02 03:04:05\"", 0},   // no zone
      {"\"yesterday\"", 0},
      {"true", 0},
      {"null", 0},
      {"{}", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(timestamp(parse(c.value)), c.want) << c.value;
}

// Truncation goes toward zero, so -42.9 gives -42 and not -43. A text must be an integer to its
// last character: "12a" gives 0 rather than 12, while a well-formed text that is too large is
// clamped instead of dropped.
TEST(Num, TruncatesAndClamps) {
  struct {
    std::string value;
    int64_t want;
  } cases[] = {
      {"42", 42},
      {"-42.9", -42},
      {"42.9", 42},
      {"1e30", INT64_MAX},
      {"-1e30", INT64_MIN},
      {"18446744073709551615", INT64_MAX},
      {"\"123\"", 123},
      {"\"-7\"", -7},
      {"\"+7\"", 7},
      {"\"12a\"", 0},
      {"\"1.5\"", 0},
      {"\"\"", 0},
      {"\"99999999999999999999\"", INT64_MAX},
      {"\"-99999999999999999999\"", INT64_MIN},
      {"\"-9223372036854775808\"", INT64_MIN},
      {"true", 0},
      {"null", 0},
      {"[1]", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(num(parse(c.value)), c.want) << c.value;
}

// In a list, parts that yield no text leave no blank line behind, and the bare 5 is dropped,
// though a lone 12 is written out. An empty "text" gives way to "content"; with neither usable,
// the whole object is returned as sorted JSON.
TEST(ResultOutput, EveryShape) {
  struct {
    std::string value;
    std::string want;
  } cases[] = {
      {"null", ""},
      {"\"plain\"", "plain"},
      {R"(["a", {"text": "b"}, {"content": "c"}, {"text": ""}, 5, {"text": "", "content": "d"}])",
       "a\nb\nc\nd"},
      {R"({"text": "t", "content": "c"})", "t"},
      {R"({"content": "c"})", "c"},
      {R"({"z": 1, "a": "<b>&"})", R"({"a":"\u003cb\u003e\u0026","z":1})"},
      {R"({"text": ""})", R"({"text":""})"},
      {"12", "12"},
      {"true", "true"},
  };
  for (const auto& c : cases) EXPECT_EQ(resultOutput(parse(c.value)), c.want) << c.value;
}

TEST(ParseObject, BadLinesAreDiscardedNotThrown) {
  EXPECT_TRUE(parseObject("{\"a\":1").is_discarded());
  EXPECT_TRUE(parseObject("[1,2]").is_discarded());
  EXPECT_TRUE(parseObject("").is_discarded());
  EXPECT_TRUE(parseObject(std::string(600, '[') + std::string(600, ']')).is_discarded());
  // The top level is an object here, so the line cannot be turned down merely for being an array.
  EXPECT_TRUE(parseObject("{\"a\":" + std::string(100000, '[')).is_discarded());
  // Broken UTF-8 inside a string: the line is still read, the byte replaced.
  json j = parseObject("{\"t\":\"ab\xE2\x80\"}");
  ASSERT_FALSE(j.is_discarded());
  // E2 80 begins a three-byte character that never ends; the two bytes become one U+FFFD apiece.
  EXPECT_EQ(text_at(j, "t"), "ab\xEF\xBF\xBD\xEF\xBF\xBD");
  // Half of a surrogate pair, as JavaScript writes a text cut inside an emoji.
  struct {
    std::string line, text;
  } halves[] = {
      {R"({"t":"a\ud83d"})", "a\xEF\xBF\xBD"},
      {R"({"t":"\ude00b"})",
       "\xEF\xBF\xBD"
       "b"},
      {R"({"t":"\ud83d\ude00 \ud83d"})", "\xF0\x9F\x98\x80 \xEF\xBF\xBD"},
      {R"({"t":"\\ud83d"})", "\\ud83d"},  // an escaped backslash, not an escape
  };
  for (const auto& h : halves) {
    json k = parseObject(h.line);
    ASSERT_FALSE(k.is_discarded()) << h.line;
    EXPECT_EQ(text_at(k, "t"), h.text) << h.line;
  }
  // Brackets inside strings do not count as depth.
  EXPECT_FALSE(parseObject("{\"t\":\"" + std::string(1000, '[') + "\"}").is_discarded());
}

TEST(ReportTurn, EachChangeOnceAndADurationOnce) {
  Turn last;
  EXPECT_TRUE(reportTurn(last, {"t", "working", 1, 0}));
  EXPECT_FALSE(reportTurn(last, {"t", "working", 2, 0}));
  EXPECT_TRUE(reportTurn(last, {"t", "completed", 3, 0}));
  // Id and state are unchanged, but 900 is a duration not yet reported. The next call brings 900
  // again and stays silent, because last now holds it.
  auto again = reportTurn(last, {"t", "completed", 4, 900});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->DurationMs, 900);
  EXPECT_FALSE(reportTurn(last, {"t", "completed", 5, 900}));
  EXPECT_TRUE(reportTurn(last, {"u", "completed", 6, 0}));
}

}  // namespace
}  // namespace qv::chat
