/*
 * Tests the screen reader on stored tmux captures, on small screens written out in the tests and
 * on screens pieced together at random. The captures pin down whole results for each kind of
 * prompt and for screens that must give none. The small screens each isolate one rule, such as
 * where a header starts, what may follow the options or how a wrapped line is joined. Direct calls
 * cover Same, the line helpers and the JSON form of an option. The random screens check only what
 * must hold for any result.
 */
#include "qv/watch/prompts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "base/fs.h"
#include "base/runes.h"
#include "base/testing/testing.h"
#include "base/testing/tmux_screen.h"

namespace qv::watch {
namespace {

using ::testing::ElementsAre;
using namespace std::string_literals;

std::string testdata(const std::string& name) {
  return base::testing::source_dir() + "/qv/watch/testdata/" + name;
}

// A missing file fails the test here but gives an empty screen, so the caller goes on; ASSERT
// cannot be used in a function that returns a value.
std::string screen(const std::string& fixture) {
  auto text = base::read_file(testdata(fixture + ".screen"));
  EXPECT_TRUE(text) << fixture;
  return text ? *text : "";
}

// Every stored screen is what a real tmux shows for its drawing: the drawing
// goes through a private server and its capture must match. QV_UPDATE_SCREENS=1
// writes the captures instead.
TEST(PromptFixtures, AreRealTmuxCaptures) {
  base::testing::TmuxScreen tmux;
  EXPECT_GE(tmux.expectStoredScreens(testdata(""), 100, 20, false), 10);
}

// What a screen must read as. Fingerprint, body and choices are not listed; other checks cover
// them.
struct Want {
  std::string kind, title, question, detail;
  std::vector<Option> options;
  bool allowText = false;
};

// An empty want means that the screen must give no prompt at all.
struct Case {
  std::string fixture, agent;
  std::optional<Want> want;
};

TEST(ParseScreen, CapturedScreens) {
  // The box's text above the question is what the permission is about.
  const Want permission{"permission",
                        "Do you want to proceed?",
                        "Do you want to proceed?",
                        "Run command",
                        {{"Yes", "", {"1"}, false},
                         {"Yes, and don't ask again for this command", "", {"2"}, false},
                         {"No, and tell Claude what to do differently", "", {"3"}, true}},
                        true};
  // The same screen read for codex: only the third option changes, because its row carries an
  // escape hint and codex takes its keys from hints. The labels are equal, since hints are cut for
  // both agents.
  Want permissionCodex = permission;
  permissionCodex.options[2].Keys = {"Escape"};
  const Want codex{"permission",
                   "Would you like to run the following command?",
                   "Would you like to run the following command?",
                   "$ cargo test",
                   {{"Yes, proceed", "", {"y"}, false},
                    {"Yes, and don't ask again for this command", "", {"a"}, false},
                    {"No, and tell Codex what to do differently", "", {"Escape"}, true}},
                   true};
  // The reverse: for claude the hinted letters are ignored and the row numbers are the keys.
  Want codexAsClaude = codex;
  codexAsClaude.options[0].Keys = {"1"};
  codexAsClaude.options[1].Keys = {"2"};
  codexAsClaude.options[2].Keys = {"3"};

  // A menu's detail holds the whole header, so the question appears there again, while a yes/no
  // line has none. In the moved menu the keys are counted from the marked row, so the first entry
  // takes Up and Enter. The plan also offers "Yes" and asks to proceed, yet its phrase is tested
  // before those.
  const Case cases[] = {
      {"claude_permission_box", "claude", permission},
      {"claude_permission_box", "codex", permissionCodex},
      {"question_checkbox", "claude",
       Want{"question",
            "Database",
            "Which database should we use?",
            "",
            {{"Postgres", "Mature relational database", {"1"}, false},
             {"SQLite", "File-based", {"2"}, false},
             {"Type something.", "", {"3"}, true},
             {"Chat about this", "", {"4"}, false}},
            true}},
      {"menu_model", "claude",
       Want{"confirm",
            "Select model",
            "Select model",
            "Select model",
            {{"Default (recommended)", "", {"Enter"}, false},
             {"Opus", "", {"Down", "Enter"}, false},
             {"Sonnet", "", {"Down", "Down", "Enter"}, false}}}},
      {"menu_model_moved", "claude",
       Want{"confirm",
            "Select model",
            "Select model",
            "Select model",
            {{"Default (recommended)", "", {"Up", "Enter"}, false},
             {"Opus", "", {"Enter"}, false},
             {"Sonnet", "", {"Down", "Enter"}, false}}}},
      {"yes_no_short", "",
       Want{"confirm",
            "Overwrite existing file? [y/N]",
            "Overwrite existing file? [y/N]",
            "",
            {{"Yes", "", {"y", "Enter"}, false}, {"No", "", {"n", "Enter"}, false}}}},
      {"yes_no_long", "claude",
       Want{"confirm",
            "Are you sure you want to continue connecting (yes/no)?",
            "Are you sure you want to continue connecting (yes/no)?",
            "",
            {{"Yes", "", {"yes", "Enter"}, false}, {"No", "", {"no", "Enter"}, false}}}},
      {"plan_ready", "claude",
       Want{"plan",
            "Claude has written up a plan and is ready to execute. Would you like to proceed?",
            "Claude has written up a plan and is ready to execute. Would you like to proceed?",
            "",
            {{"Yes, and auto-accept edits", "", {"1"}, false},
             {"Yes, and manually approve edits", "", {"2"}, false},
             {"No, keep planning", "", {"3"}, false}}}},
      {"codex_approval", "codex", codex},
      {"codex_approval", "claude", codexAsClaude},
      // Numbering that starts at 2 is no numbered prompt, but the footer makes it a menu.
      {"menu_from_gap", "claude",
       Want{"confirm",
            "Pick one",
            "Pick one",
            "Pick one",
            {{"2. Alpha", "", {"Enter"}, false}, {"3. Beta", "", {"Down", "Enter"}, false}}}},
      // Screens that must not read as prompts.
      {"not_steps_list", "claude", std::nullopt},
      {"not_findings", "claude", std::nullopt},
      {"not_plain_marker", "claude", std::nullopt},
      {"not_shell", "", std::nullopt},
  };
  // One fixture can appear under two agents, so the trace names both.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture + " as " + c.agent);
    auto got = ParseScreen(screen(c.fixture), c.agent);
    if (!c.want) {
      EXPECT_FALSE(got) << got->Question;
      continue;
    }
    // Stops the test before an empty result is dereferenced below.
    ASSERT_TRUE(got);
    EXPECT_EQ(got->Kind, c.want->kind);
    EXPECT_EQ(got->Title, c.want->title);
    EXPECT_EQ(got->Question, c.want->question);
    EXPECT_EQ(got->Detail, c.want->detail);
    EXPECT_EQ(got->Options, c.want->options);
    EXPECT_EQ(got->AllowText, c.want->allowText);
    // Only the form is checked; other tests compare fingerprints with one another.
    EXPECT_THAT(got->Fingerprint, ::testing::MatchesRegex("[0-9a-f]{24}"));
  }
}

TEST(ParseScreen, BodiesAndChoicesOfCapturedScreens) {
  auto box = ParseScreen(screen("claude_permission_box"), "claude");
  ASSERT_TRUE(box);
  EXPECT_EQ(box->Body, "RuncommandDoyouwanttoproceed?");
  // The s suffix keeps the NULs inside the text; a plain literal would end at the first one.
  EXPECT_EQ(box->Choices,
            "Yes\0Yes,anddon'taskagainforthiscommand\0No,andtellClaudewhattododifferently\0"s);
  auto question = ParseScreen(screen("question_checkbox"), "claude");
  ASSERT_TRUE(question);
  // The check box is cut from the title only, so the body still has it.
  EXPECT_EQ(question->Body, "☐DatabaseWhichdatabaseshouldweuse?");
  // Label and description run together without a blank, and the NUL comes only after both.
  EXPECT_TRUE(
      question->Choices.starts_with("PostgresMaturerelationaldatabase\0SQLiteFile-based\0"s));
}

TEST(ParseScreen, MovedMenuCursorKeepsThePromptButNotTheFingerprint) {
  auto first = ParseScreen(screen("menu_model"), "claude");
  auto moved = ParseScreen(screen("menu_model_moved"), "claude");
  ASSERT_TRUE(first && moved);
  // Same looks at kind, choices and body, and the cursor's row is in none of them. The fingerprint
  // takes that row in as extra text, so it differs.
  EXPECT_TRUE(Same(&*first, &*moved));
  EXPECT_NE(first->Fingerprint, moved->Fingerprint);
  // The same screen reads the same every time.
  EXPECT_EQ(ParseScreen(screen("menu_model"), "claude")->Fingerprint, first->Fingerprint);
  EXPECT_FALSE(Same(&*first, nullptr));
  // Two missing readings do not count as the same prompt.
  EXPECT_FALSE(Same(nullptr, nullptr));
}

TEST(ParseScreen, EmptyAndBlankScreens) {
  // Each of these trims down to no lines at all, so the readers must cope with an empty list,
  // above all parseYN, which looks at the last line.
  for (std::string s : {"", "\n\n\n", "   \n\t\n", "\r\n\r\n"})
    EXPECT_FALSE(ParseScreen(s, "claude"));
}

TEST(ParseScreen, WhatFollowsANumberedBlockDecides) {
  // Ends with a line feed, so each addition starts a row of its own. The numbers stand in column
  // 3: " ❯ " before the first, three blanks before the second. Text indented by 6 therefore still
  // belongs to the prompt, while text at column 0 ends it.
  const std::string options = "Pick a colour?\n ❯ 1. Red\n   2. Blue\n";
  struct {
    std::string after;
    bool prompt;
  } cases[] = {
      {"", true},
      {"\n\n\n", true},
      {"\n Esc to cancel", true},
      {"\n      (more below)", true},
      {"╰─────╯", true},
      {"I picked red for you.", false},
      {"╰", true},  // the corner is three bytes
      {"─╰", false},
  };
  for (const auto& c : cases) {
    auto got = ParseScreen(options + c.after, "claude");
    EXPECT_EQ(got.has_value(), c.prompt) << c.after;
    if (got) {
      EXPECT_EQ(got->Options.size(), 2u);
    }
  }
}

TEST(ParseScreen, NumberingMistakesAndMarkers) {
  // One option alone is no prompt, and no menu either.
  EXPECT_FALSE(ParseScreen("Sure?\n❯ 1. Yes\n\nEsc to cancel", "claude"));
  // A gap in the numbering is no numbered prompt; with a footer the menu reader takes it.
  auto gap = ParseScreen("Sure?\n❯ 1. Yes\n  2. No\n  4. Later\n\nEsc to cancel", "claude");
  // The third row is numbered 4 where 3 is due, so parseNumbered gives up. All three rows share
  // column 2 and the footer is near, so parseMenu accepts them.
  ASSERT_TRUE(gap);
  EXPECT_EQ(gap->Kind, "confirm");
  EXPECT_EQ(gap->Options.size(), 3u);
  // The menu reader knows no numbers, so they stay in the label.
  EXPECT_EQ(gap->Options[0].Label, "1. Yes");
  // Without a footer the gap leaves nothing.
  EXPECT_FALSE(ParseScreen("Sure?\n❯ 1. Yes\n  2. No\n  4. Later", "claude"));
  // ">" never anchors; no marker at all neither.
  EXPECT_FALSE(ParseScreen("Sure?\n> 1. Yes\n  2. No", "claude"));
  // Without a marker nothing shows that the list is waiting for a choice.
  EXPECT_FALSE(ParseScreen("Sure?\n  1. Yes\n  2. No", "claude"));
  // Each cursor marker anchors.
  for (std::string m : {"❯", "›", "▶", "●"}) {
    // The markers differ in nothing that matters to the column: each counts as one character, so
    // the second row lines up at column 2.
    auto got = ParseScreen("Sure?\n" + m + " 1. Yes\n  2. No", "claude");
    ASSERT_TRUE(got) << m;
    EXPECT_EQ(got->Options[1].Label, "No");
  }
}

TEST(ParseScreen, KeyHintsAreCutAndNameKeysOnlyForCodex) {
  // One text for both agents, so any difference in the results comes from the agent's name alone.
  const std::string s = "Go on?\n› 1. Yes (y)\n  2. No (esc)\n  3. Maybe (M)\n";
  auto codex = ParseScreen(s, "codex");
  auto claude = ParseScreen(s, "claude");
  ASSERT_TRUE(codex && claude);
  EXPECT_EQ(codex->Options[0], (Option{"Yes", "", {"y"}, false}));
  EXPECT_EQ(codex->Options[1], (Option{"No", "", {"Escape"}, false}));
  EXPECT_EQ(codex->Options[2], (Option{"Maybe (M)", "", {"3"}, false}));  // upper case is no hint
  // The hint is gone from the label even though its key is not used.
  EXPECT_EQ(claude->Options[0], (Option{"Yes", "", {"1"}, false}));
  EXPECT_EQ(claude->Options[1], (Option{"No", "", {"2"}, false}));
  // The fingerprint does not depend on the keys.
  EXPECT_EQ(codex->Fingerprint, claude->Fingerprint);
}

TEST(ParseScreen, PermissionOptionsCarryTheirDescriptionInTheLabel) {
  auto got = ParseScreen(
      "Allow execution of this tool?\n"
      " ❯ 1. Allow once\n"
      "      only this time\n"
      "   2. Deny\n",
      "gemini");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Kind, "permission");
  // The second line is indented by 6, past the number column 3, so it continues the option; as the
  // kind is permission, it joins the label and the description is emptied.
  EXPECT_EQ(got->Options[0], (Option{"Allow once only this time", "", {"1"}, false}));
  EXPECT_EQ(got->Options[1], (Option{"Deny", "", {"2"}, false}));
}

