/*
 * Runs the follower and the backward readers against real files in temporary directories. Small
 * helpers write or append bytes and turn the delivered lines into offset and text pairs, so each
 * test can compare both at once. The follower tests change the file between reads, twice from a
 * forked process, and check what is delivered, where the offset stands and how a replaced file is
 * reported. The backward tests rely on exact byte counts around the block size and the line limit.
 */
#include "qv/chat/follow.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <random>

#include "base/fs.h"
#include "base/testing/testing.h"

namespace qv::chat {
namespace {

using base::testing::TempDir;

void write(const std::string& path, const std::string& bytes) {
  ASSERT_TRUE(base::write_file(path, bytes, 0600));
}

// Extends the existing file, so its inode and earlier bytes stay as they were and a follower must
// go on reading it.
void append(const std::string& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// For reads that have to succeed; tests that expect an error call `Read` themselves.
std::vector<Line> read(Follower& f) {
  std::vector<Line> lines;
  auto r = f.Read(lines);
  EXPECT_TRUE(r) << r.error().text();
  return lines;
}

std::vector<std::pair<int64_t, std::string>> pairs(const std::vector<Line>& lines) {
  std::vector<std::pair<int64_t, std::string>> out;
  for (const auto& l : lines) out.emplace_back(l.Off, l.Data);
  return out;
}

using Pairs = std::vector<std::pair<int64_t, std::string>>;

TEST(Follower, HalfLinesWaitForTheirEnd) {
  TempDir dir;
  std::string p = dir / "t.jsonl";
  write(p, "one\ntw");
  auto f = NewFollower(p, 0);
  ASSERT_TRUE(f);
  EXPECT_EQ(pairs(read(*f)), (Pairs{{0, "one"}}));
  EXPECT_EQ(f->Offset(), 4);
  EXPECT_TRUE(read(*f).empty());
  EXPECT_EQ(f->Offset(), 4);
  append(p, "o\r\r\n   \t\n\nthree\n");
  EXPECT_EQ(pairs(read(*f)), (Pairs{{4, "two"}, {16, "three"}}));
  EXPECT_EQ(f->Offset(), 22);
}

TEST(Follower, StartsAtTheGivenOffset) {
  TempDir dir;
  std::string p = dir / "t.jsonl";
  write(p, "one\ntwo\n");
  auto f = NewFollower(p, 4);
  ASSERT_TRUE(f);
  EXPECT_EQ(pairs(read(*f)), (Pairs{{4, "two"}}));
  EXPECT_FALSE(NewFollower(dir / "missing", 0));
}

// Each case changes the file after both lines were read, with the offset at 13. The expected
// `Verify` answer also decides what `Read` must do: refuse with the replaced error, fail with
// another error, or succeed.
TEST(Follower, NoticesReplacement) {
  struct Case {
    std::string name;
    std::function<void(const std::string&)> change;
    VerifyOutcome verify;
  };
  std::vector<Case> cases = {
      {"renamed over by a bigger file",
       [](const std::string& p) {
         write(p + ".new", "first\nsecond\nthird and longer\n");
         ASSERT_EQ(std::rename((p + ".new").c_str(), p.c_str()), 0);
       },
       verifyReplaced},
      {"truncated below the offset",
       [](const std::string& p) { ASSERT_EQ(::truncate(p.c_str(), 3), 0); }, verifyReplaced},
      {"truncated and rewritten longer in place",
       [](const std::string& p) { write(p, "FIRST\nsecond\nmore lines here\n"); }, verifyReplaced},
      {"same length, other bytes before the offset",
       [](const std::string& p) { write(p, "first\nsecoND\n"); }, verifyReplaced},
      {"removed", [](const std::string& p) { ASSERT_EQ(::unlink(p.c_str()), 0); }, verifyGone},
      {"appended to", [](const std::string& p) { append(p, "third\n"); }, verifyChanged},
      {"left alone", [](const std::string&) {}, verifySame},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string p = dir / "t.jsonl";
    write(p, "first\nsecond\n");
    auto f = NewFollower(p, 0);
    ASSERT_TRUE(f);
    // Nothing has been read yet, but the size was already noted when the follower was made.
    EXPECT_EQ(f->Verify(), verifySame);
    EXPECT_EQ(read(*f).size(), 2u);
    c.change(p);
    // Must come before `Read`, which would take in the new size and turn `verifyChanged` into
    // `verifySame`.
    EXPECT_EQ(f->Verify(), c.verify);
    std::vector<Line> lines;
    auto r = f->Read(lines);
    if (c.verify == verifyReplaced) {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().is(kFileReplaced));
      EXPECT_TRUE(lines.empty());
      // A refused read must not move the offset: "first\nsecond\n" is 13 bytes.
      EXPECT_EQ(f->Offset(), 13) << "left as it was";
    } else if (c.verify == verifyGone) {
      EXPECT_FALSE(r);
      EXPECT_FALSE(r.error().is(kFileReplaced));
    } else {
      EXPECT_TRUE(r);
    }
  }
}

TEST(Follower, PassesOverLinesBeyond2MiB) {
  const std::string big(3 << 20, 'x');
  {
    TempDir dir;
    std::string p = dir / "t.jsonl";
    write(p, "a\n" + big + "\nb\n");
    auto f = NewFollower(p, 0);
    ASSERT_TRUE(f);
    // "b" follows 2 bytes of "a\n", the long line and its LF, hence the 3.
    EXPECT_EQ(pairs(read(*f)), (Pairs{{0, "a"}, {static_cast<int64_t>(big.size()) + 3, "b"}}));
  }
  {
    // The long line arrives in pieces across several reads.
    TempDir dir;
    std::string p = dir / "t.jsonl";
    write(p, "a\n");
    auto f = NewFollower(p, 0);
    ASSERT_TRUE(f);
    EXPECT_EQ(read(*f).size(), 1u);
    // Five pieces make up the 3145728 bytes. The third brings the line to 2100000, over the limit
    // of 2097152, so from then on the reads start inside the line and must still remember to skip
    // it.
    for (size_t at = 0; at < big.size(); at += 700000) {
      append(p, big.substr(at, 700000));
      EXPECT_TRUE(read(*f).empty());
    }
    // The LF ends the skipping, and the line after it must come through at its true offset.
    append(p, "\nb\n");
    EXPECT_EQ(pairs(read(*f)), (Pairs{{static_cast<int64_t>(big.size()) + 3, "b"}}));
  }
  {
    // Exactly 2 MiB is still delivered.
    TempDir dir;
    std::string p = dir / "t.jsonl";
    std::string edge(kMaxLine, 'y');
    write(p, edge + "\n");
    auto f = NewFollower(p, 0);
    auto lines = read(*f);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].Data.size(), edge.size());
  }
}

