#include "base/record.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace base::records {
namespace {

using nlohmann::json;
using ojson = nlohmann::ordered_json;

struct Server {
  int64_t pid = 0;
  int64_t start = 0;
  bool operator==(const Server&) const = default;
};

struct Item {
  std::string name;
  int n = 0;
  std::optional<int> pick;
  bool operator==(const Item&) const = default;
};

struct Sample {
  std::string id;
  int64_t at = 0;
  double used = 0;
  bool on = false;
  std::string label;
  std::vector<std::string> tags;
  Server server;
  std::vector<Item> items;
  std::map<std::string, int> counts;
  std::optional<Server> into;
  uint32_t mode = 0;
  json extra;
  bool operator==(const Sample&) const = default;
};

struct Given {
  AsGiven<json> arg;
  std::optional<json> plain;
};

}  // namespace

template <>
struct Decl<Given> {
  static constexpr auto fields =
      std::tuple{omit_empty("arg", &Given::arg), omit_empty("plain", &Given::plain)};
};

template <>
struct Decl<Server> {
  static constexpr auto fields =
      std::tuple{defaulted("pid", &Server::pid), defaulted("start", &Server::start)};
};

template <>
struct Decl<Item> {
  static constexpr auto fields = std::tuple{required("name", &Item::name), defaulted("n", &Item::n),
                                            omit_empty("pick", &Item::pick)};
};

template <>
struct Decl<Sample> {
  using R = Sample;
  static constexpr auto fields =
      std::tuple{required("id", &R::id),           defaulted("at", &R::at),
                 defaulted("used", &R::used),      omit_empty("on", &R::on),
                 omit_empty("label", &R::label),   omit_empty("tags", &R::tags),
                 defaulted("server", &R::server),  defaulted("items", &R::items),
                 omit_empty("counts", &R::counts), omit_empty("into", &R::into),
                 omit_empty("mode", &R::mode),     omit_empty("extra", &R::extra)};
};

namespace {

Sample full() {
  Sample s;
  s.id = "s1";
  s.at = 1700000000123;
  s.used = 12.5;
  s.on = true;
  s.label = "a \"label\"";
  s.tags = {"x", "y"};
  s.server = {42, 7};
  s.items = {{"one", 1, 3}, {"two", 0, std::nullopt}};
  s.counts = {{"b", 2}, {"a", 1}};
  s.into = Server{5, 0};
  s.mode = 0644;
  s.extra = json{{"k", 1}};
  return s;
}

std::string dumped(const ojson& j) {
  return j.dump();
}

TEST(Record, WritesEachFieldOnceInDeclaredOrderAndReadsItBack) {
  struct Case {
    const char* name;
    Sample in;
    std::string_view want;
  } cases[] = {
      {"empty", Sample{}, R"({"id":"","at":0,"used":0.0,"server":{"pid":0,"start":0},"items":[]})"},
      {"full", full(),
       R"({"id":"s1","at":1700000000123,"used":12.5,"on":true,"label":"a \"label\"",)"
       R"("tags":["x","y"],"server":{"pid":42,"start":7},)"
       R"("items":[{"name":"one","n":1,"pick":3},{"name":"two","n":0}],)"
       R"("counts":{"a":1,"b":2},"into":{"pid":5,"start":0},"mode":420,"extra":{"k":1}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ojson o = write(c.in);
    EXPECT_EQ(dumped(o), c.want);
    auto back = read<Sample>(o, kStrict, "sample");
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, c.in);
    // The unordered kind holds the same keys and reads back alike.
    json u = write<json>(c.in);
    EXPECT_EQ(u, json::parse(c.want));
    auto again = read<Sample>(u, kStrict, "sample");
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(*again, c.in);
  }
}

