/*
 * Checks readTail on transcripts written to a temporary directory, mostly built from numbered
 * turns so that an expected ID tells its turn and its place in it. The cases cover the turn start
 * the walk must reach, paging with firstOffset as the next before, merging by ID, the 16 MiB limit
 * and input that is damaged or still being written. Two cases go on to other readers: the returned
 * decoder is fed one more line, and a follower must end at the same offset.
 */
#include "qv/chat/tail.h"

#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/testing/testing.h"
#include "qv/chat/clip.h"

namespace qv::chat {
namespace {

using base::testing::TempDir;

// One Claude turn in four messages: the prompt, a tool call, its result and the
// answer, then the turn's duration (no message).
std::string turn(int i, size_t pad = 0) {
  // pad lengthens just the answer, so a test can set the file size without changing the number of
  // messages. The duration 1000 + i tells the turns apart.
  std::string n = std::to_string(i);
  std::string text = "answer " + n + std::string(pad, '.');
  return R"({"type":"user","uuid":"p)" + n + R"(","message":{"content":"question )" + n + "\"}}\n" +
         R"({"type":"assistant","uuid":"c)" + n +
         R"(","message":{"content":[{"type":"tool_use","id":"t)" + n +
         R"(","name":"Bash","input":{"command":"ls"}}],"stop_reason":"tool_use"}})" + "\n" +
         R"({"type":"user","uuid":"r)" + n +
         R"(","message":{"content":[{"type":"tool_result","tool_use_id":"t)" + n +
         R"(","content":"files"}]}})" + "\n" + R"({"type":"assistant","uuid":"a)" + n +
         R"(","message":{"content":[{"type":"text","text":")" + text +
         R"("}],"stop_reason":"end_turn"}})" + "\n" +
         R"({"type":"system","subtype":"turn_duration","durationMs":)" + std::to_string(1000 + i) +
         "}\n";
}

// Turn i gives the IDs pi, ci, ri and ai, so n turns hold 4n messages in 5n lines.
std::string transcript(int turns, size_t pad = 0) {
  std::string s;
  for (int i = 0; i < turns; ++i) s += turn(i, pad);
  return s;
}

std::vector<std::string> ids(const Tail& t) {
  std::vector<std::string> out;
  for (const auto& m : t.messages) out.push_back(m.ID);
  return out;
}

// dir is declared before path because members are initialised in that order and path is built from
// dir. The write is checked with EXPECT, as an ASSERT returns from its function and cannot stand
// in a constructor.
struct File_ {
  TempDir dir;
  std::string path;
  explicit File_(const std::string& bytes) : path(dir / "t.jsonl") {
    EXPECT_TRUE(base::write_file(path, bytes, 0600));
  }
};

TEST(ReadTail, ShortTranscriptWhole) {
  std::string text = "\n" + transcript(2) + "  \n";  // 8 messages, a blank first line
  File_ f(text);
  // Fewer than 40 messages are found, so the walk runs out at the start of the file without
  // stopping early, and hasMore stays false.
  auto t = readTail(f.path, "claude", -1, 0, 40);
  ASSERT_TRUE(t) << t.error().text();
  EXPECT_EQ(ids(*t), (std::vector<std::string>{"p0", "c0", "r0", "a0", "p1", "c1", "r1", "a1"}));
  EXPECT_FALSE(t->hasMore);
  // The blank line takes offset 0, so the first message starts at 1. The trailing blank line is
  // complete and still counts towards endOffset.
  EXPECT_EQ(t->firstOffset, 1);
  EXPECT_EQ(t->endOffset, static_cast<int64_t>(text.size()));
  ASSERT_TRUE(t->turn);
  EXPECT_EQ(t->turn->ID, "p1");
  EXPECT_EQ(t->turn->State, "completed");
  EXPECT_EQ(t->turn->DurationMs, 1001);
  EXPECT_TRUE(t->dec);
  EXPECT_EQ(t->messages[5].Blocks[0].Name, "Bash");
  EXPECT_EQ(t->messages[6].Blocks[0].Name, "Bash") << "the result's call was read before it";
}

// a2 alone meets the count, but the walk goes on over r2 and c2 to p2. Without those lines the
// decoder would not know which turn a2 belongs to. The three extra messages are then cut off,
// which sets hasMore.
TEST(ReadTail, CountOneStillReadsBackToTheTurnStart) {
  File_ f(transcript(3));
  auto t = readTail(f.path, "claude", -1, 0, 1);
  ASSERT_TRUE(t);
  EXPECT_EQ(ids(*t), std::vector<std::string>{"a2"});
  EXPECT_TRUE(t->hasMore);
  EXPECT_EQ(t->messages[0].Turn, "p2");
  ASSERT_TRUE(t->turn);
  EXPECT_EQ(t->turn->ID, "p2");
  EXPECT_EQ(t->turn->State, "completed");
  EXPECT_EQ(t->turn->DurationMs, 1002);

  // Counts out of range are brought within 1..200.
  auto zero = readTail(f.path, "claude", -1, 0, 0);
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->messages.size(), 1u);
  auto many = readTail(f.path, "claude", -1, 0, 100000);
  ASSERT_TRUE(many);
  EXPECT_EQ(many->messages.size(), 12u);
  EXPECT_FALSE(many->hasMore);
}

