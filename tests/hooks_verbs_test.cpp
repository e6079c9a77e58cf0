// `qv hooks install`, `status` and `uninstall` as whole programs, against a
// temporary HOME with the stand-in agents on PATH: what each agent's files
// hold before, after an install, after a second one and after an uninstall.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "base/fs.h"
#include "base/regex_instances.h"
#include "hook_home.h"
#include "qv/hooks/codex.h"
#include "qv/hooks/doc.h"
#include "qv/hooks/sets.h"

namespace {

using qv::testing::HookHome;
using ::testing::HasSubstr;
using json = nlohmann::ordered_json;

const std::string kAbsent = "<absent>";

// The backups an outcome names.
std::vector<std::string> backups(const std::string& out) {
  std::vector<std::string> found;
  static const std::regex line(R"(\n    backup (\S+))");
  for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it)
    found.push_back((*it)[1]);
  return found;
}

// Every file under HOME with its text.
std::map<std::string, std::string> files(const HookHome& h) {
  std::map<std::string, std::string> out;
  for (auto& f : std::filesystem::recursive_directory_iterator(h.user.path()))
    if (f.is_regular_file())
      out[f.path().lexically_relative(h.user.path()).string()] = *base::read_file(f.path());
  return out;
}

struct Case {
  std::string agent;
  std::string name;
  std::map<std::string, std::string> before;  // files under HOME (0600, to see modes kept)
  std::string statusBefore;                   // in the agent's status row
  int installStatus = 0;
  std::string installSays;
  std::function<void(const HookHome&)> installed;  // checks after the install
  std::map<std::string, std::string> uninstalled;  // files after the uninstall
  int uninstallStatus = -1;                        // -1: that of the install
};

const std::string kCodexHooks = ".codex/hooks.json";
const std::string kCodexConfig = ".codex/config.toml";
const std::string kKimi = ".kimi-code/config.toml";
const std::string kOpencode = ".config/opencode/plugins/qv-hook.js";
const std::string kPi = ".pi/agent/extensions/qv-hook.js";

// Our ten entries, each trusted by a table in config.toml.
void codexInstalled(const HookHome& h) {
  json doc = json::parse(h.text(kCodexHooks));
  int ours = 0;
  for (auto& [ev, groups] : doc["hooks"].items())
    for (auto& g : groups)
      for (auto& hd : g["hooks"])
        if (hd["command"] == h.bin / "qv hook codex --hv 3") ++ours;
  EXPECT_EQ(ours, 10);
  std::string conf = h.text(kCodexConfig);
  size_t tables = 0;
  for (size_t at = 0; (at = conf.find("trusted_hash = \"sha256:", at)) != std::string::npos; ++at)
    ++tables;
  EXPECT_EQ(tables, 10u) << conf;
}

void kimiInstalled(const HookHome& h) {
  std::string conf = h.text(kKimi);
  size_t tables = 0;
  for (size_t at = 0;
       (at = conf.find("command = \"" + h.bin / "qv hook kimi --hv 1\"", at)) != std::string::npos;
       ++at)
    ++tables;
  EXPECT_EQ(tables, 14u) << conf;
}

void moduleInstalled(const HookHome& h, const std::string& rel) {
  std::string t = h.text(rel);
  EXPECT_TRUE(t.starts_with("// qv-hook.js: written by `qv hooks install`")) << t;
  EXPECT_THAT(t, HasSubstr("const QV_COMMAND = \"" + h.bin / "qv\";"));
}