TEST(ParseScreen, HeaderUnderTwoRules) {
  // Only the question stands under the lower rule, so the header reaches up to the next rule.
  // "Earlier output" lies above that one and must not appear anywhere.
  auto got = ParseScreen(
      "Earlier output\n"
      "────────────────────\n"
      " Edit file\n"
      " │ src/main.rs\n"
      "────────────────────\n"
      " Do you want to make this edit?\n"
      " ❯ 1. Yes\n"
      "   2. No\n"
      "\n"
      " Esc to cancel\n",
      "claude");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Kind, "permission");
  // The first line under the upper rule, as the question is not the first.
  EXPECT_EQ(got->Title, "Edit file");
  EXPECT_EQ(got->Question, "Do you want to make this edit?");
  // The side "│" is cut, and the rule between the two parts is not a text line, so neither shows
  // up here.
  EXPECT_EQ(got->Detail, "src/main.rs");
  EXPECT_EQ(got->Body, "Editfilesrc/main.rsDoyouwanttomakethisedit?");

  // With two text lines under it, the lower rule bounds the header at once.
  auto lower = ParseScreen(
      "────────────────────\n"
      " Edit file\n"
      "────────────────────\n"
      " Some context\n"
      " Do you want to make this edit?\n"
      " ❯ 1. Yes\n"
      "   2. No\n",
      "claude");
  ASSERT_TRUE(lower);
  // "Edit file" is above the bound now, so the first line below the lower rule becomes the title.
  // Title and question together use up both lines, which leaves no detail.
  EXPECT_EQ(lower->Title, "Some context");
  EXPECT_EQ(lower->Detail, "");
  // A dashed rule bounds nothing.
  auto dashed = ParseScreen(
      "Intro line\n"
      "╌╌╌╌╌╌╌╌╌╌╌╌\n"
      " ☐ Title\n"
      " Which one?\n"
      " ❯ 1. A\n"
      "   2. B\n",
      "claude");
  ASSERT_TRUE(dashed);
  // With no bound there is no title line, so the question serves as the title and the check box
  // line goes to the detail uncut. "Intro line" stays out because the dashed rule still ends the
  // paragraph.
  EXPECT_EQ(dashed->Title, "Which one?");
  EXPECT_EQ(dashed->Detail, "☐ Title");
}