// Each page hands its firstOffset to the next call as before. A message lost or read twice at a
// page edge would show in the total or in the IDs by position.
TEST(ReadTail, PagesBackWithoutGapsOrRepeats) {
  File_ f(transcript(30));  // 120 messages
  std::vector<std::string> all;
  int64_t before = 0;
  int pages = 0;
  while (true) {
    auto t = readTail(f.path, "claude", -1, before, 7);
    ASSERT_TRUE(t) << t.error().text();
    ASSERT_LE(t->messages.size(), 7u);
    EXPECT_EQ(t->dec != nullptr, before == 0);
    auto page = ids(*t);
    // Pages come newest first while each is oldest first inside, so every page goes in front.
    all.insert(all.begin(), page.begin(), page.end());
    ++pages;
    if (!t->hasMore) break;
    ASSERT_GT(t->firstOffset, 0);
    before = t->firstOffset;
  }
  ASSERT_EQ(all.size(), 120u);
  for (int i = 0; i < 30; ++i) {
    std::string n = std::to_string(i);
    EXPECT_EQ(all[i * 4], "p" + n);
    EXPECT_EQ(all[i * 4 + 3], "a" + n);
  }
  // 17 pages of 7 take 119 messages, and the last page holds the one left, p0.
  EXPECT_EQ(pages, 18);
}

TEST(ReadTail, BeforeOffsets) {
  std::string text = transcript(2);
  File_ f(text);
  int64_t size = static_cast<int64_t>(text.size());
  auto same = readTail(f.path, "claude", -1, size, 40);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->messages.size(), 8u);
  EXPECT_FALSE(same->dec) << "no decoder with a before offset";

  // 5 and 1 fall inside the first line, and size + 1 lies past the end.
  for (int64_t bad : {int64_t{5}, size + 1, int64_t{1}}) {
    auto t = readTail(f.path, "claude", -1, bad, 40);
    ASSERT_FALSE(t) << bad;
    EXPECT_EQ(t.error().text(), kNotRecordStart);
    EXPECT_TRUE(t.error().is(base::ErrorKind::Invalid)) << bad;
  }
  // With a blank first line, offset 1 is a line start, so the value refused above is accepted.
  File_ blankFirst("\n" + text);
  EXPECT_TRUE(readTail(blankFirst.path, "claude", -1, 1, 40));

  // Past the end of the last complete line.
  File_ unfinished(text + R"({"type":"user","uuid":"late")");
  // size + 3 lies inside the file but past the last newline, where end is set, so it is refused
  // without a look at the byte in front of it.
  auto t = readTail(unfinished.path, "claude", -1, size + 3, 40);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().text(), kNotRecordStart);
  EXPECT_TRUE(t.error().is(base::ErrorKind::Invalid));
  auto whole = readTail(unfinished.path, "claude", -1, 0, 40);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->endOffset, size) << "the unfinished line is not read";
  EXPECT_EQ(whole->messages.back().ID, "a1");
}

TEST(ReadTail, ExplicitEndOffset) {
  std::string text = transcript(2);
  File_ f(text);
  int64_t firstTurn = static_cast<int64_t>(turn(0).size());
  auto t = readTail(f.path, "claude", firstTurn, 0, 40);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->endOffset, firstTurn);
  EXPECT_EQ(ids(*t), (std::vector<std::string>{"p0", "c0", "r0", "a0"}));
  auto beyond = readTail(f.path, "claude", 1 << 30, 0, 40);
  ASSERT_TRUE(beyond);
  EXPECT_EQ(beyond->endOffset, static_cast<int64_t>(text.size()));
}

