/*
 * Runs install, update, info, status and uninstall of the hook sets against real settings files in
 * a temporary home folder, and checks both the resulting bytes and the parsed JSON. The Sets
 * fixture supplies the environment and small file helpers. Its tests usually put a file in place,
 * install, compare, then uninstall and compare again, so later steps rely on what earlier ones
 * left on disk. Most detailed cases use Claude's set. RoundTrip then repeats one full cycle for
 * the three agents through a table of function pointers, varying line ends and indentation.
 */
#include "qv/hooks/sets.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/fs.h"
#include "base/testing/testing.h"
#include "qv/hooks/settings.h"

namespace qv::hooks {
namespace {

using base::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using json = nlohmann::ordered_json;

// Install writes this path into the commands, so a handler found with some other path to qv shows
// whether it was rewritten.
const std::string kQv = "/opt/qv/bin/qv";

// Gives each test its own home folder and environment, so no test sees the files or backups of
// another.
class Sets : public ::testing::Test {
 protected:
  TempDir home_;
  Env env_;
  void SetUp() override {
    env_.Home = home_.path();
    env_.Qv = kQv;
    env_.StateDir = home_ / ".quorvel";
    // The clock is in milliseconds, since backup() divides it by 1000 before it makes the stamp.
    // Standing still, it gives two backups of one file the same name, and backup() then keeps the
    // earlier one. Tests that need separate backups put in a clock that moves.
    env_.Now = [] { return int64_t{1781000000000}; };
  }
  std::string claude() { return env_.ClaudeSettings(); }
  // Returns void because the ASSERT macros need that. A failure here leaves this helper but does
  // not by itself stop the calling test.
  void put(const std::string& path, const std::string& text) {
    ASSERT_TRUE(base::make_dirs(base::dirname(path), 0755));
    ASSERT_TRUE(base::write_file(path, text, 0644));
  }
  // An unreadable file yields a marker that is not valid JSON, so parsed() throws on it instead of
  // handing back an empty document.
  std::string text(const std::string& path) { return base::read_file(path).value_or("<missing>"); }
  json parsed(const std::string& path) { return json::parse(text(path)); }
  // The commands of one event's handlers, group by group.
  std::vector<std::string> commands(const json& doc, const std::string& event) {
    std::vector<std::string> out;
    // The event has to be present: on a const json, operator[] does not insert an absent key.
    // Tests that expect an event to be gone ask contains() instead.
    for (auto& g : doc["hooks"][event])
      for (auto& h : g["hooks"]) out.push_back(h["command"]);
    return out;
  }
};

// Version 0 stands for a command without the version flag: cmd("claude", 0) ends in "hook claude",
// cmd("claude", 2) in "hook claude --hv 2".
std::string cmd(const std::string& agent, int v) {
  return kQv + " hook " + agent + (v ? " --hv " + std::to_string(v) : "");
}

TEST_F(Sets, InstallIntoNoFileThenAgainChangesNothing) {
  auto [r, err] = InstallClaude(env_);
  ASSERT_TRUE(err) << err.error().text();
  EXPECT_TRUE(r.Changed);
  // There was nothing to save: saveSettings makes a backup only when the file existed, even if it
  // was empty.
  EXPECT_EQ(r.Backup, "");
  EXPECT_EQ(r.File, home_ / ".claude/settings.json");
  std::string t = text(claude());
  // Compared as text, since parsing would hide the layout. With no file to take a style from,
  // settingsText uses two blanks, LF and a final line feed.
  EXPECT_TRUE(t.starts_with(
      "{\n  \"hooks\": {\n    \"UserPromptSubmit\": [\n      {\n        \"hooks\": [\n          {\n"
      "            \"type\": \"command\",\n            \"command\": \"/opt/qv/bin/qv hook claude "
      "--hv 2\",\n"))
      << t;
  EXPECT_EQ(t.back(), '\n');
  auto doc = json::parse(t);
  // ordered_json keeps members in file order, so this comparison checks the order in which the
  // events were written as well as their names.
  std::vector<std::string> keys;
  for (auto& [k, v] : doc["hooks"].items()) keys.push_back(k);
  EXPECT_EQ(keys, claudeEvents());
  EXPECT_EQ(
      doc["hooks"]["Stop"][0]["hooks"][0],
      json::parse(R"({"type":"command","command":")" + cmd("claude", 2) + R"(","timeout":10})"));
  // The second run must find its own handlers and leave the document as it is. A rewrite with
  // equal content would still be wrong here, as it would report a change and leave a backup.
  auto [again, err2] = InstallClaude(env_);
  ASSERT_TRUE(err2);
  EXPECT_FALSE(again.Changed);
  EXPECT_EQ(again.Backup, "");
  EXPECT_EQ(text(claude()), t);

  auto [info, ierr] = ClaudeInfo(env_);
  ASSERT_TRUE(ierr);
  // With no event lacking, the "missing" member is left out altogether instead of being written as
  // an empty list.
  EXPECT_EQ(SetInfoJSON(info), R"({"state":"installed","version":2,"required":2})");
  EXPECT_EQ(*ClaudeStatus(env_), claudeEvents());
}

// A user's file in its own style: four-blank indentation, compact lists,
// unknown keys, and another tool's hooks beside ours.
const std::string kUserClaude = R"js({
    "model": "opus",
    "permissions": {"allow": ["Bash(git status)", "Read"], "deny": []},
    "env": {
        "FOO": "b\u00e4r",   "N": 1.50
    },
    "hooks": {
        "PreToolUse": [ { "matcher": "Bash", "hooks": [ { "type": "command", "command": "/usr/local/bin/guard.sh" } ] } ],
        "PreCompact": [{"hooks": [{"type": "command", "command": "notify-send compact"}]}]
    },
    "zeta": [1, 2, 3]
}
)js";

