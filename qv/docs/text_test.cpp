/*
 * Pins the text rules with tables of inputs and expected results, run through one loop per table,
 * and with single checks for slugs, ids and the hash. The cases sit on the edges: a limit and one
 * past it, input that breaks two rules at once, broken UTF-8, and names that miss a pattern by one
 * character. The failure message of a table case shows its input, so a broken row can be found
 * without a debugger.
 */
#include "qv/docs/text.h"

#include <gtest/gtest.h>

#include <string>

namespace qv::docs {
namespace {

TEST(Check, RefusesByRuleInOrder) {
  // The text of exactly kMaxText bytes passes and one byte more is refused. The case with a NUL
  // gives its length, since a plain literal would end at that byte.
  struct Case {
    std::string text;
    std::string refusal;  // empty: accepted
  } cases[] = {
      {"plan", ""},
      {std::string(kMaxText, 'a'), ""},
      {std::string(kMaxText + 1, 'a'), "larger than 1 MB"},
      {"  \n\t \n", "empty"},
      {"", "empty"},
      {std::string("a\0b", 3), "not UTF-8 text"},
      {"caf\xc3", "not UTF-8 text"},
      // Blank before too large: a huge run of spaces is empty.
      {std::string(kMaxText + 1, ' '), "empty"},
  };
  for (auto& c : cases) {
    auto s = Check(c.text);
    if (c.refusal.empty()) {
      // Only the first 20 bytes are printed, as some cases are a megabyte long.
      EXPECT_TRUE(s) << c.text.substr(0, 20);
    } else {
      // ASSERT rather than EXPECT: the next line reads the error, which an accepted text does not
      // have.
      ASSERT_FALSE(s) << c.text.substr(0, 20);
      EXPECT_EQ(s.error().text(), c.refusal);
    }
  }
}

TEST(FoldCase, AsciiLettersOthersAndBrokenBytes) {
  // The literals are split after a hex escape because a following "B" would be read as one more
  // hex digit.
  struct Case {
    std::string text, folded;
  } cases[] = {
      {"Plan B/Notes 2027", "plan b/notes 2027"},
      {"\xc3\x89T\xc3\x89 Caf\xc3\x89", "\xc3\xa9t\xc3\xa9 caf\xc3\xa9"},  // ÉTÉ Café
      {"A\xff"
       "B\xc3",
       "a\xff"
       "b\xc3"},           // broken bytes kept as they are
      {"@[`{~", "@[`{~"},  // next to the letters, not letters
      {"", ""},
  };
  for (auto& c : cases) EXPECT_EQ(foldCase(c.text), c.folded) << c.text;
}

TEST(TextName, ExtensionsInAnyCase) {
  // "a.md/b" and "dir.md\b" have their dot in a folder, so the last element has no extension;
  // "x.mdx" shows that the whole extension must match.
  struct Case {
    const char* name;
    bool text;
  } cases[] = {{"a.md", true},         {"a.MD", true},    {"dir/a.Markdown", true},
               {"a.txt", true},        {"a.text", true},  {"a.rst", false},
               {"a", false},           {"a.md/b", false}, {"dir.md\\b", false},
               {"notes.tar.md", true}, {"x.mdx", false}};
  for (auto& c : cases) EXPECT_EQ(TextName(c.name), c.text) << c.name;
}

// The outbox's own names say when a text was left, and nothing else does.
TEST(OutboxName, MadeAndKnownAgain) {
  const std::string made = OutboxName(1'767'136'747'000, "a51f3363", ".md");
  // 24 characters and ".md" make 27. The stamp itself depends on the machine's time zone, so only
  // length and form are tested.
  EXPECT_EQ(made.size(), 27u) << made;
  EXPECT_TRUE(OutboxNamed(made)) << made;
  // "2026123-0231907-..." has the right length but its first hyphen one place early. The hex
  // digits must be lower-case, while the extension may be in any case.
  struct {
    const char* name;
    bool outbox;
  } cases[] = {
      {"20261230-231907-a51f3363.md", true},
      {"20261230-231907-a51f3363.TXT", true},
      {"20261230-231907-a51f3363", false},
      {"20261230-231907-A51F3363.md", false},
      {"20261230-231907-a51f336.md", false},
      {"2026123-0231907-a51f3363.md", false},
      {"plan.md", false},
      {"20261230-231907-a51f3363.png", false},
      {"x20261230-231907-a51f3363.md", false},
      {"20261230_231907-a51f3363.md", false},
  };
  for (auto& c : cases) EXPECT_EQ(OutboxNamed(c.name), c.outbox) << c.name;
}

TEST(CleanTitle, ControlsSpacesAndLength) {
  // The longest title kept whole, and the shortest one that is cut.
  std::string t120(120, 'x'), t121(121, 'y');
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a\tb\n  c\r\nd", "a b c d"},
      {"  plan  ", "plan"},
      {"a\x01"
       "b\x7f"
       "c",
       "abc"},
      {"a\xc2\x85"
       "b",
       "ab"},  // U+0085 is a control of the first 256
      {"a\xc2\xa0\xc2\xa0"
       "b",
       "a b"},
      {t120, t120},
      {t121, std::string(119, 'y') + "…"},
      {"\x01\x02", ""},
  };
  for (auto& c : cases) EXPECT_EQ(CleanTitle(c.in), c.out) << c.in;
}

TEST(TitleFor, RulesInOrder) {
  // A heading wins even on a later line, and an empty "#" is passed over for the next one. The
  // name ".md" has nothing before its extension, so the first line serves.
  struct Case {
    std::string text, name, title;
  } cases[] = {
      {"#\n## Plan\nbody", "", "Plan"},
      {"no heading\n", "notes/plan.final.md", "plan.final"},
      {"\n\nthird\n", "", "third"},
      {"\x01\x02\x03", "", "Document"},
      {"   #   Goals  of\tit  \n", "x.md", "Goals of it"},
      {"text\n# Late heading\n", "n.md", "Late heading"},
      {"only text", "dir\\win.txt", "win"},
      {"only text", ".md", "only text"},
  };
  for (auto& c : cases) EXPECT_EQ(TitleFor(c.text, c.name), c.title) << c.text;
}

TEST(CleanFolder, CleansAndRefuses) {
  std::string seg64(64, 's'), seg65(65, 's');
  // Three segments of 64, one of 61 and three slashes make 256 bytes: each segment and their
  // number are allowed, so only the limit on the whole can refuse it.
  std::string long256 = std::string(64, 'a') + "/" + std::string(64, 'b') + "/" +
                        std::string(64, 'c') + "/" + std::string(61, 'd');  // 256 bytes
  ASSERT_EQ(long256.size(), 256u);
  struct Case {
    std::string in;
    std::optional<std::string> out;
  } cases[] = {
      {"", ""},
      {"  /  ", ""},
      {" plans \\ 2025 ", "plans/2025"},
      {"a//b/", "a/b"},
      {"a/../b", std::nullopt},
      {"./a", std::nullopt},
      {"1/2/3/4/5/6/7/8", "1/2/3/4/5/6/7/8"},
      {"1/2/3/4/5/6/7/8/9", std::nullopt},
      {seg64, seg64},
      {seg65, std::nullopt},
      {long256, std::nullopt},
      {"a\x01z", std::nullopt},
      {"what? *: here", "what? *: here"},
  };
  for (auto& c : cases) EXPECT_EQ(CleanFolder(c.in), c.out) << c.in;
}

TEST(Slug, LettersDigitsAndDashes) {
  EXPECT_EQ(slug("--Hello, World--", 60), "hello-world");
  EXPECT_EQ(slug("Main Session", 40), "main-session");
  EXPECT_EQ(slug("Plan: next steps!", 60), "plan-next-steps");
  EXPECT_EQ(slug("abc def", 4), "abc");  // cut right after a dash loses it
  // Needs the platform's Unicode tables: "Ü" is lowered and "ß" counts as a letter.
  EXPECT_EQ(slug("Ünïcode Straße", 60), "ünïcode-straße");
  EXPECT_EQ(slug("", 10), "");
}

TEST(Ids, SortByTimeAndDifferWithin) {
  std::string a = newID(1'700'000'000'000), b = newID(1'700'000'000'000);
  std::string c = newID(1'700'000'000'001);
  EXPECT_TRUE(isID(a)) << a;
  EXPECT_NE(a, b);
  // The first 12 digits hold the time, equal for both ids; only the random half tells them apart.
  EXPECT_EQ(a.substr(0, 12), b.substr(0, 12));
  EXPECT_LT(a.substr(0, 12), c.substr(0, 12));
  EXPECT_EQ(a.substr(0, 12), "018bcfe56800");
  // Upper-case digits are refused here, and a text one digit short below.
  EXPECT_FALSE(isID("018BCFE56800000000000000"));
  EXPECT_FALSE(isID("018bcfe5680000000000000"));
}

TEST(Hash, Sha256Hex) {
  EXPECT_EQ(Hash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace qv::docs