TEST(ParseScreen, WhatTheAgentWrappedReadsWhole) {
  // The question's paragraph, and a key hint on an option's last line.
  auto codex = ParseScreen(
      "  Would you like to run the\n"
      "  following command?\n"
      "\n"
      "› 1. Yes, proceed (y)\n"
      "  2. Yes, and don't ask again\n"
      "     for these (p)\n"
      "  3. No, and tell Codex what to\n"
      "     do differently (esc)\n",
      "codex");
  ASSERT_TRUE(codex);
  // The kind is found in the question as joined again. "following" starts in lower case at the
  // same indentation, so it continues the row above.
  EXPECT_EQ(codex->Kind, "permission");
  EXPECT_EQ(codex->Question, "Would you like to run the following command?");
  // The keys p and Escape come from hints on the second rows of their options. Were only first
  // rows searched, the keys would be 2 and 3.
  EXPECT_THAT(
      codex->Options,
      ElementsAre(Option{"Yes, proceed", "", {"y"}, false},
                  Option{"Yes, and don't ask again for these", "", {"p"}, false},
                  Option{"No, and tell Codex what to do differently", "", {"Escape"}, true}));
  // A line that begins a sentence of its own is not the question's.
  auto two = ParseScreen("Edit the config\nDo you want to proceed?\n❯ 1. Yes\n  2. No\n", "claude");
  // "Do" starts with a capital, so the two rows are not one sentence and the upper one becomes
  // detail.
  ASSERT_TRUE(two);
  EXPECT_EQ(two->Question, "Do you want to proceed?");
  EXPECT_EQ(two->Detail, "Edit the config");
  // A hint that is all of the last line leaves no empty description.
  auto alone = ParseScreen("Go on?\n› 1. Yes\n  2. No, and stop\n     (esc)\n", "codex");
  // Cutting the hint leaves nothing of the second row, yet its key is still taken.
  ASSERT_TRUE(alone);
  EXPECT_EQ(alone->Options[1], (Option{"No, and stop", "", {"Escape"}, false}));
}

