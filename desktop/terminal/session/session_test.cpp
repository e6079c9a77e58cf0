/*
 * Exercises the session core with no I/O task running: the fixture builds a session, feeds it
 * program output under the terminal's lock, and plays the consumer by emptying the input queue
 * itself. Effects are read back from the shared record, the terminal and the queued replies, while
 * `wakes` counts the calls to notify. Because the record starts dirty, the tests that count wakes
 * clear the flag first. The last test needs no session and builds a terminal from captured text.
 */
#include "desktop/terminal/session/session.h"

#include <gtest/gtest.h>

#include "desktop/terminal/scheme/scheme.h"
#include "desktop/terminal/vt/testing.h"

namespace desktop::terminal {
namespace {

using testing::line_text;

struct SessionCore : ::testing::Test {
  int wakes = 0;
  // Declared after `wakes`, so it is destroyed first and a notify raised during its teardown still
  // finds the counter alive.
  TerminalSession s = make_session([this] { ++wakes; }, 100, CursorShape::Block);
  std::vector<SessionInput> drain() {
    std::vector<SessionInput> out;
    while (auto i = s.shared()->input().try_pop()) out.push_back(std::move(*i));
    return out;
  }
  void feed(std::string_view bytes) {
    auto t = s.term()->lock();
    t->feed(bytes);
  }
};

TEST_F(SessionCore, StartsConnectingAndDirtyWithTheDefaultSize) {
  EXPECT_EQ(session_status(s), SessionStatus::connecting());
  EXPECT_TRUE(s.shared()->dirty());
  EXPECT_EQ(s.shared()->size(), (SessionSize{100, 30, 8, 16}));
  EXPECT_EQ(s.term()->lock()->columns(), 100);
}

TEST_F(SessionCore, AnEqualStatusNeitherDirtiesNorWakes) {
  s.shared()->dirty() = false;
  set_session_status(*s.shared(), SessionStatus::retrying("x", 2));
  EXPECT_TRUE(s.shared()->dirty());
  EXPECT_EQ(wakes, 1);
  s.shared()->dirty() = false;
  set_session_status(*s.shared(), SessionStatus::retrying("x", 2));
  EXPECT_FALSE(s.shared()->dirty());
  EXPECT_EQ(wakes, 1);
  // Equality covers the attempt too: going from 2 to 3 under the same text is a new status, and as
  // the flag was clean it wakes again.
  set_session_status(*s.shared(), SessionStatus::retrying("x", 3));
  EXPECT_EQ(wakes, 2);
}

TEST_F(SessionCore, OnlyTheStepFromCleanToDirtyWakes) {
  s.shared()->dirty() = false;
  feed("a");
  // The flag is still set from the first feed, so this output adds no wake; the bell has its own
  // flag and is recorded all the same.
  feed("b\x07");
  EXPECT_EQ(wakes, 1);
  EXPECT_TRUE(s.shared()->bell());
}

TEST_F(SessionCore, ResizeClampsAndTellsTheTaskOnlyWhenCellsChange) {
  // Zero cells are raised to the minimum of 2 x 1, and the stored area follows the clamped count:
  // 2 x 9 = 18 wide, 1 x 18 = 18 high.
  resize_session(s, 0, 0, 9, 18);
  EXPECT_EQ(s.shared()->size(), (SessionSize{2, 1, 9, 18, 18, 18}));
  EXPECT_EQ(s.term()->lock()->columns(), 2);
  auto items = drain();
  ASSERT_EQ(items.size(), 1u);
  auto* r = std::get_if<input::Resize>(&items[0]);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->columns, 2);
  EXPECT_EQ(r->rows, 1);
  // Only the cell size: stored, no resize, no item.
  resize_session(s, 2, 1, 10, 20);
  EXPECT_EQ(s.shared()->size().cell_width, 10);
  EXPECT_TRUE(drain().empty());
  resize_session(s, 2, 1, 10, 20);
  EXPECT_TRUE(drain().empty());
}

TEST_F(SessionCore, TerminalEventsReachTheSharedRecord) {
  feed("\x1b]2;my title\x07");
  EXPECT_EQ(terminal_title(s), "my title");
  feed("\x1b]52;c;Y29weQ==\x07");
  EXPECT_EQ(s.shared()->take_clipboard(), "copy");
  // Taking the text removes it, so one copy by the program is handed over once.
  EXPECT_FALSE(s.shared()->take_clipboard());
  // The text-area size comes from the stored size.
  resize_session(s, 10, 5, 8, 16);
  // Discards the Resize item queued by the call above, leaving the queue empty for the replies.
  drain();
  feed("\x1b[14t");
  std::vector<std::string> replies;
  for (auto& i : drain())
    if (auto* b = std::get_if<input::Bytes>(&i)) replies.push_back(b->bytes);
  ASSERT_EQ(replies.size(), 1u);
  // Height comes before width in the reply: 5 rows x 16 = 80, then 10 columns x 8 = 80.
  EXPECT_EQ(replies[0], "\x1b[4;80;80t");
  // Cells of a fraction of a pixel: the area as it is, the cell rounded.
  resize_session(s, 80, 24, 7.81f, 17.4f);
  drain();
  feed("\x1b[14t\x1b[16t");
  replies.clear();
  for (auto& i : drain())
    if (auto* b = std::get_if<input::Bytes>(&i)) replies.push_back(b->bytes);
  // 24 x 17.4 = 417.6 gives 418 and 80 x 7.81 = 624.8 gives 625. Multiplying the rounded cell of
  // 17 x 8 would give 408 and 640 instead.
  EXPECT_EQ(replies, (std::vector<std::string>{"\x1b[4;418;625t", "\x1b[6;17;8t"}));
}

TEST_F(SessionCore, ColourQueriesAreAnsweredFromTheCurrentScheme) {
  feed("\x1b[6n\x1b]4;100;?\x07\x1b]4;16;?\x07\x1b]4;231;?\x07\x1b]4;255;?\x07\x1b]11;?\x07");
  std::vector<std::string> replies;
  for (auto& i : drain())
    if (auto* b = std::get_if<input::Bytes>(&i)) replies.push_back(b->bytes);
  // Replies keep the order of the queries. Index 100 lies in the 6 x 6 x 6 colour cube: 100 - 16 =
  // 84 = 2 x 36 + 2 x 6 + 0, so red and green are at level 2 (0x87) and blue at 0. Index 255 is
  // the last grey, 8 + 23 x 10 = 238 = 0xee. Each byte is doubled to fill 16 bits.
  std::vector<std::string> want = {
      "\x1b[1;1R",
      "\x1b]4;100;rgb:8787/8787/0000\x1b\\",
      "\x1b]4;16;rgb:0000/0000/0000\x1b\\",
      "\x1b]4;231;rgb:ffff/ffff/ffff\x1b\\",
      "\x1b]4;255;rgb:eeee/eeee/eeee\x1b\\",
      "\x1b]11;rgb:1e1e/1e1e/1e1e\x1b\\",
  };
  EXPECT_EQ(replies, want);
}

TEST_F(SessionCore, ChildExitMessages) {
  s.shared()->on_event(event::ChildExit{0});
  EXPECT_EQ(s.shared()->take_exit_message(), "the shell exited");
  s.shared()->on_event(event::ChildExit{3});
  EXPECT_EQ(s.shared()->take_exit_message(), "the shell exited (3)");
  // A child's exit just leaves a message; the separate Exit event is what raises the signal, and
  // taking it clears it.
  EXPECT_FALSE(s.shared()->exit_requested().take());
  s.shared()->on_event(event::Exit{});
  EXPECT_TRUE(s.shared()->exit_requested().take());
  EXPECT_FALSE(s.shared()->exit_requested().take());
}

TEST_F(SessionCore, DroppingTheViewsHandlePushesClose) {
  // This copy keeps the record and its queue alive after the handle is replaced, so the pushed
  // Close can still be read.
  auto shared = s.shared();
  s = TerminalSession();
  auto item = shared->input().try_pop();
  ASSERT_TRUE(item);
  EXPECT_TRUE(std::holds_alternative<input::Close>(*item));
  shared->input().consumer_gone();
  EXPECT_FALSE(push_session_input(*shared, input::Restart{}));
}

TEST_F(SessionCore, OptionsReachTheTerminal) {
  // 150 lines overfill the limit of 100, so lowering it to 20 has to trim history that already
  // exists.
  for (int i = 0; i < 150; ++i) feed(std::to_string(i) + "\r\n");
  apply_terminal_options(s, 20, CursorShape::Underline);
  auto t = s.term()->lock();
  EXPECT_EQ(t->history_size(), 20);
  EXPECT_EQ(t->cursor_shape(), CursorShape::Underline);
}

TEST(PaneHistoryTerm, BuildsAGridFromCapturedText) {
  records::PaneHistory h;
  h.width = 1;
  h.height = 3;
  h.historySize = 2;
  // Four lines on a screen of three rows leave 4 - 3 = 1 in history: the count follows the text,
  // not `historySize`. The red opened on the first line must not leak into the second.
  h.text = "\x1b[31mred\nplain\nthird\nlast\n";
  auto t = history_term(h, 100);
  EXPECT_EQ(t->columns(), 2);
  EXPECT_EQ(t->screen_lines(), 3);
  h.width = 10;
  t = history_term(h, 100);
  // No empty last line; every line starts at column 0 with attributes reset.
  EXPECT_EQ(t->history_size(), 1);
  EXPECT_EQ(line_text(*t, -1), "red");
  EXPECT_EQ(t->row(-1).cells[0].fg, Color::named(1));
  EXPECT_EQ(line_text(*t, 0), "plain");
  EXPECT_EQ(t->row(0).cells[0].fg, Color::named(kForeground));
  EXPECT_EQ(line_text(*t, 2), "last");
}

}  // namespace
}  // namespace desktop::terminal
