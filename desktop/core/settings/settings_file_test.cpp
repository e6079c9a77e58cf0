// settings.json over a temporary home: what a file reads as, what the next
// save writes byte for byte, the log lines, and the files a failed save or
// an unusable file leaves.
#include "desktop/core/settings/settings_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <mutex>

#include "base/fs.h"
#include "base/testing/testing.h"
#include "desktop/core/net/log.h"

namespace desktop::core {
namespace {

using base::testing::ScopedEnv;
using base::testing::TempDir;

// Compared byte for byte, so the order of keys, the indents, the points in floats and the missing
// newline at the end all matter.
constexpr std::string_view kDefaultText = R"({
  "fontFamily": "MesloLGS NF",
  "fontSize": 13.0,
  "lineHeight": 1.45,
  "theme": "quorvel",
  "themes": [],
  "appearance": "system",
  "cursor": "block",
  "cursorBlink": true,
  "scrollback": 2000,
  "copyOnSelect": true,
  "optionAsMeta": false,
  "uiMode": true,
  "sidebarOpen": true,
  "sidebarWidth": 440.0,
  "sidebarFontSize": 16.0,
  "autoUpdate": true,
  "rcUpdates": false,
  "startAtLogin": false,
  "dimInactive": false,
  "agentChart": true,
  "agentChartCorner": "top-right",
  "ciBoard": true,
  "ciBoardOpen": false,
  "keepAwake": true,
  "foldedMachines": [],
  "machineColors": {},
  "foldedSessions": [],
  "openDocFolders": [],
  "lastSeenVersion": "",
  "ghostIntroSeen": 0,
  "projectDir": "",
  "skillsCardDismissed": false
})";

// Changes the first match only. A missing `from` fails the test but still returns the text, so
// calls can be nested to change several lines.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The default text with one line replaced, and lines added before the end.
std::string default_text_with(std::string_view from, std::string_view to,
                              std::string_view tail = "") {
  std::string text(kDefaultText);
  // An empty `from` leaves the 32 keys as they are, for callers that only want a tail.
  if (!from.empty()) {
    auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
  }
  // The text ends in a newline and a brace, two characters, so the insertion lands right after the
  // last value: its comma comes first, then the tail, then the old ending.
  if (!tail.empty()) text.insert(text.size() - 2, std::string(",\n") + std::string(tail));
  return text;
}

struct Logged {
  LogLevel level;
  std::string text;
};

// Gives each test its own home folder and collects the log lines of the settings code. The members
// are built in order: `home` and `path` both need `root`, and the sink is set only in the
// constructor's body, when `mu` and `lines` exist.
class SettingsFile : public ::testing::Test {
 protected:
  SettingsFile() {
    set_log_sink([this](LogLevel level, std::string_view target, std::string_view text) {
      std::lock_guard lock(mu);
      // Lines of other log targets are left out, so that the tests can count lines exactly.
      if (target == kSettingsLogTarget) lines.push_back({level, std::string(text)});
    });
  }
  // The sink holds `this`, so it is taken away before the members it writes to are destroyed.
  ~SettingsFile() override { set_log_sink({}); }

  void write(std::string_view text) {
    // A failed ASSERT here leaves only this helper, not the test that called it.
    ASSERT_TRUE(base::make_dirs(root / "home/desktop", 0700));
    // The stream is a temporary that closes at the end of the statement, so the text is in the
    // file before the next load. Binary mode keeps the bytes as given.
    std::ofstream(path, std::ios::binary) << text;
  }
  std::string file() {
    auto text = base::read_file(path);
    // A read error comes back as text in angle brackets, so a comparison fails and shows the
    // cause.
    return text ? *text : "<" + text.error().text() + ">";
  }
  std::vector<Logged> logged() {
    // Returns a copy made under the lock, which the caller can go through while the sink may still
    // add lines.
    std::lock_guard lock(mu);
    return lines;
  }

  TempDir root;
  ScopedEnv home{"QUORVEL_HOME", root / "home"};
  std::string path = root / "home/desktop/settings.json";
  std::mutex mu;
  std::vector<Logged> lines;
};

