// Agents' states and questions where the share's record and the screen can
// part: a share killed in the middle of a turn, a share restarted while a
// question is open, a question only the hooks told of across `qv restart`
// and a crash, and a question asked again after the agent stopped.
// Stand-in agents run in tmux panes of a real share.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "agents_api.h"
#include "base/fs.h"
#include "base/testing/eventually.h"
#include "base/testing/testing.h"
#include "share_fixture.h"
#include "tests/handover_fixture.h"

namespace {

using json = nlohmann::ordered_json;
using namespace std::chrono_literals;
using base::testing::program;

constexpr const char* kToken = "agent-states-token";

using base::testing::eventually;

class AgentStates : public ::testing::Test {
 protected:
  qv::testing::ShareProcess share{{"--port", "0", "--mux", "tmux"},
                                  {std::string("QUORVEL_TOKEN=") + kToken}};

  void SetUp() override {
    ASSERT_GT(share.port, 0) << share.log();
    share.recordForHooks(kToken);
  }

  std::string startClaude() {
    std::string cmd = "exec env QV_BIN=" + program("qv-dev") +
                      " QUORVEL_HOME=" + share.home.path() + " " + base::testing::source_dir() +
                      "/tests/fakes/claude";
    std::string id = share.tmux(
        {"new-window", "-d", "-P", "-F", "#{pane_id}", "-n", "agent", "-t", "=default:", cmd});
    while (!id.empty() && id.back() == '\n') id.pop_back();
    EXPECT_TRUE(id.starts_with("%")) << id;
    return id;
  }

  void type(const std::string& pane, const std::string& word) {
    share.tmux({"send-keys", "-t", pane, "-l", word});
    share.tmux({"send-keys", "-t", pane, "Enter"});
  }

  base::HttpAnswer call(const std::string& method, const std::string& target,
                        const std::string& body = {}) {
    return qv::testing::callShare(share.port, method, target, body, {{"x-quorvel-token", kToken}},
                                  30s);
  }

  json pane(const std::string& id) {
    return qv::testing::servedPane(qv::testing::jsonOf(call("GET", "/api/agents")), id,
                                   json::object());
  }
  std::string state(const std::string& id) { return pane(id).value("state", ""); }
  json prompt(const std::string& id) { return pane(id).value("prompt", json()); }

  // The pane state file, once one is written.
  std::string stateFile() const {
    std::string dir = share.home / "watch";
    if (!std::filesystem::is_directory(dir)) return {};
    for (const auto& f : std::filesystem::directory_iterator(dir))
      if (f.path().filename().string().starts_with("panes-")) return f.path();
    return {};
  }
  json saved(const std::string& id) const {
    std::string path = stateFile();
    if (path.empty()) return json();
    json file = json::parse(base::read_file(path).value_or(""), nullptr, false);
    if (!file.is_object()) return json();
    for (const auto& p : file.value("panes", json::array()))
      if (p.value("id", "") == id) return p;
    return json();
  }