// Another process appends lines in pieces of random sizes while this one
// follows the file; every line arrives once, whole, in order, at its offset.
TEST(Follower, KeepsUpWithAnotherProcessAppending) {
  // The whole text and the start of each line are worked out beforehand, so the result does not
  // depend on how the writes and reads interleave.
  TempDir dir;
  std::string p = dir / "t.jsonl";
  write(p, "");
  std::string all;
  std::vector<int64_t> offsets;
  for (int i = 0; i < 5000; ++i) {
    offsets.push_back(static_cast<int64_t>(all.size()));
    // The padding runs from 0 to 299 bytes and every seventh line ends in CR LF. The comparison at
    // the end expects the data without the CR.
    all += "{\"n\":" + std::to_string(i) + ",\"pad\":\"" + std::string(i % 300, 'p') + "\"}" +
           (i % 7 == 0 ? "\r\n" : "\n");
  }
  auto f = NewFollower(p, 0);
  ASSERT_TRUE(f);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The fixed seed gives the same piece sizes on each run; only the timing differs.
    std::mt19937 rng(42);
    int fd = ::open(p.c_str(), O_WRONLY | O_APPEND);
    size_t at = 0;
    while (at < all.size()) {
      // Pieces of 1 to 5000 bytes cut lines anywhere, even between a CR and its LF.
      size_t n = std::min<size_t>(all.size() - at, 1 + rng() % 5000);
      // `_exit` ends the child at once, without running the test program's exit handlers or
      // flushing its copied buffers.
      if (::write(fd, all.data() + at, n) != static_cast<ssize_t>(n)) ::_exit(1);
      at += n;
      if (rng() % 4 == 0) ::usleep(100);
    }
    ::close(fd);
    ::_exit(0);
  }
  std::vector<Line> got;
  int status = 0;
  bool done = false;
  while (true) {
    std::vector<Line> lines;
    auto r = f->Read(lines);
    ASSERT_TRUE(r) << r.error().text();
    for (auto& l : lines) got.push_back(std::move(l));
    // The child's end is noticed only after a read, and it may have written more since that read.
    // One further pass collects the rest before the loop stops.
    if (done) break;
    done = ::waitpid(child, &status, WNOHANG) == child;  // one more read after it ends
  }
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(got.size(), offsets.size());
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i].Off, offsets[i]);
    ASSERT_EQ(got[i].Data,
              "{\"n\":" + std::to_string(i) + ",\"pad\":\"" + std::string(i % 300, 'p') + "\"}");
  }
  EXPECT_EQ(f->Offset(), static_cast<int64_t>(all.size()));
}

// The new file begins with the same "a\n" and is longer. As the follower stands at 0, where the
// print is empty, only the file's identity can give the swap away.
TEST(Follower, NoticesARenameWhileFollowing) {
  TempDir dir;
  std::string p = dir / "t.jsonl";
  write(p, "a\n");
  auto f = NewFollower(p, 0);
  ASSERT_TRUE(f);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int fd = ::open((p + ".tmp").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The length below leaves out the terminating NUL.
    const char text[] = "a\nb\nc\n";
    if (::write(fd, text, sizeof text - 1) < 0) ::_exit(1);
    ::close(fd);
    ::_exit(std::rename((p + ".tmp").c_str(), p.c_str()) == 0 ? 0 : 1);
  }
  int status = 0;
  // Waiting for the child makes sure the rename has happened before the read.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  std::vector<Line> lines;
  auto r = f->Read(lines);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(kFileReplaced));
}