TEST_F(SettingsFile, NoFileGivesDefaultsSilentlyAndTheFirstSaveWritesAll32Keys) {
  Settings s = load_settings();
  EXPECT_TRUE(settings_eq(s, default_settings()));
  EXPECT_TRUE(logged().empty());
  // Loading alone creates nothing; the file and its folders first appear with the save below.
  EXPECT_FALSE(base::exists(path));
  s.theme = "dracula";
  save_settings(s);
  EXPECT_EQ(file(), default_text_with("\"quorvel\"", "\"dracula\""));
  EXPECT_EQ(kSettingsKeys.size(), 32u);
}

// Each file is loaded, saved at once, and the saved text compared whole.
TEST_F(SettingsFile, LoadThenSaveTable) {
  // `text` is the file before loading, `saved` the whole file after the save. A case without
  // warnings must log nothing.
  struct Case {
    std::string name, text, saved;
    std::vector<std::string> warnings;  // in order, each a part of its line
  };
  const std::string p = path;
  // The cases sit on both sides of each rule. 4294967295 is the largest 32-bit count and is kept,
  // while 4294967296 falls back to 0. A scrollback of 50 has the right type and moves to 100,
  // while 2000.0 has the wrong type and takes the default. A sidebarFontSize of 12.5 is in range,
  // so its case expects two warnings for three values. The raw strings hand JSON escapes to the
  // reader unchanged; the save writes the accented letter as itself and the control character as
  // an escape.
  std::vector<Case> cases = {
      {"integer font size", R"({"fontSize": 14})", default_text_with("13.0", "14.0"), {}},
      {"font size as a string",
       R"({"fontSize": "14", "theme": "dracula"})",
       default_text_with("\"quorvel\"", "\"dracula\""),
       {p + ": \"fontSize\" is not usable (invalid type: string \"14\", expected f32"}},
      {"font size 40",
       R"({"fontSize": 40})",
       default_text_with("13.0", "28.0"),
       {p + ": \"fontSize\" 40 is out of 8\u201328; using 28"}},
      {"scrollback with a point",
       R"({"scrollback": 2000.0})",
       std::string(kDefaultText),
       {"\"scrollback\" is not usable (invalid type: floating point `2000.0`, expected u64"}},
      {"negative scrollback",
       R"({"scrollback": -5})",
       std::string(kDefaultText),
       {"\"scrollback\" is not usable (invalid value: integer `-5`, expected u64"}},
      {"scrollback 50",
       R"({"scrollback": 50})",
       default_text_with("2000", "100"),
       {p + ": \"scrollback\" 50 is out of 100\u2013100000; using 100"}},
      {"line height and sidebar sizes",
       R"({"lineHeight": 0.5, "sidebarWidth": 600, "sidebarFontSize": 12.5})",
       replaced(replaced(default_text_with("\"lineHeight\": 1.45", "\"lineHeight\": 1.0"),
                         "\"sidebarWidth\": 440.0", "\"sidebarWidth\": 480.0"),
                "\"sidebarFontSize\": 16.0", "\"sidebarFontSize\": 12.5"),
       {"\"lineHeight\" 0.5 is out of 1\u20132; using 1",
        "\"sidebarWidth\" 600 is out of 180\u2013480; using 480"}},
      {"ghost count past 32 bits",
       R"({"ghostIntroSeen": 4294967296})",
       std::string(kDefaultText),
       {"\"ghostIntroSeen\" is not usable (invalid value: integer `4294967296`, expected u32"}},
      {"ghost count at its maximum",
       R"({"ghostIntroSeen": 4294967295})",
       default_text_with("\"ghostIntroSeen\": 0", "\"ghostIntroSeen\": 4294967295"),
       {}},
      {"a list with a number",
       R"({"foldedMachines": ["a", 1]})",
       std::string(kDefaultText),
       {"\"foldedMachines\" is not usable (invalid type: integer `1`, expected a string"}},
      {"machine colours sorted",
       R"({"machineColors": {"b": 2, "a": 1}})",
       default_text_with("\"machineColors\": {}",
                         "\"machineColors\": {\n    \"a\": 1,\n    \"b\": 2\n  }"),
       {}},
      {"other keys kept after the 32",
       R"({"zeta": [1, {"y": 1, "x": 2.5}], "theme": "dracula", "alpha": null})",
       default_text_with("\"quorvel\"", "\"dracula\"",
                         "  \"zeta\": [\n    1,\n    {\n      \"y\": 1,\n      \"x\": 2.5\n    "
                         "}\n  ],\n  \"alpha\": null"),
       {}},
      {"null",
       R"({"cursorBlink": null})",
       std::string(kDefaultText),
       {"\"cursorBlink\" is not usable (invalid type: null, expected a boolean"}},
      {"a capital in a word",
       R"({"cursor": "Beam", "appearance": "dark"})",
       default_text_with("\"system\"", "\"dark\""),
       {"\"cursor\" is not usable (unknown variant `Beam`, expected one of `block`, `beam`, "
        "`underline`"}},
      {"beam", R"({"cursor": "beam"})", default_text_with("\"block\"", "\"beam\""), {}},
      {"blank font family", R"({"fontFamily": "   "})", std::string(kDefaultText), {}},
      {"font family with spaces around",
       R"({"fontFamily": " Hack "})",
       default_text_with("\"MesloLGS NF\"", "\" Hack \""),
       {}},
      {"white space only", " \n\t\r\f", std::string(kDefaultText), {}},
      {"text outside ASCII and escapes",
       R"({"projectDir": "/h\u00e9/\"q\"\u0001"})",
       default_text_with("\"projectDir\": \"\"", "\"projectDir\": \"/h\u00e9/\\\"q\\\"\\u0001\""),
       {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(mu);
      // All cases share one fixture, so lines of the case before would spoil the count.
      lines.clear();
    }
    write(c.text);
    Settings s = load_settings();
    // Bad single values must not turn saving off; otherwise the save below would leave the old
    // text in place.
    EXPECT_FALSE(s.save_disabled);
    save_settings(s);
    EXPECT_EQ(file(), c.saved);
    auto got = logged();
    // ASSERT rather than EXPECT, since the loop below uses the same index in both lists.
    ASSERT_EQ(got.size(), c.warnings.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].level, LogLevel::Warn);
      EXPECT_NE(got[i].text.find(c.warnings[i]), std::string::npos) << got[i].text;
      EXPECT_NE(got[i].text.find(p), std::string::npos);
    }
    // What was saved reads back as the same record, with nothing logged.
    {
      std::lock_guard lock(mu);
      lines.clear();
    }
    // The bounds and defaults were written out by the save, so this second load has nothing left
    // to correct: the 40 that warned is now 28.0.
    EXPECT_TRUE(settings_eq(load_settings(), s));
    EXPECT_TRUE(logged().empty());
  }
}

