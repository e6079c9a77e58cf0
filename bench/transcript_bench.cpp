// Reading agents' transcripts: the last page of a long Claude transcript (what
// every chat window and stream snapshot costs) and decoding a transcript
// whole, forward, as the live stream does.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <string>

#include "base/fs.h"
#include "qv/chat/clip.h"
#include "qv/chat/follow.h"
#include "qv/chat/records.h"
#include "qv/chat/tail.h"

namespace {

using qv::chat::json;

// A turn in the shapes Claude writes: prompt, thinking, tool call, a tool
// result with a few KiB of output, an edit with its patch, the answer.
std::string claudeTurn(int i) {
  // The turn's number goes into every id, which keeps turns apart and ties records together: in
  // turn 7 the result's tool_use_id "t7" names the Bash call and "u7" the edit.
  std::string n = std::to_string(i);
  std::string out(3000, 'o');
  // Breaks the output into lines of 80 characters: newlines at 80, 161, 242 and so on, 37 of them
  // in 3000 bytes.
  for (size_t k = 80; k < out.size(); k += 81) out[k] = '\n';
  json prompt = {
      {"type", "user"},
      {"uuid", "p" + n},
      {"timestamp", "2025-03-01T10:00:00.000Z"},
      {"message",
       {{"role", "user"}, {"content", "Please look at file " + n + " and fix the failing test."}}}};
  json think = {
      {"type", "assistant"},
      {"uuid", "k" + n},
      {"parentUuid", "p" + n},
      {"timestamp", "2025-03-01T10:00:01.000Z"},
      {"message", {{"content", {{{"type", "thinking"}, {"thinking", std::string(600, 't')}}}}}}};
  json call = {
      {"type", "assistant"},
      {"uuid", "c" + n},
      {"timestamp", "2025-03-01T10:00:02.000Z"},
      {"message",
       {{"stop_reason", "tool_use"},
        {"content",
         {{{"type", "tool_use"},
           {"id", "t" + n},
           {"name", "Bash"},
           {"input", {{"command", "go test ./..."}, {"description", "run the tests"}}}}}}}}};
  json result = {
      {"type", "user"},
      {"uuid", "r" + n},
      {"timestamp", "2025-03-01T10:00:03.000Z"},
      {"message",
       {{"content", {{{"type", "tool_result"}, {"tool_use_id", "t" + n}, {"content", out}}}}}}};
  json edit = {{"type", "assistant"},
               {"uuid", "e" + n},
               {"timestamp", "2025-03-01T10:00:04.000Z"},
               {"message",
                {{"content",
                  {{{"type", "tool_use"},
                    {"id", "u" + n},
                    {"name", "Edit"},
                    {"input",
                     {{"file_path", "/src/f" + n + ".go"},
                      {"old_string", std::string(400, 'a')},
                      {"new_string", std::string(400, 'b')}}}}}}}}};
  json lines = json::array();
  // k = 0, 3, 6 and 9 give removed lines and the other eight added ones, which must agree with
  // oldLines 4 and newLines 8 in the patch below.
  for (int k = 0; k < 12; ++k) lines.push_back((k % 3 ? "+" : "-") + std::string(60, 'x'));
  json edited = {
      {"type", "user"},
      {"uuid", "d" + n},
      {"timestamp", "2025-03-01T10:00:05.000Z"},
      {"message",
       {{"content", {{{"type", "tool_result"}, {"tool_use_id", "u" + n}, {"content", "ok"}}}}}},
      {"toolUseResult",
       {{"filePath", "/src/f" + n + ".go"},
        {"structuredPatch",
         {{{"oldStart", 10},
           {"oldLines", 4},
           {"newStart", 10},
           {"newLines", 8},
           {"lines", lines}}}}}}};
  json answer = {
      {"type", "assistant"},
      {"uuid", "a" + n},
      {"timestamp", "2025-03-01T10:00:06.000Z"},
      {"message",
       {{"stop_reason", "end_turn"},
        {"content", {{{"type", "text"}, {"text", "Fixed it. " + std::string(800, 'w')}}}}}}};
  // The 6000 ms match the timestamps above, from 10:00:00 to 10:00:06.
  json dur = {{"type", "system"}, {"subtype", "turn_duration"}, {"durationMs", 6000}};
  std::string s;
  // dump() without an indent keeps a record on one line, with the newlines inside the tool output
  // escaped, so a turn is exactly eight lines of JSONL.
  for (const auto* j : {&prompt, &think, &call, &result, &edit, &edited, &answer, &dur})
    s += j->dump() + "\n";
  return s;
}

// Writes both transcripts into a temporary folder of its own, which the destructor removes with
// everything in it.
struct Fixture {
  std::string dir;
  std::string big;    // 50 MiB
  std::string small;  // 5 MiB
  Fixture() {
    // An array and not a pointer to a literal, because mkdtemp writes the folder's final name over
    // the X characters.
    char tmpl[] = "/tmp/transcript-bench-XXXXXX";
    dir = ::mkdtemp(tmpl);
    big = dir + "/big.jsonl";
    small = dir + "/small.jsonl";
    std::string text;
    // Stops at the first whole turn that reaches 5 MiB, so the file is slightly larger and never
    // ends inside a record.
    for (int i = 0; text.size() < (5u << 20); ++i) text += claudeTurn(i);
    (void)base::write_file(small, text, 0600);
    std::string all;
    // Ten copies of the small text reach 50 MiB. Each is over 5 MiB by less than a turn, so the
    // total stays within the reserved 51 MiB and the string doesn't reallocate. The ids therefore
    // repeat from copy to copy.
    all.reserve(51u << 20);
    while (all.size() < (50u << 20)) all += text;
    (void)base::write_file(big, all, 0600);
  }
  ~Fixture() { (void)base::remove_all(dir); }
};

// Built on the first call and shared by both benchmarks, which call it ahead of their timed loops
// so that writing the files isn't measured. Being static, it is destroyed at normal exit.
Fixture& fixture() {
  static Fixture f;
  return f;
}

// Opens the file anew in each iteration, so opening is part of the time, as is clipping each
// message. The argument, 40 or 200, is passed to readTail. Both counters hold the last iteration's
// values, not sums; bytes_read shows how much of the 50 MiB a page needed.
void BM_TailLastPage50MiB(benchmark::State& state) {
  auto& fx = fixture();
  int64_t read = 0;
  size_t messages = 0;
  for (auto _ : state) {
    auto f = qv::chat::File::Open(fx.big);
    auto t = qv::chat::readTail(*f, "claude", -1, 0, static_cast<int>(state.range(0)));
    if (!t) {
      state.SkipWithError(t.error().text().c_str());
      break;
    }
    for (const auto& m : t->messages) benchmark::DoNotOptimize(qv::chat::Clip(m, 4000, 64000));
    read = f->bytesRead();
    messages = t->messages.size();
  }
  state.counters["bytes_read"] = static_cast<double>(read);
  state.counters["messages"] = static_cast<double>(messages);
}
BENCHMARK(BM_TailLastPage50MiB)->Arg(40)->Arg(200)->Unit(benchmark::kMillisecond);

// Reads the small file from offset 0 and decodes its lines in file order, with a new follower and
// decoder in each iteration so that no pass continues from the one before.
void BM_DecodeWhole5MiB(benchmark::State& state) {
  auto& fx = fixture();
  int64_t size = 0;
  size_t messages = 0;
  for (auto _ : state) {
    auto f = qv::chat::NewFollower(fx.small, 0);
    std::vector<qv::chat::Line> lines;
    if (!f || !f->Read(lines)) {
      state.SkipWithError("read failed");
      break;
    }
    auto dec = qv::chat::newDecoder("claude");
    // Reset here so that the counter gives the messages of one pass, however many iterations run.
    messages = 0;
    for (const auto& l : lines) {
      auto d = dec->decode(l.Data, l.Off);
      for (const auto& m : d.messages) {
        benchmark::DoNotOptimize(qv::chat::Clip(m, 4000, 64000));
        ++messages;
      }
    }
    // The offset the follower reached is taken as the bytes of one pass; multiplied by the
    // iterations it gives the throughput.
    size = f->Offset();
  }
  state.SetBytesProcessed(state.iterations() * size);
  state.counters["messages"] = static_cast<double>(messages);
}
BENCHMARK(BM_DecodeWhole5MiB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