TEST(Record, OmitsAnOmitEmptyFieldOnlyWhileItIsEmpty) {
  struct Case {
    const char* key;
    void (*set)(Sample&);
  } cases[] = {
      {"on", [](Sample& s) { s.on = true; }},
      {"label", [](Sample& s) { s.label = "l"; }},
      {"tags", [](Sample& s) { s.tags = {""}; }},
      {"counts", [](Sample& s) { s.counts["z"] = 0; }},
      {"into", [](Sample& s) { s.into = Server{}; }},
      {"mode", [](Sample& s) { s.mode = 1; }},
      {"extra", [](Sample& s) { s.extra = json::array(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    Sample s;
    EXPECT_FALSE(write(s).contains(c.key));
    c.set(s);
    ojson o = write(s);
    EXPECT_TRUE(o.contains(c.key));
    auto back = read<Sample>(o, kStrict);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, s);
  }
  // Fields written always stay when empty.
  ojson o = write(Sample{});
  for (const char* key : {"id", "at", "used", "server", "items"}) EXPECT_TRUE(o.contains(key));
}

TEST(Record, KeepsTheNumberFormsOfItsMembers) {
  Sample s;
  s.id = "n";
  s.at = -5;
  s.used = 3;
  s.mode = 4000000000u;
  EXPECT_EQ(write(s).dump(),
            R"({"id":"n","at":-5,"used":3.0,"server":{"pid":0,"start":0},"items":[],)"
            R"("mode":4000000000})");
}

TEST(Record, StrictReadNamesTheFirstFaultyPlace) {
  struct Case {
    std::string_view in;
    std::string_view want;
  } cases[] = {
      {R"([1])", "sample is not an object"},
      {R"("s")", "sample is not an object"},
      {R"({})", "sample.id is missing"},
      {R"({"id":null})", "sample.id is missing"},
      {R"({"id":7})", "sample.id has the wrong type"},
      {R"({"id":"x","at":"1"})", "sample.at has the wrong type"},
      {R"({"id":"x","at":1.5})", "sample.at has the wrong type"},
      {R"({"id":"x","used":"1"})", "sample.used has the wrong type"},
      {R"({"id":"x","on":1})", "sample.on has the wrong type"},
      {R"({"id":"x","tags":"a"})", "sample.tags has the wrong type"},
      {R"({"id":"x","tags":["a",2]})", "sample.tags[1] has the wrong type"},
      {R"({"id":"x","server":[]})", "sample.server has the wrong type"},
      {R"({"id":"x","server":{"pid":"1"}})", "sample.server.pid has the wrong type"},
      {R"({"id":"x","items":[{"name":"a"},3]})", "sample.items[1] is not an object"},
      {R"({"id":"x","items":[{"name":"a"},null]})", "sample.items[1] is not an object"},
      {R"({"id":"x","items":[{"n":1}]})", "sample.items[0].name is missing"},
      {R"({"id":"x","items":[{"name":"a","pick":"2"}]})",
       "sample.items[0].pick has the wrong type"},
      {R"({"id":"x","counts":{"a":1,"b":true}})", "sample.counts.b has the wrong type"},
      {R"({"id":"x","into":5})", "sample.into has the wrong type"},
      // A number the member cannot hold is never wrapped round.
      {R"({"id":"x","at":18446744073709551615})", "sample.at has the wrong type"},
      {R"({"id":"x","at":9223372036854775808})", "sample.at has the wrong type"},
      {R"({"id":"x","mode":-1})", "sample.mode has the wrong type"},
      {R"({"id":"x","mode":4294967296})", "sample.mode has the wrong type"},
      {R"({"id":"x","items":[{"name":"a","n":2147483648}]})",
       "sample.items[0].n has the wrong type"},
      {R"({"id":"x","items":[{"name":"a","pick":-2147483649}]})",
       "sample.items[0].pick has the wrong type"},
      // The first fault in declared order, not in the text's order.
      {R"({"server":{"pid":"1"},"id":3})", "sample.id has the wrong type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = read<Sample>(json::parse(c.in), kStrict, "sample");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), c.want);
    // The ordered kind fails alike.
    auto ordered = read<Sample>(ojson::parse(c.in), kStrict, "sample");
    ASSERT_FALSE(ordered);
    EXPECT_EQ(ordered.error().text(), c.want);
  }
}

TEST(Record, LooseReadTakesWhatItCanAndDefaultsTheRest) {
  auto got = read<Sample>(json::parse(R"({
      "id": "x", "at": "late", "used": 2, "on": "yes", "label": 5,
      "tags": ["a", 1, null, "b"], "server": "none",
      "items": [{"name": "a", "n": "2"}, 7, {"name": "b", "n": 3}],
      "counts": {"a": 1, "b": "2"}, "into": {"pid": 9}, "mode": -1, "unknown": true})"),
                          kLoose);
  ASSERT_TRUE(got) << got.error().text();
  Sample want;
  want.id = "x";
  want.used = 2;
  want.tags = {"a", "b"};
  want.items = {{"a", 0, std::nullopt}, {"b", 3, std::nullopt}};
  want.counts = {{"a", 1}};
  want.into = Server{9, 0};
  // -1 is no count: it keeps the default rather than wrapping round.
  want.mode = 0;
  EXPECT_EQ(*got, want);
  // A required field still counts when missing, even in a loose read.
  auto missing = read<Sample>(json::parse(R"({"at":1})"), kLoose, "sample");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "sample.id is missing");
  EXPECT_EQ(read<Sample>(json(3), kLoose, "sample").error().text(), "sample is not an object");
}

TEST(Record, TakesFractionsForIntegersOnlyWhenAskedTo) {
  json in = json::parse(R"({"id":"x","at":12.9,"server":{"pid":-3.7}})");
  Rules cut{.floats_as_integers = true};
  auto got = read<Sample>(in, cut);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->at, 12);
  EXPECT_EQ(got->server.pid, -3);
  auto loose = read<Sample>(in, kLoose);
  ASSERT_TRUE(loose);
  EXPECT_EQ(loose->at, 0);
  EXPECT_EQ(loose->server.pid, 0);
  // A fraction past what the member holds is refused, not cut into another
  // number; the largest ones that fit are taken.
  auto far = read<Sample>(json::parse(R"({"id":"x","at":1e19,"mode":4294967295.5})"), cut);
  ASSERT_TRUE(far);
  EXPECT_EQ(far->at, 0);
  EXPECT_EQ(far->mode, 4294967295u);
  Rules strictCut{.strict = true, .floats_as_integers = true};
  EXPECT_FALSE(read<Sample>(json::parse(R"({"id":"x","mode":-1.0})"), strictCut));
  EXPECT_FALSE(read<Sample>(json::parse(R"({"id":"x","mode":4294967296.0})"), strictCut));
  auto edge =
      read<Sample>(json::parse(R"({"id":"x","at":-9.2233720368547e18,"mode":-0.5})"), strictCut);
  ASSERT_TRUE(edge) << edge.error().text();
  EXPECT_EQ(edge->mode, 0u);
  EXPECT_LT(edge->at, -9'000'000'000'000'000'000);
}

