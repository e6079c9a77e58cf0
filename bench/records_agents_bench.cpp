// The desktop reads GET /api/agents every 3 s on a network thread: a 2 MB
// reply (hundreds of panes with prompts, orchestration tags, subagents and
// the share's keys the desktop skips) read into records on one thread, with
// nlohmann's parse of the same text into a tree as the baseline.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "desktop/records/replies.h"

namespace {

// The parts of a pane that are the same in every pane, as the share writes
// them; agents_reply() sets the rest. Read from text rather than built from
// nested initializer lists, which cost seconds to compile.
constexpr const char* kPane = R"({
  "session": "main", "command": "claude", "phase": "tool", "agent": "claude", "icon": "claude",
  "title": "\u2733 Reading src/records/record.h and friends",
  "since": 1797470297246,
  "turn": {"startedAt": 1797470290000, "durationMs": 7246},
  "lastTurnMs": 41234,
  "orch": {"run": "r-0a1b2c3d", "role": "worker", "parent": "%0", "task": "Read the records",
           "brief": "Reading the reader.\nNext: the tables.", "briefState": "answered",
           "briefAt": 1797470297},
  "subagents": {"running": 1, "done": 3, "lost": 0, "items": [
    {"id": "sa-0", "type": "general-purpose",
     "description": "Search the codebase for every reader of the snapshot", "state": "running",
     "startedAt": 1797470297246, "endedAt": null},
    {"id": "sa-1", "type": "general-purpose",
     "description": "Search the codebase for every reader of the snapshot", "state": "done",
     "startedAt": 1797470297247, "endedAt": 1797470299247},
    {"id": "sa-2", "type": "general-purpose",
     "description": "Search the codebase for every reader of the snapshot", "state": "done",
     "startedAt": 1797470297248, "endedAt": 1797470299248},
    {"id": "sa-3", "type": "general-purpose",
     "description": "Search the codebase for every reader of the snapshot", "state": "done",
     "startedAt": 1797470297249, "endedAt": 1797470299249}]},
  "team": {"name": "core", "role": "teammate", "member": "reader", "leadPane": "%0"},
  "teammates": [{"name": "a", "state": "working"}, {"name": "b", "state": "idle"}],
  "report": {"progress": 40, "text": "halfway"}
})";

// The prompt of every third pane but its id.
constexpr const char* kPrompt = R"({
  "kind": "permission", "title": "Bash command", "question": "Do you want to proceed?",
  "detail": "cargo test --workspace\nruns the whole suite",
  "options": [{"label": "Yes", "keys": "1"},
              {"label": "Yes, and don't ask again", "keys": "2"},
              {"label": "No", "description": "tell Claude what to do", "input": true}],
  "allowText": true, "tool": "Bash", "createdAt": 1797470297246,
  "questions": [{"question": "Which?", "options": [{"label": "A"}], "multiSelect": false}]
})";

std::string agents_reply(size_t at_least) {
  using nlohmann::json;
  const json pane_part = json::parse(kPane), prompt_part = json::parse(kPrompt);
  json panes = json::array();
  std::string body;
  for (int i = 0;; ++i) {
    json pane = pane_part;
    pane["id"] = "%" + std::to_string(i);
    pane["state"] = i % 3 ? "working" : "waiting";
    pane["window"] = i / 4;
    pane["pane"] = i % 4;
    pane["windowName"] = "worker \"" + std::to_string(i) + "\" \u00e9";
    if (i % 3) {
      pane["prompt"] = nullptr;
    } else {
      pane["prompt"] = prompt_part;
      pane["prompt"]["id"] = "p-" + std::to_string(i);
    }
    pane["orch"]["name"] = "w" + std::to_string(i);
    panes.push_back(std::move(pane));
    if (i % 16 == 15) {
      json snapshot = json::parse(R"({"v": 1, "at": 1797470297246, "hooks": {"claude": true}})");
      snapshot["seq"] = i;
      snapshot["sessions"]["main"]["working"] = i;
      snapshot["panes"] = panes;
      body = snapshot.dump();
      if (body.size() >= at_least) return body;
    }
  }
}

const std::string& body() {
  static const std::string b = agents_reply(2 << 20);
  return b;
}

void BM_ReadAgentsIntoRecords(benchmark::State& state) {
  const std::string& text = body();
  size_t panes = 0;
  for (auto _ : state) {
    auto agents = desktop::records::parse_agents_reply(text);
    if (!agents) state.SkipWithError(agents.error().text().c_str());
    panes = agents->panes.size();
    benchmark::DoNotOptimize(agents);
  }
  state.counters["panes"] = static_cast<double>(panes);
  state.counters["MB"] = static_cast<double>(text.size()) / (1 << 20);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadAgentsIntoRecords)->Unit(benchmark::kMillisecond);

void BM_NlohmannParseBaseline(benchmark::State& state) {
  const std::string& text = body();
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannParseBaseline)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
