// The reading rules on records made for the test: object and array forms,
// missing, repeated, unknown and null entries, numbers of each width, kept
// JSON values, depth, and every syntax failure with its line and column.
#include <gtest/gtest.h>

#include "desktop/records/replies.h"
#include "desktop/records/testing.h"

namespace desktop::records {

// One required field, as a record whose only field must be given.
struct B {
  std::string block;
};
template <>
struct Decl<B> {
  static constexpr std::string_view name = "B";
  static constexpr auto fields = record_fields(required("block", &B::block));
};

struct Probe {
  uint64_t big = 0;
  uint32_t count = 0;
  std::vector<std::string> list;
  float ratio = 0;
  Json any;
  std::string name;
};
template <>
struct Decl<Probe> {
  static constexpr std::string_view name = "Probe";
  static constexpr auto fields =
      record_fields(defaulted("big", &Probe::big), defaulted("count", &Probe::count),
                    defaulted("list", &Probe::list), defaulted("ratio", &Probe::ratio),
                    defaulted("any", &Probe::any), required("name", &Probe::name));
};

namespace {

using testing::Case;
using testing::failures;

TEST(Reader, OneDefaultedAndOneRequiredField) {
  EXPECT_EQ(
      failures<TokenReply>({
          {"{}", R"({"token":""})"},
          {"[]", R"({"token":""})"},
          {R"(["abc"])", R"({"token":"abc"})"},
          {R"({"token":"abc","other":[1,{}]})", R"({"token":"abc"})"},
          {R"(["a","b"])", "!trailing characters at line 1 column 6"},
          {R"({"token": null})", "!invalid type: null, expected a string at line 1 column 14"},
          {"", "!EOF while parsing a value at line 1 column 0"},
          {"{} x", "!trailing characters at line 1 column 4"},
          {" \t\r\n{}\n\n ", R"({"token":""})"},
          {"\"x\"", "!invalid type: string \"x\", expected struct T at line 1 column 3"},
          {"[1]", "!invalid type: integer `1`, expected a string at line 1 column 2"},
      }),
      "");
  EXPECT_EQ(failures<B>({
                {"{}", "!missing field `block` at line 1 column 2"},
                {"[]", "!invalid length 0, expected struct B with 1 element at line 1 column 2"},
                {"{ }", "!missing field `block` at line 1 column 3"},
                {R"({"block":"x"})", R"({"block":"x"})"},
            }),
            "");
}

TEST(Reader, NumbersKeysListsAndNulls) {
  EXPECT_EQ(
      failures<Probe>({
          {R"({"name":"n","big":-1})",
           "!invalid value: integer `-1`, expected u64 at line 1 column 20"},
          {R"({"name":"n","big":1.0})",
           "!invalid type: floating point `1.0`, expected u64 at line 1 column 21"},
          {R"({"name":"n","big":18446744073709551615})", R"({"big":18446744073709551615})"},
          {R"({"name":"n","big":18446744073709551616})",
           "!invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column "
           "38"},
          {R"({"name":"n","count":"1"})",
           "!invalid type: string \"1\", expected u32 at line 1 column 23"},
          {R"({"name":"n","count":4294967296})",
           "!invalid value: integer `4294967296`, expected u32 at line 1 column 30"},
          {R"({"name":"n","count":4294967295})", R"({"count":4294967295})"},
          {R"({"name":"n","count":-1})",
           "!invalid value: integer `-1`, expected u32 at line 1 column 22"},
          {R"({"name":"n","count":null})", "!invalid type: null, expected u32 at line 1 column 24"},
          {R"({"name":"n","count":1e2})",
           "!invalid type: floating point `100.0`, expected u32 at line 1 column 23"},
          {R"({"name":"n","count":-0})",
           "!invalid type: floating point `-0.0`, expected u32 at line 1 column 22"},
          {R"({"name":"n","count":true})",
           "!invalid type: boolean `true`, expected u32 at line 1 column 24"},
          {R"({"name":"n","count":[]})",
           "!invalid type: sequence, expected u32 at line 1 column 20"},
          {R"({"name":"n","count":{}})", "!invalid type: map, expected u32 at line 1 column 20"},
          {R"({"name":"n","list":null})",
           "!invalid type: null, expected a sequence at line 1 column 23"},
          {R"({"name":"n"})", R"({"big":0,"count":0,"list":[],"ratio":0.0,"any":null,"name":"n"})"},
          {R"({"name":"n","ratio":0.1})", R"({"ratio":0.10000000149011612})"},
          {R"({"name":"n","ratio":3})", R"({"ratio":3.0})"},
          {R"({"name":"a","name":"b"})", "!duplicate field `name` at line 1 column 18"},
          {R"({"name":"a" , "name" :"b"})", "!duplicate field `name` at line 1 column 21"},
          {R"({"x":1,"x":[2],"name":"n"})", R"({"name":"n"})"},
          {R"({"Name":"n"})", "!missing field `name` at line 1 column 12"},
          {R"({"n\u0061me":"x"})", R"({"name":"x"})"},
          {R"({"x":[1,],"name":"n"})", "!expected value at line 1 column 9"},
          {R"({"x":[1 2],"name":"n"})", "!expected `,` or `]` at line 1 column 9"},
          {R"({"x":{"a":1,},"name":"n"})", "!key must be a string at line 1 column 13"},
          {R"({"x":1e999,"name":"n"})", R"({"name":"n"})"},
          {R"({"x":"\q","name":"n"})", "!invalid escape at line 1 column 8"},
          {R"({"x":"\"\\\/\b\f\n\r\t\u00e9","name":"n"})", R"({"name":"n"})"},
          {R"({"x":"\a","name":"n"})", "!invalid escape at line 1 column 8"},
          {"\"x\"", "!invalid type: string \"x\", expected struct Probe at line 1 column 3"},
          {"[]", "!invalid length 5, expected struct Probe with 6 elements at line 1 column 2"},
          {R"([1,2,["a"],0.5,{"k":[1]},"n"])",
           R"({"big":1,"count":2,"list":["a"],"ratio":0.5,"any":{"k":[1]},"name":"n"})"},
          {R"([1,2,[],0,null,"n",7])", "!trailing characters at line 1 column 20"},
          {R"([1,2,[],0,null,"n",])", "!trailing comma at line 1 column 20"},
          {"{\n  \"name\": 5\n}",
           "!invalid type: integer `5`, expected a string at line 2 column 11"},
          {"{\"name\":\"a\tb\"}",
           "!control character (\\u0000-\\u001F) found while parsing a string at line 1 column 11"},
          {"{\"name\":\"\xff\"}", "!invalid unicode code point at line 1 column 11"},
      }),
      "");
}

TEST(Reader, Syntax) {
  EXPECT_EQ(failures<Json>({
                {"[1,]", "!trailing comma at line 1 column 4"},
                {R"({"a":1,})", "!trailing comma at line 1 column 8"},
                {R"({"a" 1})", "!expected `:` at line 1 column 6"},
                {"[1 2]", "!expected `,` or `]` at line 1 column 4"},
                {R"({"a":1 "b":2})", "!expected `,` or `}` at line 1 column 8"},
                {"[tru]", "!expected ident at line 1 column 5"},
                {"[nul", "!EOF while parsing a value at line 1 column 4"},
                {"[x]", "!expected value at line 1 column 2"},
                {"{1:2}", "!key must be a string at line 1 column 2"},
                {R"("a\qb")", "!invalid escape at line 1 column 4"},
                {R"("\u12x4")", "!invalid escape at line 1 column 6"},
                {R"("\u12)", "!EOF while parsing a string at line 1 column 5"},
                {"\"abc", "!EOF while parsing a string at line 1 column 4"},
                {"[", "!EOF while parsing a list at line 1 column 1"},
                {"{", "!EOF while parsing an object at line 1 column 1"},
                {R"({"a":)", "!EOF while parsing a value at line 1 column 5"},
                {R"({"a")", "!EOF while parsing an object at line 1 column 4"},
                {"[01]", "!invalid number at line 1 column 3"},
                {"[-]", "!invalid number at line 1 column 3"},
                {"[1.]", "!invalid number at line 1 column 4"},
                {"1.", "!EOF while parsing a value at line 1 column 2"},
                {"[1e]", "!invalid number at line 1 column 4"},
                {"1e400", "!number out of range at line 1 column 5"},
                {"-1e400", "!number out of range at line 1 column 6"},
                {"1e-400", "0.0"},
                {"-9223372036854775808", "-9223372036854775808"},
                {"[1.5e3,-2,3]", "[1500.0,-2,3]"},
                {R"("\ud800")", "!unexpected end of hex escape at line 1 column 8"},
                {R"("\udc00")", "!lone leading surrogate in hex escape at line 1 column 7"},
                {R"("\ud800\u0041")", "!lone leading surrogate in hex escape at line 1 column 13"},
                {R"("\ud83d\ude00 \u00e9\n\/")", "\"\xf0\x9f\x98\x80 \xc3\xa9\\n/\""},
                {"\xEF\xBB\xBF{}", "!expected value at line 1 column 1"},
                {R"({"a":1}})", "!trailing characters at line 1 column 8"},
                {"[]\n\n x", "!trailing characters at line 3 column 2"},
            }),
            "");
}

TEST(Reader, DepthAndSkippedValues) {
  auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_TRUE(parse<Json>(nested(127)));
  EXPECT_EQ(parse<Json>(nested(128)).error().text(),
            "recursion limit exceeded at line 1 column 128");
  // A record counts as a level: its kept value may nest 126 more.
  EXPECT_TRUE(parse<Probe>(R"({"name":"n","any":)" + nested(126) + "}"));
  EXPECT_EQ(parse<Probe>(R"({"name":"n","any":)" + nested(127) + "}").error().text(),
            "recursion limit exceeded at line 1 column 145");
  EXPECT_EQ(parse<std::vector<std::vector<std::string>>>("[[[]]]").error().text(),
            "invalid type: sequence, expected a string at line 1 column 2");

  // A member that names no field is checked for its syntax only, at any depth.
  std::string deep = R"({"x":)" + nested(100000) + R"(,"name":"n"})";
  auto read = parse<Probe>(deep);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->name, "n");
  std::string objects;
  for (int i = 0; i < 100000; ++i) objects += R"({"a":)";
  objects += "1";
  objects += std::string(100000, '}');
  EXPECT_TRUE(parse<Probe>(R"({"y":)" + objects + R"(,"name":"n"})"));
  EXPECT_EQ(parse<Probe>(R"({"x":)" + nested(100000).substr(0, 199999) + R"(,"name":"n"})")
                .error()
                .text(),
            "expected `,` or `]` at line 1 column 200012");
}

