/*
 * Parses short JSON texts, edits the value tree in place and compares what is written back
 * character for character. Texts that are only read and written show that recorded text survives,
 * edited ones show how far a change spreads and which layout new parts take on, and trees built in
 * code show the writer's own format. The expected strings are exact, so a change to the writer's
 * spacing or escaping shows up here as a mismatch.
 */
#include "qv/hooks/doc.h"

#include <gtest/gtest.h>

#include <functional>

namespace qv::hooks {
namespace {

// A text that does not parse is recorded as a failure and gives an empty string, so the caller's
// own comparison still runs instead of reading a missing document.
std::string roundtrip(const std::string& text, const std::string& unit = "  ") {
  auto d = parseDoc(text);
  EXPECT_TRUE(d) << text << ": " << (d ? "" : d.error().text());
  return d ? writeDoc(*d, unit, false) : "";
}

// Offsets count from zero and name the character that was refused: in {"a":1,} the brace after the
// comma is at 7. In {"a":01} the number ends after the 0, so the 1 at 6 is the stray one, and a
// cut-off word such as tru is reported where it starts, at 5.
TEST(Doc, ParseErrors) {
  struct Case {
    std::string text, error;
  } cases[] = {
      {"", "unexpected end of JSON input"},
      {"[1]", "not a JSON object"},
      {"\"x\"", "not a JSON object"},
      {"{} {}", "trailing data after the JSON document"},
      {"{}]", "trailing data after the JSON document"},
      {"{\"a\":1,}",
       "invalid character '}' looking for beginning of object key string at offset 7"},
      {"{\"a\":[1,]}", "unexpected delimiter"},
      {"{// c\n}", "invalid character '/' looking for beginning of object key string at offset 1"},
      {"{\"a\":01}", "invalid character '1' after object key:value pair at offset 6"},
      {"{\"a\":\"x\ny\"}", "invalid byte 0x0a in string literal at offset 7"},
      {"{\"a\":tru}", "invalid character 't' looking for beginning of value at offset 5"},
      {"{\"a\":[}", "unexpected delimiter"},
      {"{\"a\":1.}", "invalid character '}' after decimal point in numeric literal at offset 7"},
  };
  for (auto& c : cases) {
    auto d = parseDoc(c.text);
    // ASSERT rather than EXPECT, because the next line reads the error, which a successful parse
    // does not have.
    ASSERT_FALSE(d) << c.text;
    EXPECT_EQ(d.error().text(), c.error) << c.text;
  }
  EXPECT_FALSE(parseDoc(std::string(2000, '[') + std::string(2000, ']')));
}

TEST(Doc, KeepsOrderNumbersAndDuplicates) {
  auto d = parseDoc(R"({"z":1.50,"a":1e3,"m":-0,"a":true,"big":123456789012345678901234567890})");
  ASSERT_TRUE(d);
  ASSERT_EQ(d->members.size(), 5u);
  EXPECT_EQ(d->members[0].key, "z");
  EXPECT_EQ(d->members[0].val.text, "1.50");
  EXPECT_EQ(d->get("a")->text, "1e3");
  EXPECT_EQ(duplicateKey(*d), "a");
  // The object can then no longer be written from its own recorded text. Its members are put out
  // one by one, with 1e3, -0 and the long number still as typed and both "a" members in their
  // places.
  d->members[0].val = Value::Number("2");  // force a rewrite of the object
  EXPECT_EQ(writeDoc(*d, "  ", true),
            "{\"z\":2,\"a\":1e3,\"m\":-0,\"a\":true,\"big\":123456789012345678901234567890}\n");
  // The search goes down through objects and lists, but a key counts as double only within one
  // object: "d" is found inside the list, while an "a" nested in an "a" is not a duplicate.
  EXPECT_EQ(duplicateKey(*parseDoc(R"({"a":{"b":1,"c":[{"d":1,"d":2}]}})")), "d");
  EXPECT_EQ(duplicateKey(*parseDoc(R"({"a":{"a":1}})")), "");
}

TEST(Doc, ObjectOperationsActOnTheFirstMember) {
  auto d = *parseDoc(R"({"k":1,"x":2,"k":3})");
  d.set("k", Value::Number("9"));
  EXPECT_EQ(d.members[0].val.text, "9");
  EXPECT_EQ(d.members[2].val.text, "3");
  d.set("new", Value::Null());
  EXPECT_EQ(d.members.back().key, "new");
  // With the first "k" gone, the later one, still 3, becomes the one that get finds.
  EXPECT_TRUE(d.del("k"));
  EXPECT_EQ(d.get("k")->text, "3");
  EXPECT_FALSE(d.del("missing"));
}

TEST(Doc, WriterFormat) {
  Value v = Value::Object();
  v.set("s", Value::String("a<b>&c\t\"q\"\\ \x01 \xE2\x80\xA8 \xff caf\xC3\xA9"));
  v.set("e", Value::Array());
  v.set("o", Value::Object());
  Value list = Value::Array({Value::Number("1"), Value::Bool(false), Value::Null()});
  v.set("l", list);
  // Nothing here was read from a file, so there is no layout to follow: containers with content go
  // over several lines with one tab a level, and empty ones stay as [] and {}.
  EXPECT_EQ(writeDoc(v, "\t", false),
            "{\n\t\"s\": \"a<b>&c\\t\\\"q\\\"\\\\ \\u0001 \\u2028 \\ufffd caf\xC3\xA9\",\n\t\"e\": "
            "[],\n\t\"o\": {},\n"
            "\t\"l\": [\n\t\t1,\n\t\tfalse,\n\t\tnull\n\t]\n}");
}

TEST(Doc, DetectIndent) {
  EXPECT_EQ(detectIndent(""), "  ");
  EXPECT_EQ(detectIndent("{\"a\":1}"), "  ");
  EXPECT_EQ(detectIndent("{\n\t\"a\": 1\n}"), "\t");
  // The first indented line decides, so the eight blanks before "b" do not count.
  EXPECT_EQ(detectIndent("{\n    \n    \"a\": {\n        \"b\": 1}}"), "    ");
  EXPECT_EQ(detectIndent("{\n \t\"a\": 1\n}"), " \t");
}

TEST(Doc, UnchangedValuesKeepTheirText) {
  std::string text = "{\"keep\": [1,2,  3], \"esc\": \"\\u00e9\\/\", \"n\": 1.50}";
  auto d = parseDoc(text);
  ASSERT_TRUE(d);
  EXPECT_TRUE(pristine(*d));
  EXPECT_EQ(writeDoc(*d, "  ", false), text);
  d->set("added", Value::Bool(true));
  EXPECT_FALSE(pristine(*d));
  EXPECT_EQ(writeDoc(*d, "  ", false),
            "{\"keep\": [1,2,  3], \"esc\": \"\\u00e9\\/\", \"n\": 1.50, \"added\": true}");
  // A changed member inside a kept object rewrites only that object.
  auto e = parseDoc("{\"a\": {\"x\": [ 1 ], \"y\": 2}, \"b\": [ true ]}");
  e->get("a")->set("y", Value::Number("3"));
  EXPECT_EQ(writeDoc(*e, "  ", false), "{\"a\": {\"x\": [ 1 ], \"y\": 3}, \"b\": [ true ]}");
  EXPECT_EQ(roundtrip("{\"a\" : 1}"), "{\"a\" : 1}");
}

TEST(Doc, ChangedContainersKeepTheirLayout) {
  // Builds a one-member object that has no recorded layout, so the spacing it is written with has
  // to come from the container it is put into.
  auto obj = [](std::string key, Value v) {
    Value o = Value::Object();
    o.set(key, std::move(v));
    return o;
  };
  auto num = [](const char* n) { return Value::Number(n); };
  // With the first of [1, 2, 3] removed, the 2 takes the opening place. The blank before it
  // belonged to a comma that is gone, so the result is [2, 3] and not [ 2, 3].
  struct Case {
    std::string name, text, unit;
    std::function<void(Value&)> edit;
    std::string want;
  } cases[] = {
      {"spaced one-liner, member added", R"({"a": 1, "b": [1, 2]})", "  ",
       [&](Value& d) {
         d.set("c", Value::Array({num("3"), num("4")}));
       },
       R"({"a": 1, "b": [1, 2], "c": [3, 4]})"},
      {"compact one-liner, nested member added", R"({"a":1})", "  ",
       [&](Value& d) {
         d.set("h", obj("x", Value::Array({num("1"), num("2")})));
       },
       R"({"a":1,"h":{"x":[1,2]}})"},
      {"padded list, item appended", R"({"l": [ "a", "b" ]})", "  ",
       [&](Value& d) { d.get("l")->items.push_back(obj("k", num("1"))); },
       R"({"l": [ "a", "b", { "k": 1 } ]})"},
      {"first item removed", R"({"l": [1, 2, 3]})", "  ",
       [](Value& d) { d.get("l")->items.erase(d.get("l")->items.begin()); }, R"({"l": [2, 3]})"},
      {"blank between comma and colon", R"({"a" : 1 , "b" : 2})", "  ",
       [&](Value& d) { d.set("c", num("3")); }, R"({"a" : 1 , "b" : 2 , "c" : 3})"},
      {"irregular lines, middle member removed", "{\n  \"a\": 1,\n    \"b\": 2,\n\n  \"c\": 3\n}",
       "  ", [](Value& d) { d.del("b"); }, "{\n  \"a\": 1,\n\n  \"c\": 3\n}"},
      {"blank lines between members, member added", "{\n  \"a\": 1,\n\n  \"b\": 2\n}", "  ",
       [&](Value& d) { d.set("c", obj("x", num("1"))); },
       "{\n  \"a\": 1,\n\n  \"b\": 2,\n\n  \"c\": {\n    \"x\": 1\n  }\n}"},
      {"one-line list in a CR LF file", "{\r\n\t\"l\": [\"a\"],\r\n\t\"n\": 1\r\n}", "\t",
       [](Value& d) { d.get("l")->items.push_back(Value::String("b")); },
       "{\r\n\t\"l\": [\"a\", \"b\"],\r\n\t\"n\": 1\r\n}"},
      {"first member on the bracket's line", "{\"a\": 1,\n \"b\": 2}", " ",
       [&](Value& d) { d.set("c", obj("x", num("1"))); },
       "{\"a\": 1,\n \"b\": 2,\n \"c\": {\n  \"x\": 1\n }}"},
      {"every item removed", R"({"l": [ 1 ], "m": 2})", "  ",
       [](Value& d) { d.get("l")->items.clear(); }, R"({"l": [], "m": 2})"},
      {"a list that was empty gets items", "{\n  \"l\": [],\n  \"m\": []\n}", "  ",
       [&](Value& d) { d.get("l")->items.push_back(num("1")); },
       "{\n  \"l\": [\n    1\n  ],\n  \"m\": []\n}"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = parseDoc(c.text);
    ASSERT_TRUE(d);
    c.edit(*d);
    std::string out =
        writeDoc(*d, c.unit, false, c.text.find('\r') != std::string::npos ? "\r\n" : "\n");
    EXPECT_EQ(out, c.want);
    // What is written reads back as the edited document.
    auto again = parseDoc(out);
    ASSERT_TRUE(again);
    // Member equality looks at key and value only, so gaps and colon text may differ between the
    // two trees.
    EXPECT_TRUE(*again == *d);
  }
}

TEST(Doc, ALayoutForgottenIsWrittenAfresh) {
  auto d = *parseDoc(R"({"a": [1, 2], "b": {"c": 3}})");
  d.get("a")->items.pop_back();
  // This reaches the whole tree: "b" was not edited, yet it too leaves its one-line form.
  forgetLayout(d);
  EXPECT_EQ(writeDoc(d, "  ", false),
            "{\n  \"a\": [\n    1\n  ],\n  \"b\": {\n    \"c\": 3\n  }\n}");
}

}  // namespace
}  // namespace qv::hooks