TEST(ReadTail, MessagesWithOneIDAreMerged) {
  std::string text =
      R"({"type":"user","uuid":"p","message":{"content":"q"}})"
      "\n"
      R"({"type":"assistant","uuid":"m","message":{"content":[{"type":"text","text":"part"}]}})"
      "\n"
      R"({"type":"assistant","uuid":"x","message":{"content":[{"type":"text","text":"other"}]}})"
      "\n"
      R"({"type":"assistant","uuid":"m","message":{"content":[{"type":"text","text":"part and more"}],"stop_reason":"end_turn"}})"
      "\n";
  File_ f(text);
  auto t = readTail(f.path, "claude", -1, 0, 40);
  ASSERT_TRUE(t);
  // m keeps the place of its first line, ahead of x, and the text of its last.
  EXPECT_EQ(ids(*t), (std::vector<std::string>{"p", "m", "x"}));
  EXPECT_EQ(t->messages[1].Blocks[0].Text, "part and more");
  // Paging from the merged message leaves out all of its lines.
  auto last2 = readTail(f.path, "claude", -1, 0, 2);
  ASSERT_TRUE(last2);
  EXPECT_EQ(ids(*last2), (std::vector<std::string>{"m", "x"}));
  int64_t firstM = static_cast<int64_t>(text.find("{\"type\":\"assistant\",\"uuid\":\"m\""));
  // firstOffset is that of m's first line, not of the later one that gave the text. Paging from
  // the later one would bring m again.
  EXPECT_EQ(last2->firstOffset, firstM);
  auto older = readTail(f.path, "claude", -1, last2->firstOffset, 40);
  ASSERT_TRUE(older);
  EXPECT_EQ(ids(*older), std::vector<std::string>{"p"});
}

TEST(ReadTail, StopsAfter16MiB) {
  // Twenty turns whose answers take 1 MiB each: the walk ends once 16 MiB
  // are read, short of the 80 messages.
  File_ f(transcript(20, 1 << 20));
  auto t = readTail(f.path, "claude", -1, 0, 200);
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->hasMore);
  // Sixteen answers of a little over 1 MiB pass 16 MiB: the walk stops at a4.
  EXPECT_EQ(t->messages.front().ID, "a4");
  // 15 whole turns, 5 to 19, give 60 messages, and a4 alone comes from turn 4, which makes 61.
  EXPECT_EQ(t->messages.size(), 16u * 4 - 3);
  EXPECT_EQ(t->messages.back().ID, "a19");
}

TEST(ReadTail, RefusesUnknownAgentsAndMissingFiles) {
  File_ f(transcript(1));
  auto t = readTail(f.path, "gemini", -1, 0, 10);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().text(), kUnsupportedAgent);
  auto missing = readTail(f.dir / "none.jsonl", "claude", -1, 0, 10);
  EXPECT_FALSE(missing);
}

TEST(ReadTail, TheDecoderGoesOnWhereTheTailEnded) {
  std::string text =
      transcript(2) +
      R"({"type":"user","uuid":"p9","message":{"content":"next"}})"
      "\n" +
      R"({"type":"assistant","uuid":"c9","message":{"content":[{"type":"tool_use","id":"t9","name":"Grep","input":{}}]}})"
      "\n";
  File_ f(text);
  auto t = readTail(f.path, "claude", -1, 0, 1);
  ASSERT_TRUE(t);
  ASSERT_TRUE(t->dec);
  EXPECT_EQ(t->turn->State, "working");
  // The result line names only t9. The turn p9 and the tool name Grep come from what the decoder
  // kept from the tail, even though the page itself was limited to one message.
  auto more = t->dec->decode(
      R"({"type":"user","uuid":"r9","message":{"content":[{"type":"tool_result","tool_use_id":"t9"}]}})",
      t->endOffset);
  ASSERT_EQ(more.messages.size(), 1u);
  EXPECT_EQ(more.messages[0].Turn, "p9");
  EXPECT_EQ(more.messages[0].Blocks[0].Name, "Grep");
}

TEST(ReadTail, CodexTranscripts) {
  std::string text;
  for (int i = 0; i < 5; ++i) {
    std::string n = std::to_string(i);
    text +=
        R"({"timestamp":"2025-06-01T12:00:00Z","type":"event_msg","payload":{"type":"task_started","turn_id":"T)" +
        n + "\"}}\n";
    text +=
        R"({"timestamp":"2025-06-01T12:00:01Z","type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":"q)" +
        n + "\"}]}}\n";
    text +=
        R"({"timestamp":"2025-06-01T12:00:02Z","type":"response_item","payload":{"type":"message","role":"assistant","content":[{"type":"output_text","text":"a)" +
        n + "\"}]}}\n";
    text +=
        R"({"timestamp":"2025-06-01T12:00:03Z","type":"event_msg","payload":{"type":"task_complete","turn_id":"T)" +
        n + "\",\"duration_ms\":5}}\n";
  }
  File_ f(text);
  auto t = readTail(f.path, "codex", -1, 0, 1);
  ASSERT_TRUE(t);
  ASSERT_EQ(t->messages.size(), 1u);
  EXPECT_EQ(t->messages[0].Blocks[0].Text, "a4");
  // The walk stops at the user message, which opens a turn when read alone;
  // the message then belongs to that line's turn.
  EXPECT_EQ(t->messages[0].Turn, "o" + std::to_string(text.rfind('\n', text.find("q4")) + 1));
  // The completed state comes from the task_complete line after the message. That line holds no
  // message and uses up none of the count.
  EXPECT_EQ(t->turn->State, "completed");
  EXPECT_TRUE(t->hasMore);
}

