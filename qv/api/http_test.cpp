#include "qv/api/http.h"

#include <gtest/gtest.h>

namespace qv::api {
namespace {

TEST(WriteJSON, CompactSortedEscapedWithOneNewline) {
  BufferedWriter w;
  nlohmann::json v = {{"zeta", 1}, {"alpha", "<a href='x'>&</a>"}, {"mid", {{"b", 2}, {"a", 1}}}};
  writeJSON(w, 201, v, {"cache-control", "no-store", "x-odd"});
  EXPECT_EQ(w.status(), 201);
  EXPECT_EQ(w.headers().get("content-type"), "application/json;charset=utf-8");
  EXPECT_EQ(w.headers().get("cache-control"), "no-store");
  EXPECT_FALSE(w.headers().has("x-odd"));
  EXPECT_EQ(
      w.body(),
      "{\"alpha\":\"\\u003ca href='x'\\u003e\\u0026\\u003c/a\\u003e\",\"mid\":{\"a\":1,\"b\":2},"
      "\"zeta\":1}\n");
}

TEST(WriteJSON, FailureIsTheErrorObject) {
  BufferedWriter w;
  writeError(w, 404, "no such run");
  EXPECT_EQ(w.status(), 404);
  EXPECT_EQ(w.body(), "{\"error\":\"no such run\"}\n");
}

TEST(WriteJSON, LineSeparatorsAreEscapedAndBadUTF8Replaced) {
  EXPECT_EQ(EncodeJSON("a\u2028b\u2029"), "\"a\\u2028b\\u2029\"");
  EXPECT_NO_THROW(EncodeJSON(std::string("\xff\xfe")));
}

TEST(WriteJSON, OrderedValuesKeepTheirKeysAndChooseTheirEscaping) {
  nlohmann::ordered_json v = {{"zeta", "<b>&</b>"}, {"alpha", 1}};
  EXPECT_EQ(EncodeJSON(v, true), R"({"zeta":"\u003cb\u003e\u0026\u003c/b\u003e","alpha":1})");
  EXPECT_EQ(EncodeJSON(v, false), R"({"zeta":"<b>&</b>","alpha":1})");
  BufferedWriter w;
  writeOrderedJSON(w, 200, v, {"cache-control", "no-store"}, false);
  EXPECT_EQ(w.headers().get("content-type"), "application/json;charset=utf-8");
  EXPECT_EQ(w.headers().get("cache-control"), "no-store");
  EXPECT_EQ(w.body(), R"({"zeta":"<b>&</b>","alpha":1})"
                      "\n");
}

TEST(Text, PlainWithoutNewline) {
  BufferedWriter w;
  text(w, 404, "not found");
  EXPECT_EQ(w.headers().get("Content-Type"), "text/plain;charset=utf-8");
  EXPECT_EQ(w.body(), "not found");
}

TEST(Query, ParseFirstValueAndReencodeSorted) {
  Query q = Query::Parse("b=2&a=x+y&a=second&k=%41&bad=%zz&;x=1&flag");
  EXPECT_EQ(q.get("a"), "x y");
  EXPECT_EQ(q.get("k"), "A");
  EXPECT_FALSE(q.has("bad"));
  EXPECT_TRUE(q.has("flag"));
  q.remove("k");
  EXPECT_EQ(q.Encode(), "a=x+y&a=second&b=2&flag=");
}

TEST(Escapes, Table) {
  EXPECT_EQ(encodeURIComponent("a b/é-_.!~*'()"), "a%20b%2F%C3%A9-_.!~*'()");
  EXPECT_EQ(QueryEscape("a b&c=d/é"), "a+b%26c%3Dd%2F%C3%A9");
  EXPECT_EQ(PathUnescape("/s/a%2Fb+c"), "/s/a/b+c");
  EXPECT_FALSE(PathUnescape("/%zz"));
  EXPECT_FALSE(PathUnescape("/%4"));
  EXPECT_EQ(QueryUnescape("a+b%20c"), "a b c");
  // With nothing to decode.
  EXPECT_EQ(PathUnescape("/api/version"), "/api/version");
  EXPECT_EQ(PathUnescape("/a+b"), "/a+b");
  EXPECT_EQ(PathUnescape(""), "");
  EXPECT_EQ(QueryUnescape("a+b"), "a b");
  EXPECT_EQ(QueryUnescape("plain"), "plain");
}

TEST(OwnerFlag, WithTokenMarksACopyOnly) {
  Request r;
  r.method = "POST";
  r.path = "/api/hook";
  r.headers.add("X-Test", "1");
  r.body = "payload";
  Request marked = WithToken(r);
  EXPECT_TRUE(ByToken(marked));
  EXPECT_FALSE(ByToken(r));
  EXPECT_EQ(marked.method, "POST");
  EXPECT_EQ(marked.path, "/api/hook");
  EXPECT_EQ(marked.headers.get("x-test"), "1");
  EXPECT_EQ(marked.body, "payload");
}

TEST(Headers, CaseInsensitiveSetReplaces) {
  Headers h;
  h.add("Set-Cookie", "a");
  h.add("set-cookie", "b");
  EXPECT_EQ(h.get("SET-COOKIE"), "a");
  h.set("set-cookie", "c");
  EXPECT_EQ(h.all().size(), 1u);
  EXPECT_EQ(h.get("set-cookie"), "c");
}

}  // namespace
}  // namespace qv::api