std::vector<Case> cases() {
  const std::string userHooks =
      "{\n  \"hooks\": {\n    \"Stop\": [\n      {\n        \"hooks\": [\n          {\n            "
      "\"type\": \"command\",\n            \"command\": \"notify-send done\"\n          }\n        "
      "]\n      }\n    ]\n  },\n  \"version\": 1.50\n}\n";
  const std::string userConfig = "model = \"o3\"\n\n[tui]\nnotifications = true\n";
  const std::string notify = "notify = [\"notify-send\", \"codex\"]\nmodel = \"o3\"\n";
  const std::string kimiMine =
      "default_model = \"k2\"\n\n[[hooks]]\nevent = \"Stop\"\ncommand = \"say done\"\n";
  const std::string userModule = "export const Mine = async () => ({});\n";
  return {
      {"codex",
       "none",
       {},
       "not installed",
       0,
       "  Codex: updated ",
       codexInstalled,
       {{kCodexHooks, kAbsent}, {kCodexConfig, ""}}},
      {"codex",
       "the user's own entries",
       {{kCodexHooks, userHooks}, {kCodexConfig, userConfig}},
       "not installed",
       0,
       "\n    backup ",
       [=](const HookHome& h) {
         codexInstalled(h);
         EXPECT_THAT(h.text(kCodexHooks), HasSubstr("\"command\": \"notify-send done\""));
         EXPECT_THAT(h.text(kCodexHooks), HasSubstr("\"version\": 1.50"));
         EXPECT_TRUE(h.text(kCodexConfig).starts_with(userConfig + "\n[hooks.state."));
       },
       {{kCodexHooks, userHooks}, {kCodexConfig, userConfig}}},
      {"codex",
       "our older version",
       {{kCodexConfig, "notify = [\"/old/qv\", \"hook\", \"codex\"]\n" + userConfig}},
       "outdated (v1; this qv wants v3)",
       0,
       "  Codex: updated ",
       [=](const HookHome& h) {
         codexInstalled(h);
         // The notify line handed each turn's messages to qv on its command line.
         EXPECT_THAT(h.text(kCodexConfig), ::testing::Not(HasSubstr("notify")));
       },
       {{kCodexHooks, kAbsent}, {kCodexConfig, userConfig}}},
      {"codex",
       "the user's own notify line",
       {{kCodexConfig, notify}},
       "not installed",
       0,
       "  Codex: updated ",
       [=](const HookHome& h) {
         codexInstalled(h);
         EXPECT_TRUE(h.text(kCodexConfig).starts_with(notify));
       },
       {{kCodexHooks, kAbsent}, {kCodexConfig, notify}}},
      {"codex",
       "a malformed file",
       {{kCodexHooks, "{\"hooks\": {"}},
       "not installed",
       1,
       "is not valid JSON (",
       [=](const HookHome& h) { EXPECT_EQ(h.text(kCodexConfig), kAbsent); },
       {{kCodexHooks, "{\"hooks\": {"}, {kCodexConfig, kAbsent}}},

      {"kimi",
       "no folder of its own",
       {},
       "not installed",
       1,
       "  Kimi Code: Kimi Code is not set up here (no ",
       [](const HookHome& h) { EXPECT_FALSE(base::exists(h.path(".kimi-code"))); },
       {{".kimi-code", kAbsent}},
       0},
      {"kimi",
       "its folder without a config.toml",
       {{".kimi-code/notes", "mine"}},
       "not installed",
       0,
       "  Kimi Code: updated ",
       kimiInstalled,
       {{kKimi, kAbsent}, {".kimi-code/notes", "mine"}}},
      {"kimi",
       "the user's own tables",
       {{kKimi, kimiMine}},
       "not installed",
       0,
       "\n    backup ",
       [=](const HookHome& h) {
         kimiInstalled(h);
         EXPECT_TRUE(h.text(kKimi).starts_with(kimiMine + "\n[[hooks]]\n"));
       },
       {{kKimi, kimiMine}}},
      {"kimi",
       "our older version",
       {{kKimi, kimiMine + "\n[[hooks]]\nevent = \"Stop\"\ncommand = \"/old/qv hook kimi\"\n"}},
       "outdated (an older qv; this qv wants v1)",
       0,
       "\n    backup ",
       kimiInstalled,
       {{kKimi, kimiMine}}},
      {"kimi",
       "hooks written another way",
       {{kKimi, "hooks = []\n"}},
       "not installed",
       1,
       "  Kimi Code: its hooks are not written as [[hooks]] tables; left alone",
       [=](const HookHome& h) { EXPECT_EQ(h.text(kKimi), "hooks = []\n"); },
       {{kKimi, "hooks = []\n"}},
       0},

      {"opencode",
       "none",
       {},
       "not installed",
       0,
       "  opencode: updated ",
       [](const HookHome& h) { moduleInstalled(h, kOpencode); },
       {{kOpencode, kAbsent}}},
      {"opencode",
       "the user's own plug-in",
       {{kOpencode, userModule}},
       "not installed",
       1,
       "  opencode: a plugin qv did not write is at ",
       [=](const HookHome& h) { EXPECT_EQ(h.text(kOpencode), userModule); },
       {{kOpencode, userModule}},
       0},
      {"pi",
       "none",
       {},
       "not installed",
       0,
       "  Pi: updated ",
       [](const HookHome& h) { moduleInstalled(h, kPi); },
       {{kPi, kAbsent}}},
      {"pi",
       "the user's own extension",
       {{kPi, userModule}},
       "not installed",
       1,
       "  Pi: a extension qv did not write is at ",
       [=](const HookHome& h) { EXPECT_EQ(h.text(kPi), userModule); },
       {{kPi, userModule}},
       0},
  };
}

