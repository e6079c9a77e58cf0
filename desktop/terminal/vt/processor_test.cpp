#include "desktop/terminal/vt/processor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "desktop/terminal/vt/fair_mutex.h"
#include "desktop/terminal/vt/term.h"
#include "desktop/terminal/vt/testing.h"

namespace desktop::terminal {
namespace {

using testing::line_text;

TEST(VtProcessor, SynchronizedUpdatesWaitForTheirEnd) {
  NullListener none;
  Term term(TermConfig{}, 30, 3, &none);
  Processor p;
  auto t0 = Processor::Clock::now();
  p.advance(term, "before\x1b[?2026hhidden", t0);
  EXPECT_EQ(line_text(term, 0), "before");
  ASSERT_TRUE(p.sync_deadline());
  EXPECT_EQ(*p.sync_deadline(), t0 + Processor::kSyncTimeout);
  p.advance(term, " still", t0);
  EXPECT_EQ(line_text(term, 0), "before");
  p.advance(term, "\x1b[?2026l after", t0);
  EXPECT_EQ(line_text(term, 0), "beforehidden still after");
  EXPECT_FALSE(p.sync_deadline());
}

TEST(VtProcessor, TheDeadlineOrTheBufferLimitEndsAnUpdate) {
  NullListener none;
  Term term(TermConfig{}, 20, 3, &none);
  Processor p;
  p.advance(term, "\x1b[?2026hwaiting");
  EXPECT_EQ(line_text(term, 0), "");
  p.stop_sync(term);  // what the owner does at the deadline
  EXPECT_EQ(line_text(term, 0), "waiting");

  Term big(TermConfig{.scrollback = 10}, 20, 3, &none);
  Processor q;
  q.advance(big, "\x1b[?2026h");
  std::string chunk(64 * 1024, 'x');
  size_t fed = 0;
  while (q.sync_deadline() && fed < 3 * Processor::kSyncBufferLimit) {
    q.advance(big, chunk);
    fed += chunk.size();
  }
  EXPECT_FALSE(q.sync_deadline());
  EXPECT_LE(fed, Processor::kSyncBufferLimit + chunk.size());
  EXPECT_EQ(line_text(big, 0), std::string(20, 'x'));
}

// A megabyte of frames, each drawing the whole screen in one letter inside a
// synchronized update, fed in pieces that cut frames anywhere, while another
// thread reads the screen under the fair lock: it never sees two letters.
TEST(VtProcessor, AMegabyteBurstNeverShowsAHalfDrawnScreen) {
  NullListener none;
  auto shared = std::make_shared<FairLocked<Term>>(TermConfig{}, 40, 10, &none);
  std::string stream;
  for (int f = 0; stream.size() < (1u << 20); ++f) {
    char letter = char('A' + f % 26);
    stream += "\x1b[?2026h\x1b[H";
    for (int r = 0; r < 10; ++r) {
      stream += std::string(40, letter);
      if (r < 9) stream += "\r\n";
    }
    stream += "\x1b[?2026l";
  }
  std::atomic<bool> done{false};
  std::atomic<int> torn{0}, reads{0};
  std::thread reader([&] {
    while (!done) {
      auto term = shared->lock();
      char32_t first = term->row(0).cells[0].ch;
      for (int r = 0; r < 10; ++r)
        for (const Cell& c : term->row(r).cells)
          if (c.ch != first) ++torn;
      ++reads;
    }
  });
  Processor p;
  for (size_t i = 0; i < stream.size(); i += 4093) {
    auto term = shared->lock();
    p.advance(*term, std::string_view(stream).substr(i, 4093));
  }
  // Let the reader have a few turns even on a busy machine.
  while (reads < 20) std::this_thread::yield();
  done = true;
  reader.join();
  EXPECT_EQ(torn, 0);
  EXPECT_GT(reads, 0);
}

}  // namespace
}  // namespace desktop::terminal