TEST_F(Sets, InstallUpdateAndUninstallKeepTheUsersContent) {
  put(claude(), kUserClaude);
  auto [r, err] = InstallClaude(env_);
  ASSERT_TRUE(err) << err.error().text();
  EXPECT_TRUE(r.Changed);
  ASSERT_FALSE(r.Backup.empty());
  // The backup holds the bytes as they were read before the install, not a reformatted copy.
  EXPECT_EQ(text(r.Backup), kUserClaude);
  std::string t = text(claude());
  // Unrelated members are written back byte for byte, in the file's indentation.
  EXPECT_THAT(t, HasSubstr("\n    \"model\": \"opus\",\n"));
  EXPECT_THAT(
      t,
      HasSubstr(
          "\n    \"permissions\": {\"allow\": [\"Bash(git status)\", \"Read\"], \"deny\": []},\n"));
  EXPECT_THAT(
      t, HasSubstr("\n    \"env\": {\n        \"FOO\": \"b\\u00e4r\",   \"N\": 1.50\n    },\n"));
  EXPECT_THAT(
      t,
      HasSubstr(
          R"("PreCompact": [{"hooks": [{"type": "command", "command": "notify-send compact"}]}])"));
  EXPECT_THAT(t, HasSubstr("\n    \"zeta\": [1, 2, 3]\n}\n"));
  EXPECT_THAT(
      t,
      HasSubstr(
          R"({ "matcher": "Bash", "hooks": [ { "type": "command", "command": "/usr/local/bin/guard.sh" } ] })"));
  auto doc = json::parse(t);
  // The user's handler stays first and qv's follows. Together with the check above that the Bash
  // group is still whole, this shows that qv's handler went into a group of its own, where the
  // user's matcher does not limit it.
  EXPECT_THAT(commands(doc, "PreToolUse"),
              ElementsAre("/usr/local/bin/guard.sh", cmd("claude", 2)));
  EXPECT_EQ(doc["hooks"]["PreToolUse"][0]["matcher"], "Bash");
  // The "hooks" member keeps its place between "env" and "zeta"; it is edited where it stands, not
  // taken out and appended.
  std::vector<std::string> keys;
  for (auto& [k, v] : doc.items()) keys.push_back(k);
  EXPECT_THAT(keys, ElementsAre("model", "permissions", "env", "hooks", "zeta"));
  EXPECT_EQ(ClaudeInfo(env_).first.state, "installed");

  // A second install changes nothing.
  EXPECT_FALSE(InstallClaude(env_).first.Changed);
  EXPECT_EQ(text(claude()), t);

  auto [u, uerr] = UninstallClaude(env_);
  ASSERT_TRUE(uerr) << uerr.error().text();
  EXPECT_TRUE(u.Changed);
  std::string after = text(claude());
  auto back = json::parse(after);
  EXPECT_EQ(back, json::parse(kUserClaude));  // the user's hooks only, nothing of ours
  EXPECT_THAT(
      after,
      HasSubstr(
          "\n    \"permissions\": {\"allow\": [\"Bash(git status)\", \"Read\"], \"deny\": []},\n"));
  EXPECT_THAT(
      after,
      HasSubstr(
          R"({ "matcher": "Bash", "hooks": [ { "type": "command", "command": "/usr/local/bin/guard.sh" } ] })"));
  EXPECT_EQ(ClaudeInfo(env_).first.state, "none");
  EXPECT_FALSE(UninstallClaude(env_).first.Changed);
}

