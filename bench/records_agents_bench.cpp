// The desktop reads GET /api/agents every 3 s on a network thread: a 2 MB
// reply (hundreds of panes with prompts, orchestration tags, subagents and
// the share's keys the desktop skips) read into records on one thread, with
// nlohmann's parse of the same text into a tree as the baseline.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "desktop/records/replies.h"

namespace {

std::string agents_reply(size_t at_least) {
  using nlohmann::json;
  json panes = json::array();
  std::string body;
  for (int i = 0;; ++i) {
    json subagents = json::array();
    for (int k = 0; k < 4; ++k)
      subagents.push_back({{"id", "sa-" + std::to_string(k)},
                           {"type", "general-purpose"},
                           {"description", "Search the codebase for every reader of the snapshot"},
                           {"state", k ? "done" : "running"},
                           {"startedAt", 1797470297246 + k},
                           {"endedAt", k ? json(1797470299246 + k) : json(nullptr)}});
    panes.push_back({
        {"id", "%" + std::to_string(i)},
        {"session", "main"},
        {"state", i % 3 ? "working" : "waiting"},
        {"window", i / 4},
        {"pane", i % 4},
        {"windowName", "worker \"" + std::to_string(i) + "\" \u00e9"},
        {"command", "claude"},
        {"phase", "tool"},
        {"agent", "claude"},
        {"icon", "claude"},
        {"title", "\u2733 Reading src/records/record.h and friends"},
        {"since", 1797470297246},
        {"turn", {{"startedAt", 1797470290000}, {"durationMs", 7246}}},
        {"lastTurnMs", 41234},
        {"prompt", i % 3 ? json(nullptr)
                         : json{{"id", "p-" + std::to_string(i)},
                                {"kind", "permission"},
                                {"title", "Bash command"},
                                {"question", "Do you want to proceed?"},
                                {"detail", "cargo test --workspace\nruns the whole suite"},
                                {"options",
                                 {{{"label", "Yes"}, {"keys", "1"}},
                                  {{"label", "Yes, and don't ask again"}, {"keys", "2"}},
                                  {{"label", "No"},
                                   {"description", "tell Claude what to do"},
                                   {"input", true}}}},
                                {"allowText", true},
                                {"tool", "Bash"},
                                {"createdAt", 1797470297246},
                                {"questions",
                                 {{{"question", "Which?"},
                                   {"options", {{{"label", "A"}}}},
                                   {"multiSelect", false}}}}}},
        {"orch",
         {{"run", "r-0a1b2c3d"},
          {"role", "worker"},
          {"parent", "%0"},
          {"name", "w" + std::to_string(i)},
          {"task", "Read the records"},
          {"brief", "Reading the reader.\nNext: the tables."},
          {"briefState", "answered"},
          {"briefAt", 1797470297}}},
        {"subagents", {{"running", 1}, {"done", 3}, {"lost", 0}, {"items", subagents}}},
        {"team",
         {{"name", "core"}, {"role", "teammate"}, {"member", "reader"}, {"leadPane", "%0"}}},
        {"teammates",
         json::array({{{"name", "a"}, {"state", "working"}}, {{"name", "b"}, {"state", "idle"}}})},
        {"report", {{"progress", 40}, {"text", "halfway"}}},
    });
    if (i % 16 == 15) {
      json snapshot = {{"v", 1},
                       {"seq", i},
                       {"at", 1797470297246},
                       {"hooks", {{"claude", true}}},
                       {"sessions", {{"main", {{"working", i}}}}},
                       {"panes", panes}};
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