// Within range every form is read exactly, at both ends.
TEST(Record, ReadsIntegersAtTheEndsOfTheirRange) {
  auto got =
      read<Sample>(json::parse(R"({"id":"x","at":-9223372036854775808,"mode":4294967295,)"
                               R"("items":[{"name":"a","n":-2147483648,"pick":2147483647}]})"),
                   kStrict);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->at, std::numeric_limits<int64_t>::min());
  EXPECT_EQ(got->mode, 4294967295u);
  EXPECT_EQ(got->items[0].n, std::numeric_limits<int>::min());
  EXPECT_EQ(got->items[0].pick, std::numeric_limits<int>::max());
}

TEST(Record, ReadIntoKeepsWhatMissingKeysDoNotSay) {
  Sample s = full();
  ASSERT_TRUE(read_into(json::parse(R"({"id":"new","label":null,"tags":["z"]})"), s, kStrict));
  Sample want = full();
  want.id = "new";
  want.tags = {"z"};
  EXPECT_EQ(s, want);
}

TEST(Record, ReadsAnotherProgramsFormByATableOfItsOwn) {
  constexpr auto kTheirs = std::tuple{required("ident", &Item::name), defaulted("count", &Item::n)};
  auto got = read_fields<Item>(json::parse(R"({"ident":"a","count":4,"n":9})"), kTheirs);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, (Item{"a", 4, std::nullopt}));
  auto bad = read_fields<Item>(json::parse(R"({"count":"4"})"), kTheirs, kStrict, "theirs");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "theirs.ident is missing");
  EXPECT_EQ(read_fields<Item>(json(1), kTheirs, kLoose, "theirs").error().text(),
            "theirs is not an object");
  EXPECT_EQ(write_fields(kTheirs, Item{"b", 0, 5}).dump(), R"({"ident":"b","count":0})");
  // A stored form: the record's own fields and one kept only on disk.
  constexpr auto kStored =
      std::tuple_cat(Decl<Server>::fields, std::tuple{omit_empty("again", &Server::start)});
  EXPECT_EQ(write_fields(kStored, Server{1, 2}).dump(), R"({"pid":1,"start":2,"again":2})");
  EXPECT_EQ(write_fields(kStored, Server{1, 0}).dump(), R"({"pid":1,"start":0})");
  auto stored = read_fields<Server>(json::parse(R"({"pid":3,"again":4})"), kStored, kStrict);
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, (Server{3, 4}));
}