// A "Stop" list that already holds a user's handler must survive with its layout, while the events
// that install added disappear without a trace, down to the last line feed.
TEST_F(Sets, RoundTripOfAFileInOurOwnFormatIsExact) {
  const std::string orig =
      "{\n  \"theme\": \"dark\",\n  \"hooks\": {\n    \"Stop\": [\n      {\n        \"hooks\": [\n"
      "          {\n            \"type\": \"command\",\n            \"command\": \"say done\"\n"
      "          }\n        ]\n      }\n    ]\n  }\n}\n";
  put(claude(), orig);
  ASSERT_TRUE(InstallClaude(env_).second);
  ASSERT_TRUE(UninstallClaude(env_).second);
  EXPECT_EQ(text(claude()), orig);
}

TEST_F(Sets, UpdatesAnOlderSet) {
  json old = {{"hooks", json::object()}};
  // Builds version 1 of the set: the first 12 of the 14 events, one group with one handler each.
  // PreToolUse and PostToolUse come last in the list and are the two that version 2 adds. The
  // timeout of 5 differs from the 10 given to new handlers, so the checks below can tell an
  // updated handler from a new one.
  for (size_t i = 0; i < 12; ++i)
    old["hooks"][claudeEvents()[i]] = json::array(
        {{{"hooks",
           json::array({{{"type", "command"}, {"command", cmd("claude", 1)}, {"timeout", 5}}})}}});
  put(claude(), old.dump(2) + "\n");
  auto [before, e0] = ClaudeInfo(env_);
  EXPECT_EQ(
      SetInfoJSON(before),
      R"({"state":"outdated","version":1,"required":2,"missing":["PreToolUse","PostToolUse"]})");

  auto [r, err] = InstallClaude(env_);
  ASSERT_TRUE(err);
  EXPECT_TRUE(r.Changed);
  EXPECT_FALSE(r.Backup.empty());
  auto doc = parsed(claude());
  // An update rewrites the command in place and keeps the handler's own timeout, here 5, which the
  // user may have chosen.
  EXPECT_EQ(
      doc["hooks"]["Stop"][0]["hooks"][0],
      json::parse(R"({"type":"command","command":")" + cmd("claude", 2) + R"(","timeout":5})"));
  // This event had no handler before, so it gets the set's timeout for new ones.
  EXPECT_EQ(doc["hooks"]["PreToolUse"][0]["hooks"][0]["timeout"], 10);
  std::vector<std::string> keys;
  for (auto& [k, v] : doc["hooks"].items()) keys.push_back(k);
  EXPECT_EQ(keys, claudeEvents());
  EXPECT_EQ(SetInfoJSON(ClaudeInfo(env_).first),
            R"({"state":"installed","version":2,"required":2})");
}