TEST(ParseScreen, TheBoxOrTheSideAboveAQuestionIsItsDetail) {
  // Lines beside a box's left side over the question (the stand-in Claude's
  // permission), and the text of the box the question is drawn in.
  auto side = ParseScreen(
      "● Earlier output\n\n│ Bash command\n│   rm -rf build\n\nDo you want to proceed?\n"
      "❯ 1. Yes\n  2. No\n",
      "claude");
  // The climb from the question skips the blank row, takes both rows with a side and stops at "●
  // Earlier output". These rows have no right side, so screenLines leaves the left one for
  // trimGutter to remove.
  ASSERT_TRUE(side);
  EXPECT_EQ(side->Detail, "Bash command\nrm -rf build");
  EXPECT_EQ(side->Title, "Do you want to proceed?");
  // The inner rows lose both sides in screenLines, so only the corners still show the box. Going
  // up from the question, the new box's top corner comes before the old box's bottom one, which
  // keeps "Old box" out.
  auto boxed = ParseScreen(
      "╭──────────╮\n│ Old box  │\n╰──────────╯\n● Earlier output\n"
      "╭────────────────────────────╮\n"
      "│ Edit file                  │\n"
      "│                            │\n"
      "│   src/main.rs              │\n"
      "│ Do you want to proceed?    │\n"
      "│ ❯ 1. Yes                   │\n"
      "│   2. No                    │\n"
      "╰────────────────────────────╯\n",
      "claude");
  ASSERT_TRUE(boxed);
  // The blank row inside the box does not end the header, and it adds no empty line to the detail.
  EXPECT_EQ(boxed->Detail, "Edit file\nsrc/main.rs");
  // Without a box or a side, only the question's paragraph is the header.
  auto plain =
      ParseScreen("● Earlier output\n\nDo you want to proceed?\n❯ 1. Yes\n  2. No\n", "claude");
  // The blank row ends the question's paragraph, and above it there is neither a corner nor a
  // side.
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->Detail, "");
}

