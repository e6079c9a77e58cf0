// Agents' states and questions where the share's record and the screen can
// part: a share killed in the middle of a turn, a share restarted while a
// question is open, and a question asked again after the agent stopped.
// Stand-in Claude programs run in tmux panes of a real share.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "agents_api.h"
#include "base/fs.h"
#include "base/testing/eventually.h"
#include "base/testing/testing.h"
#include "share_fixture.h"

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