// Writes the bytes to a new file and returns what `lineEnd` finds from `pos`.
int64_t end(const std::string& bytes, int64_t pos) {
  TempDir dir;
  std::string p = dir / "t";
  write(p, bytes);
  auto f = File::Open(p);
  auto e = lineEnd(*f, pos);
  EXPECT_TRUE(e);
  return *e;
}

TEST(LineEnd, FindsTheLastCompleteLine) {
  EXPECT_EQ(end("a\nb\n", 4), 4);
  EXPECT_EQ(end("a\nbc", 4), 2);
  EXPECT_EQ(end("abc", 3), 0);
  EXPECT_EQ(end("", 0), 0);
  // Only bytes before `pos` count: of "a\nb" the last LF is at 1, though another follows at 3.
  EXPECT_EQ(end("a\nb\nc\n", 3), 2);
  // No LF at all, but the start of the file is reached within the limit, so the answer is 0 and
  // not `pos`.
  std::string noLF(1 << 20, 'x');
  EXPECT_EQ(end(noLF, static_cast<int64_t>(noLF.size())), 0);
  // The file is 33 blocks and 2 bytes long. After 33 blocks the walk has reached offset 2, just
  // short of the LF at 1, and gives up with `pos`.
  std::string far = "a\n" + std::string(33 * kBackBlock, 'x');
  EXPECT_EQ(end(far, static_cast<int64_t>(far.size())), static_cast<int64_t>(far.size()));
  // Three bytes fewer, and the 33rd block reaches the start of the file and takes in the LF.
  std::string near = "a\n" + std::string(33 * kBackBlock - 3, 'x');
  EXPECT_EQ(end(near, static_cast<int64_t>(near.size())), 2);
}

// Collects the visited lines and answers false once `stopAfter` of them are in. Each line is
// copied, since the view does not outlive the visit.
Pairs back(const std::string& bytes, int64_t endAt, size_t stopAfter = 1000) {
  TempDir dir;
  std::string p = dir / "t";
  write(p, bytes);
  auto f = File::Open(p);
  Pairs out;
  auto r = readBack(*f, endAt, [&](int64_t off, std::string_view line) {
    out.emplace_back(off, std::string(line));
    return out.size() < stopAfter;
  });
  EXPECT_TRUE(r);
  return out;
}

TEST(ReadBack, NewestFirstWithOffsets) {
  EXPECT_EQ(back("one\ntwo\nthree\n", 14), (Pairs{{8, "three"}, {4, "two"}, {0, "one"}}));
  EXPECT_EQ(back("one\ntwo\nthree\n", 14, 2), (Pairs{{8, "three"}, {4, "two"}}));
  // The CR LF line takes bytes 0 to 4 and the two blank ones 5 to 7, which puts "two" at 8.
  EXPECT_EQ(back("one\r\n \n\ntwo\r\n", 13), (Pairs{{8, "two"}, {0, "one"}}));
  // Ending at 8, just after the LF of "two", leaves "three" out.
  EXPECT_EQ(back("one\ntwo\nthree\n", 8), (Pairs{{4, "two"}, {0, "one"}}));
  EXPECT_EQ(back("one\ntwo", 7), (Pairs{{4, "two"}, {0, "one"}}));  // up to end as given
  EXPECT_EQ(back("", 0), Pairs{});
}

// `mid` is longer than three blocks, so it has to be joined from carried pieces in the right
// order. `big` exceeds the limit and is dropped, and the lines on both sides of it must keep their
// offsets.
TEST(ReadBack, LinesAcrossBlocksAndOverlongOnes) {
  std::string mid(kBackBlock * 3 + 17, 'm');
  std::string big(3 << 20, 'x');
  std::string text = "first\n" + mid + "\n" + big + "\nlast\n";
  auto got = back(text, static_cast<int64_t>(text.size()));
  // "last" and its LF are the final 5 bytes.
  int64_t lastOff = static_cast<int64_t>(text.size()) - 5;
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], (std::pair<int64_t, std::string>{lastOff, "last"}));
  EXPECT_EQ(got[1].first, 6);
  EXPECT_EQ(got[1].second, mid);
  EXPECT_EQ(got[2], (std::pair<int64_t, std::string>{0, "first"}));
  // An overlong first line is passed over too.
  std::string start = big + "\nafter\n";
  // Here the skipping runs into the start of the file with no LF to end it, so nothing may be
  // delivered at offset 0.
  EXPECT_EQ(back(start, static_cast<int64_t>(start.size())),
            (Pairs{{static_cast<int64_t>(big.size()) + 1, "after"}}));
}

}  // namespace
}  // namespace qv::chat