TEST(ParseScreen, KindsOfNumberedPrompts) {
  // "Sure" shows that a permission rests on the question and not on a "Yes". The two "Which file?"
  // cases differ only in the first label, which alone turns a question into a confirmation.
  struct {
    std::string header, first, kind;
  } cases[] = {
      {"Ready to code?", "Yes", "plan"},
      {"Would you like to make these changes?", "Yes", "permission"},
      {"Do you want to run the following command?", "Sure", "permission"},
      {"Proceed?", "Yes", "permission"},
      {"Which file?", "Yes", "confirm"},
      {"Which file?", "a.txt", "question"},
  };
  for (const auto& c : cases) {
    auto got = ParseScreen(c.header + "\n❯ 1. " + c.first + "\n  2. Other\n", "claude");
    ASSERT_TRUE(got) << c.header;
    EXPECT_EQ(got->Kind, c.kind) << c.header;
    EXPECT_TRUE(got->Options[1].Input) << "\"Other\" asks for text";
  }
  auto typed = ParseScreen("Which file?\n❯ 1. a.txt\n  2. Type something\n", "claude");
  ASSERT_TRUE(typed);
  EXPECT_EQ(typed->Kind, "question");
  EXPECT_TRUE(typed->AllowText);
}

TEST(ParseScreen, TextLimitsCountCharacters) {
  auto title = [](size_t chars) {
    // "é" is two bytes: the limit must count it once.
    std::string line;
    // " [y/n]" is six characters, so chars - 6 letters make a line of exactly the wanted length.
    for (size_t i = 0; i + 6 < chars; ++i) line += "é";
    return ParseScreen(line + " [y/n]", "")->Title;
  };
  std::string t120 = title(120), t121 = title(121);
  EXPECT_EQ(base::runes::count(t120), 120u);
  EXPECT_TRUE(t120.ends_with("[y/n]"));
  EXPECT_EQ(base::runes::count(t121), 120u);
  std::string cut;
  for (int i = 0; i < 115; ++i) cut += "é";
  // 115 letters and " [y/" are 119 characters, and the ellipsis is the 120th.
  EXPECT_EQ(t121, cut + " [y/…");

  // With its "?" the question has 601 characters. It is also the title, as no rule stands above
  // it, so one text meets both limits.
  std::string longQuestion(600, 'q');
  auto q = ParseScreen(longQuestion + "?\n❯ 1. Yes\n  2. No", "claude");
  ASSERT_TRUE(q);
  EXPECT_EQ(base::runes::count(q->Question), 500u);
  EXPECT_EQ(base::runes::count(q->Title), 120u);
  EXPECT_EQ(q->Body.size(), 601u);  // the body is never shortened
}

