// The agent watcher inside the real share: stand-in Claude programs in tmux
// panes draw their screens and run the real `qv hook claude`; /api/agents and
// its stream follow them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "agents_api.h"
#include "base/fs.h"
#include "base/http_request.h"
#include "base/testing/testing.h"
#include "event_stream.h"
#include "share_fixture.h"

namespace {

using json = nlohmann::ordered_json;
using namespace std::chrono_literals;
using base::testing::program;

constexpr const char* kToken = "agents-test-token";

template <class F>
bool eventually(F f, std::chrono::seconds limit = 30s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return f();
}

class Agents : public ::testing::Test {
 protected:
  qv::testing::ShareProcess share{{"--port", "0", "--mux", "tmux"},
                                  {std::string("QUORVEL_TOKEN=") + kToken}};

  void SetUp() override {
    ASSERT_GT(share.port, 0) << share.log();
    share.recordForHooks(kToken);
  }

  // The command line of a pane that runs the stand-in, named claude.
  std::string claudeCommand() const {
    return "exec env QV_BIN=" + program("qv-dev") + " QUORVEL_HOME=" + share.home.path() + " " +
           base::testing::source_dir() + "/tests/fakes/claude";
  }

  // A new window of the session running the stand-in; its pane id.
  std::string startClaude(const std::string& session = "default") {
    // A named window keeps its name (no automatic renaming as commands change).
    std::string id = share.tmux({"new-window", "-d", "-P", "-F", "#{pane_id}", "-n", "agent", "-t",
                                 "=" + session + ":", claudeCommand()});
    while (!id.empty() && id.back() == '\n') id.pop_back();
    EXPECT_TRUE(id.starts_with("%")) << id;
    return id;
  }

  // Types a line into the pane, as the user at the terminal would.
  void type(const std::string& pane, const std::string& word) {
    share.tmux({"send-keys", "-t", pane, "-l", word});
    share.tmux({"send-keys", "-t", pane, "Enter"});
  }

  base::HttpAnswer call(const std::string& method, const std::string& target,
                        const std::string& body = {},
                        qv::testing::Headers headers = {{"x-quorvel-token", kToken}}) {
    return qv::testing::callShare(share.port, method, target, body, std::move(headers), 10s);
  }

  json agents() { return qv::testing::jsonOf(call("GET", "/api/agents")); }

  // The served record of a pane; null when it is not listed.
  json pane(const std::string& id) { return qv::testing::servedPane(agents(), id, nullptr); }

  bool paneIs(const std::string& id, const std::string& state, const std::string& source = "") {
    json p = pane(id);
    return p.is_object() && p["agent"] == "claude" && p["command"] == "claude" &&
           p["state"] == state && (source.empty() || p["source"] == source);
  }

  bool listed(const std::string& id) { return !pane(id).is_null(); }

  // What the last `qv hook claude` did ("delivered", "spooled", ...).
  std::string lastHook() const {
    return base::read_file(share.home / "hook-last/claude.json").value_or("(no hook ran)");
  }
};

TEST_F(Agents, PanesFollowTheirAgentsStateByState) {
  qv::testing::EventStream stream(share.port, kToken);
  std::string a = startClaude(), b = startClaude();
  ASSERT_TRUE(eventually([&] { return paneIs(a, "idle") && paneIs(b, "idle"); })) << agents();

  // Each step waits for its state: the hook has then been posted.
  for (auto [word, state] : std::vector<std::pair<std::string, std::string>>{
           {"prompt", "working"}, {"permission", "waiting"}, {"stop", "done"}, {"idle", "idle"}}) {
    type(a, word);
    EXPECT_TRUE(eventually([&] { return paneIs(a, state, "hook"); }))
        << word << ": " << pane(a) << "\nlast hook: " << lastHook() << "\n"
        << share.log();
  }
  EXPECT_TRUE(paneIs(b, "idle"));

  // The stream saw the snapshot first, then every change in order (the last
  // may reach it a moment after the list shows it).
  std::vector<std::string> want = {"idle", "working", "waiting", "done", "idle"};
  EXPECT_TRUE(eventually([&] {
    auto states = stream.states(a);
    return states.size() >= want.size() && states.back() == "idle";
  })) << ::testing::PrintToString(stream.states(a));
  auto events = stream.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0].name, "snapshot");
  EXPECT_EQ(events[0].id, events[0].data["seq"].get<int64_t>());
  for (size_t i = 1; i < events.size(); ++i) EXPECT_GT(events[i].id, events[i - 1].id);
  auto seen = stream.states(a);
  ASSERT_GE(seen.size(), want.size());
  EXPECT_EQ(std::vector<std::string>(seen.end() - 5, seen.end()), want);
  for (const auto& e : events)
    if (e.name == "pane" && e.data["id"] == a) {
      EXPECT_EQ(e.data["agent"], "claude") << e.data;
    }
  // The session's summary moved with the pane: told alone, or with every
  // session's when the session came.
  bool sessions = false;
  for (const auto& e : events)
    sessions |=
        (e.name == "sessions" && !e.data.empty() && e.data[0].value("name", "") == "default") ||
        (e.name == "session" && e.data.value("name", "") == "default");
  EXPECT_TRUE(sessions);

  // A killed pane leaves the record and the stream says so.
  share.tmux({"kill-pane", "-t", b});
  EXPECT_TRUE(eventually([&] { return !listed(b) && stream.removed(b); })) << agents();
  EXPECT_TRUE(listed(a));
}

