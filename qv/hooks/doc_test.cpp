#include "qv/hooks/doc.h"

#include <gtest/gtest.h>

namespace qv::hooks {
namespace {

std::string roundtrip(const std::string& text, const std::string& unit = "  ") {
  auto d = parseDoc(text);
  EXPECT_TRUE(d) << text << ": " << (d ? "" : d.error().text());
  return d ? writeDoc(*d, unit, false) : "";
}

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
  d->members[0].val = Value::Number("2");  // force a rewrite of the object
  EXPECT_EQ(writeDoc(*d, "  ", true),
            "{\n  \"z\": 2,\n  \"a\": 1e3,\n  \"m\": -0,\n  \"a\": true,\n  \"big\": "
            "123456789012345678901234567890\n}\n");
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
  EXPECT_EQ(writeDoc(v, "\t", false),
            "{\n\t\"s\": \"a<b>&c\\t\\\"q\\\"\\\\ \\u0001 \\u2028 \\ufffd caf\xC3\xA9\",\n\t\"e\": "
            "[],\n\t\"o\": {},\n"
            "\t\"l\": [\n\t\t1,\n\t\tfalse,\n\t\tnull\n\t]\n}");
}

TEST(Doc, DetectIndent) {
  EXPECT_EQ(detectIndent(""), "  ");
  EXPECT_EQ(detectIndent("{\"a\":1}"), "  ");
  EXPECT_EQ(detectIndent("{\n\t\"a\": 1\n}"), "\t");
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
            "{\n  \"keep\": [1,2,  3],\n  \"esc\": \"\\u00e9\\/\",\n  \"n\": 1.50,\n  \"added\": "
            "true\n}");
  // A changed member inside a kept object rewrites only that object.
  auto e = parseDoc("{\"a\": {\"x\": [ 1 ], \"y\": 2}, \"b\": [ true ]}");
  e->get("a")->set("y", Value::Number("3"));
  EXPECT_EQ(writeDoc(*e, "  ", false),
            "{\n  \"a\": {\n    \"x\": [ 1 ],\n    \"y\": 3\n  },\n  \"b\": [ true ]\n}");
  EXPECT_EQ(roundtrip("{\"a\" : 1}"), "{\"a\" : 1}");
}

}  // namespace
}  // namespace qv::hooks