  // Ends the share as a crash would: no last write of its state file.
  void crash() {
    ASSERT_EQ(::kill(share.pid, SIGKILL), 0);
    share.stop();  // reaps it
  }
};

// A turn begun just before a crash is older than the share's last write: the
// restarted share reads the screen, which shows the turn, and believes it
// over the record.
TEST_F(AgentStates, ABusyScreenWinsOverAStaleRecordAfterACrash) {
  std::string a = startClaude();
  ASSERT_TRUE(eventually([&] {
    json s = saved(a);
    return state(a) == "idle" && s.is_object() && s["state"] == "idle";
  })) << pane(a)
      << saved(a);
  type(a, "prompt");
  ASSERT_TRUE(eventually([&] { return state(a) == "working"; })) << pane(a);
  crash();
  // The write that the crash came before: the file still says idle.
  std::string path = stateFile();
  json file = json::parse(base::read_file(path).value());
  for (auto& p : file["panes"])
    if (p["id"] == a) {
      p["state"] = "idle";
      p.erase("turnStart");
    }
  ASSERT_TRUE(base::write_file(path, file.dump(), 0600));

  share.restart();
  share.recordForHooks(kToken);
  EXPECT_TRUE(eventually([&] { return state(a) == "working"; })) << pane(a) << share.log();
  EXPECT_EQ(pane(a).value("source", ""), "screen") << pane(a);
}

// A question open when the share restarts is the same question afterwards:
// its id and time are kept, and an answer to it lands. A question that is
// gone by then is "stale" for whoever still holds its id.
TEST_F(AgentStates, AQuestionKeepsItsIdAcrossARestart) {
  std::string a = startClaude(), b = startClaude();
  for (const auto& p : {a, b}) {
    type(p, "prompt");
    type(p, "permission");
  }
  ASSERT_TRUE(eventually([&] { return prompt(a).is_object() && prompt(b).is_object(); }))
      << pane(a) << pane(b);
  const json before = prompt(a);
  const std::string gone = prompt(b)["id"];

  share.stop();
  type(b, "stop");  // b's question is answered while the share is down
  ASSERT_TRUE(eventually([&] {
    return share.tmux({"capture-pane", "-p", "-t", b}).find("The test passes now") !=
           std::string::npos;
  }));
  share.restart();
  share.recordForHooks(kToken);

  ASSERT_TRUE(eventually([&] { return prompt(a).is_object(); })) << pane(a) << share.log();
  EXPECT_EQ(prompt(a)["id"], before["id"]) << prompt(a);
  EXPECT_EQ(prompt(a)["createdAt"], before["createdAt"]) << prompt(a);
  auto landed = call("POST", "/api/prompts/" + before["id"].get<std::string>() + "/answer",
                     R"({"option":0})");
  EXPECT_EQ(landed.status, 200) << landed.body;

  auto late = call("POST", "/api/prompts/" + gone + "/answer", R"({"option":0})");
  EXPECT_EQ(late.status, 409) << late.body;
  EXPECT_EQ(json::parse(late.body, nullptr, false), (json{{"error", "stale"}})) << late.body;
  auto unknown = call("POST", "/api/prompts/0123456789abcdef01234567/answer", R"({"option":0})");
  EXPECT_EQ(unknown.status, 404) << unknown.body;
}

// An agent whose question only its hooks tell of (its screen shows no prompt)
// still asks after `qv restart` and after the share is killed and started
// again: each of the seven agents stays "waiting" as its hook set it, well
// past the quiet time that ends a working turn, until its next event.
TEST(HookOnlyQuestions, SurviveARestartAndACrashForEveryAgent) {
  struct Case {
    std::string agent, work, ask;
    json data;
    std::string end;
  };
  const json permission = {{"tool_name", "Bash"}, {"tool_input", {{"command", "make test"}}}};
  const json notice = {{"notification_type", "permission_prompt"},
                       {"message", "needs your permission to use Bash"}};
  const std::vector<Case> cases = {
      {"claude", "UserPromptSubmit", "PermissionRequest", permission, "Stop"},
      {"claude", "UserPromptSubmit", "Notification", notice, "Stop"},
      {"codex", "UserPromptSubmit", "PermissionRequest", permission, "Stop"},
      {"gemini", "BeforeAgent", "Notification", notice, "AfterAgent"},
      {"opencode", "UserPromptSubmit", "PermissionRequest", permission, "Stop"},
      {"pi", "UserPromptSubmit", "PermissionRequest", permission, "Stop"},
      {"kimi", "UserPromptSubmit", "PermissionRequest", permission, "Stop"},
      {"qwen", "UserPromptSubmit", "PermissionRequest", permission, "Stop"},
      {"qwen", "UserPromptSubmit", "Notification", notice, "Stop"},
  };
  qv::testing::MoveMachine m;
  auto tmux = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "tmux");
    auto r = base::run({.argv = args,
                        .timeout = 10s,
                        .env_set = {"TMUX_TMPDIR=" + m.tmux.path()},
                        .env_unset = {"TMUX"}});
    std::string out = r ? r->out : "";
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  };
  auto start = [&] {
    qv::testing::Ran r = m.qv({"--no-tunnel", "--session", "main"});
    ASSERT_EQ(r.status, 0) << r.out << r.err << m.log();
  };
  auto share = [&] { return m.agent().value_or(nlohmann::json::object()); };
  auto panes = [&] {
    nlohmann::json a = share();
    auto r = qv::testing::MoveMachine::call(a.value("port", 0), a.value("token", ""), "GET",
                                            "/api/agents");
    std::map<std::string, json> out;
    if (!r || r->status != 200) return out;
    json j = json::parse(r->body, nullptr, false);
    if (j.is_object())
      for (const auto& p : j.value("panes", json::array())) out[p.value("id", "")] = p;
    return out;
  };
  // A hook event through `qv hook`, as the agent in the pane runs it.
  auto hook = [&](const std::string& pane, const Case& c, const std::string& event, json data) {
    data["hook_event_name"] = event;
    auto r = base::run(
        {.argv = {program("qv-dev"), "hook", c.agent},
         .timeout = 20s,
         .input = data.dump(),
         .env_set = {"QUORVEL_HOME=" + m.home.path(), "HOME=" + m.user.path(), "TMUX_PANE=" + pane},
         .env_unset = {"TMUX", "CLAUDE_CONFIG_DIR"}});
    ASSERT_TRUE(r) << r.error().text();
  };
  // Every pane waits as its hook set it; what the panes are when not.
  std::vector<std::string> ids;
  auto allAsk = [&](std::string* seen) {
    auto now = panes();
    bool all = true;
    seen->clear();
    for (size_t i = 0; i < ids.size(); ++i) {
      json p = now.count(ids[i]) ? now[ids[i]] : json();
      bool asks = p.is_object() && p["agent"] == cases[i].agent && p["state"] == "waiting" &&
                  p["source"] == "hook";
      if (!asks) *seen += cases[i].agent + " " + cases[i].ask + ": " + p.dump() + "\n";
      all = all && asks;
    }
    return all;
  };

  start();
  for (const auto& c : cases) {
    ids.push_back(
        tmux({"new-window", "-d", "-P", "-F", "#{pane_id}", "-t", "=main:",
              "exec " + base::testing::source_dir() + "/tests/fakes/asking-agent " + c.agent}));
    ASSERT_TRUE(ids.back().starts_with("%")) << ids.back();
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    ASSERT_TRUE(eventually([&] {
      return tmux({"capture-pane", "-p", "-t", ids[i]}).find("waits for your word") !=
             std::string::npos;
    }));
    hook(ids[i], cases[i], cases[i].work, json::object());
    hook(ids[i], cases[i], cases[i].ask, cases[i].data);
  }
  std::string seen;
  ASSERT_TRUE(eventually([&] { return allAsk(&seen); })) << seen << m.log();
  // The share's pane file has them all waiting, as a crash would leave it.
  auto savedWaiting = [&] {
    std::string dir = m.home / "watch";
    if (!std::filesystem::is_directory(dir)) return false;
    for (const auto& f : std::filesystem::directory_iterator(dir)) {
      if (!f.path().filename().string().starts_with("panes-")) continue;
      json file = json::parse(base::read_file(f.path()).value_or(""), nullptr, false);
      if (!file.is_object()) return false;
      size_t waiting = 0;
      for (const auto& p : file.value("panes", json::array()))
        if (std::find(ids.begin(), ids.end(), p.value("id", "")) != ids.end() &&
            p.value("state", "") == "waiting")
          ++waiting;
      return waiting == ids.size();
    }
    return false;
  };

  for (const std::string way : {"qv restart", "kill -9, then qv"}) {
    SCOPED_TRACE(way);
    ASSERT_TRUE(eventually(savedWaiting)) << m.log();
    const int before = share().value("pid", 0);
    if (way == "qv restart") {
      qv::testing::Ran r = m.qv({"restart", "--yes"});
      ASSERT_EQ(r.status, 0) << r.out << r.err << m.log();
    } else {
      ASSERT_GT(before, 1);
      ASSERT_EQ(::kill(before, SIGKILL), 0);
      ASSERT_TRUE(eventually([&] { return !qv::proc::Alive(before); }));
      start();
    }
    ASSERT_NE(share().value("pid", 0), before) << m.log();
    EXPECT_TRUE(eventually([&] { return allAsk(&seen); })) << seen << m.log();
    // Twice the quiet time after which a working turn with a quiet screen
    // ends, and still asking.
    std::this_thread::sleep_for(12s);
    EXPECT_TRUE(allAsk(&seen)) << seen;
  }

  // The agent's next event moves it on.
  for (size_t i = 0; i < cases.size(); ++i) hook(ids[i], cases[i], cases[i].end, json::object());
  EXPECT_TRUE(eventually([&] {
    auto now = panes();
    for (const auto& id : ids)
      if (!now.count(id) || now[id]["state"] != "done") return false;
    return true;
  })) << json(panes()).dump();
}

// The agent stopped after a question: the same question asked again is a new
// prompt, though the screen showed the first one gone only after the stop.
TEST_F(AgentStates, AQuestionAfterAStopIsANewPrompt) {
  std::string a = startClaude();
  type(a, "prompt");
  type(a, "permission");
  ASSERT_TRUE(eventually([&] { return prompt(a).is_object(); })) << pane(a);
  const json first = prompt(a);
  type(a, "stop");
  ASSERT_TRUE(eventually([&] { return prompt(a).is_null() && state(a) == "done"; })) << pane(a);
  type(a, "permission");
  ASSERT_TRUE(eventually([&] { return prompt(a).is_object(); })) << pane(a);
  EXPECT_NE(prompt(a)["id"], first["id"]) << prompt(a);
  EXPECT_NE(prompt(a)["createdAt"], first["createdAt"]) << prompt(a);
}

}  // namespace
