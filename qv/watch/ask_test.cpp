/*
 * Checks the ask functions with small hand-built forms: the keys askKeys produces, the text
 * askText keeps, the forms parseAsk accepts and the questions askFor picks. The last test covers
 * how a JSON list of answers is read into AskAnswer values before any key is made. Helpers build
 * the questions, once as structs and once as JSON, and most cases sit in tables whose name or JSON
 * text is printed on failure.
 */
#include "qv/watch/ask.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/record.h"
#include "base/wire/prompts.h"
#include "qv/watch/answer.h"

namespace qv::watch {
namespace {

using ojson = nlohmann::ordered_json;

// Builds a question whose options are labelled "A", "B", "C" and so on, without descriptions. Two
// questions from here share their first label, so a test that has to tell them apart by option
// must change it.
AskQuestion q(int options, bool multi = false, std::string text = "Pick one?") {
  AskQuestion a;
  a.question = std::move(text);
  a.multiSelect = multi;
  for (int i = 0; i < options; ++i) a.options.push_back({std::string(1, char('A' + i)), ""});
  return a;
}

// Each row pairs questions and answers with the exact steps expected, or with nullopt when the
// whole set must be refused. Steps are compared one by one, so keys that belong to a single
// command must stay in the same inner list.
TEST(AskKeys, Table) {
  struct Case {
    const char* name;
    std::vector<AskQuestion> qs;
    std::vector<AskAnswer> answers;
    std::optional<std::vector<KeyStep>> want;
  };
  // In an answer the inner braces hold option indexes from 0 and the string is the user's text. So
  // {{2}, ""} picks the third option, and the expected key is "3".
  std::vector<Case> cases = {
      {"one question, option 2", {q(4)}, {{{2}, ""}}, std::vector<KeyStep>{{"3"}}},
      {"two single choices",
       {q(3), q(3)},
       {{{0}, ""}, {{1}, ""}},
       std::vector<KeyStep>{{"1"}, {"2"}, {"Enter"}}},
      {"one multi-select",
       {q(3, true)},
       {{{0, 2}, ""}},
       std::vector<KeyStep>{{"1"}, {"3"}, {"Right"}, {"Enter"}}},
      {"option and text",
       {q(4)},
       {{{1}, "soon"}},
       std::vector<KeyStep>{{"5"}, {"-l", "B, soon"}, {"Enter"}}},
      {"first unanswered",
       {q(2), q(2)},
       {{{}, ""}, {{0}, ""}},
       std::vector<KeyStep>{{"Right"}, {"1"}, {"Enter"}}},
      {"multi-select with text",
       {q(2, true)},
       {{{1}, "and more"}},
       std::vector<KeyStep>{{"2"}, {"3"}, {"-l", "and more"}, {"Enter"}, {"Right"}, {"Enter"}}},
      {"text collapsed",
       {q(2)},
       {{{}, "two\n\n  words"}},
       std::vector<KeyStep>{{"3"}, {"-l", "two words"}, {"Enter"}}},
      // Row 10 is walked to: tmux would type "10" as 1 and 0.
      {"tenth row",
       {q(9)},
       {{{}, "mine"}},
       std::vector<KeyStep>{
           {"Down", "Down", "Down", "Down", "Down", "Down", "Down", "Down", "Down"},
           {"-l", "mine"},
           {"Enter"}}},
      {"tenth row after a toggle",
       {q(9, true)},
       {{{6}, "mine"}},
       std::vector<KeyStep>{
           {"7"}, {"Down", "Down", "Down"}, {"-l", "mine"}, {"Enter"}, {"Right"}, {"Enter"}}},
      {"nothing chosen", {q(2), q(2)}, {{{}, ""}, {{}, "  "}}, std::nullopt},
      {"index past the options", {q(4)}, {{{4}, ""}}, std::nullopt},
      {"negative index", {q(4)}, {{{-1}, ""}}, std::nullopt},
      {"two on a single choice", {q(4)}, {{{0, 1}, ""}}, std::nullopt},
      {"repeated index", {q(4, true)}, {{{1, 1}, ""}}, std::nullopt},
      {"answer count differs", {q(4), q(4)}, {{{1}, ""}}, std::nullopt},
      {"no questions", {}, {}, std::nullopt},
      {"text too long", {q(2)}, {{{}, std::string(4001, 'x')}}, std::nullopt},
  };
  // The comparison is between optionals, so a refusal matches only nullopt and never an empty list
  // of steps.
  for (const auto& c : cases) EXPECT_EQ(askKeys(c.qs, c.answers), c.want) << c.name;
  // 4001 characters before collapsing that collapse to 4000 are fine.
  EXPECT_TRUE(askKeys({q(2)}, {{{}, std::string(4000, 'x') + "\n"}}));
}

TEST(AskText, ControlsGoAndWhiteSpaceRunsBecomeOneSpace) {
  // Only the escape character itself goes; the printable "[1m" after it stays. The tab and the
  // line breaks each join the white space around them into one space, and the last space is
  // dropped because nothing follows it.
  EXPECT_EQ(askText("  a \t b\r\n\nc\x1b[1m\x7f "), "a b c[1m");
  EXPECT_EQ(askText("\xc2\x85x"), "x");  // NEL is white space
  EXPECT_EQ(askText("\xc2\x9bx"), "x");  // a C1 control
  EXPECT_EQ(askText(""), "");
}

// Wraps the form the way parseAsk expects it: a JSON string whose content is the form's text, not
// the object itself.
ojson input(ojson form) {
  return ojson(form.dump());
}

// The JSON counterpart of q(). It leaves out header, multiSelect and the descriptions, so forms
// built from it also show that these keys may be missing.
ojson question(int options, std::string text = "Which?") {
  ojson opts = ojson::array();
  for (int i = 0; i < options; ++i) opts.push_back({{"label", "o" + std::to_string(i)}});
  return {{"question", text}, {"options", opts}};
}

TEST(ParseAsk, Forms) {
  ojson nine = ojson::array();
  for (int i = 0; i < 9; ++i) nine.push_back(question(2));
  ojson eight = nine;
  // Dropping one entry from the nine gives the largest form still accepted, so the next two checks
  // stand on either side of the limit.
  eight.erase(eight.begin());
  EXPECT_FALSE(parseAsk(input({{"questions", nine}})));
  EXPECT_EQ(parseAsk(input({{"questions", eight}}))->size(), 8u);
  EXPECT_FALSE(parseAsk(input({{"questions", {question(10)}}})));
  EXPECT_FALSE(parseAsk(input({{"questions", {question(0)}}})));
  // A question of spaces alone is not empty as a string; it is refused because boundAsk trims it
  // before the test.
  EXPECT_FALSE(parseAsk(input({{"questions", {question(2, "   ")}}})));
  EXPECT_FALSE(parseAsk(input({{"questions", ojson::array()}})));
  EXPECT_FALSE(parseAsk(ojson({{"questions", {question(2)}}})))
      << "the hook passes the input as JSON text";
  EXPECT_FALSE(parseAsk(ojson("")));
  // The text breaks off inside an option, so parsing fails without throwing and the result is
  // nothing.
  EXPECT_FALSE(parseAsk(ojson(R"({"questions":[{"question":"q","options":[{"label":)")));
  EXPECT_FALSE(
      parseAsk(input({{"questions", {{{"question", 5}, {"options", {{{"label", "a"}}}}}}}})));

  // Every text is one character over its limit, the smallest length that gets cut. The results
  // below are one character shorter than the limit plus the ellipsis: 121 becomes 119 and "…".
  ojson long_ = {
      {"header", std::string(121, 'h')},
      {"question", std::string(501, 'q')},
      {"multiSelect", true},
      {"options", {{{"label", std::string(201, 'l')}, {"description", std::string(501, 'd')}}}}};
  auto qs = parseAsk(input({{"questions", {long_}}}));
  ASSERT_TRUE(qs);
  const auto& a = (*qs)[0];
  EXPECT_EQ(a.header, std::string(119, 'h') + "…");
  EXPECT_EQ(a.question, std::string(499, 'q') + "…");
  EXPECT_EQ(a.options[0].label, std::string(199, 'l') + "…");
  EXPECT_EQ(a.options[0].description, std::string(499, 'd') + "…");
  EXPECT_TRUE(a.multiSelect);
  // The assignment converts the struct through to_json. The description is written here because it
  // is not empty.
  ojson j = a.options[0];
  EXPECT_TRUE(j.contains("description"));
  ojson none = AskQuestion{"", "q", {{"x", ""}}, false};
  // The empty header and the empty description are left out, while multiSelect is written even
  // when false. The dump also fixes the order of the keys.
  EXPECT_EQ(none.dump(), R"({"question":"q","options":[{"label":"x"}],"multiSelect":false})");
}

// A form with a value of another type anywhere is refused whole; null or a
// missing key reads as empty.
TEST(ParseAsk, ValuesOfAnotherTypeRefuseTheForm) {
  auto form = [](ojson q) { return input({{"questions", {q}}}); };
  ojson ok = question(2);
  // Works on a copy, so each case changes one key of an otherwise valid question and the plain
  // form stays as it was.
  auto with = [&](const char* key, ojson v) {
    ojson q = ok;
    q[key] = std::move(v);
    return q;
  };
  // Replaces the whole option list with the one value given, which may be of any JSON type.
  auto option = [&](ojson o) {
    ojson q = ok;
    q["options"] = {o};
    return q;
  };
  struct Case {
    const char* name;
    ojson in;
    bool read;
  } cases[] = {
      {"a plain form", form(ok), true},
      {"a header of another type", form(with("header", 3)), false},
      {"a null header", form(with("header", nullptr)), true},
      {"multiSelect as a number", form(with("multiSelect", 1)), false},
      {"a null multiSelect", form(with("multiSelect", nullptr)), true},
      {"options as an object", form(with("options", {{"label", "a"}})), false},
      {"no options", form(with("options", nullptr)), false},
      {"an option that is a text", form(option("a")), false},
      {"a label of another type", form(option({{"label", true}})), false},
      {"a description of another type", form(option({{"label", "a"}, {"description", 1}})), false},
      {"a null label", form(option({{"label", nullptr}})), true},
      {"a question that is a text", input({{"questions", {"Which?"}}}), false},
      {"questions as an object", input({{"questions", ok}}), false},
      {"no questions", input({{"other", 1}}), false},
      {"a list for a form", input(ojson::array({ok})), false},
  };
  // Null options are refused for another reason than wrong types: they read as an empty list,
  // which boundAsk turns down. A null label reads as an empty one, and that is accepted, since
  // only the question's own text must not be blank.
  for (const auto& c : cases) EXPECT_EQ(parseAsk(c.in).has_value(), c.read) << c.name;
}

TEST(AskFor, MatchesTheQuestionOnTheScreen) {
  auto now = std::chrono::system_clock::now();
  AskCall call{{q(2, false, "First one?"), q(2, false, "Second one?"), q(2, false, "Third one?")},
               now};
  // Gives the second question a first option of its own. The screen below shows it with two
  // spaces, so the match depends on both sides being squeezed.
  call.questions[1].options[0].label = "Fast path";
  Parsed p;
  p.Body = "☐Speed";
  p.Question = "Second one?";
  p.Options = {Option{"Fast  path", "", {"1"}, false}};
  auto got = askFor(call, &p, now);
  // The result starts at the matched question and runs to the last, so of three questions the
  // second and third remain.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].question, "Second one?");
  EXPECT_EQ(got[1].question, "Third one?");

  EXPECT_TRUE(askFor(call, &p, now + std::chrono::hours(25)).empty()) << "older than a day";
  EXPECT_TRUE(askFor(std::nullopt, &p, now).empty());
  EXPECT_TRUE(askFor(call, nullptr, now).empty());
  Parsed other = p;
  // The question's text still matches here, but the first option does not, and one without the
  // other is not enough.
  other.Options[0].Label = "Slow";
  EXPECT_TRUE(askFor(call, &other, now).empty());
  Parsed empty = p;
  empty.Options.clear();
  // Without options on the screen there is no first label to compare, so askFor returns before it
  // looks for one.
  EXPECT_TRUE(askFor(call, &empty, now).empty());
}

// A form's answers as the answer route reads them: its ask's "answers",
// then the typed answer.
std::optional<std::vector<AskAnswer>> formAnswers(const std::string& list) {
  auto ask = base::records::read<base::wire::PromptAnswerAsk>(
      AnswerBody(R"({"answers":)" + list + "}"), base::records::kStrict);
  // Both the read and AnswerOf may refuse the list. Either way the result is nullopt, so the cases
  // below do not tell which of the two did it.
  if (!ask) return std::nullopt;
  auto a = AnswerOf(*ask);
  if (!a) return std::nullopt;
  return a->steps;
}

TEST(AskAnswers, Decoding) {
  auto parse = [](const char* s) { return formAnswers(s); };
  auto a = parse(R"([{"options":[1,2],"text":"t"},{"options":null},{}])");
  ASSERT_TRUE(a);
  // Null options and a missing key both come out as no options and an empty text, and each entry
  // keeps its place in the list, which askKeys needs to pair answers with questions.
  EXPECT_EQ(*a, (std::vector<AskAnswer>{{{1, 2}, "t"}, {{}, ""}, {{}, ""}}));
  EXPECT_FALSE(parse(R"([{"options":["1"]}])"));
  EXPECT_FALSE(parse(R"([{"options":[1.5]}])"));
  EXPECT_FALSE(parse(R"([{"text":3}])"));
  EXPECT_FALSE(parse(R"({"options":[1]})"));
  EXPECT_FALSE(parse(R"([1])"));
  // Numbers are checked before they are narrowed: one past the range is
  // refused, not cut to a small index.
  struct Case {
    // 4294967297 is 2^32 + 1 and would become 1 if cut to 32 bits, a plausible index. One million
    // either way is the last value read; whether an index fits its question is left to askKeys.
    const char* json;
    bool read;
  } cases[] = {
      {R"([{"options":[1000000,-1000000]}])", true},
      {R"([{"options":[1000001]}])", false},
      {R"([{"options":[-1000001]}])", false},
      {R"([{"options":[4294967297]}])", false},
      {R"([{"options":[18446744073709551615]}])", false},
      {R"([{"options":[null]}])", false},
      {R"([{"options":{"0":1}}])", false},
      {R"([{"text":null}])", true},
      // A null entry answers its question with nothing; a null list is no
      // form, and then nothing is answered.
      {R"([null])", true},
      {"null", false},
      {"[]", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.json).has_value(), c.read) << c.json;
}

}  // namespace
}  // namespace qv::watch
