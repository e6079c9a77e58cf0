#include "qv/hooks/codex.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>

#include "base/crypto.h"
#include "base/fs.h"
#include "base/testing/testing.h"
#include "qv/hooks/prefs.h"
#include "qv/hooks/toml.h"

namespace qv::hooks {
namespace {

using base::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using json = nlohmann::ordered_json;

const std::string kQv = "/opt/qv/bin/qv";
const std::string kCommand = kQv + " hook codex --hv 3";

class Codex : public ::testing::Test {
 protected:
  TempDir home_;
  Env env_;
  void SetUp() override {
    env_.Home = home_.path();
    env_.Qv = kQv;
    env_.StateDir = home_ / ".quorvel";
    env_.CodexInstalled = true;
    env_.Now = [] { return int64_t{1781000000000}; };
  }
  std::string hooksFile() { return env_.CodexHooksFile(); }
  std::string config() { return env_.CodexConfig(); }
  void put(const std::string& path, const std::string& text) {
    ASSERT_TRUE(base::make_dirs(base::dirname(path), 0755));
    ASSERT_TRUE(base::write_file(path, text, 0644));
  }
  std::string text(const std::string& path) { return base::read_file(path).value_or("<missing>"); }
  Result install() {
    auto [r, st] = InstallCodex(env_);
    EXPECT_TRUE(st) << st.error().text();
    return r;
  }
  Result uninstall() {
    auto [r, st] = UninstallCodex(env_);
    EXPECT_TRUE(st) << st.error().text();
    return r;
  }
  // The trust tables the ten entries at group 0 get.
  std::string tables(int group = 0) {
    std::string out;
    for (size_t i = 0; i < codexEvents().size(); ++i) {
      const std::string& ev = codexEvents()[i];
      std::string key =
          home_ / ".codex/hooks.json:" + codexEvent(ev)->snake + ":" + std::to_string(group) + ":0";
      int timeout = ev == "Interrupt" || ev == "SessionEnd" ? 3 : 10;
      out += (i ? "\n\n" : "") + trustBlock(key, codexHookHash(ev, kCommand, timeout));
    }
    return out + "\n";
  }
};

TEST(CodexDigest, IsTheSha256OfTheCanonicalDefinition) {
  // Keys in byte order, no white space, "<", ">" and "&" as they are.
  std::string canonical =
      R"({"event_name":"pre_tool_use","hooks":[{"async":false,"command":"/a b/qv <&> hook codex --hv 3","timeout":10,"type":"command"}]})";
  EXPECT_EQ(codexHookHash("PreToolUse", "/a b/qv <&> hook codex --hv 3", 10),
            "sha256:" + base::sha256_hex(canonical));
  EXPECT_EQ(
      codexHookHash("SessionEnd", "x", 3),
      "sha256:" +
          base::sha256_hex(
              R"({"event_name":"session_end","hooks":[{"async":false,"command":"x","timeout":3,"type":"command"}]})"));
  // A quote, a control character and U+2028 escaped as JSON does.
  EXPECT_EQ(
      codexHookHash("Stop", "a\"\x01\xE2\x80\xA8", 10),
      "sha256:" +
          base::sha256_hex(
              R"({"event_name":"stop","hooks":[{"async":false,"command":"a\"\u0001\u2028","timeout":10,"type":"command"}]})"));
}

