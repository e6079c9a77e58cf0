// Kill and restore against a real share on a private tmux server: the share
// keeps snapshots of its server; after `tmux kill-server` the sessions come
// back with their windows, names, panes, layouts and folders, a stand-in
// Claude Code resumed on the conversation its hook told the share, a
// stand-in Codex's resume line typed without Enter, a note where `sleep` ran
// and no name or folder run as a command. One row each for the share by
// itself, POST /api/restore and `qv restore`.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "base/fs.h"
#include "base/http_request.h"
#include "base/regex_instances.h"
#include "base/run.h"
#include "base/testing/eventually.h"
#include "base/testing/testing.h"
#include "qv/mux/tmux.h"
#include "qv/restore/capture.h"
#include "qv/restore/store.h"
#include "share_fixture.h"

namespace {

using namespace std::chrono_literals;
using base::testing::eventually;
using base::testing::program;
using nlohmann::json;
using qv::restore::Snapshot;

constexpr const char* kToken = "7f3a9c2e4b6d8f0a1c3e5b7d9f1a3c5e";
constexpr const char* kConv = "5b0e2c1a-7d4f-4e1b-9a3c-2f6d8e0b1c4a";

// A layout without its checksum and pane ids: the shape alone.
std::string shape(const std::string& layout) {
  static const std::regex id(R"((\d+x\d+,\d+,\d+),\d+)");
  std::string rest = layout.substr(layout.find(',') + 1);
  return std::regex_replace(rest, id, "$1");
}

// What must come back: names, windows, panes, folders and layouts.
std::vector<std::string> outline(const Snapshot& s) {
  std::vector<std::string> out;
  for (const auto& x : s.sessions) {
    out.push_back("session " + x.name);
    for (const auto& w : x.windows) {
      out.push_back("  window " + w.name + " " + shape(w.layout));
      for (const auto& p : w.panes) out.push_back("    pane " + p.cwd);
    }
  }
  return out;
}

// The stand-ins: agents that write what they were started with to a log and
// stay until their pane goes (Claude also tells the share its conversation
// through its hook, as the real one does), and a login shell that keeps PATH.
constexpr const char* kClaude = R"(#!/bin/bash
if [ -z "$STANDIN_NAMED" ]; then export STANDIN_NAMED=1; exec -a claude /bin/bash "$0" "$@"; fi
unset STANDIN_NAMED
printf 'claude|%s|%s\n' "$PWD" "$*" >> "$STANDIN_LOG"
printf '{"session_id":"%s","transcript_path":"%s","cwd":"%s","hook_event_name":"SessionStart","source":"startup"}' \
  "$STANDIN_CONV" "$CLAUDE_CONFIG_DIR/projects/p/$STANDIN_CONV.jsonl" "$PWD" | "$QV_BIN" hook claude >/dev/null 2>&1
stty -echo 2>/dev/null
while read -r _; do :; done
)";
constexpr const char* kCodex = R"(#!/bin/bash
if [ -z "$STANDIN_NAMED" ]; then export STANDIN_NAMED=1; exec -a codex /bin/bash "$0" "$@"; fi
unset STANDIN_NAMED
printf 'codex|%s|%s\n' "$PWD" "$*" >> "$STANDIN_LOG"
stty -echo 2>/dev/null
while read -r _; do :; done
)";
constexpr const char* kShell = R"(#!/bin/sh
# A login shell that keeps PATH (Debian's /etc/profile would reset it).
[ "$1" = -l ] && shift
exec /bin/sh "$@"
)";

struct Way {
  const char* name;
  bool byItself;  // the restore settings let the share restore by itself
};

void PrintTo(const Way& w, std::ostream* os) {
  *os << w.name;
}

class RestoreShare : public ::testing::Test {
 protected:
  base::testing::TempDir d;
  const std::string bin = d / "bin";
  const std::string claudeDir = d / "claude-config";
  const std::string standinLog = d / "standin.log";
  const std::string evilDir = d / "#(touch \"$QV_PWNED_DIR\")";
  const std::string evilWindow = "#(touch \"$QV_PWNED_WIN\")";
  const std::string spaced = d / "with space";
  const std::string quoted = d / "it's";
  std::vector<std::string> env;
  std::unique_ptr<qv::testing::ShareProcess> share;
  std::unique_ptr<base::testing::ScopedEnv> tmuxDir;