// Only a member that asks for it tells null from a missing key, both ways.
TEST(Record, AValueAsGivenKeepsNullApartFromAMissingKey) {
  struct Case {
    const char* body;
    const char* arg;  // what arg holds, dumped; none when null
    const char* written;
  } cases[] = {
      {R"({})", nullptr, R"({})"},
      {R"({"arg":null,"plain":null})", "null", R"({"arg":null})"},
      {R"({"arg":0,"plain":0})", "0", R"({"arg":0,"plain":0})"},
      {R"({"arg":"x","plain":[1]})", R"("x")", R"({"arg":"x","plain":[1]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto got = read<Given>(json::parse(c.body));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->arg.has_value(), c.arg != nullptr);
    if (c.arg) {
      EXPECT_EQ(got->arg->dump(), c.arg);
    }
    EXPECT_FALSE(got->plain && got->plain->is_null());
    EXPECT_EQ(write(*got).dump(), c.written);
  }
}

TEST(Record, KnowsTheKeysItDeclares) {
  static_assert(declares<Item>("pick") && !declares<Item>("picks"));
  for (const char* key : {"id", "at", "extra"}) EXPECT_TRUE(declares<Sample>(key)) << key;
  for (const char* key : {"", "Id", "server.pid"}) EXPECT_FALSE(declares<Sample>(key)) << key;
}

TEST(Record, WriteIntoAddsFieldsAfterKeysAlreadyThere) {
  ojson o = {{"v", 1}};
  write_into(o, Item{"a", 2, std::nullopt});
  EXPECT_EQ(o.dump(), R"({"v":1,"name":"a","n":2})");
  ojson none;
  write_into(none, Server{1, 2});
  EXPECT_EQ(none.dump(), R"({"pid":1,"start":2})");
  EXPECT_EQ(write_list(std::vector<Server>{{1, 2}}).dump(), R"([{"pid":1,"start":2}])");
}

TEST(Record, ReadsAListOfRecordsAtTheRoot) {
  using Items = std::vector<Item>;
  auto got = read_value<Items>(ojson::parse(R"([{"name":"a","n":1},{"name":"b"}])"), kStrict);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, (Items{{"a", 1, std::nullopt}, {"b", 0, std::nullopt}}));
  struct Case {
    const char* json;
    Rules rules;
    std::string fault;
  } cases[] = {
      {R"({"name":"a"})", kLoose, "items has the wrong type"},
      {"null", kStrict, "items has the wrong type"},
      {R"([{"name":"a"},7])", kStrict, "items[1] is not an object"},
      {R"([{"name":"a","n":"1"}])", kStrict, "items[0].n has the wrong type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto bad = read_value<Items>(json::parse(c.json), c.rules, "items");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text(), c.fault);
  }
  // A loose read leaves out the element of another type.
  auto loose = read_value<Items>(json::parse(R"([7,{"name":"a"}])"), kLoose);
  ASSERT_TRUE(loose);
  EXPECT_EQ(loose->size(), 1u);
  EXPECT_EQ(read_value<Server>(json(3), kLoose, "server").error().text(),
            "server is not an object");
}

// Single values read from another program's JSON never fail: whatever is
// not there in the asked type reads as absent, in either kind of value.
template <class J>
void singleValuesReadAsAbsentUnlessTheyAreThere() {
  J o = J::parse(R"({"s":"text","e":"","t":true,"f":false,"n":3,"z":null,"o":{"k":1}})");
  struct Case {
    const char* name;
    J from;
    std::string_view key;
    std::string_view text;  // what text_at reads
    bool flag;              // what flag_at reads
    std::string value;      // what value_at reads, dumped
  } cases[] = {
      {"a string", o, "s", "text", false, R"("text")"},
      {"an empty string", o, "e", "", false, R"("")"},
      {"true", o, "t", "", true, "true"},
      {"false", o, "f", "", false, "false"},
      {"a number", o, "n", "", false, "3"},
      {"null", o, "z", "", false, "null"},
      {"an object", o, "o", "", false, R"({"k":1})"},
      {"a missing key", o, "missing", "", false, "null"},
      {"a key of another case", o, "S", "", false, "null"},
      {"an array", J::parse(R"(["s"])"), "s", "", false, "null"},
      {"a string value", J("s"), "s", "", false, "null"},
      {"null itself", J(), "s", "", false, "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text_at(c.from, c.key), c.text);
    EXPECT_EQ(flag_at(c.from, c.key), c.flag);
    EXPECT_EQ(value_at(c.from, c.key).dump(), c.value);
  }
}

TEST(Record, SingleValuesReadAsAbsentUnlessTheyAreThere) {
  singleValuesReadAsAbsentUnlessTheyAreThere<json>();
  singleValuesReadAsAbsentUnlessTheyAreThere<ojson>();
}

}  // namespace
}  // namespace base::records