TEST_F(Sets, DuplicatesStrayEntriesAndOtherAgentsCommands) {
  // A handler counts as qv's whatever the path to the program, its quoting, the agent named or the
  // version. "Stop" has two of them, one beside the user's "mine" and one alone in a group.
  // "PreCompact" is not an event of Claude's set, and "Notification" names another agent.
  put(claude(), R"({"hooks": {
  "Stop": [
    {"hooks": [{"type": "command", "command": "/old/qv hook claude --hv 2"}, {"type": "command", "command": "mine"}]},
    {"matcher": "x", "hooks": [{"type": "command", "command": "'/other place/qv' hook claude --hv 2"}]},
    {"hooks": []}
  ],
  "PreCompact": [{"hooks": [{"type": "command", "command": "qv hook claude"}]}],
  "Notification": [{"hooks": [{"type": "command", "command": "C:\\Tools\\qv.exe hook gemini --hv 1", "timeout": 7}]}]
}})");
  ASSERT_TRUE(InstallClaude(env_).second);
  auto doc = parsed(claude());
  // Of the two handlers, the first is kept and brought up to date in its position before "mine";
  // the second is dropped as a duplicate.
  EXPECT_THAT(commands(doc, "Stop"), ElementsAre(cmd("claude", 2), "mine"));
  EXPECT_EQ(doc["hooks"]["Stop"].size(), 2u);  // the emptied group went; the empty one stayed
  EXPECT_EQ(doc["hooks"]["Stop"][1], json::parse(R"({"hooks": []})"));
  // Its sole handler was qv's and the set does not ask for the event, so handler, group and key
  // all go.
  EXPECT_FALSE(doc["hooks"].contains("PreCompact"));
  EXPECT_THAT(commands(doc, "Notification"), ElementsAre(cmd("claude", 2)));
  // The Gemini command was turned into Claude's in place, which is why its timeout of 7 is still
  // there.
  EXPECT_EQ(doc["hooks"]["Notification"][0]["hooks"][0]["timeout"], 7);

  // Uninstall takes out qv's handlers and the containers they leave empty. The group that was
  // empty from the start is the user's and stays, which in turn keeps "Stop".
  ASSERT_TRUE(UninstallClaude(env_).second);
  auto after = parsed(claude());
  EXPECT_EQ(
      after,
      json::parse(
          R"({"hooks": {"Stop": [{"hooks": [{"type": "command", "command": "mine"}]}, {"hooks": []}]}})"));
}

TEST_F(Sets, ShapesThatAreRefused) {
  // An empty uninstall_error means that uninstall succeeds. Install must add to each event's list
  // and so refuses a "Stop" that is no list, whereas uninstall can pass over it and still clean
  // the other events.
  struct Case {
    std::string file, install_error, uninstall_error;
  } cases[] = {
      {R"({"hooks": [1]})", "\"hooks\" in settings.json is not an object; it was left alone",
       "\"hooks\" in settings.json is not an object; it was left alone"},
      {R"({"hooks": {"Stop": {"hooks": []}, "Notification": [{"hooks": [{"command": "qv hook claude --hv 2"}]}]}})",
       "\"hooks.Stop\" in settings.json is not a list; it was left alone", ""},
      {R"({"hooks": {"Stop": null}})",
       "\"hooks.Stop\" in settings.json is not a list; it was left alone", ""},
  };
  for (auto& c : cases) {
    put(claude(), c.file);
    auto [r, err] = InstallClaude(env_);
    ASSERT_FALSE(err) << c.file;
    EXPECT_EQ(err.error().text(), c.install_error);
    EXPECT_FALSE(r.Changed);
    // The result names the file even on failure, so a caller can say which one was refused.
    EXPECT_EQ(r.File, claude());
    EXPECT_EQ(text(claude()), c.file);
    auto [u, uerr] = UninstallClaude(env_);
    if (c.uninstall_error.empty()) {
      EXPECT_TRUE(uerr) << c.file;
    } else {
      ASSERT_FALSE(uerr);
      EXPECT_EQ(uerr.error().text(), c.uninstall_error);
      EXPECT_EQ(text(claude()), c.file);
    }
  }
  // The Stop object stays; qv's Notification handler is gone.
  EXPECT_EQ(parsed(claude()), json::parse(R"({"hooks": {"Stop": null}})"));

  // Asking for info is more lenient than installing: valid JSON with an unusable "hooks" is no
  // error, it merely holds no set, and so every event is reported as missing.
  put(claude(), R"({"hooks": [1]})");
  auto [info, ierr] = ClaudeInfo(env_);
  EXPECT_TRUE(ierr);
  EXPECT_EQ(info.state, "none");
  EXPECT_EQ(info.Missing, claudeEvents());
}