TEST(Reader, KeptValuesKeepTheirKeysInOrder) {
  auto s = parse<Probe>(
      R"({"any":{"b":1,"a":[true,null,-2,1.5,"s",18446744073709551615],"b":3},"name":"n"})");
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(s->any.dump(), R"({"b":3,"a":[true,null,-2,1.5,"s",18446744073709551615]})");
  // Many keys, one repeated far apart.
  std::string text = R"({"any":{)";
  for (int i = 0; i < 40; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += R"("k3":"again"},"name":"n"})";
  s = parse<Probe>(text);
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(s->any.size(), 40u);
  EXPECT_EQ(s->any.begin().key(), "k0");
  EXPECT_EQ(s->any["k3"], "again");
  EXPECT_EQ(std::next(s->any.begin(), 3).key(), "k3");
}

TEST(Reader, FloatsPrintAsTheyReadBack) {
  struct Want {
    double value;
    std::string text;
  };
  for (auto& [value, text] : std::vector<Want>{{1.0, "1.0"},
                                               {1.5, "1.5"},
                                               {-0.0, "-0.0"},
                                               {0.1, "0.1"},
                                               {1e21, "1000000000000000000000.0"},
                                               {1.25e-7, "0.000000125"},
                                               {123456.789, "123456.789"}})
    EXPECT_EQ(float_text(value), text);
  EXPECT_EQ(quoted("a\"b\\c\n\t\x01 é"), "\"a\\\"b\\\\c\\n\\t\\u{1} é\"");
}

}  // namespace
}  // namespace desktop::records
