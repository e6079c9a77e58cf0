// Transcripts are outside input: whatever their bytes, the readers neither
// throw nor crash, and what they make is valid to send as JSON.
#include <gtest/gtest.h>

#include <random>

#include "base/fs.h"
#include "base/testing/testing.h"
#include "qv/chat/clip.h"
#include "qv/chat/follow.h"
#include "qv/chat/records.h"

namespace qv::chat {
namespace {

// Seeds for the two fuzzing tests. Each decoder tried gets the whole list, so it also meets lines
// in the other agent's shape. Some numbers are out of range on purpose: 1e300 and
// -18446744073709551616 do not fit an int64_t, and 1e400, inside a nested JSON string, does not
// even fit a double.
const std::vector<std::string> kLines = {
    R"({"type":"user","uuid":"p","timestamp":"2025-03-01T10:00:00Z","message":{"content":"<pasted_content id=\"1\">\nx\n</pasted_content id=\"1\">"}})",
    R"({"type":"assistant","uuid":"a","message":{"content":[{"type":"thinking","thinking":"t"},{"type":"tool_use","id":"c","name":"Task","input":{"subagent_type":"x","description":"d","command":["a","b"]}}],"stop_reason":null}})",
    R"({"type":"user","uuid":"r","message":{"content":[{"type":"tool_result","tool_use_id":"c","content":[{"type":"text","text":"out"}],"is_error":true}]},"toolUseResult":{"agentId":"z","filePath":"f","structuredPatch":[{"oldStart":1,"oldLines":1,"newStart":1,"newLines":2,"lines":["-a","+b","+c"]}]}})",
    R"({"type":"user","uuid":"s","message":{"content":"<command-name>/x</command-name><command-args>1</command-args><local-command-stdout>\u001b[1mok\u001b[0m</local-command-stdout>"}})",
    R"({"type":"system","subtype":"turn_duration","durationMs":1e300,"timestamp":-1e300})",
    R"({"timestamp":"2025-06-01T12:00:00Z","type":"response_item","payload":{"type":"function_call","name":"shell","arguments":"{\"command\":[\"ls\"]}","call_id":"c1"}})",
    R"({"timestamp":"2025-06-01T12:00:00Z","type":"response_item","payload":{"type":"custom_tool_call","input":"*** Begin Patch\n*** Update File: a\n*** End Patch","call_id":"c2"}})",
    R"({"timestamp":1e11,"type":"response_item","payload":{"type":"function_call_output","call_id":"c1","output":"{\"output\":\"x\",\"metadata\":{\"exit_code\":1e400}}"}})",
    R"({"timestamp":"2025-06-01T12:00:00Z","type":"event_msg","payload":{"type":"task_complete","turn_id":"t","duration_ms":-18446744073709551616}})",
    R"({"type":"message","role":"user","content":[{"type":"input_text","text":"<env>x</env>"},{"type":"input_image"}]})",
};

// Feeds one line to a decoder that keeps its state between calls, then encodes whatever came out.
// Callers pass the same decoder again and again, so a damaged line may also upset the lines after
// it.
void exercise(Decoder& d, std::string_view line, int64_t off) {
  Decoded r;
  ASSERT_NO_THROW(r = d.decode(line, off));
  for (const auto& m : r.messages) {
    // A message without blocks counts as a failure: a decoder with nothing to show must give no
    // message at all.
    EXPECT_FALSE(m.Blocks.empty());
    // Strict encoding throws on invalid UTF-8: every text made is valid.
    ASSERT_NO_THROW((void)json(m).dump()) << line;
    // Limits of 10 force a cut in nearly any real text. A cut through the middle of a multi-byte
    // character would leave invalid UTF-8, and dump would throw.
    ASSERT_NO_THROW((void)json(Clip(m, 10, 10)).dump()) << line;
  }
  if (r.turn) {
    ASSERT_NO_THROW((void)json(*r.turn).dump());
  }
  ASSERT_NO_THROW((void)d.startsTurn(line));
}

// The length runs from 0, an empty line, up to and including the full line, so each seed is cut at
// every byte and finally decoded whole. The decoder lives through all of them and carries state
// from cut lines into later ones.
TEST(Robustness, EveryPrefixOfEveryLine) {
  for (const char* agent : {"claude", "claude/subagent", "codex"}) {
    auto d = newDecoder(agent);
    int64_t off = 0;
    for (const auto& line : kLines) {
      for (size_t n = 0; n <= line.size(); ++n)
        exercise(*d, std::string_view(line).substr(0, n), off++);
    }
  }
}

