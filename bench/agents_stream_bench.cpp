// What one agent's event costs every open agents stream: a real share (a
// development build on a private tmux server) with 50 agents' panes spread
// over 1 and then 10 sessions. Each pane first reports a session start and a
// prompt, so that all 50 are working; then a client of /api/agents/stream
// (server-sent events) reads while the agents post tool events (PreToolUse
// and PostToolUse, which move no state) and then one state change each
// (Stop). The table gives the stream's bytes per posted event for each kind,
// and how many of the stream's events were summaries of every session
// ("sessions") and of one ("session").
//
// Every argument is the path of a qv-dev to measure beside this build's (its
// ttyd beside it), as "before".
//
// Usage: agents_stream_bench [qv-dev ...]

#include <chrono>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "base/http_request.h"
#include "base/testing/testing.h"
#include "bench/bench_share.h"

namespace {

using namespace std::chrono_literals;
constexpr int kAgents = 50;
constexpr int kToolRounds = 4;  // each agent posts PreToolUse and PostToolUse this often

struct Row {
  std::string name;
  int sessions = 0;
  double tool_bytes = 0, state_bytes = 0;
  size_t tool_summaries = 0, state_summaries = 0;
  size_t tool_session = 0, state_session = 0;
};

bool post(const bench::Share& s, const std::string& pane, const std::string& socket,
          const std::string& event) {
  return bench::PostHook(s, pane, socket, event);
}

bool measure(const std::string& qv, int sessions, Row& row) {
  bench::Share share(qv);
  if (!share.start()) {
    std::fprintf(stderr, "the share did not start:\n%s\n", share.log().c_str());
    return false;
  }
  std::string socket = share.tmux({"display-message", "-p", "-t", "=bench", "#{socket_path}"});
  while (!socket.empty() && socket.back() == '\n') socket.pop_back();
  std::vector<std::string> panes;
  for (int i = 0; i < kAgents; ++i) {
    const std::string session = i % sessions == 0 ? "bench" : "s" + std::to_string(i % sessions);
    if (i < sessions && i > 0)
      share.tmux({"new-session", "-d", "-s", session, "-x", "80", "-y", "24"});
    std::string id =
        share.tmux({"new-window", "-d", "-P", "-F", "#{pane_id}", "-t", "=" + session + ":"});
    while (!id.empty() && id.back() == '\n') id.pop_back();
    if (id.empty()) return false;
    panes.push_back(id);
  }
  for (const auto& p : panes)
    if (!post(share, p, socket, "SessionStart") || !post(share, p, socket, "UserPromptSubmit"))
      return false;
  bench::AgentsStream stream(share.port, share.token);
  if (!stream.read_events("snapshot", 1, 10s)) return false;
  stream.settle();

  size_t from = stream.bytes();
  for (int r = 0; r < kToolRounds; ++r)
    for (const auto& p : panes)
      for (const char* e : {"PreToolUse", "PostToolUse"})
        if (!post(share, p, socket, e)) return false;
  const int tools = kToolRounds * 2 * kAgents;
  if (!stream.read_events("pane", tools, 30s)) return false;
  stream.settle();
  row.tool_bytes = double(stream.bytes() - from) / tools;
  row.tool_summaries = stream.count("sessions", from);
  row.tool_session = stream.count("session", from);

  from = stream.bytes();
  for (const auto& p : panes)
    if (!post(share, p, socket, "Stop")) return false;
  if (!stream.read_events("pane", kAgents, 30s)) return false;
  stream.settle();
  row.state_bytes = double(stream.bytes() - from) / kAgents;
  row.state_summaries = stream.count("sessions", from);
  row.state_session = stream.count("session", from);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const auto builds = bench::Builds(argc, argv);
  std::vector<Row> rows;
  for (int sessions : {1, 10})
    for (const auto& [name, qv] : builds) {
      Row row{.name = name, .sessions = sessions};
      if (!measure(qv, sessions, row)) {
        std::fprintf(stderr, "%s with %d sessions: the stream did not show every event\n",
                     name.c_str(), sessions);
        return 1;
      }
      rows.push_back(row);
    }
  std::printf("%d agents posting to a share; bytes on an agents stream per posted event\n",
              kAgents);
  std::printf("%-12s %9s %12s %11s %13s %11s\n", "build", "sessions", "tool event B", "summaries",
              "state event B", "summaries");
  for (const auto& r : rows)
    std::printf("%-12s %9d %12.0f %5zu + %-5zu %13.0f %5zu + %-5zu\n", r.name.c_str(), r.sessions,
                r.tool_bytes, r.tool_summaries, r.tool_session, r.state_bytes, r.state_summaries,
                r.state_session);
  std::printf(
      "(tool events: %d PreToolUse and PostToolUse, which move no state; state events: "
      "one Stop each; summaries: the \"sessions\" + \"session\" events among them)\n",
      kToolRounds * 2 * kAgents);
  return 0;
}