TEST(HooksVerbs, EachAgentsFilesBeforeAndAfter) {
  for (auto& c : cases()) {
    SCOPED_TRACE(c.agent + ": " + c.name);
    HookHome h;
    for (auto& [rel, text] : c.before) h.put(rel, text, 0600);
    auto status = h.qv({"hooks", "status"});
    EXPECT_EQ(status.status, 0);
    EXPECT_THAT(status.out, HasSubstr(c.statusBefore));

    auto first = h.qv({"hooks", "install", c.agent});
    EXPECT_EQ(first.status, c.installStatus) << first.out << first.err;
    EXPECT_THAT(first.out, HasSubstr(c.installSays));
    c.installed(h);
    for (auto& [rel, text] : c.before) EXPECT_EQ(h.mode(h.path(rel)), 0600u) << rel;
    // Every backup holds what the file held, privately.
    std::set<std::string> before;
    for (auto& [rel, text] : c.before) before.insert(text);
    for (auto& b : backups(first.out)) {
      EXPECT_EQ(h.mode(b), 0600u) << b;
      EXPECT_TRUE(before.count(*base::read_file(b))) << b;
    }

    // A second install writes nothing.
    auto now = files(h);
    auto second = h.qv({"hooks", "install", c.agent});
    EXPECT_EQ(second.status, c.installStatus);
    if (c.installStatus == 0 && c.installSays.find("left alone") == std::string::npos &&
        c.installSays.find("did not write") == std::string::npos) {
      EXPECT_THAT(second.out, HasSubstr(": already as it should be\n"));
    }
    EXPECT_EQ(files(h), now);

    bool note = c.installSays.find("left alone") != std::string::npos ||
                c.installSays.find("did not write") != std::string::npos ||
                c.installSays.find("not set up") != std::string::npos;
    // What put nothing in place claims nothing.
    if (note) {
      EXPECT_THAT(first.out, ::testing::Not(HasSubstr("Sessions started from now on")));
    }
    if (c.installStatus == 0 || note) {
      auto after = h.qv({"hooks", "status"});
      EXPECT_THAT(after.out, HasSubstr(note ? "not installed" : "installed (v"));
    }

    auto gone = h.qv({"hooks", "uninstall", c.agent});
    EXPECT_EQ(gone.status, c.uninstallStatus < 0 ? c.installStatus : c.uninstallStatus) << gone.out;
    for (auto& [rel, text] : c.uninstalled) EXPECT_EQ(h.text(rel), text) << rel;
    for (auto& [rel, text] : c.before) EXPECT_EQ(h.mode(h.path(rel)), 0600u) << rel;
  }
}

TEST(HooksVerbs, InstallWithoutNamesTakesTheAgentsFoundHere) {
  HookHome h;
  // codex, kimi, opencode and pi are on PATH; nothing else is. Kimi Code
  // has its folder.
  h.put(".kimi-code/notes", "mine");
  auto r = h.qv({"hooks", "install"});
  EXPECT_EQ(r.status, 0) << r.err;
  for (std::string name : {"Codex", "opencode", "Pi", "Kimi Code"})
    EXPECT_THAT(r.out, HasSubstr("  " + name + ": updated ")) << r.out;
  EXPECT_THAT(r.out, ::testing::Not(HasSubstr("Claude Code")));
  auto status = h.qv({"hooks"});
  for (std::string row :
       {"  Codex                installed (v3)", "  opencode             installed (v1)",
        "  Pi                   installed (v1)", "  Kimi Code            installed (v1)"})
    EXPECT_THAT(status.out, HasSubstr(row)) << status.out;
  // The probe of Codex's command works: no complaint under its row.
  EXPECT_THAT(status.out, ::testing::Not(HasSubstr("does not run here")));
  auto gone = h.qv({"hooks", "uninstall"});
  EXPECT_EQ(gone.status, 0);
  EXPECT_THAT(h.qv({"hooks"}).out, HasSubstr("  Codex                not installed"));
}