TEST_F(Sets, ABrokenFileIsNeverTouched) {
  // The comment and the trailing comma are what people tend to write in settings by hand, but
  // strict JSON allows neither. The file must be refused, not repaired, since a rewrite would lose
  // the comment.
  const std::string broken = "{\n  // my settings\n  \"model\": \"opus\",\n}\n";
  put(claude(), broken);
  auto [r, err] = InstallClaude(env_);
  ASSERT_FALSE(err);
  EXPECT_THAT(err.error().text(), HasSubstr(claude() + " is not valid JSON ("));
  EXPECT_THAT(err.error().text(), HasSubstr("); it was left alone"));
  auto [u, uerr] = UninstallClaude(env_);
  EXPECT_FALSE(uerr);
  // Unlike a "hooks" of the wrong shape, text that does not parse is an error for info too, though
  // the state returned with it still reads "none".
  auto [info, ierr] = ClaudeInfo(env_);
  EXPECT_FALSE(ierr);
  EXPECT_EQ(info.state, "none");
  EXPECT_FALSE(ClaudeStatus(env_));
  EXPECT_EQ(text(claude()), broken);
  // Backups and the temporary files of replace_file are made in the same folder as the settings,
  // so counting its regular files would reveal either.
  int files = 0;
  for (auto& e : std::filesystem::directory_iterator(base::dirname(claude())))
    files += e.is_regular_file();
  EXPECT_EQ(files, 1);  // no backup, no temporary file
}

// The backups beside a file.
std::vector<std::string> backupsOf(const std::string& file) {
  std::vector<std::string> out;
  std::error_code ec;
  // With the error code overload, a folder that does not exist gives an empty list instead of an
  // exception.
  for (const auto& e : std::filesystem::directory_iterator(base::dirname(file), ec)) {
    const std::string p = e.path().string();
    if (p.starts_with(file + ".qv-backup-")) out.push_back(p);
  }
  return out;
}

// Installed twice (the second an update, at another time, so with a backup
// of its own) and uninstalled: each file is as the first install found it,
// byte for byte, and no backup is left, since none holds anything of the
// user's that the file does not hold.
TEST_F(Sets, AnUninstallGivesTheFileBackAsTheFirstInstallFoundIt) {
  struct Case {
    std::string what;
    std::optional<std::string> before;  // none: no file
  };
  const Case cases[] = {{"no file", std::nullopt},
                        {"an empty file", ""},
                        {"a line feed alone", "\n"},
                        {"the user's own", kUserClaude},
                        {"an empty object", "{}"}};
  int64_t now = 1781000000000;
  // The lambda holds a reference, so adding to now moves the clock for the calls that follow.
  // Backup stamps count whole seconds; 5000 ms moves them on by five, enough for a new name.
  env_.Now = [&now] { return now; };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Backups and the state folder of the previous case must go first, or this case's first
    // install would not be a first one.
    std::filesystem::remove_all(home_ / ".claude");
    std::filesystem::remove_all(home_ / ".quorvel");
    if (c.before) put(claude(), *c.before);
    ASSERT_TRUE(InstallClaude(env_).second);
    // An older set of ours in its place: the next install updates it.
    std::string t = text(claude());
    // The loop ends because each replacement removes a match and makes no new one. Both strings
    // have six characters, so the rest of the text does not shift.
    for (size_t at; (at = t.find("--hv 2")) != std::string::npos;) t.replace(at, 6, "--hv 1");
    put(claude(), t);
    now += 5000;
    auto [again, err] = InstallClaude(env_);
    ASSERT_TRUE(err) << err.error().text();
    EXPECT_TRUE(again.Changed);
    // This holds for the "no file" case as well, because by now the first install has created a
    // file to back up.
    EXPECT_FALSE(again.Backup.empty());
    now += 5000;
    auto [u, uerr] = UninstallClaude(env_);
    ASSERT_TRUE(uerr) << uerr.error().text();
    EXPECT_TRUE(u.Changed);
    EXPECT_EQ(u.Backup, "");
    // Bytes are compared, not parsed values: an empty file must come back empty, not as "{}", and
    // a file that did not exist must be gone.
    if (c.before)
      EXPECT_EQ(text(claude()), *c.before);
    else
      EXPECT_FALSE(base::exists(claude())) << text(claude());
    EXPECT_THAT(backupsOf(claude()), ElementsAre());
    EXPECT_FALSE(UninstallClaude(env_).first.Changed);
  }
}

