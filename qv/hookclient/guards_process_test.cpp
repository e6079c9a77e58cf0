// The guards as Claude Code meets them: the real `qv hook claude` process in
// a pane of a private tmux server, with the pane options the orchestration
// and goal verbs set.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/clock.h"
#include "base/fs.h"
#include "base/run.h"
#include "base/testing/testing.h"
#include "qv/hookclient/guards.h"
#include "qv/hookclient/hookclient.h"

namespace qv::hookclient {
namespace {

using base::testing::ScopedEnv;
using base::testing::TempDir;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A private tmux server with one pane whose TMUX and TMUX_PANE, as tmux set
// them for the pane's program, are read back from the pane.
class TmuxPane : public ::testing::Test {
 protected:
  TempDir tmux_dir_, home_, repo_;
  std::string tmux_env_, pane_;

  void SetUp() override {
    std::string seen = tmux_dir_ / "seen";
    auto made = tmux({"new-session", "-d", "-x", "80", "-y", "24", "--",
                      "printf '%s\\n%s\\n' \"$TMUX\" \"$TMUX_PANE\" > " + seen + ".tmp && mv " +
                          seen + ".tmp " + seen + "; exec sleep 100000"});
    ASSERT_TRUE(made.ok()) << made.err;
    std::string text = wait_for_file(seen);
    auto nl = text.find('\n');
    ASSERT_NE(nl, std::string::npos) << text;
    tmux_env_ = text.substr(0, nl);
    pane_ = text.substr(nl + 1, text.find('\n', nl + 1) - nl - 1);
    ASSERT_THAT(pane_, StartsWith("%"));
    ASSERT_THAT(tmux_env_, HasSubstr(","));
  }
  void TearDown() override { tmux({"kill-server"}); }

  std::string socket() const { return tmux_env_.substr(0, tmux_env_.find(',')); }

  static std::string wait_for_file(const std::string& path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto t = base::read_file(path)) return *t;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "no " << path;
    return "";
  }

  base::RunResult tmux(std::vector<std::string> args) {
    args.insert(args.begin(), {"tmux", "-f", "/dev/null"});
    base::RunOptions o;
    o.argv = std::move(args);
    o.timeout = std::chrono::seconds(20);
    o.env_set = {"TMUX_TMPDIR=" + tmux_dir_.path(), "SHELL=/bin/sh"};
    o.env_unset = {"TMUX", "TMUX_PANE"};
    auto r = base::run(o);
    return r ? *r : base::RunResult{};
  }

  void set_option(const std::string& name, const std::string& value) {
    auto r = tmux({"set-option", "-p", "-t", pane_, name, value});
    ASSERT_TRUE(r.ok()) << r.err;
  }

  // `qv hook <agent>` as the agent runs it from this pane.
  base::RunResult hook(const std::string& agent, const std::string& input,
                       std::vector<std::string> env = {}, std::vector<std::string> unset = {}) {
    base::RunOptions o;
    o.argv = {base::testing::program("qv"), "hook", agent, "--hv", "2"};
    o.input = input;
    o.timeout = std::chrono::seconds(20);
    o.env_set = {"QUORVEL_HOME=" + home_.path()};
    for (std::string e : {"TMUX=" + tmux_env_, "TMUX_PANE=" + pane_})
      if (std::find(unset.begin(), unset.end(), e.substr(0, e.find('='))) == unset.end())
        o.env_set.push_back(e);
    o.env_set.insert(o.env_set.end(), env.begin(), env.end());
    o.env_unset = {"QV_HOOK_PROBE", "CLAUDE_CONFIG_DIR", "CLAUDE_CODE_SESSION_KIND", "TMUX_TMPDIR"};
    o.env_unset.insert(o.env_unset.end(), unset.begin(), unset.end());
    auto r = base::run(o);
    EXPECT_TRUE(r) << (r ? "" : r.error().text());
    if (!r) return {};
    EXPECT_EQ(r->exit_code, 0);
    EXPECT_EQ(r->err, "");
    return *r;
  }

