/*
 * Pins, byte for byte, the lines the status verb prints: sizes, uploads, terminals, memory,
 * multiplexer and share. The tests are tables of named cases, each giving an input and the full
 * line wanted, spaces, middle dots and colour escapes included. The line builders are handed their
 * figures and a palette as arguments, so the cases need no running share and no real disk.
 * Changing the wording or the column padding of a line means changing the rows here too.
 */
#include "qv/cli/machine/status.h"

#include <gtest/gtest.h>

namespace {

using qv::cli::byteSize;
using qv::cli::kColours;
using qv::cli::kNoColours;

// The rows sit at the edges of the rule: 999 is still whole bytes and 1000 is the first value with
// a decimal. 999949 is 999.949 KB and prints 999.9. TB is the last unit, so 5e15 bytes grows to
// 5000.0 TB and takes no larger name.
TEST(StatusLines, ByteSize) {
  const struct {
    uint64_t n;
    const char* want;
  } cases[] = {
      {0, "0 B"},
      {999, "999 B"},
      {1000, "1.0 KB"},
      {1500, "1.5 KB"},
      {999949, "999.9 KB"},
      {2147483648, "2.1 GB"},
      {50'000'000'000, "50.0 GB"},
      {5'000'000'000'000'000, "5000.0 TB"},
  };
  for (auto& c : cases) EXPECT_EQ(byteSize(c.n), c.want) << c.n;
}

TEST(StatusLines, Uploads) {
  // 2 GiB is 2147483648 bytes, which in units of 1000 prints as the "2.1 GB" of the refusal note.
  const int64_t floor = int64_t{2} << 30;
  const std::string dot = " \u00b7 ";
  const struct {
    const char* name;
    // The figures stand in this order: bytes stored, number of files, whether the count stopped
    // early, free disk, disk size, and the floor for free space.
    qv::upload::Usage u;
    // 0 days means uploads stay until removed; 1 takes the singular "day".
    int days;
    std::string want;
  } cases[] = {
      {"empty folder, 30 days, 50 GB free",
       {0, 0, false, 50'000'000'000, 100'000'000'000, floor},
       30,
       "  uploads      0 B in 0 files" + dot + "disk 50.0 GB free" + dot + "kept 30 days\n"},
      {"one file, one day",
       {1500, 1, false, 50'000'000'000, 100'000'000'000, floor},
       1,
       "  uploads      1.5 KB in 1 file" + dot + "disk 50.0 GB free" + dot + "kept 1 day\n"},
      {"a count stopped early, kept until removed",
       {7'000'000, 100000, true, 50'000'000'000, 100'000'000'000, floor},
       0,
       "  uploads      at least 7.0 MB in 100000 files" + dot + "disk 50.0 GB free" + dot +
           "kept until removed\n"},
      {"free below the floor adds the refusal",
       {0, 0, false, 1'000'000'000, 100'000'000'000, floor},
       0,
       "  uploads      0 B in 0 files" + dot + "disk 1.0 GB free" + dot +
           "kept until removed  \033[31mnew uploads are refused under 2.1 GB free\033[0m\n"},
      {"no disk size: no disk part and no refusal",
       {0, 0, false, 0, 0, floor},
       0,
       "  uploads      0 B in 0 files" + dot + "kept until removed\n"},
      {"free space capped at 2^62",
       {0, 0, false, UINT64_MAX, UINT64_MAX, floor},
       0,
       "  uploads      0 B in 0 files" + dot + "disk 4611686.0 TB free" + dot +
           "kept until removed\n"},
  };
  // The last two rows guard the disk part. A disk size of 0 means unknown, so free space of 0 must
  // not bring up the refusal. UINT64_MAX is cut to 2^62, about 4611686.02 TB.
  for (auto& c : cases) EXPECT_EQ(qv::cli::uploadsLine(c.u, c.days, kColours), c.want) << c.name;
}

TEST(StatusLines, TerminalsMemoryAndMultiplexer) {
  qv::health::Snapshot none;  // no pty figures, no memory
  // One snapshot with a grade on each figure: 3900 of 4096 ptys is 95.2%, printed as 95%, and
  // memory holds the total first, then the free part.
  qv::health::Snapshot figures;
  figures.memory = {16000, 8000, 0, 0, "ok"};
  qv::health::Ptys p;
  p.max = 4096;
  p.used = 3900;
  p.level = "critical";
  figures.ptys = p;
  // A copy with each pty taken. Its level still says "critical", so the row wanting "full" shows
  // that the full flag wins over the level. The empty memory level must leave the grade off, not
  // print a blank one.
  qv::health::Snapshot full = figures;
  full.ptys->used = 4096;
  full.ptys->full = true;
  full.memory.level = "";
  const std::string noLimit = "  terminals    \033[2mno limit to run into here\033[0m\n";
  const struct {
    const char* name;
    std::string mux;
    // A reference, so the snapshots have to be declared before the table and outlive it.
    const qv::health::Snapshot& s;
    std::string want;
  } cases[] = {
      {"no share", "not sharing", none, noLimit + "  multiplexer  \033[2mnot sharing\033[0m\n"},
      {"answering", "ok", none, noLimit + "  multiplexer  answering  \033[32mok\033[0m\n"},
      {"gone", "gone", none,
       noLimit + "  multiplexer  stopped answering  \033[31mcritical\033[0m\n"},
      {"the share did not say", "", none, noLimit},
      {"outside text is blanked", "we\033[2Jird", none,
       noLimit + "  multiplexer  \033[2mwe[2Jird\033[0m\n"},
      {"figures of a machine that has them", "", figures,
       "  terminals    3900 of 4096 ptys in use (95%)  \033[31mcritical\033[0m\n"
       "  memory       8000 MB free of 16000 MB  \033[32mok\033[0m\n"},
      {"no free pty, memory ungraded", "", full,
       "  terminals    no free pty: terminals cannot open (100%)  \033[31mfull\033[0m\n"
       "  memory       8000 MB free of 16000 MB\n"},
  };
  // The "outside text" row loses just the escape byte: the "[2J" after it stays as plain letters
  // and can no longer clear the screen.
  for (auto& c : cases) EXPECT_EQ(qv::cli::statusLines(c.mux, c.s, kColours), c.want) << c.name;
  // Without colours the grade is still there as a word, so nothing is told by colour alone.
  EXPECT_EQ(qv::cli::statusLines("ok", none, kNoColours),
            "  terminals    no limit to run into here\n  multiplexer  answering  ok\n");
}

TEST(StatusLines, WhetherAShareRunsAndHowItIsReached) {
  // Each agent is a copy of the one before with one thing taken away, which shows the order of
  // choice: the tunnel's address, else the note on why there is none, else the words for a share
  // started without a tunnel.
  qv::state::Agent tunnel;
  tunnel.session = "work";
  tunnel.port = 41234;
  tunnel.url = "https://a-b.trycloudflare.com";
  qv::state::Agent failed = tunnel;
  failed.url = "";
  failed.tunnelNote = "cloudflared is \033]0;missing";
  qv::state::Agent local = failed;
  local.tunnelNote = "";
  const struct {
    const char* name;
    std::optional<qv::state::Agent> share;
    std::string want;
  } cases[] = {
      {"none", std::nullopt, "  share        \033[2mnot sharing (qv starts it)\033[0m\n"},
      {"with its tunnel", tunnel,
       "  share        session work on port 41234 \033[2m\u00b7 "
       "https://a-b.trycloudflare.com\033[0m\n"},
      {"without the tunnel it asked for", failed,
       "  share        session work on port 41234 \033[2m\u00b7 no tunnel: cloudflared is "
       "]0;missing\033[0m\n"},
      {"started with --no-tunnel", local,
       "  share        session work on port 41234 \033[2m\u00b7 this machine only "
       "(--no-tunnel)\033[0m\n"},
  };
  for (auto& c : cases) EXPECT_EQ(qv::cli::shareLine(c.share, kColours), c.want) << c.name;
}

}  // namespace