TEST(ParseScreen, YesNoOnlyOnTheLastLine) {
  EXPECT_FALSE(ParseScreen("Delete? [y/n]\nok", ""));
  // Upper case and a colon after the bracket are accepted; so is the blank before the question
  // mark in the next case.
  EXPECT_TRUE(ParseScreen("Delete? [Y/n]:", ""));
  EXPECT_TRUE(ParseScreen("Delete? (yes/no) ? ", ""));
  EXPECT_FALSE(ParseScreen("Delete? [y/n] now", ""));
}

TEST(Same, BodiesMayLoseTheirTopButNotBelowSixteenBytes) {
  Parsed a, b;
  a.Kind = b.Kind = "question";
  // The length is given because the text holds NULs; without it the string would end after "A".
  a.Choices = b.Choices = std::string("A\0B\0", 4);
  // Eight bytes of scrolled text before the 16 that both bodies share.
  a.Body = "scrolledABCDEFGHIJKLMNOP";
  b.Body = "ABCDEFGHIJKLMNOP";  // 16 bytes
  EXPECT_TRUE(Same(&a, &b));
  EXPECT_TRUE(Same(&b, &a));
  // Still the end of the other body, but one byte too short to be trusted as a match.
  b.Body = "BCDEFGHIJKLMNOP";  // 15 bytes
  EXPECT_FALSE(Same(&a, &b));
  // From here on the bodies are equal, so first the kind and then the choices alone must make the
  // difference.
  b.Body = a.Body;
  b.Kind = "confirm";
  EXPECT_FALSE(Same(&a, &b));
  b.Kind = a.Kind;
  b.Choices = std::string("A\0C\0", 4);
  EXPECT_FALSE(Same(&a, &b));

  // The same through screens: the top line of the question scrolled away.
  const std::string tail =
      "the second line of a long question about the database?\n ❯ 1. Yes\n   2. No\n";
  // The second row starts in lower case and the first has no closing mark, so both form one
  // question. The shorter reading's body is the end of the longer one, well over 16 bytes.
  auto full = ParseScreen("A first line that scrolls away\n" + tail, "claude");
  auto scrolled = ParseScreen(tail, "claude");
  ASSERT_TRUE(full && scrolled);
  EXPECT_NE(full->Body, scrolled->Body);
  EXPECT_TRUE(Same(&*full, &*scrolled));
}