  // The share, restoring by itself or leaving a snapshot to wait.
  void start(bool byItself) {
    for (const auto& f : {evilDir, spaced, quoted, bin, claudeDir + "/projects/p"})
      ASSERT_TRUE(base::make_dirs(f, 0700));
    ASSERT_TRUE(base::write_file(bin + "/claude", kClaude, 0755));
    ASSERT_TRUE(base::write_file(bin + "/codex", kCodex, 0755));
    ASSERT_TRUE(base::write_file(bin + "/login-shell", kShell, 0755));
    // Claude's record of the conversation, so that it is resumed at once.
    ASSERT_TRUE(base::write_file(claudeDir + "/projects/p/" + kConv + ".jsonl",
                                 "{\"type\":\"user\"}\n", 0600));
    env = {"QUORVEL_TOKEN=" + std::string(kToken),
           "PATH=" + bin + ":" + std::getenv("PATH"),
           "SHELL=" + bin + "/login-shell",
           "CLAUDE_CONFIG_DIR=" + claudeDir,
           "STANDIN_LOG=" + standinLog,
           "STANDIN_CONV=" + std::string(kConv),
           "QV_BIN=" + program("qv-dev"),
           "QV_PWNED_DIR=" + (d / "pwned-dir"),
           "QV_PWNED_WIN=" + (d / "pwned-win")};
    share = std::make_unique<qv::testing::ShareProcess>(
        std::vector<std::string>{"--port", "0", "--mux", "tmux", "--session", "main"}, env);
    ASSERT_GT(share->port, 0) << share->log();
    share->recordForHooks(kToken);
    tmuxDir = std::make_unique<base::testing::ScopedEnv>("TMUX_TMPDIR", share->tmux_dir.path());
    if (!byItself) {
      ASSERT_TRUE(base::write_file(share->data + "/restore.json", "{\"auto\": false}\n", 0644));
    }
  }

  void noneRan() {
    for (const char* f : {"pwned-dir", "pwned-win"}) EXPECT_FALSE(base::exists(d / f)) << f;
  }