// A file that cannot be read or parsed as an object gives the defaults, one
// error line, and is never written over during this run.
TEST_F(SettingsFile, UnusableFilesAreNeverOverwritten) {
  struct Case {
    // `problem` starts with the colon that follows the path in the log line, so the two can be
    // joined for the search.
    std::string name, text, problem;
  };
  std::vector<Case> cases = {
      {"root array", R"([{"fontSize": 14}])", ": not a JSON object; using the defaults"},
      {"trailing comma", "{\n  \"fontSize\": 14,\n}",
       ": trailing comma at line 3 column 1; using the defaults and not saving over it until the "
       "app restarts"},
      {"invalid UTF-8", "{\"theme\": \"a\xff\"}", ": stream did not contain valid UTF-8; using"},
      {"byte-order mark", "\xef\xbb\xbf{}", ": expected value at line 1 column 1; using"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(mu);
      lines.clear();
    }
    write(c.text);
    Settings s = load_settings();
    EXPECT_TRUE(s.save_disabled);
    // The flag is cleared in a copy, so the comparison is about the settings alone and `s` still
    // carries it into the saves below.
    Settings plain = s;
    plain.save_disabled = false;
    EXPECT_TRUE(settings_eq(plain, default_settings()));
    auto got = logged();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].level, LogLevel::Error);
    EXPECT_NE(got[0].text.find(path + c.problem), std::string::npos) << got[0].text;
    // Every later change carries the flag; none writes.
    s.font_size = 20;
    save_settings(s);
    Settings copy = s;
    copy.theme = "dracula";
    save_settings(copy);
    EXPECT_EQ(file(), c.text);
    // The save returns before it opens the temporary file, so not even that one is left.
    EXPECT_FALSE(base::exists(root / "home/desktop/.settings.json.tmp"));
  }
}