// The snapshot goes out through the share's kept answer: packed for a client
// that takes gzip, as it is for one that does not, and varying on
// Accept-Encoding either way.
TEST_F(Agents, TheSnapshotIsPackedForAClientThatTakesIt) {
  std::string id = startClaude();
  ASSERT_TRUE(eventually([&] { return !pane(id).is_null(); })) << share.log();
  auto header = [](const base::HttpAnswer& a, const std::string& name) {
    for (const auto& [k, v] : a.headers)
      if (k == name) return v;
    return std::string();
  };
  auto plain = call("GET", "/api/agents");
  auto packed =
      call("GET", "/api/agents", {}, {{"x-quorvel-token", kToken}, {"accept-encoding", "gzip"}});
  ASSERT_EQ(plain.status, 200);
  ASSERT_EQ(packed.status, 200);
  EXPECT_EQ(header(plain, "content-encoding"), "");
  EXPECT_EQ(header(packed, "content-encoding"), "gzip");
  EXPECT_EQ(header(plain, "vary"), "Accept-Encoding");
  EXPECT_EQ(header(packed, "vary"), "Accept-Encoding");
  EXPECT_LT(packed.body.size(), plain.body.size());
}

TEST_F(Agents, SpooledEventsArePlayedBackOnceAfterStart) {
  std::string a = startClaude();
  ASSERT_TRUE(eventually([&] { return paneIs(a, "idle"); })) << agents();

  // While the share is down the hooks spool what still matters.
  share.stop();
  type(a, "prompt");
  type(a, "stop");
  std::string spool = share.home / ("hook-spool/pane-_" + a.substr(1) + ".jsonl");
  ASSERT_TRUE(eventually([&] {
    auto text = base::read_file(spool);
    return text && text->find("\"Stop\"") != std::string::npos;
  })) << spool;

  share.restart();
  share.recordForHooks(kToken);
  EXPECT_TRUE(eventually([&] { return paneIs(a, "done", "replay"); })) << pane(a) << share.log();

  // Taken and gone: the spool folder is empty, and one log line names what
  // was not played back (a hook that found the share too slow may have
  // spooled more than the prompt).
  EXPECT_TRUE(std::filesystem::is_empty(share.home / "hook-spool"));
  std::string log = share.log();
  std::string head = "hook spool: played back 1, dropped ";
  auto first = log.find(head);
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find(head, first + 1), std::string::npos) << log;
  std::string line = log.substr(first, log.find('\n', first) - first);
  EXPECT_NE(line.find("UserPromptSubmit 1"), std::string::npos) << line;

  // Live events go on from there.
  type(a, "prompt");
  EXPECT_TRUE(eventually([&] { return paneIs(a, "working", "hook"); })) << pane(a);
}

TEST_F(Agents, ATmuxServerRestartIsSurvived) {
  std::string a = startClaude();
  ASSERT_TRUE(eventually([&] { return paneIs(a, "idle"); })) << agents();

  share.tmux({"kill-server"});
  ASSERT_TRUE(eventually([&] { return agents().value("panes", json::array()).empty(); }))
      << agents();

  share.tmux({"new-session", "-d", "-s", "again", "-x", "120", "-y", "30", claudeCommand()});
  std::string b = share.tmux({"list-panes", "-t", "=again:", "-F", "#{pane_id}"});
  while (!b.empty() && b.back() == '\n') b.pop_back();
  ASSERT_TRUE(eventually([&] { return paneIs(b, "idle") && pane(b)["session"] == "again"; }))
      << agents() << share.log();
  type(b, "prompt");
  EXPECT_TRUE(eventually([&] { return paneIs(b, "working", "hook"); })) << pane(b);

  // The new session has its control-mode client, on the share's own server.
  std::string socket = share.tmux({"display-message", "-p", "#{socket_path}"});
  while (!socket.empty() && socket.back() == '\n') socket.pop_back();
  auto client = [&] {
    for (const auto& d : std::filesystem::directory_iterator("/proc")) {
      auto cmd = base::read_file(d.path() / "cmdline");
      if (!cmd) continue;
      std::string want = std::string("-S") + '\0' + socket + '\0' + "-N" + '\0' + "-C" + '\0' +
                         "attach-session" + '\0' + "-f" + '\0' + "ignore-size" + '\0' + "-t" +
                         '\0' + "=again";
      if (cmd->find(want) != std::string::npos) return true;
    }
    return false;
  };
  EXPECT_TRUE(eventually(client)) << socket;
}