TEST(ScreenLines, BoxSidesGutterAndRules) {
  // Blank rows are dropped only at the end, and the indentation of "  b" is kept because options
  // are found by column.
  EXPECT_THAT(screenLines("a\r\n  b  \n\n\n"), ElementsAre("a", "  b"));
  EXPECT_THAT(screenLines("││"), ElementsAre("││"));                 // 6 bytes keep their bars
  EXPECT_THAT(screenLines("│x│"), ElementsAre("x"));                 // 7 bytes lose them
  EXPECT_THAT(screenLines("  │  a b   │  "), ElementsAre("  a b"));  // indentation from the bar
  // Two bad bytes give two replacement characters, not one for the run.
  EXPECT_THAT(screenLines("bad \xff\xfe byte"), ElementsAre("bad \uFFFD\uFFFD byte"));
  EXPECT_TRUE(screenLines("").empty());

  // Seven characters are too few, a mix of rule characters is fine, and one dashed character is
  // enough to make a rule soft. A blank or a corner within the line makes it no rule at all.
  struct {
    std::string line;
    bool rule, hard;
  } rules[] = {
      {"────────", true, true},   {"  ━━━━━━━━  ", true, true}, {"───────", false, false},
      {"----====", true, true},   {"┄┄┄┄┄┄┄┄", true, false},    {"────╌───", true, false},
      {"──── ───", false, false}, {"╭────────╮", false, false}, {"", false, false},
  };
  for (const auto& r : rules) {
    EXPECT_EQ(isRule(r.line), r.rule) << r.line;
    EXPECT_EQ(isHardRule(r.line), r.hard) << r.line;
  }
  EXPECT_EQ(trimGutter("  │ text "), "text");
  EXPECT_EQ(trimGutter("┃text"), "text");
  EXPECT_EQ(trimGutter("| a | b"), "a | b");
  EXPECT_EQ(trimGutter("plain"), "plain");
  // The no-break space and the ideographic space count as white space too.
  EXPECT_EQ(squeeze({"a b", "\tc\u00a0d\u3000e"}), "abcde");
}

TEST(ParseScreen, BadInputNeverStopsTheReading) {
  // A row of a mebibyte, then a cut character, escape sequences, stray bytes and 5000 lead bytes
  // without their rest. The last line feed lets whatever is appended start on a fresh row.
  std::string junk(1 << 20, 'x');
  junk += "\n\xe2\x9d\n\x1b[31m\x1b]8;;\x07\xff\xc0\n";
  junk += std::string(5000, '\xe2') + "\n";
  auto got = ParseScreen(junk + "Keep going?\n ❯ 1. Yes\n   2. No\n\n Esc to cancel", "claude");
  ASSERT_TRUE(got);
  // The junk row sits directly above the question, but the capital "K" keeps it from being joined
  // on.
  EXPECT_EQ(got->Question, "Keep going?");
  EXPECT_FALSE(ParseScreen(junk, "claude"));
  auto yn = ParseScreen(junk + "Sure? [y/n]", "");
  ASSERT_TRUE(yn);
  // A cut sequence in the label stays one character and the reading goes on.
  auto cut = ParseScreen("Which?\n❯ 1. caf\xc3\n  2. tea\n", "claude");
  ASSERT_TRUE(cut);
  // The lone lead byte must not swallow the line feed after it, or the second option would be lost
  // and with it the prompt.
  EXPECT_EQ(cut->Options[0].Label, "caf\uFFFD");
}

