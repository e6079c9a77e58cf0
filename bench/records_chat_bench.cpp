// The desktop reads a worker's changes (a diff of up to 2 MiB) and a chat
// page (a 1 MiB snapshot of tool calls, outputs and diffs) from the share's
// reply bytes on a network thread, and the same snapshot as the data of a
// chat stream event: the frame read from bytes, its data then read on the
// value path.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "desktop/core/views/chat.h"
#include "desktop/records/replies.h"

namespace {

using nlohmann::ordered_json;

std::string worker_changes(size_t diff_bytes) {
  std::string diff;
  for (int i = 0; diff.size() < diff_bytes; ++i) {
    diff += "diff --git a/src/file" + std::to_string(i) + ".rs b/src/file" + std::to_string(i) +
            ".rs\n";
    diff += "@@ -10,7 +10,9 @@ fn read(\"quoted\")\t{\n";
    for (int k = 0; k < 20; ++k)
      diff += (k % 3 ? "+" : "-") + std::string("    let x = \"\\u00e9 cafe\";\n");
  }
  diff.resize(diff_bytes);
  ordered_json members = ordered_json::array();
  for (int i = 0; i < 8; ++i)
    members.push_back({{"id", "%" + std::to_string(i)},
                       {"name", "w" + std::to_string(i)},
                       {"agent", "claude"},
                       {"done", i % 2 == 0},
                       {"summary", "did the part"},
                       {"stat", "3 files changed"},
                       {"dirty", false},
                       {"branch", "qv/w"}});
  ordered_json reply = {{"id", "%3"},
                        {"name", "w3"},
                        {"run", "r-0a1b2c3d"},
                        {"branch", "qv/w3"},
                        {"base", "0123456789abcdef"},
                        {"baseKind", "commit"},
                        {"path", "/work/trees/w3"},
                        {"repo", "/work/repo"},
                        {"status", " M src/a.rs\n?? notes.md\n"},
                        {"diff", diff},
                        {"truncated", true},
                        {"done", false},
                        {"fan", "tries"},
                        {"members", members},
                        {"tree", "t-1"},
                        {"baseLine", "01234567"}};
  return reply.dump();
}

// A message's blocks but the call ids and the long output, and the
// snapshot but its messages, in the order the share writes them. Read from
// text rather than built from nested initializer lists, which cost seconds to
// compile.
constexpr const char* kBlocks = R"([
  {"type": "text", "text": "Reading the reader and its tables \u2014 next the chat records."},
  {"type": "tool_call", "name": "Bash", "callId": "", "summary": "cargo test",
   "input": {"command": "cargo test --workspace", "timeout": 600}},
  {"type": "tool_result", "callId": "", "output": "", "isError": false, "clipped": true,
   "size": 91234},
  {"type": "diff", "path": "src/lib.rs", "hunks": [{"oldStart": 3, "newStart": 3, "oldLines": 2,
   "newLines": 3, "lines": ["-a", "+b", "+c", " d"]}]}
])";
constexpr const char* kSnapshot = R"({
  "pane": "%3", "agent": "claude", "sessionId": "5f2c", "subagent": "", "messages": [],
  "hasMore": true, "before": 0, "turn": {"id": "t9", "state": "working", "at": 1797470297246}
})";

ordered_json snapshot_value(size_t at_least) {
  const ordered_json blocks_part = ordered_json::parse(kBlocks);
  ordered_json messages = ordered_json::array();
  for (int i = 0;; ++i) {
    ordered_json blocks = blocks_part;
    blocks[1]["callId"] = "c" + std::to_string(i);
    blocks[2]["callId"] = "c" + std::to_string(i);
    blocks[2]["output"] = std::string(1500, 'o') + "\nok";
    ordered_json message = ordered_json::object();
    message["id"] = "m" + std::to_string(i);
    message["role"] = i % 2 ? "assistant" : "tool";
    message["blocks"] = std::move(blocks);
    message["turn"] = "t" + std::to_string(i / 4);
    message["ts"] = 1797470297246 + i;
    message["agent"] = "claude";
    message["parentId"] = "m" + std::to_string(i - 1);
    message["error"] = false;
    message["offset"] = 1000 * i;
    messages.push_back(std::move(message));
    if (i % 16 == 15) {
      ordered_json snapshot = ordered_json::parse(kSnapshot);
      snapshot["messages"] = messages;
      if (snapshot.dump().size() >= at_least) return snapshot;
    }
  }
}

const std::string& changes_body() {
  static const std::string b = worker_changes(2 << 20);
  return b;
}
const std::string& snapshot_body() {
  static const std::string b = snapshot_value(1 << 20).dump();
  return b;
}
const std::string& frame_body() {
  static const std::string b =
      ordered_json{{"event", "snapshot"}, {"data", snapshot_value(1 << 20)}}.dump();
  return b;
}

void BM_ReadWorkerChanges2MiB(benchmark::State& state) {
  const std::string& text = changes_body();
  for (auto _ : state) {
    auto changes = desktop::records::parse_worker_changes(text);
    if (!changes) state.SkipWithError(changes.error().text().c_str());
    benchmark::DoNotOptimize(changes);
  }
  state.counters["MB"] = static_cast<double>(text.size()) / (1 << 20);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadWorkerChanges2MiB)->Unit(benchmark::kMillisecond);

void BM_ReadChatSnapshot1MiB(benchmark::State& state) {
  const std::string& text = snapshot_body();
  size_t messages = 0;
  for (auto _ : state) {
    auto snapshot = desktop::records::parse_chat_snapshot(text);
    if (!snapshot) state.SkipWithError(snapshot.error().text().c_str());
    messages = snapshot->messages.size();
    benchmark::DoNotOptimize(snapshot);
  }
  state.counters["messages"] = static_cast<double>(messages);
  state.counters["MB"] = static_cast<double>(text.size()) / (1 << 20);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadChatSnapshot1MiB)->Unit(benchmark::kMillisecond);

// The whole road of a stream frame: its bytes, the frame, the data's update.
void BM_ChatSnapshotAsStreamEvent(benchmark::State& state) {
  const std::string& text = frame_body();
  for (auto _ : state) {
    auto frame = desktop::records::parse_chat_stream_frame(text);
    if (!frame) state.SkipWithError(frame.error().text().c_str());
    auto update = desktop::core::decode_chat_stream_event(frame->event, frame->data);
    if (!update) state.SkipWithError("the snapshot gave no update");
    benchmark::DoNotOptimize(update);
  }
  state.counters["MB"] = static_cast<double>(text.size()) / (1 << 20);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ChatSnapshotAsStreamEvent)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