// A file the user changed since the install is not as it was: the uninstall
// takes out ours alone, keeps its backup, and leaves the install's.
TEST_F(Sets, AFileChangedSinceTheInstallKeepsItsBackups) {
  int64_t now = 1781000000000;
  env_.Now = [&now] { return now; };
  // An empty file still counts as existing, so this install makes a backup of it, the first of the
  // two counted at the end.
  put(claude(), "");
  ASSERT_TRUE(InstallClaude(env_).second);
  auto doc = parsed(claude());
  doc["model"] = "opus";
  put(claude(), doc.dump(2) + "\n");
  // Without this step the uninstall's backup would get the install's stamp, and backup() would
  // keep the older file instead of writing a second.
  now += 5000;
  auto [u, uerr] = UninstallClaude(env_);
  ASSERT_TRUE(uerr) << uerr.error().text();
  EXPECT_FALSE(u.Backup.empty());
  EXPECT_EQ(parsed(claude()), json::parse(R"({"model":"opus"})"));
  // One is the install's, of the empty file; the other is the uninstall's, of the file with the
  // user's "model" in it.
  EXPECT_EQ(backupsOf(claude()).size(), 2u);
}

TEST_F(Sets, UninstallEdges) {
  auto [none, err] = UninstallClaude(env_);
  EXPECT_TRUE(err);
  EXPECT_EQ(none.File, claude());
  EXPECT_FALSE(none.Changed);
  EXPECT_FALSE(base::exists(claude()));

  // An empty "hooks" object is removed even though it holds no handler, and that counts as a
  // change with a backup. The line feed after the document stays.
  put(claude(), "{\"hooks\": {}}\n");
  auto [u, uerr] = UninstallClaude(env_);
  ASSERT_TRUE(uerr);
  EXPECT_TRUE(u.Changed);
  EXPECT_FALSE(u.Backup.empty());
  EXPECT_EQ(text(claude()), "{}\n");

  // Removing the last handler empties its group, then "Stop", then "hooks", and all of them go,
  // along with the comma and line break before "hooks". No final line feed is added, as the file
  // had none. The command names Qwen, yet it is removed from Claude's file.
  put(claude(),
      "{\"a\": 1,\n \"hooks\": {\"Stop\": [{\"hooks\": [{\"command\": \"qv hook qwen --hv "
      "1\"}]}]}}");
  ASSERT_TRUE(UninstallClaude(env_).second);
  EXPECT_EQ(text(claude()), "{\"a\": 1}");
}

TEST_F(Sets, InfoOfUnversionedAndPartialSets) {
  // Writes a file with one handler for each given event and returns its info as JSON. With v as 0
  // the commands carry no version, so the version has to be worked out from which events are
  // there.
  auto with = [&](const std::vector<std::string>& events, int v) {
    json doc = {{"hooks", json::object()}};
    for (auto& e : events)
      doc["hooks"][e] = json::array(
          {{{"hooks", json::array({{{"type", "command"}, {"command", cmd("claude", v)}}})}}});
    put(claude(), doc.dump());
    return SetInfoJSON(ClaudeInfo(env_).first);
  };
  // All 14 events match version 2, so the set counts as installed although no command says so.
  EXPECT_EQ(with(claudeEvents(), 0), R"({"state":"installed","version":2,"required":2})");
  EXPECT_EQ(
      with({claudeEvents().begin(), claudeEvents().begin() + 12}, 0),
      R"({"state":"outdated","version":1,"required":2,"missing":["PreToolUse","PostToolUse"]})");
  // The commands state version 2 but 12 of its 14 events are absent: that is "partial", not
  // "outdated".
  EXPECT_EQ(
      with({"Stop", "Notification"}, 2),
      R"({"state":"partial","version":2,"required":2,"missing":["UserPromptSubmit","StopFailure",)"
      R"("PermissionRequest","SubagentStart","SubagentStop","SessionStart","SessionEnd","TeammateIdle",)"
      R"("TaskCreated","TaskCompleted","PreToolUse","PostToolUse"]})");
  // "Stop" alone matches no known version. The first 30 characters show "required" directly after
  // the state, where a "version" member would otherwise stand.
  EXPECT_EQ(with({"Stop"}, 0).substr(0, 30), R"({"state":"outdated","required")");
  EXPECT_EQ(*ClaudeStatus(env_), std::vector<std::string>{"Stop"});
  EXPECT_EQ(SetInfoJSON(ClaudeInfo(env_).first).find("\"version\""), std::string::npos);
}