TEST_F(SettingsFile, AFolderInThePlaceOfTheFileIsUnusable) {
  // This makes a folder named settings.json. Opening it for reading works, and the read then fails
  // with error 21, "is a directory", which takes the same way as any other read error.
  ASSERT_TRUE(base::make_dirs(path, 0700));
  Settings s = load_settings();
  EXPECT_TRUE(s.save_disabled);
  auto got = logged();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0].text.find("(os error 21)"), std::string::npos) << got[0].text;
}

TEST_F(SettingsFile, AFailedRenameLeavesTheOldFileAndTheTemporaryOne) {
  // A folder with something in it cannot be replaced by a file.
  ASSERT_TRUE(base::make_dirs(path + "/inside", 0700));
  // Taken from default_settings and not from a load: loading this folder would set save_disabled,
  // and the save would return before it reached the rename.
  Settings s = default_settings();
  auto saved = save_settings_checked(s);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(base::is_dir(path + "/inside"));
  // Every step before the rename has succeeded, so the temporary file holds the complete text.
  auto tmp = base::read_file(root / "home/desktop/.settings.json.tmp");
  ASSERT_TRUE(tmp);
  EXPECT_EQ(*tmp, kDefaultText);
}

TEST_F(SettingsFile, SavingNeverFollowsALink) {
  TempDir elsewhere;
  ASSERT_TRUE(base::make_dirs(root / "home", 0700));
  // The desktop folder a link to another place: nothing is written there.
  ASSERT_EQ(::symlink(elsewhere.path().c_str(), (root / "home/desktop").c_str()), 0);
  // The desktop folder is opened without following links, so the save fails there, before any file
  // is created.
  EXPECT_FALSE(save_settings_checked(default_settings()));
  EXPECT_FALSE(base::exists(elsewhere / "settings.json"));
  EXPECT_FALSE(base::exists(elsewhere / ".settings.json.tmp"));
  // unlink removes the link itself, which makes room for a real folder of that name.
  ASSERT_EQ(::unlink((root / "home/desktop").c_str()), 0);

  // A link planted as the temporary file is replaced, not written through.
  ASSERT_TRUE(base::make_dirs(root / "home/desktop", 0700));
  std::string target = elsewhere / "victim";
  std::ofstream(target) << "keep";
  ASSERT_EQ(::symlink(target.c_str(), (root / "home/desktop/.settings.json.tmp").c_str()), 0);
  // The open of the temporary name refuses the link, so the save fails; had it been followed,
  // O_TRUNC would have emptied the target.
  EXPECT_FALSE(save_settings_checked(default_settings()));
  EXPECT_EQ(*base::read_file(target), "keep");

  // A link as settings.json is replaced by the file, its target untouched.
  ASSERT_EQ(::unlink((root / "home/desktop/.settings.json.tmp").c_str()), 0);
  ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
  // A rename acts on the name and not on what a link there points to, so this save succeeds and
  // the link is gone.
  EXPECT_TRUE(save_settings_checked(default_settings()));
  EXPECT_EQ(*base::read_file(target), "keep");
  struct stat st {};
  // lstat looks at the entry itself; stat would follow a link and report a regular file even if
  // the link were still there.
  ASSERT_EQ(::lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

}  // namespace
}  // namespace desktop::core