  std::string edit(const std::string& path) {
    return nlohmann::json{
        {"hook_event_name", "PreToolUse"},
        {"session_id", "s1"},
        {"cwd", repo_.path()},
        {"tool_name", "Edit"},
        {"tool_input", {{"file_path", path}, {"old_string", "a"}, {"new_string", "b"}}}}
        .dump();
  }

  // The answer line parsed, after checking it is one line.
  static nlohmann::json answer(const base::RunResult& r) {
    EXPECT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
    return nlohmann::json::parse(r.out, nullptr, false);
  }

  std::string last_outcome() {
    auto l = ReadLast(home_.path(), "claude");
    return l ? l->Outcome : "";
  }

  void write_usage(bool on, double used) {
    ASSERT_TRUE(base::make_dirs(home_ / "usage", 0700));
    ASSERT_TRUE(base::write_file(home_ / "usage/guard.json",
                                 nlohmann::json{{"on", on}}.dump(2) + "\n", 0600));
    const int64_t now = base::now_ms();
    nlohmann::json rec = {{"observedAt", now - 60'000},
                          {"windows",
                           {{{"id", "seven_day"},
                             {"kind", "weekly"},
                             {"minutes", 10080},
                             {"usedPercent", used},
                             {"resetsAt", now + 3 * 86'400'000LL}}}}};
    ASSERT_TRUE(base::write_file(home_ / "usage/claude-default.json", rec.dump(), 0600));
  }
};

const char* kStop = R"({"hook_event_name":"Stop","session_id":"s1","stop_hook_active":false})";
const char* kStopActive = R"({"hook_event_name":"Stop","session_id":"s1","stop_hook_active":true})";

TEST_F(TmuxPane, PaneOptionsAreReadFromTheOwnServer) {
  ScopedEnv tmux("TMUX", tmux_env_);
  set_option("@qv-owns", "src/, docs");
  auto v = paneOptions(pane_, {"@qv-owns", "@qv-root", "@qv-goal"});
  ASSERT_TRUE(v);
  EXPECT_THAT(*v, ::testing::ElementsAre("src/, docs", "", ""));
  // A pane that is gone has no options set (tmux may answer empty values).
  auto gone = paneOptions("%99999", {"@qv-owns"});
  EXPECT_TRUE(!gone || (*gone)[0].empty());
  // A value holding a tab cannot be told apart from two: no values.
  set_option("@qv-root", "a\tb");
  EXPECT_FALSE(paneOptions(pane_, {"@qv-owns", "@qv-root"}));
}

TEST_F(TmuxPane, EditsOutsideTheOwnedPathsAreDenied) {
  set_option("@qv-owns", "src/");
  set_option("@qv-root", repo_.path());

  auto r = hook("claude", edit(repo_ / "docs/x.md"));
  auto a = answer(r);
  EXPECT_EQ(a["hookSpecificOutput"]["hookEventName"], "PreToolUse");
  EXPECT_EQ(a["hookSpecificOutput"]["permissionDecision"], "deny");
  EXPECT_EQ(a["hookSpecificOutput"]["permissionDecisionReason"],
            "qv: this worker may change only src/ in " + repo_.path() +
                "; docs/x.md is another worker's or the coordinator's. Ask the coordinator in "
                "your answer instead of editing it.");
  // The event still goes on to the share (here: none, so it is dropped).
  EXPECT_EQ(last_outcome(), "dropped");

  EXPECT_EQ(hook("claude", edit(repo_ / "src/notes.txt")).out, "");
  EXPECT_EQ(hook("claude", edit("/elsewhere/x.md")).out, "");
  EXPECT_NE(hook("claude", edit("notes.txt")).out, "");  // relative to the cwd, the root here
  // Other agents, and hooks outside a pane, get no answer.
  EXPECT_EQ(hook("gemini", edit(repo_ / "docs/x.md")).out, "");
  EXPECT_EQ(hook("claude", edit(repo_ / "docs/x.md"), {}, {"TMUX_PANE"}).out, "");
  EXPECT_EQ(last_outcome(), "outside-tmux");
  EXPECT_EQ(
      hook("claude", edit(repo_ / "docs/x.md"), {"CLAUDE_CODE_SESSION_KIND=bg"}, {"TMUX_PANE"}).out,
      "");
  // An empty owned list limits nothing.
  set_option("@qv-owns", " , ");
  EXPECT_EQ(hook("claude", edit(repo_ / "docs/x.md")).out, "");
}

TEST_F(TmuxPane, AnAgentRunningInThePaneIsAnswered) {
  // The hook run by a program inside a pane of its own, with the environment
  // tmux gives it there; it waits until the pane's options are set.
  ASSERT_TRUE(base::write_file(home_ / "event.json", edit(repo_ / "README.md"), 0600));
  std::string out = home_ / "answer";
  auto r = tmux({"new-window", "-d", "-P", "-F", "#{pane_id}", "-e", "QUORVEL_HOME=" + home_.path(),
                 "--",
                 "tmux wait-for qv-go; unset TMUX_TMPDIR; " + base::testing::program("qv") +
                     " hook claude < " + (home_ / "event.json") + " > " + out + ".tmp; mv " + out +
                     ".tmp " + out});
  ASSERT_TRUE(r.ok()) << r.err;
  pane_ = r.out.substr(0, r.out.find('\n'));
  set_option("@qv-owns", "src");
  set_option("@qv-root", repo_.path());
  ASSERT_TRUE(tmux({"wait-for", "-S", "qv-go"}).ok());
  std::string said = wait_for_file(out);
  auto a = nlohmann::json::parse(said, nullptr, false);
  ASSERT_TRUE(a.is_object()) << said;
  EXPECT_THAT(a["hookSpecificOutput"]["permissionDecisionReason"].get<std::string>(),
              HasSubstr("; README.md is another worker's"));
  auto l = ReadLast(home_.path(), "claude");
  ASSERT_TRUE(l);
  EXPECT_EQ(l->Pane, pane_);
}

TEST_F(TmuxPane, KillingTheTmuxServerIsDenied) {
  auto bash = [](const std::string& command) {
    return nlohmann::json{{"hook_event_name", "PreToolUse"},
                          {"cwd", "/tmp"},
                          {"tool_name", "Bash"},
                          {"tool_input", {{"command", command}}}}
        .dump();
  };
  auto a = answer(hook("claude", bash("tmux kill-server")));
  EXPECT_EQ(a["hookSpecificOutput"]["permissionDecision"], "deny");
  EXPECT_THAT(a["hookSpecificOutput"]["permissionDecisionReason"].get<std::string>(),
              StartsWith("qv: tmux kill-server without -S or -L stops the default server"));
  auto own = answer(hook("claude", bash("tmux -S " + socket() + " kill-server")));
  EXPECT_EQ(own["hookSpecificOutput"]["permissionDecisionReason"],
            "qv: that is the tmux server this agent runs in, holding all of this machine's "
            "sessions: it is not stopped from here.");
  EXPECT_EQ(hook("claude", bash("tmux -S /tmp/other kill-server")).out, "");
  EXPECT_EQ(hook("codex", bash("tmux kill-server")).out, "");
  EXPECT_EQ(hook("claude", bash("tmux kill-server"), {}, {"TMUX_PANE"}).out, "");
  // The server is still there.
  EXPECT_TRUE(tmux({"has-session"}).ok());
}

TEST_F(TmuxPane, APaneWithAGoalDoesNotStop) {
  // No goal: no answer.
  EXPECT_EQ(hook("claude", kStop).out, "");
  ASSERT_TRUE(base::write_file(home_ / "goal.md", "\n  Make every test pass.  \n", 0600));
  set_option("@qv-goal", home_ / "goal.md");

  auto a = answer(hook("claude", kStop));
  char real[PATH_MAX];
  ASSERT_TRUE(::realpath(base::testing::program("qv").c_str(), real));
  EXPECT_EQ(a.dump(),
            nlohmann::json({{"decision", "block"},
                            {"reason",
                             "Make every test pass.\n\n(qv goal: this pane has a goal, so qv kept "
                             "the turn going. When the goal is met, or cannot be met, run `" +
                                 std::string(real) + " goal clear` and stop.)"}})
                .dump());
  EXPECT_THAT(a["reason"].get<std::string>(),
              ::testing::EndsWith(std::string(real) + " goal clear` and stop.)"));
  // The event is still handed on (spooled: no share is running).
  EXPECT_EQ(last_outcome(), "spooled");

  // The usage guard on but not tripped changes nothing.
  write_usage(true, 10);
  EXPECT_EQ(answer(hook("claude", kStop))["decision"], "block");
  // Tripped: the loop is stopped instead.
  write_usage(true, 99);
  auto s = answer(hook("claude", kStop));
  EXPECT_EQ(s["continue"], false);
  EXPECT_THAT(s["stopReason"].get<std::string>(),
              StartsWith("qv usage guard: Claude's weekly limit is "));
  EXPECT_THAT(s["stopReason"].get<std::string>(),
              ::testing::EndsWith(". The loop is stopped: qv usage guard off to go on anyway."));
  EXPECT_EQ(s.size(), 2u);
  // Another profile has no reading: the goal holds again.
  EXPECT_EQ(answer(hook("claude", kStop, {"CLAUDE_CONFIG_DIR=/home/u/.claude-work"}))["decision"],
            "block");
  // The guard off: the goal again.
  write_usage(false, 99);
  EXPECT_EQ(answer(hook("claude", kStop))["decision"], "block");

  // Others, and outside a pane: nothing.
  EXPECT_EQ(hook("gemini", kStop).out, "");
  EXPECT_EQ(hook("claude", kStop, {}, {"TMUX_PANE"}).out, "");
  EXPECT_EQ(hook("claude", kStop, {"CLAUDE_CODE_SESSION_KIND=bg"}, {"TMUX_PANE"}).out, "");
  // A goal of white space is no goal.
  ASSERT_TRUE(base::write_file(home_ / "goal.md", " \n\t\n", 0600));
  EXPECT_EQ(hook("claude", kStop).out, "");
  // A goal file that is gone: no answer.
  set_option("@qv-goal", home_ / "missing.md");
  EXPECT_EQ(hook("claude", kStop).out, "");
}

TEST_F(TmuxPane, AnActiveStopHookWithoutAGoalStopsOnlyWhenTheGuardTrips) {
  EXPECT_EQ(hook("claude", kStopActive).out, "");
  write_usage(true, 10);
  EXPECT_EQ(hook("claude", kStopActive).out, "");
  write_usage(true, 99);
  EXPECT_EQ(answer(hook("claude", kStopActive))["continue"], false);
  EXPECT_EQ(hook("claude", kStop).out, "");  // not active, no goal: the guard is not asked
}

TEST_F(TmuxPane, AMultiplexerThatDoesNotAnswerGivesNoAnswer) {
  set_option("@qv-owns", "src/");
  set_option("@qv-root", repo_.path());
  ASSERT_TRUE(base::write_file(home_ / "goal.md", "goal", 0600));
  set_option("@qv-goal", home_ / "goal.md");
  std::string gone = "TMUX=" + tmux_dir_.path() + "/nothing-here,1,0";
  EXPECT_EQ(hook("claude", edit(repo_ / "docs/x.md"), {gone}).out, "");
  EXPECT_EQ(hook("claude", kStop, {gone}).out, "");
  // With the multiplexer out of reach on the search path, tmux is not found.
  EXPECT_EQ(hook("claude", kStop, {"PATH=/nonexistent", "QUORVEL_TMUX_BIN=/nonexistent/tmux"}).out,
            "");
}

}  // namespace
}  // namespace qv::hookclient
