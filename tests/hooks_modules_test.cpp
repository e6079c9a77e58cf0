// The opencode and pi modules qv installs, loaded by node in a stand-in host
// that fires the agents' events: each event reaches `qv hook` (a stand-in
// that records its runs) on its standard input, one run at a time, in
// order, and a run that hangs is given up after 3 s.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/regex_instances.h"
#include "hook_home.h"

namespace {

using json = nlohmann::ordered_json;
using qv::testing::HookHome;
using ::testing::HasSubstr;

// Text that a shell would change: quotes, a command substitution, a line break.
const std::string kTricky = "say \"hi\" 'there' $(rm -rf ~) `id` \\n\nnext line";

class Modules : public ::testing::Test {
 protected:
  HookHome h;
  base::testing::TempDir work;

  // Installs the agent's module through `qv hooks install`, then points it
  // at the recording stand-in for qv.
  void install(const std::string& agent, const std::string& rel) {
    auto r = h.qv({"hooks", "install", agent});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string text = h.text(rel);
    std::string recorder = base::testing::source_dir() + "/tests/fakes/qv-recorder";
    text = std::regex_replace(text, std::regex("const QV_COMMAND = .*;"),
                              "const QV_COMMAND = " + json(recorder).dump() + ";");
    h.put(rel, text);
  }

