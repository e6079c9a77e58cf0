/*
 * Checks the pure pieces of an answer without a terminal: the key steps, the cleaning of text, the
 * identifying key, the command arguments, the answer path and the JSON record. A further test
 * feeds a drawn screen to ParseScreen and checks the keys of its options. Most tests compare exact
 * values, and several start from the same three-option prompt and change only the field under
 * test.
 */
#include "qv/watch/prompt.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qv::watch {
namespace {

using ojson = nlohmann::ordered_json;

// Only the third option takes input, so a text sent without an option has to begin with the key
// "3".
Prompt numbered(std::string agent = "claude") {
  Prompt p;
  p.kind = "permission";
  p.agent = std::move(agent);
  p.options = {{"Yes", "", {"1"}, false},
               {"Yes, always", "", {"2"}, false},
               {"No, and tell Claude what to do", "", {"3"}, true}};
  p.allowText = true;
  return p;
}

// Each variant removes one condition for typed text. textKind starts from noInput, so it shows
// that the kind alone lets a text through when no option takes input.
TEST(AnswerKeys, Table) {
  Prompt noText = numbered();
  noText.allowText = false;
  Prompt noInput = numbered();
  noInput.options[2].Input = false;
  Prompt textKind = noInput;
  textKind.kind = "text";
  struct Case {
    const char* name;
    std::optional<int> option;
    std::optional<std::string> text;
    Prompt prompt;
    std::optional<std::vector<KeyStep>> want;
  };
  std::vector<Case> cases = {
      {"second option", 1, std::nullopt, numbered(), std::vector<KeyStep>{{"2"}}},
      {"two lines to claude", std::nullopt, "first\nsecond", numbered(),
       std::vector<KeyStep>{{"3"}, {"-l", "first"}, {"M-Enter"}, {"-l", "second"}, {"Enter"}}},
      {"two lines to codex", std::nullopt, "first\nsecond", numbered("codex"),
       std::vector<KeyStep>{{"3"}, {"-l", "first"}, {"-l", " "}, {"-l", "second"}, {"Enter"}}},
      {"an empty line types only its break", std::nullopt, "a\n\nb", numbered(),
       std::vector<KeyStep>{{"3"}, {"-l", "a"}, {"M-Enter"}, {"M-Enter"}, {"-l", "b"}, {"Enter"}}},
      {"text with the input option chosen", 2, "go", numbered(),
       std::vector<KeyStep>{{"3"}, {"-l", "go"}, {"Enter"}}},
      {"tabs dropped", std::nullopt, "a\tb", numbered(),
       std::vector<KeyStep>{{"3"}, {"-l", "ab"}, {"Enter"}}},
      {"a text prompt types no option keys", std::nullopt, "x", textKind,
       std::vector<KeyStep>{{"-l", "x"}, {"Enter"}}},
      {"blank text", std::nullopt, " \n ", numbered(), std::nullopt},
      {"4001 characters", std::nullopt, std::string(4001, 'x'), numbered(), std::nullopt},
      {"text where none is allowed", std::nullopt, "x", noText, std::nullopt},
      {"text without an input option", std::nullopt, "x", noInput, std::nullopt},
      {"text on a plain option", 0, "x", numbered(), std::nullopt},
      {"index equal to the count", 3, std::nullopt, numbered(), std::nullopt},
      {"negative index", -1, std::nullopt, numbered(), std::nullopt},
      {"nothing", std::nullopt, std::nullopt, numbered(), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(answerKeys(c.option, c.text, c.prompt), c.want) << c.name;
  // The accepted side of the limit, next to the 4001 case in the table; only the presence of steps
  // is checked.
  EXPECT_TRUE(answerKeys(std::nullopt, std::string(4000, 'x'), numbered()));
}

TEST(AnswerKeys, TypedTextIsCleaned) {
  // The escape byte goes but "[0m" stays, since those are printable characters. The last two bytes
  // are one character, U+009B, from the 128-159 range.
  EXPECT_EQ(cleanText("a\tb\rc\nd\x1b[0m\x7f\xc2\x9b"), "abc\nd[0m");
  EXPECT_EQ(cleanText("é ✓"), "é ✓");
  EXPECT_EQ(cleanText("\xff"), "\xef\xbf\xbd") << "invalid UTF-8 reads as U+FFFD";
}

TEST(AnswerKeys, KeysOfAnAnswer) {
  EXPECT_EQ(answerKey(1, std::nullopt), "1");
  EXPECT_EQ(answerKey(-2, std::nullopt), "-2");
  EXPECT_EQ(answerKey(std::nullopt, std::nullopt), "-");
  // The length is given because a string built from the literal alone would stop at the NUL and
  // compare equal to "-".
  EXPECT_EQ(answerKey(std::nullopt, "t"), std::string("-\0t", 3));
  EXPECT_EQ(answerKey(0, ""), std::string("0\0", 2));
  EXPECT_EQ(itoa(-12), "-12");
}

TEST(SendKeys, TextAndKeysFollowTheDoubleDash) {
  // "-l" is a flag of the command and has to stand before "--", while the text after it stays one
  // argument, space included.
  EXPECT_THAT(sendKeysArgs("%3", {"-l", "-rf /"}),
              ::testing::ElementsAre("send-keys", "-t", "%3", "-l", "--", "-rf /"));
  EXPECT_THAT(sendKeysArgs("%3", {"Down", "Enter"}),
              ::testing::ElementsAre("send-keys", "-t", "%3", "--", "Down", "Enter"));
  EXPECT_THAT(sendKeysArgs("%3", {"M-Enter"}),
              ::testing::ElementsAre("send-keys", "-t", "%3", "--", "M-Enter"));
}

TEST(AnswerPath, Ids) {
  EXPECT_EQ(answerPathID("/api/prompts/0123456789abcdef01234567/answer"),
            "0123456789abcdef01234567");
  // The id must be exactly 24 lowercase hex digits: this one has capitals, the next has 23 digits,
  // and the last path ends in a slash.
  EXPECT_FALSE(answerPathID("/api/prompts/0123456789ABCDEF01234567/answer"));
  EXPECT_FALSE(answerPathID("/api/prompts/0123456789abcdef0123456/answer"));
  EXPECT_FALSE(answerPathID("/api/prompts/0123456789abcdef01234567/answer/"));
}

TEST(PromptRecord, KeysInOrder) {
  Prompt p = numbered();
  p.id = "ab";
  p.createdAt = 5;
  ojson j = p;
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  // An unset tool and an empty question list are left out, whereas title, question and detail are
  // written even when empty.
  EXPECT_THAT(keys, ::testing::ElementsAre("id", "kind", "title", "question", "detail", "options",
                                           "allowText", "createdAt", "agent"));
  // Within an option, an empty second field and a false input flag are left out too.
  EXPECT_EQ(j["options"][0].dump(), R"({"label":"Yes","keys":["1"]})");
  EXPECT_EQ(j["options"][2]["input"], true);
  p.tool = "Bash";
  p.questions = {AskQuestion{"h", "q?", {{"a", ""}}, false}};
  j = p;
  EXPECT_EQ(j["tool"], "Bash");
  EXPECT_EQ(j["questions"][0]["header"], "h");
}

// A tenth row is chosen by walking to it from the marked row: tmux would
// type "10" as the keys 1 and 0, which choose the first row.
TEST(ScreenKeys, RowsPastNineAreWalkedTo) {
  // The mark sits on row 2, so the walks below are counted from there and not from the first row.
  std::string screen = " Pick a model?\n\n";
  for (int i = 1; i <= 11; ++i)
    screen += std::string(i == 2 ? " ❯ " : "   ") + std::to_string(i) + ". Model " +
              std::to_string(i) + "\n";
  screen += "\n Enter to select · ↑/↓ to navigate · Esc to cancel\n";
  auto p = ParseScreen(screen, "claude");
  ASSERT_TRUE(p);
  ASSERT_EQ(p->Options.size(), 11u);
  // Row nine is the last that a single digit can choose, so it needs no walk.
  EXPECT_THAT(p->Options[8].Keys, ::testing::ElementsAre("9"));
  // From row 2 to row 10 is eight steps down, then Enter; row 11 takes one more.
  std::vector<std::string> ten(8, "Down");
  ten.push_back("Enter");
  EXPECT_EQ(p->Options[9].Keys, ten);
  ten.insert(ten.begin(), "Down");
  EXPECT_EQ(p->Options[10].Keys, ten);
}

}  // namespace
}  // namespace qv::watch