// What agents really leave behind: bad lines, records of kinds no one reads,
// a line too long to load, a huge text, and a line still being written.
TEST(ReadTail, MixedTranscriptWithBadLines) {
  std::string huge(70000, 'h');
  std::string text =
      R"({"type":"user","uuid":"p","message":{"content":"start"}})"
      "\n"
      "not json at all\n"
      R"({"type":"file-history-snapshot","snapshot":{}})"
      "\n"
      R"({"type":"assistant","uuid":"cut","message":{"content":[{"type":"text","text":"trun)"
      "\n"
      "{\"type\":\"user\",\"uuid\":\"big\",\"message\":{\"content\":\"" +
      std::string(3 << 20, 'b') + "\"}}\n" +
      R"({"type":"assistant","uuid":"long","message":{"content":[{"type":"text","text":")" + huge +
      R"("}]}})"
      "\n"
      "{\"type\":\"user\",\"uuid\":\"utf\",\"message\":{\"content\":\"caf\xC3\"}}\n"
      R"({"type":"assistant","uuid":"done","message":{"content":[{"type":"text","text":"ok"}],"stop_reason":"end_turn"}})"
      "\n"
      R"({"type":"assistant","uuid":"partial","message":{"content":[{"type":"te)";
  File_ f(text);
  auto t = readTail(f.path, "claude", -1, 0, 40);
  ASSERT_TRUE(t) << t.error().text();
  EXPECT_EQ(ids(*t), (std::vector<std::string>{"p", "long", "utf", "done"}));
  EXPECT_FALSE(t->hasMore);
  // utf is the last user prompt, so it names the turn that done then completes.
  EXPECT_EQ(t->turn->ID, "utf");
  EXPECT_EQ(t->turn->State, "completed");
  Message clipped = Clip(t->messages[1], kToolLimit, kTextLimit);
  EXPECT_TRUE(clipped.Blocks[0].Clipped);
  EXPECT_EQ(clipped.Blocks[0].Size, 70000);
  EXPECT_EQ(clipped.Blocks[0].Text.size(), 64000u);
  // The lone lead byte C3 becomes U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_EQ(t->messages[2].Blocks[0].Text, "caf\xEF\xBF\xBD");
  // The follower reads the same file forward to the same complete lines.
  auto fl = NewFollower(f.path, 0);
  ASSERT_TRUE(fl);
  std::vector<Line> lines;
  ASSERT_TRUE(fl->Read(lines));
  // Eight lines are complete. Without the overlong one seven remain, the broken ones among them,
  // since lines are counted here undecoded.
  EXPECT_EQ(lines.size(), 7u) << "all but the overlong and the unfinished line";
  EXPECT_EQ(fl->Offset(), t->endOffset);
}

// A transcript of tens of MiB: the last page, and a page from its middle, cost
// only the lines they need.
TEST(ReadTail, LargeFileReadsOnlyWhatItNeeds) {
  TempDir dir;
  std::string path = dir / "big.jsonl";
  // IDs repeat from chunk to chunk, and readTail merges equal IDs. A page of 40 spans about ten
  // turns out of 200, so no ID meets its double within one read.
  std::string chunk = transcript(200, 200);
  std::string text;
  while (text.size() < (40u << 20)) text += chunk;
  ASSERT_TRUE(base::write_file(path, text, 0600));

  auto f = File::Open(path);
  ASSERT_TRUE(f);
  auto t = readTail(*f, "claude", -1, 0, 40);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->messages.size(), 40u);
  EXPECT_EQ(t->messages.back().ID, "a199");
  // The count of 40 is reached at p190, which itself starts a turn. Nothing is cut off then, so
  // hasMore comes from the walk having stopped short of offset 0.
  EXPECT_TRUE(t->hasMore);
  // Forty messages are about 11 turns of ~700 bytes: a few 64 KiB blocks at most.
  EXPECT_LE(f->bytesRead(), 4 * kBackBlock) << f->bytesRead();

  auto g = File::Open(path);
  int64_t middle = static_cast<int64_t>(text.size() / 2);
  middle = static_cast<int64_t>(text.rfind('\n', middle)) + 1;
  auto page = readTail(*g, "claude", -1, middle, 40);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->messages.size(), 40u);
  // The one byte more is for the newline check in front of before.
  EXPECT_LE(g->bytesRead(), 4 * kBackBlock + 1) << g->bytesRead();
  EXPECT_LT(page->messages.back().Offset, middle);
}

}  // namespace
}  // namespace qv::chat