  // tmux on the share's server; a window made here gets this PATH (tmux
  // gives new windows the PATH of the client that asks).
  std::string tmux(std::vector<std::string> args) {
    args.insert(args.begin(), "tmux");
    std::vector<std::string> e = env;
    e.push_back("TMUX_TMPDIR=" + share->tmux_dir.path());
    auto r =
        base::run({.argv = args, .timeout = 10s, .env_set = e, .env_unset = {"TMUX", "TMUX_PANE"}});
    std::string out = r ? r->out : std::string();
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  base::HttpAnswer call(const std::string& method, const std::string& target,
                        const std::string& body = "") {
    auto r = base::http_request({.method = method,
                                 .port = share->port,
                                 .target = target,
                                 .headers = {{"x-quorvel-token", kToken}},
                                 .body = body,
                                 .limit = 60s});
    EXPECT_TRUE(r) << (r ? "" : r.error().text());
    return r ? *r : base::HttpAnswer{};
  }

  // Two sessions: windows of one to three panes, odd names and folders, the
  // agents and a program that is not one.
  void build() {
    auto lit = [](const std::string& s) { return qv::mux::escapeFormat(s); };
    std::string claude = tmux({"new-window", "-d", "-t", "=main:", "-n", "agents", "-c",
                               lit(spaced), "-P", "-F", "#{pane_id}", "claude", "--model", "opus"});
    ASSERT_FALSE(claude.empty());
    ASSERT_FALSE(tmux({"split-window", "-d", "-h", "-t", claude, "-c", lit(quoted), "-P", "-F",
                       "#{pane_id}", "exec codex"})
                     .empty())
        << tmux({"list-windows", "-a"}) << base::read_file(standinLog).value_or("");
    ASSERT_FALSE(tmux({"new-session", "-d", "-s", "alpha", "-x", "120", "-y", "40", "-c",
                       lit(spaced), "-n", "one", "-P", "-F", "#{pane_id}"})
                     .empty());
    ASSERT_FALSE(tmux({"new-window", "-d", "-t", "=alpha:", "-c", lit(quoted), "-n",
                       lit(evilWindow), "-P", "-F", "#{pane_id}"})
                     .empty());
    ASSERT_FALSE(tmux({"split-window", "-d", "-h", "-t", "=alpha:1", "-c", lit(evilDir), "-P", "-F",
                       "#{pane_id}"})
                     .empty());
    ASSERT_FALSE(tmux({"new-window", "-d", "-t", "=alpha:", "-c", lit(spaced), "-n", "a|&|b", "-P",
                       "-F", "#{pane_id}"})
                     .empty());
    ASSERT_FALSE(tmux({"split-window", "-d", "-t", "=alpha:2", "-c", lit(quoted), "-P", "-F",
                       "#{pane_id}", "sleep", "600"})
                     .empty());
  }

  // Whether the snapshot holds what the test built, the agents known.
  static bool complete(const Snapshot& s) {
    bool claude = false, codex = false, sleeping = false;
    int windows = 0;
    for (const auto& x : s.sessions)
      for (const auto& w : x.windows) {
        ++windows;
        for (const auto& p : w.panes) {
          // Its options too: a reading of its command line can fail on a busy machine.
          if (p.agent && p.agent->kind == "claude" && p.agent->id == kConv &&
              p.args.find("--model opus") != std::string::npos)
            claude = true;
          if (p.agent && p.agent->kind == "codex") codex = true;
          if (p.command == "sleep" && !p.args.empty()) sleeping = true;
        }
      }
    return claude && codex && sleeping && windows == 5;
  }

  // A save that holds everything: a window closed through the share makes
  // the keeper save at once, so one is opened and closed until it does.
  Snapshot saved() {
    qv::restore::Store store(share->data + "/snapshots");
    std::optional<Snapshot> latest;
    EXPECT_TRUE(eventually(
        [&] {
          std::string w = tmux({"new-window", "-d", "-t", "=alpha:", "-P", "-F", "#{window_id}"});
          call("DELETE", "/api/windows?session=alpha&window=" + w);
          return eventually(
              [&] {
                latest = store.Latest();
                return latest && complete(*latest);
              },
              5s);
        },
        90s))
        << share->log();
    return latest.value_or(Snapshot{});
  }

  std::string screen(const std::string& pane) { return tmux({"capture-pane", "-p", "-t", pane}); }

  // The pane of a window of the live server with this folder.
  std::string paneIn(const std::string& window, const std::string& cwd) {
    auto now = qv::restore::Capture(qv::restore::Background(), qv::restore::Exec("tmux"));
    if (!now) return {};
    for (const auto& x : now->sessions)
      for (const auto& w : x.windows)
        if (w.name == window)
          for (const auto& p : w.panes)
            if (p.cwd == cwd) return p.id;
    return {};
  }

  std::vector<std::string> logLines(const std::string& prefix) {
    std::vector<std::string> out;
    std::istringstream lines(base::read_file(standinLog).value_or(""));
    for (std::string l; std::getline(lines, l);)
      if (l.starts_with(prefix)) out.push_back(l);
    return out;
  }

  // The share's `qv` as the user runs it.
  base::RunResult qv(std::vector<std::string> args) {
    args.insert(args.begin(), program("qv-dev"));
    std::vector<std::string> e = env;
    e.push_back("QUORVEL_HOME=" + share->data);
    e.push_back("TMUX_TMPDIR=" + share->tmux_dir.path());
    e.push_back("HOME=" + share->user_home.path());
    auto r = base::run(
        {.argv = args, .timeout = 120s, .env_set = e, .env_unset = {"TMUX", "TMUX_PANE"}});
    EXPECT_TRUE(r) << (r ? "" : r.error().text());
    return r ? *r : base::RunResult{};
  }
};

class RestoreShareWays : public RestoreShare, public ::testing::WithParamInterface<Way> {};

TEST_P(RestoreShareWays, KilledAndSetUpAgain) {
  ASSERT_NO_FATAL_FAILURE(start(GetParam().byItself));
  ASSERT_NO_FATAL_FAILURE(build());
  Snapshot before = saved();
  ASSERT_TRUE(complete(before)) << share->log();
  ASSERT_EQ(before.sessions.size(), 2u);
  ASSERT_EQ(logLines("claude|").size(), 1u);
  ASSERT_TRUE(eventually([&] { return logLines("codex|").size() == 1; }));
  noneRan();

  // A share on tmux keeps snapshots, and says so.
  EXPECT_EQ(json::parse(call("GET", "/api/version").body).value("restore", 0), 1);
  tmux({"kill-server"});
  qv::restore::Store store(share->data + "/snapshots");
  std::string way = GetParam().name;
  if (way == "route") {
    ASSERT_TRUE(eventually([&] {
      auto pending = json::parse(call("GET", "/api/restore").body, nullptr, false);
      return pending.is_object() && pending["pending"].is_object() &&
             pending["pending"]["id"] == before.id;
    }));
    auto r = call("POST", "/api/restore", json{{"action", "restore"}, {"id", before.id}}.dump());
    EXPECT_EQ(r.status, 200) << r.body;
    auto answer = json::parse(r.body, nullptr, false);
    EXPECT_EQ(answer["restored"], json({"alpha", "main"})) << r.body;
    // The desktop reads the sessions put back and the lines typed here.
    EXPECT_EQ(answer["action"], "restore") << r.body;
    EXPECT_EQ(answer["sessions"], json({"alpha", "main"})) << r.body;
    EXPECT_EQ(answer["waiting"], answer["typed"]) << r.body;
    EXPECT_EQ(answer["panes"], 8) << r.body;
    // Its keys in the order the share writes them.
    std::string keys;
    const auto ordered = nlohmann::ordered_json::parse(r.body);
    for (auto& [k, v] : ordered.items()) keys += (keys.empty() ? "" : " ") + k;
    EXPECT_EQ(keys,
              "steps restored skipped failed lost windows panes agents resumed typed noRecord "
              "commands id action sessions waiting ok");
  } else if (way == "verb") {
    auto r = qv({"restore"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("restored 2 sessions"), std::string::npos) << r.out << r.err;
  }
  ASSERT_TRUE(eventually(
      [&] {
        auto m = store.GetMarker();
        return m && m->from == before.id && m->sessions.size() == 2;
      },
      60s))
      << share->log();
  auto m = store.GetMarker();
  EXPECT_EQ(m->autoRestore, way == "itself");
  EXPECT_EQ(m->shown, way != "itself");
  EXPECT_EQ(m->resumed, 1);
  EXPECT_EQ(m->waiting, 1);

  auto after = qv::restore::Capture(qv::restore::Background(), qv::restore::Exec("tmux"));
  ASSERT_TRUE(after);
  EXPECT_EQ(outline(*after), outline(before));

  // Claude runs on its conversation with its options, in its folder.
  EXPECT_TRUE(eventually([&] { return logLines("claude|").size() == 2; })) << share->log();
  auto claude = logLines("claude|");
  ASSERT_EQ(claude.size(), 2u);
  EXPECT_EQ(claude[1], "claude|" + spaced + "|--resume " + kConv + " --model opus");
  // Codex's line waits at the prompt: typed, never run.
  std::string codexPane = paneIn("agents", quoted);
  ASSERT_FALSE(codexPane.empty());
  EXPECT_TRUE(eventually([&] {
    return screen(codexPane).find("codex resume --last") != std::string::npos;
  })) << screen(codexPane);
  EXPECT_EQ(logLines("codex|").size(), 1u);
  // The sleep pane says what ran there.
  std::string sleepPane = paneIn("a|&|b", quoted);
  ASSERT_FALSE(sleepPane.empty());
  EXPECT_TRUE(eventually([&] {
    return screen(sleepPane).find("was running: sleep 600") != std::string::npos;
  })) << screen(sleepPane);
  noneRan();

  // A restore the share made by itself is told once, by whichever of the
  // start, ls and attach comes first.
  if (way == "itself") {
    const std::vector<std::vector<std::string>> verbs = {{"ls"}, {"attach", "main"}, {}};
    for (const auto& verb : verbs) {
      m->shown = false;
      ASSERT_TRUE(store.SetMarker(*m));
      auto first = qv(verb);
      EXPECT_NE(first.out.find("qv restored 2 sessions (alpha, main)"), std::string::npos)
          << (verb.empty() ? "start" : verb[0]) << ": " << first.out << first.err;
      auto second = qv(verb);
      EXPECT_EQ(second.out.find("qv restored"), std::string::npos) << second.out;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, RestoreShareWays,
                         ::testing::Values(Way{"itself", true}, Way{"route", false},
                                           Way{"verb", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The route and the verb at once: the snapshot folder's lock lets one of
// them make the sessions; the other finds them there.
// The route's refusals, as a client sees them: a body it cannot read, an
// action it does not know, a method it does not take, and nothing waiting.
TEST_F(RestoreShare, TheRouteRefusesWhatItCannotDo) {
  ASSERT_NO_FATAL_FAILURE(start(false));
  struct Case {
    std::string method, body;
    int status;
    std::string error;
  };
  const Case cases[] = {
      {"PUT", "", 405, "method not allowed"},
      {"DELETE", "", 405, "method not allowed"},
      {"POST", "not json", 400, "bad request"},
      {"POST", R"(["restore"])", 400, "bad request"},
      {"POST", R"({"action":"restore","id":7})", 400, "bad request"},
      {"POST", R"({"action":"undo"})", 400, "action must be restore or decline"},
      {"POST", R"({"action":7})", 400, "action must be restore or decline"},
      {"POST", R"({"action":"decline","id":null})", 409, "no snapshot is waiting to be restored"},
      {"POST", R"({"action":"restore","id":"a/b"})", 404, "no snapshot \"a/b\""},
  };
  for (const auto& c : cases) {
    auto r = call(c.method, "/api/restore", c.body);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.body << ": " << r.body;
    EXPECT_EQ(json::parse(r.body, nullptr, false).value("error", ""), c.error)
        << c.method << " " << c.body;
  }
  auto state = call("GET", "/api/restore");
  EXPECT_EQ(state.status, 200) << state.body;
  EXPECT_EQ(json::parse(state.body, nullptr, false).value("restoring", true), false) << state.body;
}

TEST_F(RestoreShare, TwoRestoresAtOnceMakeEachSessionOnce) {
  ASSERT_NO_FATAL_FAILURE(start(false));
  ASSERT_NO_FATAL_FAILURE(build());
  Snapshot before = saved();
  ASSERT_TRUE(complete(before)) << share->log();
  tmux({"kill-server"});

  base::HttpAnswer routed;
  std::thread route([&] {
    routed = call("POST", "/api/restore", json{{"action", "restore"}, {"id", before.id}}.dump());
  });
  auto verb = qv({"restore", "--from", before.id});
  route.join();
  EXPECT_EQ(routed.status, 200) << routed.body;
  EXPECT_EQ(verb.exit_code, 0) << verb.out << verb.err;
  auto answer = json::parse(routed.body, nullptr, false);
  bool routeMade = answer.is_object() && answer["restored"].size() == 2;
  bool verbMade = verb.out.find("restored 2 sessions") != std::string::npos;
  EXPECT_NE(routeMade, verbMade) << routed.body << verb.out;
  if (!routeMade) {
    EXPECT_EQ(answer["skipped"], json({"alpha", "main"})) << routed.body;
  }
  if (!verbMade) {
    EXPECT_NE(verb.out.find("nothing to restore: every session in it is already there"),
              std::string::npos)
        << verb.out;
  }

  auto after = qv::restore::Capture(qv::restore::Background(), qv::restore::Exec("tmux"));
  ASSERT_TRUE(after);
  EXPECT_EQ(outline(*after), outline(before));
  // Claude was resumed once.
  EXPECT_TRUE(eventually([&] { return logLines("claude|").size() == 2; }));
  EXPECT_EQ(logLines("claude|").size(), 2u);
  noneRan();
}

}  // namespace