  // Plays the steps in the agent's stand-in; the runs of qv, in order.
  std::vector<json> play(const std::string& agent, const json& steps, std::string* out = nullptr) {
    EXPECT_TRUE(base::write_file(work / "steps.json", steps.dump(), 0644));
    auto r = h.run({h.bin / agent, work / "steps.json"}, {"QV_RECORD=" + work / "runs.jsonl"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("done\n"));
    if (out) *out = r.out;
    std::vector<json> runs;
    std::string all = base::read_file(work / "runs.jsonl").value_or("");
    for (size_t start = 0, end; (end = all.find('\n', start)) != std::string::npos; start = end + 1)
      runs.push_back(json::parse(all.substr(start, end - start)));
    // A run writes its line as it ends: in the order they began.
    std::stable_sort(runs.begin(), runs.end(),
                     [](const json& a, const json& b) { return a["began"] < b["began"]; });
    return runs;
  }

  // Each run got `hook <agent>` alone as arguments, ran in a process group
  // of its own, and began after the one before it ended.
  static void oneAtATime(const std::vector<json>& runs, const std::string& agent) {
    for (size_t i = 0; i < runs.size(); ++i) {
      EXPECT_EQ(runs[i]["args"], json::array({"hook", agent})) << runs[i];
      EXPECT_EQ(runs[i]["pgid"], runs[i]["pid"]) << runs[i];
      if (i > 0) {
        EXPECT_GE(runs[i]["began"].get<int64_t>(), runs[i - 1]["ended"].get<int64_t>()) << i;
      }
    }
  }
};

// What one run was handed on its standard input.
json input(const json& run) {
  return json::parse(run["input"].get<std::string>());
}

TEST_F(Modules, OpencodeTellsQvOfEveryTurn) {
  install("opencode", ".config/opencode/plugins/qv-hook.js");
  std::string big(5000, 'x');
  json steps = json::array({
      {{"event", {{"type", "session.created"}, {"properties", {{"info", {{"id", "s1"}}}}}}}},
      {{"event",
        {{"type", "session.created"},
         {"properties", {{"info", {{"id", "kid"}, {"parentID", "s1"}}}}}}}},
      {{"call", "chat.message"}, {"args", {{{"sessionID", "s1"}}, json::object()}}},
      {{"call", "chat.message"}, {"args", {{{"sessionID", "kid"}}, json::object()}}},
      {{"call", "tool.execute.before"},
       {"args", {{{"sessionID", "s1"}, {"tool", "bash"}}, {{"args", {{"command", kTricky}}}}}}},
      {{"call", "tool.execute.before"},
       {"args", {{{"sessionID", "kid"}, {"tool", "bash"}}, {{"args", {{"command", "x"}}}}}}},
      {{"call", "tool.execute.after"},
       {"args", {{{"sessionID", "s1"}, {"tool", "bash"}}, json::object()}}},
      {{"call", "tool.execute.before"},
       {"args", {{{"sessionID", "s1"}, {"tool", "write"}}, {{"args", {{"content", big}}}}}}},
      {{"event",
        {{"type", "permission.asked"},
         {"properties",
          {{"sessionID", "kid"}, {"permission", "edit"}, {"metadata", {{"file", "a.txt"}}}}}}}},
      {{"event", {{"type", "session.idle"}, {"properties", {{"sessionID", "s1"}}}}}},
      {{"event", {{"type", "session.idle"}, {"properties", {{"sessionID", "s1"}}}}}},
      // A turn that began without a prompt, stopped by the user.
      {{"event",
        {{"type", "session.status"},
         {"properties", {{"sessionID", "s1"}, {"status", {{"type", "busy"}}}}}}}},
      {{"event",
        {{"type", "session.error"},
         {"properties", {{"sessionID", "s1"}, {"error", {{"name", "MessageAbortedError"}}}}}}}},
      {{"event", {{"type", "session.idle"}, {"properties", {{"sessionID", "s1"}}}}}},
      // A turn that failed.
      {{"call", "chat.message"}, {"args", {{{"sessionID", "s1"}}, json::object()}}},
      {{"event",
        {{"type", "session.error"},
         {"properties",
          {{"sessionID", "s1"},
           {"error", {{"name", "APIError"}, {"data", {{"message", kTricky}}}}}}}}}},
      {{"dispose", true}},
      {{"until", 12}},
  });
  auto runs = play("opencode", steps);
  std::vector<std::pair<std::string, json>> want = {
      {"SessionStart", json::object()},
      {"UserPromptSubmit", json::object()},
      {"PreToolUse", {{"tool_name", "bash"}, {"tool_input", {{"command", kTricky}}}}},
      {"PostToolUse", {{"tool_name", "bash"}}},
      {"PreToolUse",
       {{"tool_name", "write"},
        {"tool_input", {{"description", json({{"content", big}}).dump().substr(0, 4000)}}}}},
      {"PermissionRequest", {{"tool_name", "edit"}, {"tool_input", {{"file", "a.txt"}}}}},
      {"Stop", json::object()},
      {"PreToolUse", json::object()},
      {"Interrupt", json::object()},
      {"UserPromptSubmit", json::object()},
      {"StopFailure", {{"error", kTricky}, {"error_type", "APIError"}}},
      {"SessionEnd", json::object()},
  };
  ASSERT_EQ(runs.size(), want.size());
  oneAtATime(runs, "opencode");
  for (size_t i = 0; i < want.size(); ++i) {
    json in = input(runs[i]);
    json expect = {{"hook_event_name", want[i].first},
                   {"session_id", i + 1 == want.size() ? "" : (i == 5 ? "kid" : "s1")},
                   {"cwd", "/work/project"}};
    expect.update(want[i].second);
    EXPECT_EQ(in, expect) << i;
  }
}

TEST_F(Modules, PiTellsQvOfEveryTurn) {
  install("pi", ".pi/agent/extensions/qv-hook.js");
  json ctx = {{"cwd", "/work/pi"}, {"session", "p1"}};
  json steps = json::array({
      {{"on", "session_start"}, {"ctx", ctx}},
      {{"on", "before_agent_start"}, {"event", {{"message", {{"role", "user"}}}}}, {"ctx", ctx}},
      {{"on", "agent_start"}, {"ctx", ctx}},
      {{"on", "tool_execution_start"},
       {"event", {{"toolName", "bash"}, {"args", {{"command", kTricky}}}}},
       {"ctx", ctx}},
      {{"on", "tool_execution_start"},
       {"event", {{"toolName", "read"}, {"parentToolCallId", "t1"}}},
       {"ctx", ctx}},
      {{"on", "tool_execution_end"}, {"event", {{"toolName", "bash"}}}, {"ctx", ctx}},
      {{"on", "ui_prompt_start"},
       {"event", {{"title", kTricky}, {"kind", "confirm"}}},
       {"ctx", ctx}},
      {{"on", "ui_prompt_end"}, {"ctx", ctx}},
      {{"on", "agent_end"},
       {"event",
        {{"messages", json::array({{{"role", "assistant"},
                                    {"stopReason", "error"},
                                    {"errorMessage", "overloaded"}}})}}}},
      {{"on", "agent_before_settle"}, {"event", {{"outcome", "error"}}}},
      {{"on", "agent_settled"}, {"ctx", ctx}},
      // A turn an extension began without a prompt, then stopped.
      {{"on", "agent_start"}, {"ctx", {{"cwd", "/work/pi"}, {"session", nullptr}}}},
      {{"on", "agent_settled"}, {"event", {{"aborted", true}}}, {"ctx", ctx}},
      {{"on", "agent_settled"}, {"ctx", ctx}},
      {{"on", "session_shutdown"}, {"event", {{"reason", "new"}}}, {"ctx", ctx}},
      {{"on", "session_shutdown"}, {"event", {{"reason", "quit"}}}, {"ctx", ctx}},
      {{"until", 10}},
  });
  auto runs = play("pi", steps);
  std::vector<std::tuple<std::string, std::string, json>> want = {
      {"SessionStart", "p1", json::object()},
      {"UserPromptSubmit", "p1", json::object()},
      {"PreToolUse", "p1", {{"tool_name", "bash"}, {"tool_input", {{"command", kTricky}}}}},
      {"PostToolUse", "p1", {{"tool_name", "bash"}}},
      {"PermissionRequest", "p1", {{"tool_name", kTricky}}},
      {"PermissionResult", "p1", json::object()},
      {"StopFailure", "p1", {{"error", "overloaded"}, {"error_type", "error"}}},
      {"PreToolUse", "", json::object()},
      {"Interrupt", "p1", json::object()},
      {"SessionEnd", "p1", json::object()},
  };
  ASSERT_EQ(runs.size(), want.size());
  oneAtATime(runs, "pi");
  for (size_t i = 0; i < want.size(); ++i) {
    json expect = {{"hook_event_name", std::get<0>(want[i])},
                   {"session_id", std::get<1>(want[i])},
                   {"cwd", "/work/pi"}};
    expect.update(std::get<2>(want[i]));
    EXPECT_EQ(input(runs[i]), expect) << i;
  }
}

TEST_F(Modules, AHangingQvIsGivenUpAfterThreeSeconds) {
  install("opencode", ".config/opencode/plugins/qv-hook.js");
  json steps = json::array({
      {{"call", "chat.message"}, {"args", {{{"sessionID", "s1"}}, json::object()}}},
      {{"call", "tool.execute.before"},
       {"args", {{{"sessionID", "s1"}, {"tool", "bash"}}, {{"args", {{"command", "hang"}}}}}}},
      {{"event", {{"type", "session.idle"}, {"properties", {{"sessionID", "s1"}}}}}},
      {{"until", 3}},
  });
  std::string out;
  auto runs = play("opencode", steps, &out);
  ASSERT_EQ(runs.size(), 3u);
  // The hung run began second and ended last; the next began 3 s after it
  // (a run notes its start once running, late on a loaded machine, so the
  // gap seen is a little short of the 3 s waited).
  EXPECT_EQ(input(runs[1])["hook_event_name"], "PreToolUse");
  EXPECT_EQ(input(runs[2])["hook_event_name"], "Stop");
  int64_t hung = runs[1]["began"], next = runs[2]["began"];
  EXPECT_GE(next - hung, 2500);
  EXPECT_LT(next - hung, 5500);
  EXPECT_GT(runs[1]["ended"].get<int64_t>(), next);
  // The agent's handlers never waited for a run.
  for (int step = 0; step < 3; ++step) {
    std::smatch m;
    std::string line = "step " + std::to_string(step) + " took (\\d+)";
    ASSERT_TRUE(std::regex_search(out, m, std::regex(line))) << out;
    EXPECT_LT(std::stoi(m[1]), 500) << out;
  }
}

}  // namespace