TEST_F(Agents, BadHookBodiesChangeNothing) {
  std::string a = startClaude();
  ASSERT_TRUE(eventually([&] { return paneIs(a, "idle"); })) << agents();
  json before = agents()["panes"];

  struct Case {
    std::string name, body;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    std::string error;
  };
  auto token = std::pair<std::string, std::string>{"x-quorvel-token", kToken};
  std::string event = R"({"kind":"claude","pane":")" + a + R"(","event":"UserPromptSubmit")";
  std::vector<Case> cases = {
      {"not JSON", "kind=claude", {token}, 400, "bad event"},
      {"cut JSON", event, {token}, 400, "bad event"},
      {"pane a number",
       R"({"kind":"claude","pane":3,"event":"UserPromptSubmit"})",
       {token},
       400,
       "bad event"},
      {"at a text", event + R"(,"at":"now"})", {token}, 400, "bad event"},
      {"data a text", event + R"(,"data":"x"})", {token}, 400, "bad event"},
      {"pane without %",
       R"({"kind":"claude","pane":"3","event":"UserPromptSubmit"})",
       {token},
       400,
       "bad event"},
      {"no pane", R"({"kind":"claude","event":"UserPromptSubmit"})", {token}, 400, "bad event"},
      {"over 64 KiB",
       event + R"(,"data":{"prompt":")" + std::string(70000, 'x') + "\"}}",
       {token},
       413,
       "request too large"},
      {"through a tunnel",
       event + "}",
       {token, {"cf-connecting-ip", "203.0.113.9"}},
       403,
       "local only"},
  };
  for (const auto& c : cases) {
    auto got = call("POST", "/api/hook", c.body, c.headers);
    EXPECT_EQ(got.status, c.status) << c.name;
    EXPECT_EQ(json::parse(got.body, nullptr, false), json({{"error", c.error}})) << c.name;
  }
  // Without the token the access check answers before the watcher.
  EXPECT_EQ(call("POST", "/api/hook", event + "}", {}).status, 401);
  // An event of another tmux server is taken in and ignored.
  auto other = call("POST", "/api/hook", event + R"(,"socket":"/tmp/another-tmux/default"})");
  EXPECT_EQ(other.status, 200);
  EXPECT_EQ(other.body, "{\"ok\":true}\n");
  EXPECT_EQ(agents()["panes"], before);

  // A pane that no listing knows is kept only a while.
  auto unknown = call("POST", "/api/hook", R"({"kind":"claude","pane":"%999","event":"Stop"})");
  EXPECT_EQ(unknown.status, 200);
  EXPECT_TRUE(listed("%999"));
  EXPECT_TRUE(eventually([&] { return !listed("%999"); })) << agents();
  EXPECT_EQ(agents()["panes"], before);
}

// The pane state file of the share's tmux server, once one is written.
std::string stateFile(const std::string& home) {
  std::string dir = home + "/watch";
  if (!std::filesystem::is_directory(dir)) return {};
  for (const auto& f : std::filesystem::directory_iterator(dir))
    if (f.path().filename().string().starts_with("panes-")) return f.path();
  return {};
}

