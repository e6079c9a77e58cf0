/*
 * Checks how qv's hook tables get into Kimi Code's TOML config, are judged there and come out
 * again. The Kimi tests write a config with put(), install or uninstall, and mostly compare the
 * whole file text with kimiWant(env_), so a stray blank line fails as surely as a lost table.
 * KimiInfo gives a coarse state, while kimiUpToDate notices finer differences. The Toml tests at
 * the end need no files and run tables of inputs through the quoting and line helpers.
 */
#include "qv/hooks/kimi.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/fs.h"
#include "base/testing/testing.h"
#include "qv/hooks/hook_file_fixture.h"
#include "qv/hooks/toml.h"

namespace qv::hooks {
namespace {

using base::testing::TempDir;
using ::testing::HasSubstr;

class Kimi : public testing::HookFileTest<&Env::KimiConfig, &InstallKimi, &UninstallKimi> {};

TEST_F(Kimi, TheWantedTables) {
  std::string want = kimiWant(env_);
  EXPECT_TRUE(want.starts_with(
      "[[hooks]]\nevent = \"SessionStart\"\ncommand = \"/opt/qv/bin/qv hook kimi --hv 1\"\n"
      "timeout = 10\n\n[[hooks]]\nevent = \"UserPromptSubmit\"\n"));
  EXPECT_TRUE(
      want.ends_with("event = \"SessionEnd\"\ncommand = \"/opt/qv/bin/qv hook kimi --hv "
                     "1\"\ntimeout = 10\n"));
  EXPECT_EQ(kimiRules(splitLines(want)).size(), 14u);
  // A path that needs quoting reads back as the same command.
  env_.Qv = "/a b/it's/qv";
  auto rules = kimiRules(splitLines(kimiWant(env_)));
  ASSERT_EQ(rules.size(), 14u);
  // The command is quoted for a shell first: the apostrophe closes the single quotes, stands
  // escaped by a backslash, and opens them again. Reading the rule undoes the TOML quoting alone,
  // so the shell quoting is still there.
  EXPECT_EQ(rules[0].command, "'/a b/it'\\''s/qv' hook kimi --hv 1");
  EXPECT_TRUE(kimiUpToDate(env_, kimiWant(env_)));
}

TEST_F(Kimi, InstallIntoNothingThenAgain) {
  // Without Kimi Code's folder: nothing is made, and that is said.
  Result none = install();
  EXPECT_FALSE(none.Changed);
  EXPECT_EQ(none.Note,
            "Kimi Code is not set up here (no " + base::dirname(file()) + "); nothing was written");
  EXPECT_FALSE(base::exists(base::dirname(file())));
  ASSERT_TRUE(base::make_dirs(base::dirname(file()), 0700));
  Result r = install();
  EXPECT_TRUE(r.Changed);
  EXPECT_EQ(r.Backup, "");
  EXPECT_EQ(text(), kimiWant(env_));
  SetInfo si = KimiInfo(env_);
  EXPECT_EQ(si.state, "installed");
  EXPECT_EQ(si.Version, 1);
  Result again = install();
  EXPECT_FALSE(again.Changed);
  EXPECT_EQ(text(), kimiWant(env_));
}

TEST_F(Kimi, TheUsersSettingsStayAndOursGoLast) {
  put("model = \"k2\"\n\n\n");
  ::chmod(file().c_str(), 0600);
  Result r = install();
  EXPECT_NE(r.Backup, "");
  // The two blank lines at the end of the user's text shrink to the single one that parts it from
  // our tables.
  EXPECT_EQ(text(), "model = \"k2\"\n\n" + kimiWant(env_));
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  uninstall();
  EXPECT_EQ(text(), "model = \"k2\"\n");
}

TEST_F(Kimi, OurTablesInTheMiddleMoveToTheEnd) {
  put("a = 1\n\n" + kimiBlock("Stop", "/old/qv hook kimi") + "\n[tui]\ntheme = \"x\"\n");
  // The lone table has a command without an --hv number; that makes the set outdated rather than
  // partial, though other events are missing too.
  EXPECT_EQ(KimiInfo(env_).state, "outdated");
  install();
  EXPECT_EQ(text(), "a = 1\n\n[tui]\ntheme = \"x\"\n\n" + kimiWant(env_));
}

TEST_F(Kimi, AKeyAddedBelowOurKeysGoesWithOurTable) {
  // In TOML the key belongs to our table; left behind it would join the
  // table above it.
  std::string ours = kimiWant(env_);
  put("[tui]\ntheme = \"x\"\n\n" + ours +
      "extra = true\n# a note of the user's\n\n[other]\nb = 2\n");
  EXPECT_EQ(KimiInfo(env_).state, "installed");
  uninstall();
  // The extra key goes with the table that owned it. The comment below it is the user's and stays,
  // one blank line after the tui table.
  EXPECT_EQ(text(), "[tui]\ntheme = \"x\"\n\n# a note of the user's\n\n[other]\nb = 2\n");
}

TEST_F(Kimi, TheUsersOwnHookTablesAreNeverTouched) {
  std::string mine = "[[hooks]]\nevent = \"Stop\"\ncommand = \"notify-send done\"\ntimeout = 5\n";
  put(mine);
  EXPECT_EQ(KimiInfo(env_).state, "none");
  install();
  EXPECT_EQ(text(), mine + "\n" + kimiWant(env_));
  uninstall();
  EXPECT_EQ(text(), mine);
}

TEST_F(Kimi, WhatMakesASetOutOfDate) {
  std::string want = kimiWant(env_);
  std::string cmd = "/opt/qv/bin/qv hook kimi --hv 1";
  struct Case {
    std::string name;
    std::string text;
    std::string state;
  } cases[] = {
      {"a matcher", "", "installed"},
      {"a second table for an event", want + "\n" + kimiBlock("Stop", cmd), "installed"},
      {"a timeout with a comment",
       [&] {
         std::string t = want;
         t.replace(t.find("timeout = 10"), 12, "timeout = 10 # s");
         return t;
       }(),
       "installed"},
      {"an older command",
       want.substr(0, want.rfind("[[hooks]]")) +
           kimiBlock("SessionEnd", "/opt/qv/bin/qv hook kimi"),
       "outdated"},
      {"a missing event", want.substr(0, want.rfind("\n[[hooks]]") + 1), "partial"},
  };
  {
    std::string t = want;
    t.insert(t.find("timeout = 10"), "matcher = \"Bash\"\n");
    // This text is edited in two steps, so the empty placeholder of the first case is filled in
    // here, before the loop.
    cases[0].text = t;
  }
  for (auto& c : cases) {
    put(c.text);
    // All five fail this check, even the three whose state reads installed, so install() has
    // something to do each time and ends at the wanted text.
    EXPECT_FALSE(kimiUpToDate(env_, c.text)) << c.name;
    EXPECT_EQ(KimiInfo(env_).state, c.state) << c.name;
    Result r = install();
    EXPECT_TRUE(r.Changed) << c.name;
    EXPECT_EQ(text(), want) << c.name;
  }
  SetInfo si;
  put(want.substr(0, want.rfind("\n[[hooks]]") + 1));
  si = KimiInfo(env_);
  EXPECT_EQ(si.Missing, std::vector<std::string>{"SessionEnd"});
}

TEST_F(Kimi, HooksWrittenInAnotherFormAreLeftAlone) {
  // An inline array, a plain table, and the same with spaces inside the brackets. TOML does not
  // let [[hooks]] tables be added to a key already defined in one of these ways, so appending
  // would break the file.
  for (std::string form : {"hooks = []\n", "[hooks]\nx = 1\n", "  [ hooks ]\n"}) {
    put(form);
    Result r = install();
    EXPECT_FALSE(r.Changed);
    EXPECT_EQ(r.Note, "its hooks are not written as [[hooks]] tables; left alone");
    EXPECT_EQ(text(), form);
  }
}

// A config.toml that is not TOML is refused as broken JSON is, in both
// directions: nothing appended, nothing removed, no backup.
TEST_F(Kimi, BrokenTomlIsLeftAlone) {
  ASSERT_TRUE(base::make_dirs(base::dirname(file()), 0700));
  install();
  const std::string ours = text();
  // An unclosed string, an unclosed table header and a key set twice. The last looks fine line by
  // line and is wrong only for the document as a whole.
  for (const std::string broken : {"model = \"k2\n", "[a\nb = 1\n", "x = 1\nx = 2\n"}) {
    SCOPED_TRACE(broken);
    for (auto step : {&InstallKimi, &UninstallKimi}) {
      // Our tables follow the broken part, so the uninstall has something it could remove and must
      // still refuse.
      put(broken + ours);
      auto [r, st] = step(env_);
      ASSERT_FALSE(st);
      EXPECT_TRUE(st.error().text().starts_with(file() + " is not valid TOML ("))
          << st.error().text();
      EXPECT_TRUE(st.error().text().ends_with("; it was left alone")) << st.error().text();
      EXPECT_FALSE(r.Changed);
      EXPECT_EQ(text(), broken + ours);
    }
  }
  size_t backups = 0;
  for (const auto& e : std::filesystem::directory_iterator(base::dirname(file())))
    backups += e.path().filename().string().find(".qv-backup-") != std::string::npos;
  EXPECT_EQ(backups, 0u);
}

// The file the install made, holding our tables alone, goes with them:
// no line break left behind, no backup.
TEST_F(Kimi, UninstallOfOnlyOurTablesRemovesTheFileItMade) {
  ASSERT_TRUE(base::make_dirs(base::dirname(file()), 0700));
  install();
  Result r = uninstall();
  EXPECT_TRUE(r.Changed);
  EXPECT_EQ(r.Backup, "");
  EXPECT_FALSE(base::exists(file()));
  EXPECT_EQ(KimiInfo(env_).state, "none");
  size_t left = 0;
  for (const auto& e : std::filesystem::directory_iterator(base::dirname(file()))) {
    ADD_FAILURE() << e.path();
    ++left;
  }
  EXPECT_EQ(left, 0u);
  EXPECT_FALSE(uninstall().Changed);
}

TEST(Toml, QuotingAndUnquoting) {
  struct Case {
    std::string text;
    std::string quoted;
  } cases[] = {
      {"plain /path", R"("plain /path")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x01\x7f", 2), R"("\x01\x7f")"},
      {"\xff", R"("\xff")"},
      {"é \xE2\x80\xA8 \xC2\xA0", "\"é \\u2028 \\u00a0\""},
      {"\xF3\xA0\x80\x81", R"("\U000e0001")"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(tomlQuote(c.text), c.quoted) << c.text;
    // tomlUnquote takes what stands between the quotes, so the outer pair is cut off first.
    auto back = tomlUnquote(std::string_view(c.quoted).substr(1, c.quoted.size() - 2));
    ASSERT_TRUE(back) << c.quoted;
    EXPECT_EQ(*back, c.text);
  }
  // Octal 101, hex 41 and code point 0041 are all 65, the letter A.
  EXPECT_EQ(tomlUnquote(R"(\101\x41\u0041)"), "AAA");
  // An unknown escape, a hex escape one digit short, octal 777, which is 511 and too big for a
  // byte, a surrogate, a bare quote, and a backslash with nothing after it.
  for (std::string bad : {R"(\q)", R"(\x4)", R"(\777)", R"(\ud800)", "a\"b", "\\"})
    EXPECT_FALSE(tomlUnquote(bad)) << bad;
}

TEST(Toml, StringValuesAndLines) {
  struct Case {
    std::string value;
    std::string text;
    bool clean;
  } cases[] = {
      {R"("a\tb")", "a\tb", true},   {R"("a" # note)", "a", true}, {R"("a" x)", "a", false},
      {R"('C:\x' )", "C:\\x", true}, {R"("unclosed)", "", false},  {"10", "", false},
      {R"("bad\q")", "", false},
  };
  for (auto& c : cases) {
    auto s = tomlString(c.value);
    // The text holds what could be read even when clean is false: a quoted a followed by a stray x
    // still gives a.
    EXPECT_EQ(s.text, c.text) << c.value;
    EXPECT_EQ(s.clean, c.clean) << c.value;
  }
  // The carriage return stays on its line and the last line break yields an empty last item, which
  // lets joinLines give back the same bytes.
  EXPECT_EQ(splitLines("a\r\nb\n"), (std::vector<std::string>{"a\r", "b", ""}));
  EXPECT_EQ(joinLines(splitLines("a\r\nb\n")), "a\r\nb\n");
  EXPECT_TRUE(isTableHeader("  [[hooks]]"));
  EXPECT_FALSE(isTableHeader("a = [1]"));
}

}  // namespace
}  // namespace qv::hooks