TEST_F(Codex, InstallIntoNothingWritesTenEntriesAndTheirTrust) {
  Result r = install();
  EXPECT_TRUE(r.Changed);
  EXPECT_EQ(r.File, hooksFile());
  EXPECT_EQ(r.Backup, "");
  json doc = json::parse(text(hooksFile()));
  std::vector<std::string> events;
  for (auto& [ev, groups] : doc["hooks"].items()) {
    events.push_back(ev);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].dump(),
              json({{"hooks",
                     {{{"type", "command"},
                       {"command", kCommand},
                       {"timeout", ev == "Interrupt" || ev == "SessionEnd" ? 3 : 10}}}}})
                  .dump());
  }
  EXPECT_EQ(events, codexEvents());
  EXPECT_EQ(text(config()), tables());
  // The keys are recorded, privately.
  EXPECT_EQ(ReadPrefs(env_).CodexTrust.size(), 10u);
  struct stat st {};
  ASSERT_EQ(::stat(env_.prefsPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(base::dirname(env_.prefsPath()).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  EXPECT_EQ(CodexInfo(env_).state, "installed");
  EXPECT_EQ(CodexInfo(env_).Version, 3);
  EXPECT_TRUE(CodexStatus(env_));

  // Again: nothing at all is written.
  std::string before = text(hooksFile()) + text(config());
  Result again = install();
  EXPECT_FALSE(again.Changed);
  EXPECT_EQ(text(hooksFile()) + text(config()), before);
}

TEST_F(Codex, NotInstalledIsANote) {
  env_.CodexInstalled = false;
  Result r = install();
  EXPECT_EQ(r.Note, "Codex is not installed");
  EXPECT_FALSE(base::exists(home_ / ".codex"));
}

TEST_F(Codex, TheUsersEntriesStayAndOursAreBroughtUpToDate) {
  put(hooksFile(), R"({
  "hooks": {
    "Stop": [
      {
        "matcher": "x",
        "hooks": [
          {"type": "command", "command": "my-notifier --stop"},
          {"type": "command", "command": "qv hook codex --hv 2", "timeout": 30, "async": false},
          {"type": "command", "command": "/old/qv hook codex"}
        ]
      }
    ],
    "PreCompact": [{"hooks": [{"type": "command", "command": "/old/qv hook codex --hv 2"}]}],
    "Custom": [{"hooks": [{"command": "mine"}]}]
  },
  "other": 1.50
}
)");
  Result r = install();
  EXPECT_TRUE(r.Changed);
  EXPECT_NE(r.Backup, "");
  json doc = json::parse(text(hooksFile()));
  auto& stop = doc["hooks"]["Stop"];
  ASSERT_EQ(stop.size(), 1u);
  EXPECT_EQ(stop[0]["matcher"], "x");
  ASSERT_EQ(stop[0]["hooks"].size(), 2u);
  EXPECT_EQ(stop[0]["hooks"][0]["command"], "my-notifier --stop");
  // Updated in place: its other members stay.
  EXPECT_EQ(
      stop[0]["hooks"][1].dump(),
      json({{"type", "command"}, {"command", kCommand}, {"timeout", 10}, {"async", false}}).dump());
  EXPECT_FALSE(doc["hooks"].contains("PreCompact"));
  EXPECT_EQ(doc["hooks"]["Custom"][0]["hooks"][0]["command"], "mine");
  EXPECT_THAT(text(hooksFile()), HasSubstr("\"other\": 1.50"));
  // Our Stop handler stays second in the user's group, and is trusted there.
  auto doc2 = parseDoc(text(hooksFile()));
  auto entries = codexEntries(*codexHooksObject(*doc2, false).value());
  ASSERT_EQ(entries.size(), 10u);
  EXPECT_EQ(entries[0].event, "Stop");
  EXPECT_EQ(entries[0].group, 0);
  EXPECT_EQ(entries[0].handler, 1);
  EXPECT_THAT(text(config()), HasSubstr(":stop:0:1\"]\ntrusted_hash = " +
                                        tomlQuote(codexHookHash("Stop", kCommand, 10))));
  EXPECT_EQ(CodexInfo(env_).state, "installed");

  Result gone = uninstall();
  EXPECT_TRUE(gone.Changed);
  json after = json::parse(text(hooksFile()));
  EXPECT_EQ(after["hooks"]["Stop"][0]["hooks"].size(), 1u);
  EXPECT_EQ(after["hooks"].size(), 2u);  // Stop and Custom
  EXPECT_EQ(text(config()), "");
  EXPECT_TRUE(ReadPrefs(env_).CodexTrust.empty());
  EXPECT_EQ(CodexInfo(env_).state, "none");
}

TEST_F(Codex, UninstallGivesTheUsersTextBack) {
  const std::string mine = "{\n  \"theme\": \"dark\"\n}\n";
  const std::string conf = "model = \"o3\"\n\n[profiles.x]\nmodel = \"o4\"\n";
  put(hooksFile(), mine);
  put(config(), conf);
  ::chmod(config().c_str(), 0640);
  install();
  EXPECT_EQ(text(config()), conf + "\n" + tables());
  uninstall();
  EXPECT_EQ(text(hooksFile()), mine);
  EXPECT_EQ(text(config()), conf);
  struct stat st {};
  ASSERT_EQ(::stat(config().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// hooks.json made by the installs (the second an update, with a backup of
// the first's file) goes, and so do the backups, which hold only our own.
TEST_F(Codex, AFileOfOnlyOurHooksGoesWithNoBackupOfOurOwnLeft) {
  int64_t now = 1781000000000;
  env_.Now = [&now] { return now; };
  install();
  std::string t = text(hooksFile());
  for (size_t at; (at = t.find("--hv 3")) != std::string::npos;) t.replace(at, 6, "--hv 2");
  put(hooksFile(), t);
  now += 5000;
  Result again = install();
  EXPECT_TRUE(again.Changed);
  EXPECT_THAT(again.Backup, HasSubstr("hooks.json.qv-backup-"));
  now += 5000;
  Result r = uninstall();
  EXPECT_TRUE(r.Changed);
  EXPECT_FALSE(base::exists(hooksFile()));
  EXPECT_EQ(r.Backup, "");
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(base::dirname(hooksFile())))
    if (e.path().filename().string().starts_with("hooks.json")) left.push_back(e.path());
  EXPECT_THAT(left, ElementsAre());
  EXPECT_EQ(text(config()), "");  // an empty file, not a deleted one
  // Nothing left to do.
  EXPECT_FALSE(uninstall().Changed);
}

TEST_F(Codex, RefusalsWriteNothing) {
  struct Case {
    std::string file;
    std::string error;
  } cases[] = {
      {R"({"hooks": []})", "\"hooks\" in Codex's hooks.json is not an object; it was left alone"},
      {R"({"hooks": {"Stop": {}}})",
       "\"hooks.Stop\" in Codex's hooks.json is not a list; it was left alone"},
      {"{broken", " is not valid JSON ("},
  };
  for (auto& c : cases) {
    put(hooksFile(), c.file);
    auto [r, st] = InstallCodex(env_);
    ASSERT_FALSE(st) << c.file;
    EXPECT_THAT(st.error().text(), HasSubstr(c.error));
    EXPECT_EQ(text(hooksFile()), c.file);
    EXPECT_FALSE(base::exists(config()));
    EXPECT_EQ(CodexInfo(env_).state, "none");
  }
}

// A config.toml that is not TOML: neither it nor hooks.json is touched.
TEST_F(Codex, BrokenTomlIsLeftAlone) {
  const std::string broken = "model = \"o3\"\n[profiles\n";
  put(config(), broken);
  for (auto step : {&InstallCodex, &UninstallCodex}) {
    auto [r, st] = step(env_);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text().rfind(config() + " is not valid TOML (", 0), 0u)
        << st.error().text();
    EXPECT_THAT(st.error().text(), ::testing::EndsWith("; it was left alone"));
    EXPECT_FALSE(r.Changed);
    EXPECT_EQ(text(config()), broken);
    EXPECT_FALSE(base::exists(hooksFile()));
  }
}

TEST_F(Codex, TheNotifyLine) {
  struct Case {
    std::string line;
    bool ours;
    int version;
  } cases[] = {
      {R"(notify = ["/usr/bin/qv", "hook", "codex"])", true, 1},
      {R"(notify = ["C:\\qv.exe", "hook", "codex", "--hv", "2"])", true, 2},
      {R"(notify = ["qv", "hook", "codex", "--hv", "0"])", true, 1},
      {R"(notify = ["notify-send", "codex"])", false, 0},
      {R"(notify = ["qv", "hook", "claude"])", false, 0},
  };
  for (auto& c : cases) {
    auto v = codexLineVersion(c.line);
    EXPECT_EQ(v.ours, c.ours) << c.line;
    EXPECT_EQ(v.version, c.version) << c.line;
  }
  EXPECT_EQ(topLevelNotify({"a = 1", " notify = [\"x\"]"}), 1);
  EXPECT_EQ(topLevelNotify({"[tui]", "notify = [\"x\"]"}), -1);
}

TEST_F(Codex, OurOldNotifyLineIsOutdatedAndGivesWayToTheHooks) {
  const std::string line = R"(notify = ["/usr/bin/qv", "hook", "codex"])";
  put(config(), line + "\nmodel = \"o3\"\n");
  SetInfo before = CodexInfo(env_);
  EXPECT_EQ(before.state, "outdated");
  EXPECT_EQ(before.Version, 1);
  EXPECT_TRUE(CodexStatus(env_));
  Result r = install();
  EXPECT_TRUE(r.Changed);
  EXPECT_EQ(text(config()), "model = \"o3\"\n\n" + tables());
  EXPECT_EQ(CodexInfo(env_).state, "installed");
}

// The trust tables and the old notify line's removal are two writes of
// config.toml; with a second between them, the one backup still holds what
// the file held before the install, and none holds qv's half-way text.
TEST_F(Codex, AnInstallBacksUpConfigTomlOnceWhateverTheClockDoes) {
  auto clock = std::make_shared<int64_t>(1781000000000);
  env_.Now = [clock] { return *clock += 1000; };
  const std::string original = R"(notify = ["/usr/bin/qv", "hook", "codex"])"
                               "\nmodel = \"o3\"\n";
  put(config(), original);
  Result r = install();
  auto conf = std::find_if(r.Wrote.begin(), r.Wrote.end(),
                           [&](const Written& w) { return w.File == config(); });
  ASSERT_NE(conf, r.Wrote.end());
  ASSERT_EQ(conf->Backups.size(), 1u);
  EXPECT_EQ(text(conf->Backups[0]), original);
  int backups = 0;
  for (const auto& e : std::filesystem::directory_iterator(base::dirname(config())))
    if (e.path().filename().string().starts_with("config.toml.qv-backup-")) ++backups;
  EXPECT_EQ(backups, 1);
}

TEST_F(Codex, TheUsersNotifyProgramStays) {
  const std::string conf = "notify = [\"notify-send\", \"done\"]\n";
  put(config(), conf);
  EXPECT_FALSE(CodexStatus(env_));
  install();
  EXPECT_EQ(text(config()), conf + "\n" + tables());
  EXPECT_TRUE(CodexStatus(env_));
  uninstall();
  EXPECT_EQ(text(config()), conf);
  EXPECT_FALSE(CodexStatus(env_));
}

TEST_F(Codex, AMovedGroupGetsANewKeyAndItsOldTableGoes) {
  install();
  // The user puts a group of their own before ours under Stop.
  json doc = json::parse(text(hooksFile()));
  doc["hooks"]["Stop"].insert(doc["hooks"]["Stop"].begin(),
                              json({{"hooks", {{{"type", "command"}, {"command", "mine"}}}}}));
  put(hooksFile(), doc.dump(2) + "\n");
  install();
  std::string conf = text(config());
  EXPECT_THAT(conf, HasSubstr(":stop:1:0\"]"));
  EXPECT_THAT(conf, ::testing::Not(HasSubstr(":stop:0:0\"]")));
  auto trust = ReadPrefs(env_).CodexTrust;
  EXPECT_EQ(trust.size(), 10u);
  EXPECT_EQ(std::count_if(trust.begin(), trust.end(),
                          [](const std::string& k) { return k.ends_with(":stop:1:0"); }),
            1);
}

TEST_F(Codex, PartialAndOutdatedSets) {
  put(hooksFile(), R"({"hooks": {"Stop": [{"hooks": [{"command": "qv hook codex --hv 3"}]}]}})");
  SetInfo si = CodexInfo(env_);
  EXPECT_EQ(si.state, "partial");
  EXPECT_EQ(si.Missing.size(), 9u);
  EXPECT_EQ(si.Missing.front(), "SessionStart");
  put(hooksFile(), R"({"hooks": {"Stop": [{"hooks": [{"command": "qv hook codex --hv 2"}]}]}})");
  EXPECT_EQ(CodexInfo(env_).state, "outdated");
  EXPECT_EQ(CodexInfo(env_).Version, 2);
}

TEST(CodexTrust, HeadersAndTheirRemoval) {
  struct Case {
    std::string line;
    std::string key;
  } cases[] = {
      {R"([hooks.state."/h/.codex/hooks.json:stop:0:0"])", "/h/.codex/hooks.json:stop:0:0"},
      {R"(  [ hooks.state.'/h/x:stop:0:0' ]  # ours)", "/h/x:stop:0:0"},
      {R"([hooks.state."a\"b\101"])", "a\"bA"},
      {R"([hooks.state."bad\q"])", ""},
      {R"([hooks.other."x"])", ""},
      {R"(key = "[hooks.state.x]")", ""},
  };
  for (auto& c : cases) EXPECT_EQ(hookStateKey(c.line), c.key) << c.line;

  std::string text =
      "a = 1\n[hooks.state.\"k1\"]\ntrusted_hash = \"x\"\n# a comment\nextra = 2\n\n"
      "[hooks.state.'k2']\ntrusted_hash = \"y\"\n[[hooks]]\nevent = \"z\"\n";
  auto [out, changed] = removeTrust(text, {"k1"});
  EXPECT_TRUE(changed);
  EXPECT_EQ(out, "a = 1\n[hooks.state.'k2']\ntrusted_hash = \"y\"\n[[hooks]]\nevent = \"z\"\n");
  EXPECT_FALSE(removeTrust(text, {"k3"}).second);
}

}  // namespace
}  // namespace qv::hooks