TEST(HooksVerbs, TheStatusLineInstalledOverTheUsersAndGivenBack) {
  HookHome h;
  const std::string settings =
      "{\n  \"statusLine\": {\n    \"type\": \"command\",\n    \"command\": \"printf "
      "'mine: %s' \\\"$(cat | wc -c)\\\"\",\n    \"padding\": 0\n  },\n  \"theme\": \"dark\"\n}\n";
  h.put(".claude/settings.json", settings);
  auto r = h.qv({"hooks", "install", "--usage"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out,
              HasSubstr("  Claude Code status line: kept your status line (printf 'mine: %s' "
                        "\"$(cat | wc -c)\"); qv runs it\n"));
  EXPECT_THAT(h.text(".claude/settings.json"),
              HasSubstr("\"command\": \"" + h.bin / "qv statusline\",\n    \"padding\": 0\n"));
  EXPECT_EQ(h.mode(h.state / "statusline.json"), 0600u);
  EXPECT_THAT(h.qv({"hooks"}).out,
              HasSubstr("  plan limits          on (qv hooks uninstall --usage)"));

  // What Claude runs now still shows the user's own line, with its input.
  auto line = h.run({h.bin / "qv", "statusline"}, {}, std::string("{\"x\":1}"));
  EXPECT_EQ(line.status, 0);
  EXPECT_EQ(line.out, "mine: 7");

  // A second install writes nothing.
  auto now = files(h);
  auto again = h.qv({"hooks", "install", "--usage"});
  EXPECT_THAT(again.out, HasSubstr("  Claude Code status line: already as it should be\n"));
  EXPECT_EQ(files(h), now);

  auto back = h.qv({"hooks", "uninstall", "--usage"});
  EXPECT_EQ(back.status, 0);
  EXPECT_THAT(back.out, HasSubstr("  Claude Code status line: put your status line back\n"));
  EXPECT_EQ(h.text(".claude/settings.json"), settings);
  EXPECT_FALSE(base::exists(h.state / "statusline.json"));
}

// Gemini's, Qwen's and Claude's settings.json and Codex's hooks.json as
// users write them, with their own hooks and their own empty containers: an
// install puts qv's handlers in, an uninstall takes them out, and the file
// is what it was, byte for byte.
TEST(HooksVerbs, SettingsLayoutsComeBackByteForByte) {
  struct Layout {
    std::string name, text;
    std::string mine;  // the user's own command in a one-line list qv adds to
  } layouts[] = {
      {"one-line lists in an indented file",
       "{\n  \"theme\": \"GitHub\",\n  \"tools\": {\n    \"allowed\": [\"run_shell_command(git "
       "status)\", \"read_file\"]\n  },\n  \"hooks\": {\n    \"Notification\": [{\"matcher\": "
       "\"*\", \"hooks\": [{\"type\": \"command\", \"command\": \"notify-send hi\"}]}]\n  }\n}\n",
       "notify-send hi"},
      {"compact, on one line, no final line break",
       "{\"general\":{\"vimMode\":true},\"hooks\":{\"SessionStart\":[{\"hooks\":[{\"type\":"
       "\"command\",\"command\":\"echo start\"}]}]},\"allowed\":[\"a\",\"b\"]}",
       "echo start"},
      {"spaced, on one line",
       "{ \"ui\": { \"theme\": \"Dracula\" }, \"hooks\": { \"SessionStart\": [ { \"hooks\": [ { "
       "\"type\": \"command\", \"command\": \"echo hi\" } ] } ] } }\n",
       "echo hi"},
      {"tabs and CR LF, one-line handler lists",
       "{\r\n\t\"mcpServers\": {\r\n\t\t\"fs\": {\"command\": \"npx\", \"args\": [\"-y\", "
       "\"fs\"]}\r\n\t},\r\n\t\"hooks\": {\r\n\t\t\"Notification\": [\r\n\t\t\t{\r\n\t\t\t\t"
       "\"matcher\": \"*\",\r\n\t\t\t\t\"hooks\": [{\"type\": \"command\", \"command\": \"say "
       "hi\", \"timeout\": 5}]\r\n\t\t\t}\r\n\t\t]\r\n\t}\r\n}\r\n",
       ""},
      {"four blanks, a blank line between members, no hooks yet",
       "{\n    \"model\": {\"name\": \"m\"},\n\n    \"context\": {\"includeDirectories\": "
       "[\"../lib\", \"../docs\"]}\n}",
       ""},
      {"an empty object", "{}\n", ""},
      {"an empty hooks object of the user's", "{\n  \"hooks\": {}\n}\n", ""},
      {"an empty list of the user's under an event",
       "{\n  \"hooks\": {\n    \"Notification\": [],\n    \"SessionStart\": []\n  }\n}\n", ""},
      {"white space around the document", "\n{\n  \"a\": [1, 2]\n}\n\n", ""},
      {"an empty file", "", ""},
      {"a line feed alone", "\n", ""},
      {"no file at all", kAbsent, ""},
  };
  struct Agent {
    std::string id, file;
    const std::vector<std::string>& events;
    int version;
  } agents[] = {{"gemini", ".gemini/settings.json", qv::hooks::geminiEvents(), 1},
                {"qwen", ".qwen/settings.json", qv::hooks::qwenEvents(), 1},
                {"claude", ".claude/settings.json", qv::hooks::claudeEvents(), 2},
                {"codex", kCodexHooks, qv::hooks::codexEvents(), qv::hooks::kCodexVersion}};
  for (auto& a : agents) {
    for (auto& l : layouts) {
      SCOPED_TRACE(a.id + ": " + l.name);
      HookHome h;
      if (l.text != kAbsent) h.put(a.file, l.text);
      auto in = h.qv({"hooks", "install", a.id});
      ASSERT_EQ(in.status, 0) << in.out << in.err;
      std::string installed = h.text(a.file);
      const std::string ours = h.bin / ("qv hook " + a.id + " --hv " + std::to_string(a.version));

      // Still JSON, to qv's own reader and another, with one handler of qv's
      // under each event and the user's own beside them.
      auto doc = qv::hooks::parseDoc(installed);
      ASSERT_TRUE(doc) << installed;
      const qv::hooks::Value* hooks = doc->get("hooks");
      ASSERT_TRUE(hooks && hooks->is_object()) << installed;
      for (auto& ev : a.events) {
        const qv::hooks::Value* groups = hooks->get(ev);
        ASSERT_TRUE(groups && groups->is_array()) << ev;
        int found = 0;
        for (auto& g : groups->items)
          for (auto& hd : g.get("hooks")->items) found += hd.get("command")->text == ours;
        EXPECT_EQ(found, 1) << ev;
      }
      // The user's own events beside the agent's (Codex has no Notification).
      json other = json::parse(installed);
      const bool blank =
          l.text == kAbsent || l.text.find_first_not_of(" \t\r\n") == std::string::npos;
      const json usersHooks =
          blank ? json::object() : json::parse(l.text).value("hooks", json::object());
      std::set<std::string> keys(a.events.begin(), a.events.end());
      std::string mineIn;
      for (auto& [ev, groups] : usersHooks.items()) {
        keys.insert(ev);
        if (!l.mine.empty() && groups.dump().find(l.mine) != std::string::npos) mineIn = ev;
      }
      EXPECT_EQ(other["hooks"].size(), keys.size());
      if (!l.mine.empty() &&
          std::find(a.events.begin(), a.events.end(), mineIn) != a.events.end()) {
        EXPECT_THAT(installed, HasSubstr(l.mine));
        // The user's list took qv's group on its own line.
        size_t at = installed.find(l.mine);
        std::string line = installed.substr(installed.rfind('\n', at) + 1);
        line = line.substr(0, line.find('\n'));
        EXPECT_THAT(line, HasSubstr(ours)) << installed;
      }

      auto out = h.qv({"hooks", "uninstall", a.id});
      ASSERT_EQ(out.status, 0) << out.out << out.err;
      EXPECT_EQ(h.text(a.file), l.text);
      // The file is as it was: no backup of it is left, since none holds
      // anything of the user's that the file does not.
      for (const auto& [rel, text] : files(h))
        EXPECT_FALSE(rel.starts_with(a.file + ".qv-backup-")) << rel << out.out;
    }
  }
}

}  // namespace