TEST(OptionJSON, KeysAndRoundTrip) {
  nlohmann::json j = Option{"Yes", "", {"1"}, false};
  // The keys come out in alphabetical order, because nlohmann::json keeps its objects sorted.
  EXPECT_EQ(j.dump(), R"({"keys":["1"],"label":"Yes"})");
  Option full{"Other", "say more", {"Down", "Enter"}, true};
  j = full;
  EXPECT_EQ(j.dump(),
            R"({"description":"say more","input":true,"keys":["Down","Enter"],"label":"Other"})");
  // All fields differ from their defaults here, so one that is not written or not read would show.
  EXPECT_EQ(j.get<Option>(), full);
  // Wrong types are left out rather than thrown.
  EXPECT_EQ(nlohmann::json::parse(R"({"label":3,"keys":["a",2],"input":"yes"})").get<Option>(),
            (Option{"", "", {"a"}, false}));
}

}  // namespace
}  // namespace qv::watch

namespace qv::watch {
namespace {

// Screens pieced together from the characters and lines prompts are made of:
// whatever comes out keeps the reader's promises.
TEST(ParseScreen, RandomScreensKeepTheInvariants) {
  // Whole rows, halves of prompts, footers, rules, blanks, cut characters and control bytes. Some
  // options fit together by column and number and some do not, so both accepted and refused
  // screens come up.
  const std::vector<std::string> pieces = {
      "❯ 1. Yes",
      "  2. No",
      "  3. Type something",
      " › 1. a (y)",
      "   2. b (esc)",
      "> 1. x",
      "● 2. y",
      "      more text",
      "────────────",
      "╌╌╌╌╌╌╌╌╌",
      "│ boxed │",
      "││",
      "╰───╯",
      "Esc to cancel",
      "Enter to select",
      "Do you want to proceed?",
      "☐ Title",
      "[y/n]",
      "Overwrite? (yes/no)",
      "",
      "   ",
      "\xe2\x9d",
      "\xff",
      "\x1b[31m",
      "中文?",
      "12. twelve",
      "❯",
      "  ",
      "plain output",
  };
  // The seed is fixed and the standard defines this generator's numbers, so a failing screen comes
  // up again on the next run.
  std::mt19937 rng(11);
  int prompts = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string screen;
    int rows = static_cast<int>(rng() % 40);
    for (int r = 0; r < rows; ++r) {
      // One or two pieces a row also put a marker, a side or a bad byte in front of an option.
      int parts = 1 + static_cast<int>(rng() % 2);
      for (int k = 0; k < parts; ++k) screen += pieces[rng() % pieces.size()];
      screen += '\n';
    }
    // Alternates the agents, so that the hints "(y)" and "(esc)" are read both as keys and as mere
    // text.
    auto got = ParseScreen(screen, round % 2 ? "codex" : "claude");
    if (!got) continue;
    ++prompts;
    EXPECT_THAT(got->Kind, ::testing::AnyOf("plan", "permission", "question", "confirm"));
    EXPECT_GE(got->Options.size(), 2u) << screen;
    EXPECT_LE(base::runes::count(got->Title), 120u);
    EXPECT_LE(base::runes::count(got->Question), 500u);
    EXPECT_LE(base::runes::count(got->Detail), 4000u);
    // Shortening must cut between characters, not through one.
    EXPECT_TRUE(base::runes::is_valid(got->Title + got->Question + got->Detail));
    EXPECT_THAT(got->Fingerprint, ::testing::MatchesRegex("[0-9a-f]{24}"));
    // An option without keys could be shown but not chosen.
    for (const auto& o : got->Options) EXPECT_FALSE(o.Keys.empty()) << screen;
    EXPECT_TRUE(Same(&*got, &*got));
  }
  // Rounds without a prompt skip the checks above, so this makes sure that enough of them ran.
  EXPECT_GT(prompts, 50);  // the pieces do make prompts
}

}  // namespace
}  // namespace qv::watch