TEST_F(Agents, AStoppedShareGivesItsPanesBackWhenItStartsAgain) {
  std::string a = startClaude(), b = startClaude(), fresh = startClaude(), shell = startClaude();
  ASSERT_TRUE(eventually([&] {
    return paneIs(a, "idle") && paneIs(b, "idle") && paneIs(fresh, "idle") && paneIs(shell, "idle");
  })) << agents();
  // a works with a subagent; fresh and shell work too.
  for (const auto& p : {a, fresh, shell}) type(p, "prompt");
  type(a, "subagent");
  ASSERT_TRUE(eventually([&] {
    return paneIs(a, "working") && pane(a)["subagents"]["running"] == 1 &&
           paneIs(fresh, "working") && paneIs(shell, "working");
  })) << agents();
  const json before = pane(a);

  // A change just before the stop reaches the file on the way out.
  type(b, "prompt");
  ASSERT_TRUE(eventually([&] { return paneIs(b, "working"); })) << pane(b);
  EXPECT_EQ(share.stop(), 0);
  const std::string path = stateFile(share.home.path());
  ASSERT_FALSE(path.empty()) << share.log();
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((share.home / "watch").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const json saved = json::parse(base::read_file(path).value());
  bool bSaved = false;
  for (const auto& p : saved["panes"]) bSaved |= p["id"] == b && p["state"] == "working";
  EXPECT_TRUE(bSaved) << saved;

  // While the share is down: one pane gets a new stand-in (started more than
  // 2 s after the save), another goes back to its shell.
  const int64_t savedAt = saved["savedAt"];
  ASSERT_TRUE(eventually([&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
               .count() > savedAt + 2500;
  }));
  share.tmux({"respawn-pane", "-k", "-t", fresh, claudeCommand()});
  share.tmux({"respawn-pane", "-k", "-t", shell, "exec /bin/sh"});

  share.restart();
  share.recordForHooks(kToken);
  ASSERT_TRUE(eventually([&] { return listed(a) && listed(fresh); })) << agents();
  json after = pane(a);
  EXPECT_EQ(after["state"], "working") << after;
  EXPECT_EQ(after["turn"]["startedAt"], before["turn"]["startedAt"]) << after;
  EXPECT_EQ(after["subagents"]["running"], 1) << after;
  ASSERT_EQ(after["subagents"]["items"].size(), 1u) << after;
  EXPECT_EQ(after["subagents"]["items"][0], before["subagents"]["items"][0]);
  EXPECT_TRUE(paneIs(b, "working")) << pane(b);
  EXPECT_TRUE(pane(fresh)["turn"].is_null()) << pane(fresh);
  EXPECT_NE(pane(fresh)["state"], "working") << pane(fresh);
  json sh = pane(shell);
  EXPECT_TRUE(sh.is_null() || sh["agent"] == "") << sh;

  // The restored subagent's own events neither adopt nor double it.
  type(a, "subtool");
  type(a, "prompt");  // a later event of the main agent: the subagent's is in
  ASSERT_TRUE(eventually([&] { return pane(a)["submitted"] != after["submitted"]; })) << pane(a);
  EXPECT_EQ(pane(a)["subagents"]["running"], 1) << pane(a);
  EXPECT_EQ(pane(a)["subagents"]["items"].size(), 1u) << pane(a);
  type(a, "substop");
  EXPECT_TRUE(eventually([&] {
    json p = pane(a);
    return p["subagents"]["running"] == 0 && p["subagents"]["done"] == 1;
  })) << pane(a);
}

// A share whose multiplexer is psmux (the stand-in, which runs tmux).
TEST(PsmuxAgents, PanesBySessionHooksByServerAndNoStateFile) {
  qv::testing::ShareProcess share{
      {"--port", "0", "--mux", "psmux"},
      {std::string("QUORVEL_TOKEN=") + kToken,
       "QUORVEL_PSMUX_BIN=" + base::testing::source_dir() + "/tests/fakes/psmux"}};
  ASSERT_GT(share.port, 0) << share.log();
  auto call = [&](const std::string& method, const std::string& target, const std::string& body) {
    return qv::testing::callShare(share.port, method, target, body, {{"x-quorvel-token", kToken}},
                                  10s);
  };
  std::string bare = share.tmux({"new-window", "-d", "-P", "-F", "#{pane_id}", "-n", "agent", "-t",
                                 "=default:", "exec bash -c 'exec -a claude cat'"});
  while (!bare.empty() && bare.back() == '\n') bare.pop_back();
  ASSERT_TRUE(bare.starts_with("%")) << bare;
  const std::string id = "default:" + bare;
  auto served = [&] {
    return qv::testing::servedPane(qv::testing::jsonOf(call("GET", "/api/agents", "")), id,
                                   nullptr);
  };
  ASSERT_TRUE(eventually([&] { return served().is_object(); }))
      << call("GET", "/api/agents", "").body << share.log();

  // The hook names the bare pane and the server by its socket path.
  std::string server = share.tmux({"display-message", "-p", "#{pid}"});
  while (!server.empty() && server.back() == '\n') server.pop_back();
  json event = {{"kind", "claude"},
                {"pane", bare},
                {"socket", "/tmp/psmux-" + server + "/default"},
                {"event", "UserPromptSubmit"},
                {"data", {{"session_id", "conv-psmux"}}}};
  EXPECT_EQ(call("POST", "/api/hook", event.dump()).status, 200);
  EXPECT_TRUE(eventually([&] {
    json p = served();
    return p.is_object() && p["state"] == "working" && p["session"] == "default";
  })) << served();
  event["socket"] = "/tmp/psmux-1/default";  // a server that is not this one
  event["event"] = "Stop";
  EXPECT_EQ(call("POST", "/api/hook", event.dump()).status, 200);
  EXPECT_EQ(served()["state"], "working");

  EXPECT_EQ(share.stop(), 0);
  EXPECT_FALSE(std::filesystem::exists(share.home / "watch")) << "no pane state file on psmux";
}

}  // namespace