// Bodies nested deeper than any route needs are refused before they are
// parsed; nesting within texts counts for nothing.
TEST(ParseBody, RefusesDeepNestingBeforeParsing) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(qv::api::ParseBody(nested(qv::api::kMaxBodyDepth)).is_array());
  EXPECT_TRUE(qv::api::ParseBody(nested(qv::api::kMaxBodyDepth + 1)).is_discarded());
  EXPECT_TRUE(qv::api::ParseBody(nested(5'000'000)).is_discarded());
  EXPECT_TRUE(qv::api::ParseBody(std::string(qv::api::kMaxBodyDepth + 1, '{')).is_discarded());
  const std::string inText = R"({"a":")" + std::string(1000, '[') + R"(\"[{","b":[[1]]})";
  auto j = qv::api::ParseBody(inText);
  ASSERT_TRUE(j.is_object()) << inText;
  EXPECT_EQ(j["b"][0][0], 1);
  EXPECT_TRUE(qv::api::ParseBody("not json").is_discarded());
  // Depth counts open levels, not every bracket: a long flat list is fine.
  std::string wide = "[";
  for (int i = 0; i < 1000; ++i) wide += (i ? "," : "") + std::string("[1]");
  EXPECT_EQ(qv::api::ParseBody(wide + "]").size(), 1000u);
}

// Bodies holding more values than any route takes are refused before they
// are parsed, however shallow: a few megabytes of empty arrays would
// otherwise cost a hundred times their bytes once built. Separators inside
// texts count for nothing.
TEST(ParseBody, RefusesWideBodiesBeforeParsing) {
  using qv::api::kMaxBodyElements;
  auto arrays = [](size_t n) {
    std::string s = "[";
    for (size_t i = 0; i < n; ++i) s += i ? ",[]" : "[]";
    return s + "]";
  };
  auto numbers = [](size_t n) {
    std::string s = "[";
    for (size_t i = 0; i < n; ++i) s += i ? ",1" : "1";
    return s + "]";
  };
  auto members = [](size_t n) {
    std::string s = "{";
    for (size_t i = 0; i < n; ++i) s += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
    return s + "}";
  };
  struct Case {
    std::string name, body;
    bool kept;
  } cases[] = {
      // Each inner array is one open and one separator.
      {"arrays at the bound", arrays(kMaxBodyElements / 2), true},
      {"arrays past it", arrays(kMaxBodyElements / 2 + 1), false},
      {"2.3 million empty arrays", arrays(2'300'000), false},
      {"numbers at the bound", numbers(kMaxBodyElements), true},
      {"numbers past it", numbers(kMaxBodyElements + 1), false},
      {"members past it", members(kMaxBodyElements + 1), false},
      {"separators in a text", "{\"a\":\"" + std::string(4 * kMaxBodyElements, ',') + "\"}", true},
  };
  for (const auto& c : cases) {
    auto j = qv::api::ParseBody(c.body);
    EXPECT_EQ(!j.is_discarded(), c.kept) << c.name;
  }
}
