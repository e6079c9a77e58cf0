/*
 * Runs the hooks verb in-process against a throwaway home folder and compares its exit status, its
 * printed text and the files it leaves behind. Cases plant agent folders or settings files to make
 * an agent count as found, call the verb through the fixture, then read the captured streams and
 * the disk. The home folder and the state folder inside it last for one test, so runs within a
 * test build on each other and their order matters. A fixed clock makes backup names and ages
 * predictable. Colour is stripped from captured text, and one case uses a pseudo-terminal to see
 * it.
 */
#include "qv/cli/agents/hooks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <set>
#include <vector>

#include "base/fs.h"
#include "base/testing/testing.h"
#include "qv/cli/ago.h"
#include "qv/hookclient/hookclient.h"
#include "qv/hooks/prefs.h"

namespace qv::cli {
namespace {

using base::testing::ScopedEnv;
using base::testing::TempDir;
using ::testing::HasSubstr;
using ::testing::Not;

// Drops colour sequences by jumping from ESC [ to the next 'm', which the loop's own increment
// then passes: "\x1b[2mhi\x1b[0m" gives "hi". With no later 'm' the bytes stay as they are. Any
// other ESC [ sequence would lose the text up to the next 'm', so this suits colour output only.
std::string plain(std::string s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
      size_t m = s.find('m', i);
      if (m != std::string::npos) {
        i = m;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// Reads back a stream that was just written. The flush and rewind must come first, since reading
// straight after writing needs a repositioning and would otherwise start at the end. The stream
// stays open for the caller to close.
std::string slurp(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  return out;
}

// The unit is expected to follow from the age before the final rounding, so 3,599,000 ms is "60m
// ago" and not "1h ago". Halves round up: 90,000 ms is 1.5 minutes and reads "2m ago", 216,000,000
// ms is 2.5 days and reads "3d ago". A negative age, a time ahead of the clock, reads as zero.
TEST(Ago, Rounding) {
  const int64_t now = 1'000'000'000'000;
  struct Case {
    int64_t ms;
    std::string want;
  } cases[] = {{0, "0s ago"},           {-5000, "0s ago"},      {59'400, "59s ago"},
               {59'600, "1m ago"},      {89'000, "1m ago"},     {90'000, "2m ago"},
               {3'599'000, "60m ago"},  {3'600'000, "1h ago"},  {5'400'000, "2h ago"},
               {86'399'000, "24h ago"}, {86'400'000, "1d ago"}, {216'000'000, "3d ago"}};
  for (auto& c : cases) EXPECT_EQ(ago(now - c.ms, now), c.want) << c.ms;
}

class HooksVerb : public ::testing::Test {
 protected:
  TempDir home_;
  TempDir bin_;
  // Points PATH at an empty folder, so an agent program installed on the test machine cannot be
  // found through it. It is initialised from bin_ and must stay declared after it.
  ScopedEnv path_{"PATH", bin_.path()};
  hooks::Env env_;
  std::string out_, err_;

  void SetUp() override {
    env_.Home = home_.path();
    env_.Qv = "/opt/qv/bin/qv";
    env_.StateDir = home_ / "state";
    // In milliseconds. backupStamp() and the ages in the status test are worked out from this same
    // instant, so they change together.
    env_.Now = [] { return int64_t{1781000000000}; };
  }
  // Each call replaces out_ and err_, so a check made after it sees that run alone. Both are
  // stripped of colour first.
  int run(std::vector<std::string> args) {
    std::FILE* o = std::tmpfile();
    std::FILE* e = std::tmpfile();
    int rc = hooksCommand(args, env_, o, e);
    out_ = plain(slurp(o));
    err_ = plain(slurp(e));
    std::fclose(o);
    std::fclose(e);
    return rc;
  }
  // The backup stamp of the fixture's clock.
  static std::string backupStamp() {
    // The fixture's clock in seconds, 1781000000000 / 1000. The stamp is in local time, so the
    // expected text follows the machine's time zone.
    time_t secs = 1781000000;
    std::tm tm{};
    ::localtime_r(&secs, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    return stamp;
  }
  // A failed ASSERT here returns from this helper only; the calling test is marked failed but
  // carries on.
  void put(const std::string& path, const std::string& text) {
    ASSERT_TRUE(base::make_dirs(base::dirname(path), 0755));
    ASSERT_TRUE(base::write_file(path, text, 0644));
  }
};

// With no agent found, the install still answers 0 but records no consent. Afterwards a bare
// .claude folder is enough for Claude Code to count as found, and a settings file does the same
// for Gemini CLI.
TEST_F(HooksVerb, InstallIntoTheAgentsFoundHere) {
  EXPECT_EQ(run({"install"}), 0);
  // None here: the agents it knows, and how to hook one once it is.
  std::string known;
  // Built from the agents' own table, so a newly hookable agent does not break this expectation.
  for (auto& a : hooks::Agents())
    if (a.Hookable()) known += (known.empty() ? "" : ", ") + a.ID;
  EXPECT_EQ(out_,
            "  no agent qv can hook was found on this machine\n  qv hooks " + known +
                ": once one is installed,\n  run qv hooks install again (qv hooks install claude "
                "writes its hooks ahead)\n");
  EXPECT_FALSE(hooks::ReadPrefs(env_).Consent);

  ASSERT_TRUE(base::make_dirs(home_ / ".claude", 0755));
  put(home_ / ".gemini/settings.json", "{\"theme\": \"x\"}\n");
  EXPECT_EQ(run({"install"}), 0);
  std::string claude = home_ / ".claude/settings.json", gemini = home_ / ".gemini/settings.json";
  time_t secs = 1781000000;
  std::tm tm{};
  ::localtime_r(&secs, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  // Only Gemini CLI has a backup line, because Claude Code had no settings file to keep a copy of.
  EXPECT_EQ(out_, "  Claude Code: updated " + claude + "\n  Gemini CLI: updated " + gemini +
                      "\n    backup " + gemini + ".qv-backup-" + stamp +
                      "\n\n  Sessions started from now on report to qv; restart running ones to "
                      "pick up new hooks. "
                      "Remove with: qv hooks uninstall\n");
  EXPECT_TRUE(hooks::ReadPrefs(env_).Consent);

  // The name is matched whatever its case, and a second install finds nothing to change.
  EXPECT_EQ(run({"install", "Claude"}), 0);
  EXPECT_THAT(out_, HasSubstr("  Claude Code: already as it should be\n"));
}

// Names are checked before anything is written: "claude" is valid and comes first, yet its folder
// is not created when the second name is refused. A quote inside a name is printed escaped.
TEST_F(HooksVerb, RefusedNamesChangeNothing) {
  EXPECT_EQ(run({"install", "claude", "vim\"x"}), 1);
  EXPECT_EQ(err_,
            "  no agent called \"vim\\\"x\" — claude, codex, gemini, opencode, pi, kimi, qwen\n");
  EXPECT_EQ(out_, "");
  EXPECT_FALSE(base::exists(home_ / ".claude"));
  EXPECT_EQ(run({"install", "copilot"}), 1);
  EXPECT_EQ(err_,
            "  qv cannot hook GitHub Copilot CLI: no place to register a command against its "
            "events yet\n");
  EXPECT_EQ(run({"uninstall", "aider"}), 1);
  EXPECT_EQ(err_, "  qv cannot hook Aider: it has no event hooks\n");
}

TEST_F(HooksVerb, AFailureIsReportedAndTheOthersGoOn) {
  put(home_ / ".claude/settings.json", "{broken");
  EXPECT_EQ(run({"install", "claude", "qwen"}), 1);
  EXPECT_THAT(out_, HasSubstr("  Claude Code: " + home_ / ".claude/settings.json" +
                              " is not valid JSON ("));
  EXPECT_THAT(out_, HasSubstr("  Qwen Code: updated " + home_ / ".qwen/settings.json"));
  // Settings that cannot be parsed are left byte for byte as they were, while the other agent is
  // still hooked and the status is 1.
  EXPECT_EQ(*base::read_file(home_ / ".claude/settings.json"), "{broken");
  EXPECT_TRUE(hooks::ReadPrefs(env_).Consent);
  // Nothing hopeful follows a failure.
  EXPECT_THAT(out_, Not(HasSubstr("Sessions started from now on")));
}

// A set that spans files names each one it wrote, with its backup.
TEST_F(HooksVerb, EveryFileWrittenIsNamed) {
  // The hooks file is new and gets no backup line; the config existed, so its line is followed by
  // one.
  env_.CodexInstalled = true;
  put(env_.CodexConfig(), "model = \"o3\"\n");
  EXPECT_EQ(run({"install", "codex"}), 0);
  EXPECT_THAT(out_, HasSubstr("  Codex: updated " + env_.CodexHooksFile() + "\n  Codex: updated " +
                              env_.CodexConfig() + "\n    backup " + env_.CodexConfig() +
                              ".qv-backup-" + backupStamp() + "\n"));
  EXPECT_THAT(out_, HasSubstr("Sessions started from now on"));
}

TEST_F(HooksVerb, StatusListing) {
  ASSERT_TRUE(base::make_dirs(home_ / ".claude", 0755));
  ASSERT_TRUE(base::make_dirs(home_ / ".aider", 0755));
  ASSERT_TRUE(base::make_dirs(home_ / ".codex", 0755));
  // Holds a current command for Stop alone, which makes the agent partly installed and has the
  // listing name the other events.
  put(home_ / ".qwen/settings.json",
      R"({"hooks":{"Stop":[{"hooks":[{"command":"qv hook qwen --hv 1"}]}]}})");
  ASSERT_EQ(run({"install", "claude"}), 0);
  // The ages are chosen to read back simply: 125,000 ms is just over two minutes, "2m ago", and
  // 7,200,000 ms is "2h ago". The empty event name in the second note leaves out the bracketed
  // part.
  hookclient::noteRun(env_.StateDir, "claude", 1781000000000 - 125000, "Stop", "delivered", "%1");
  hookclient::noteRun(env_.StateDir, "qwen", 1781000000000 - 7200000, "", "outside-tmux", "");

  EXPECT_EQ(run({}), 0);
  EXPECT_EQ(
      out_,
      "  Claude Code          installed (v2)\n"
      "                       last ran 2m ago (Stop): qv took it\n"
      "  Codex                not installed — qv hooks install codex\n"
      "  Gemini CLI           not on this machine\n"
      "  opencode             not on this machine\n"
      "  Pi                   not on this machine\n"
      "  Kimi Code            not on this machine\n"
      "  Qwen Code            partly installed (no SessionStart, UserPromptSubmit, StopFailure, "
      "PermissionRequest, Notification, SubagentStart, SubagentStop, PreToolUse, PostToolUse, "
      "PostToolUseFailure, SessionEnd) — qv hooks install\n"
      "                       last ran 2h ago: outside tmux, so nothing was sent (no pane to say "
      "it happened "
      "in)\n"
      "  Aider                found; qv has no hooks for it yet (it has no event hooks)\n"
      "  plan limits          off — qv hooks install --usage (Claude Code; Codex needs nothing)\n"
      "\n"
      "  automatic updates: on — qv updates outdated hooks when it starts, with a backup (qv hooks "
      "auto off)\n");
  // Coloured on a terminal only, and there not with NO_COLOR.
  auto onTerminal = [&] {
    // Runs the verb on the slave side and reads the master side afterwards. Nothing is read until
    // the verb has finished, so the whole listing has to fit in the terminal's buffer.
    int master = -1, slave = -1;
    EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    // Raw mode turns off output processing. Otherwise each newline would arrive as "\r\n" and the
    // comparison with the file's text below would fail.
    termios raw{};
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
    std::FILE* o = ::fdopen(slave, "w");
    hooksCommand({"status"}, env_, o, stderr);
    // This closes the slave descriptor as well, which lets the read loop end once the buffered
    // text is drained.
    std::fclose(o);
    std::string said;
    char buf[4096];
    for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;)
      said.append(buf, static_cast<size_t>(n));
    ::close(master);
    return said;
  };
  {
    ScopedEnv colour("NO_COLOR", std::nullopt);
    std::string raw = onTerminal();
    EXPECT_THAT(raw, HasSubstr("\x1b[33mpartly installed\x1b[0m (no "));
    EXPECT_THAT(raw, HasSubstr("\x1b[2mnot on this machine\x1b[0m"));
    std::FILE* o = std::tmpfile();
    hooksCommand({"status"}, env_, o, stderr);
    std::string file = slurp(o);
    std::fclose(o);
    EXPECT_EQ(file.find('\x1b'), std::string::npos) << file;
    // Colour is the only difference allowed between the two: stripped terminal output must equal
    // what a file receives.
    EXPECT_EQ(file, plain(raw));
  }
  {
    ScopedEnv colour("NO_COLOR", "1");
    std::string raw = onTerminal();
    EXPECT_EQ(raw.find('\x1b'), std::string::npos) << raw;
    EXPECT_THAT(raw, HasSubstr("partly installed (no "));
  }

  // A command without --hv counts as coming from an older qv. "Outdated" is reported here instead
  // of the missing events, although Stop is again the only one present.
  put(home_ / ".qwen/settings.json",
      R"({"hooks":{"Stop":[{"hooks":[{"command":"qv hook qwen"}]}]}})");
  // Valid JSON that is not an object: the file makes Gemini CLI count as found, and it reads as
  // not installed rather than as an error.
  put(home_ / ".gemini/settings.json", "[]");
  ASSERT_EQ(run({"status"}), 0);
  EXPECT_THAT(
      out_,
      HasSubstr(
          "  Qwen Code            outdated (an older qv; this qv wants v1) — qv hooks install "
          "updates them\n"));
  EXPECT_THAT(out_, HasSubstr("  Gemini CLI           not installed — qv hooks install gemini\n"));
}

// Uninstalling Claude Code with the status line on writes its settings
// twice (the hooks, then the status line); with a second between the
// writes, the verb still keeps one backup, of the file as it was before.
TEST_F(HooksVerb, OneVerbKeepsOneBackupOfAFileItWritesTwice) {
  const std::string settings = home_ / ".claude/settings.json";
  put(settings, "{\n  \"model\": \"opus\"\n}\n");
  ASSERT_EQ(run({"install", "claude"}), 0);
  ASSERT_EQ(run({"install", "--usage"}), 0);
  const std::string before = *base::read_file(settings);
  auto backups = [&] {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(home_ / ".claude"))
      if (e.path().filename().string().starts_with("settings.json.qv-backup-"))
        out.insert(e.path().string());
    return out;
  };
  // The installs may have left backups of their own, so only names that appear after this point
  // are counted.
  const auto kept = backups();
  auto clock = std::make_shared<int64_t>(1782000000000);
  // Moves on a second at each reading, so two backups would get two different names and could not
  // hide behind one. The shared pointer keeps copies of the function on the same counter.
  env_.Now = [clock] { return *clock += 1000; };
  ASSERT_EQ(run({"uninstall", "claude"}), 0) << err_;
  std::vector<std::string> made;
  for (const auto& b : backups())
    if (!kept.count(b)) made.push_back(b);
  ASSERT_EQ(made.size(), 1u) << out_;
  EXPECT_EQ(*base::read_file(made[0]), before);
}

// "remove" works as "uninstall" does. The original text must come back exactly, and uninstalling
// again, even for an agent that was never hooked, succeeds without changing anything.
TEST_F(HooksVerb, UninstallAndRemove) {
  ASSERT_TRUE(base::make_dirs(home_ / ".claude", 0755));
  put(home_ / ".claude/settings.json", "{\n  \"model\": \"opus\"\n}\n");
  ASSERT_EQ(run({"install"}), 0);
  EXPECT_EQ(run({"remove"}), 0);
  // Given back as the install found it: no backup of our own writing is
  // made, and the install's goes.
  EXPECT_THAT(out_, HasSubstr("  Claude Code: updated " + home_ / ".claude/settings.json" + "\n"));
  EXPECT_THAT(out_, Not(HasSubstr("backup")));
  EXPECT_EQ(*base::read_file(home_ / ".claude/settings.json"), "{\n  \"model\": \"opus\"\n}\n");
  for (const auto& e : std::filesystem::directory_iterator(home_ / ".claude"))
    EXPECT_FALSE(e.path().filename().string().starts_with("settings.json.qv-backup-")) << e.path();
  EXPECT_EQ(run({"uninstall", "claude", "gemini"}), 0);
  EXPECT_EQ(out_,
            "  Claude Code: already as it should be\n  Gemini CLI: already as it should be\n");
}

// Usage lines for a wrong word go to the output stream with status 1, whereas a failed save
// reports on the error stream.
TEST_F(HooksVerb, AutomaticUpdatesAndUsageLines) {
  EXPECT_EQ(run({"auto"}), 0);
  EXPECT_EQ(out_, "  automatic updates: on once qv's hooks are installed here\n");
  EXPECT_EQ(run({"auto", "off"}), 0);
  EXPECT_EQ(out_, "  automatic updates: off — qv hooks auto on\n");
  EXPECT_EQ(run({"auto", "maybe"}), 1);
  EXPECT_EQ(out_, "  qv hooks auto [on|off]\n");
  EXPECT_EQ(run({"frobnicate"}), 1);
  EXPECT_EQ(out_,
            "  qv hooks install | uninstall | status | auto [on|off]  [claude, codex, gemini, "
            "opencode, pi, kimi, qwen]   "
            "install --usage | "
            "uninstall --usage\n");
  EXPECT_EQ(run({"status", "--usage"}), 1);
  EXPECT_EQ(out_, "  qv hooks install --usage | qv hooks uninstall --usage\n");
  // Agent names are ignored with --usage: only the status line changes.
  EXPECT_EQ(run({"install", "--usage", "claude"}), 0);
  EXPECT_THAT(out_, HasSubstr("  Claude Code status line: updated " +
                              home_ / ".claude/settings.json\n\n  Claude's 5-hour"));
  EXPECT_EQ(run({"install", "--usage"}), 0);
  EXPECT_THAT(out_, HasSubstr("  Claude Code status line: already as it should be\n\n  Claude's"));
  EXPECT_EQ(run({"uninstall", "--usage", "claude"}), 0);
  EXPECT_EQ(out_, "  Claude Code status line: updated " + home_ / ".claude/settings.json" +
                      "\n    backup " + home_ / ".claude/settings.json.qv-backup-" + backupStamp() +
                      "\n");
  // The install created this file; taking the status line out leaves an empty object and does not
  // delete the file.
  EXPECT_EQ(*base::read_file(home_ / ".claude/settings.json"), "{}\n");
  EXPECT_FALSE(base::exists(env_.StateDir + "/statusline.json"));

  put(env_.prefsPath(), "x");
  ::chmod(env_.StateDir.c_str(), 0500);
  // The read-only state folder makes saving the preference fail. Root ignores those permissions,
  // so the check is skipped for it; the mode is restored afterwards so that the folder can be
  // cleaned up.
  if (::geteuid() != 0) {
    EXPECT_EQ(run({"auto", "on"}), 1);
    EXPECT_THAT(err_, HasSubstr("  "));
  }
  ::chmod(env_.StateDir.c_str(), 0700);
}

}  // namespace
}  // namespace qv::cli