TEST(Robustness, MutatedLines) {
  // The fixed seed makes a run repeatable: the standard defines this generator's output exactly,
  // so a failing line comes back on the next run.
  std::mt19937 rng(7);
  // Bytes likely to break a parser: UTF-8 lead bytes with nothing after them, 0xFF, which UTF-8
  // never uses, and JSON's own punctuation. It is a plain char array without a terminator, so
  // sizeof is the number of choices.
  const char kNasty[] = {'\xC3', '\xFF', '\xE2', '\\', '"', '{', '[', ']', '}',
                         ',',    ':',    '\n',   '\0', 'u', '0', '9', 'e', '-'};
  for (const char* agent : {"claude", "codex"}) {
    auto d = newDecoder(agent);
    for (int i = 0; i < 20000; ++i) {
      std::string line = kLines[rng() % kLines.size()];
      int edits = 1 + static_cast<int>(rng() % 4);
      for (int e = 0; e < edits; ++e) {
        // The position may equal the line's size. Only the insertion can use that, as an append;
        // the overwrite and the erase check for it and do nothing.
        size_t at = rng() % (line.size() + 1);
        char c = rng() % 2 ? kNasty[rng() % sizeof kNasty] : static_cast<char>(rng() % 256);
        switch (rng() % 3) {
          case 0:
            if (at < line.size()) line[at] = c;
            break;
          case 1:
            line.insert(line.begin() + static_cast<ptrdiff_t>(at), c);
            break;
          default:
            if (at < line.size()) line.erase(at, 1 + rng() % 8);
            break;
        }
      }
      exercise(*d, line, i);
    }
  }
}

// Forward and backward readers agree on any bytes: the same lines, the same
// offsets, in opposite orders.
TEST(Robustness, ForwardAndBackwardReadersAgree) {
  std::mt19937 rng(11);
  for (int round = 0; round < 30; ++round) {
    std::string bytes;
    int parts = 1 + static_cast<int>(rng() % 60);
    for (int p = 0; p < parts; ++p) {
      // About one part in ten may reach 199,999 bytes; the others stay under 100, and a length of
      // 0 gives an empty line.
      size_t len = rng() % 10 == 0 ? rng() % 200000 : rng() % 100;
      // Rounds 9, 19 and 29 get one part of 2,097,152 to 2,097,154 bytes.
      if (round % 10 == 9 && p == parts / 2) len = (2u << 20) + rng() % 3;  // around the limit
      for (size_t k = 0; k < len; ++k) {
        unsigned r = rng() % 100;
        bytes += r < 3 ? '\r' : r < 6 ? ' ' : static_cast<char>('a' + r % 26);
      }
      // One part in eight gets no line feed, so it runs into the next part or, at the end, leaves
      // an unfinished last line.
      if (rng() % 8 != 0) bytes += '\n';
    }
    base::testing::TempDir dir;
    std::string path = dir / "t";
    ASSERT_TRUE(base::write_file(path, bytes, 0600));
    auto f = NewFollower(path, 0);
    ASSERT_TRUE(f);
    std::vector<Line> fwd;
    ASSERT_TRUE(f->Read(fwd));
    auto file = File::Open(path);
    auto end = lineEnd(*file, static_cast<int64_t>(bytes.size()));
    ASSERT_TRUE(end);
    // The follower stops at the end of the last complete line too, unless it
    // is passing over an overlong one.
    if (f->Offset() != *end) {
      // The only accepted reason for different ends is an unfinished tail longer than kMaxLine.
      // Such a round ends here without comparing lines.
      EXPECT_GT(static_cast<int64_t>(bytes.size()) - *end, kMaxLine);
      continue;
    }
    std::vector<Line> bwd;
    ASSERT_TRUE(readBack(*file, *end, [&](int64_t off, std::string_view l) {
      bwd.push_back({off, std::string(l)});
      return true;
    }));
    ASSERT_EQ(fwd.size(), bwd.size()) << "round " << round;
    for (size_t i = 0; i < fwd.size(); ++i) {
      // The backward list is read from its end: of three lines, fwd[0] is compared with bwd[2].
      const auto& b = bwd[bwd.size() - 1 - i];
      ASSERT_EQ(fwd[i].Off, b.Off);
      ASSERT_EQ(fwd[i].Data, b.Data);
    }
  }
}

}  // namespace
}  // namespace qv::chat