TEST_F(Sets, GeminiAndQwen) {
  auto [g, gerr] = InstallGemini(env_);
  ASSERT_TRUE(gerr);
  EXPECT_EQ(g.File, home_ / ".gemini/settings.json");
  auto gdoc = parsed(g.File);
  // New Gemini handlers get 10000 where those of Claude and Qwen get 10, so the timeout belongs to
  // each set and cannot be shared.
  EXPECT_EQ(
      gdoc["hooks"]["AfterTool"][0]["hooks"][0],
      json::parse(R"({"type":"command","command":")" + cmd("gemini", 1) + R"(","timeout":10000})"));
  EXPECT_EQ(SetInfoJSON(GeminiInfo(env_).first),
            R"({"state":"installed","version":1,"required":1})");

  env_.QwenDir = home_ / "q";
  // Indented with a tab, so the members that install adds must be indented with tabs too, one for
  // each level.
  put(env_.QwenSettings(), "{\n\t\"ui\": {\"theme\": \"x\"}\n}\n");
  auto [q, qerr] = InstallQwen(env_);
  ASSERT_TRUE(qerr);
  EXPECT_TRUE(q.Changed);
  std::string t = text(q.File);
  EXPECT_THAT(
      t, HasSubstr("{\n\t\"ui\": {\"theme\": \"x\"},\n\t\"hooks\": {\n\t\t\"SessionStart\": [\n"));
  std::vector<std::string> keys;
  json qdoc = json::parse(t);
  for (auto& [k, v] : qdoc["hooks"].items()) keys.push_back(k);
  EXPECT_EQ(keys, qwenEvents());
  EXPECT_EQ(json::parse(t)["hooks"]["Stop"][0]["hooks"][0]["timeout"], 10);
  ASSERT_TRUE(UninstallQwen(env_).second);
  EXPECT_EQ(text(q.File), "{\n\t\"ui\": {\"theme\": \"x\"}\n}\n");
}

}  // namespace
}  // namespace qv::hooks

namespace qv::hooks {
namespace {

// The same round trip for each of the three agents, on a file of the user's
// own style holding another tool's hook and an entry of an older qv.
struct AgentCase {
  // Used both in the command "qv hook <id>" and as the test's name suffix, so it must stay within
  // the letters, digits and underscores that GoogleTest accepts there.
  std::string id;
  // A pointer to a member function, because the path depends on the Env that each test run builds.
  std::string (Env::*file)() const;
  std::pair<Result, base::Status> (*install)(const Env&);
  std::pair<Result, base::Status> (*uninstall)(const Env&);
  std::pair<SetInfo, base::Status> (*info)(const Env&);
  std::string nl;      // the file's line ends
  std::string indent;  // its indentation unit
  std::string event;   // an event of its set
};

// GoogleTest finds this by argument lookup and prints the id for a failing case, instead of the
// raw bytes of the struct.
void PrintTo(const AgentCase& c, std::ostream* os) {
  *os << c.id;
}

class RoundTrip : public ::testing::TestWithParam<AgentCase> {};

TEST_P(RoundTrip, InstallUpdateStatusUninstall) {
  const AgentCase& c = GetParam();
  TempDir home;
  Env env;
  env.Home = home.path();
  env.Qv = "/opt/qv/bin/qv";
  env.Now = [] { return int64_t{1781000000000}; };
  std::string path = (env.*c.file)();
  const std::string& n = c.nl;
  const std::string& u = c.indent;
  // The double blank and the number 1.0e0 would not survive a parse and dump, so finding this text
  // again shows it was copied.
  const std::string unrelated = "\"ui\": {\"theme\":\"GitHub\",  \"ratio\": 1.0e0}";
  const std::string theirs =
      "{\"type\": \"command\", \"command\": \"~/bin/other-tool --event\", \"timeout\": 30}";
  // One group holds another tool's handler next to an entry of qv's without a version. The install
  // must therefore edit inside a shared group, and the uninstall must take out one handler and
  // leave its neighbour.
  std::string orig = "{" + n + u + unrelated + "," + n + u + "\"hooks\": {" + n + u + u + "\"" +
                     c.event + "\": [" + n + u + u + u + "{\"hooks\": [" + theirs +
                     ", {\"command\": \"qv hook " + c.id + "\"}]}" + n + u + u + "]" + n + u +
                     "}," + n + u + "\"unknown_key\": [true, null, \"\\u00e9\"]" + n + "}" + n;
  ASSERT_TRUE(base::make_dirs(base::dirname(path), 0755));
  ASSERT_TRUE(base::write_file(path, orig, 0600));

  EXPECT_EQ(c.info(env).first.state, "outdated");
  auto [r, err] = c.install(env);
  ASSERT_TRUE(err) << err.error().text();
  EXPECT_TRUE(r.Changed);
  EXPECT_EQ(base::read_file(r.Backup).value_or(""), orig);
  std::string t = *base::read_file(path);
  EXPECT_TRUE(t.starts_with("{" + n + u + unrelated + "," + n)) << t;
  EXPECT_THAT(t, HasSubstr(n + u + "\"unknown_key\": [true, null, \"\\u00e9\"]" + n + "}" + n));
  EXPECT_THAT(t, HasSubstr(theirs));
  // The first line feed must come right after a carriage return. A writer that used plain LF for
  // the first line would fail this.
  if (n == "\r\n") {
    EXPECT_EQ(t.find("\n"), t.find("\r\n") + 1);
  }
  auto [si, ierr] = c.info(env);
  EXPECT_EQ(si.state, "installed");
  EXPECT_FALSE(c.install(env).first.Changed);
  EXPECT_EQ(*base::read_file(path), t);
  struct stat st {};
  ::stat(path.c_str(), &st);
  // writeKeepingMode takes over the mode of an existing file. 0600 differs from the 0644 it gives
  // a new file, so a lost mode would show.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto [un, uerr] = c.uninstall(env);
  ASSERT_TRUE(uerr);
  EXPECT_TRUE(un.Changed);
  std::string after = *base::read_file(path);
  EXPECT_TRUE(after.starts_with("{" + n + u + unrelated + "," + n)) << after;
  EXPECT_THAT(after, HasSubstr(theirs));
  // The entry that was there before the install goes as well, so the result is compared in pieces
  // and not with orig as a whole.
  EXPECT_EQ(after.find("qv hook"), std::string::npos);
  EXPECT_EQ(c.info(env).first.state, "none");

  // A broken file is left exactly as it is, by every operation.
  const std::string broken = orig.substr(0, orig.size() / 2);
  // Half of the text ends while the outermost object is still open, so it cannot parse. The write
  // goes over the settings in place, and the reads below must find it unchanged.
  ASSERT_TRUE(base::write_file(path, broken, 0600));
  EXPECT_FALSE(c.install(env).second);
  EXPECT_FALSE(c.uninstall(env).second);
  EXPECT_EQ(c.info(env).first.state, "none");
  EXPECT_EQ(*base::read_file(path), broken);
}

// Each agent is paired with its own line ends, indentation and event: LF with four blanks, CR LF
// with two blanks, LF with tabs. The final lambda names the cases by id.
INSTANTIATE_TEST_SUITE_P(
    Agents, RoundTrip,
    ::testing::Values(AgentCase{"claude", &Env::ClaudeSettings, InstallClaude, UninstallClaude,
                                ClaudeInfo, "\n", "    ", "SessionStart"},
                      AgentCase{"gemini", &Env::GeminiSettings, InstallGemini, UninstallGemini,
                                GeminiInfo, "\r\n", "  ", "AfterAgent"},
                      AgentCase{"qwen", &Env::QwenSettings, InstallQwen, UninstallQwen, QwenInfo,
                                "\n", "\t", "PostToolUseFailure"}),
    [](const auto& info) { return info.param.id; });

}  // namespace
}  // namespace qv::hooks
