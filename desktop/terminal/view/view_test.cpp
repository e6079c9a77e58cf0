// The terminal view in a real window (offscreen), on a local shell (a real
// pseudo terminal) and on a real share (`qv __agent` on a private tmux
// server with a temporary home).
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <fstream>
#include <set>

#include "base/testing/testing.h"
#include "desktop/core/net/url.h"
#include "desktop/core/settings/settings.h"
#include "desktop/terminal/scheme/scheme.h"
#include "desktop/terminal/view/terminal_view.h"
#include "desktop/terminal/view/terminal_view_testing.h"
#include "desktop/terminal/vt/testing.h"
#include "desktop/theme/actions.h"
#include "desktop/theme/key_bindings.h"
#include "desktop/ui/clipboard.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/testing/harness.h"
#include "desktop/ui/window.h"
#include "tests/share_fixture.h"

namespace desktop::terminal {
namespace {

using namespace std::chrono_literals;
using testing::line_text;
namespace actions = desktop::app::terminal;

struct ViewTest : ::testing::Test {
  ui::App app;
  ui::Window* window = nullptr;
  ui::Entity<TerminalView> view;
  std::unique_ptr<ui::testing::Harness> h;
  std::vector<TerminalViewEvent::Kind> events;
  ui::Subscription sub;

  void open(ui::Entity<TerminalView> v, ui::Size size = {800, 480}) {
    ui::kit::init(app);
    app::install_keymap(app);
    ui::WindowOptions o;
    o.bounds = {{0, 0}, size};
    auto w = ui::Window::open(app, o);
    ASSERT_TRUE(w.has_value()) << w.error().text();
    window = *w;
    window->resize(size);
    view = v;
    window->set_root(view);
    h = std::make_unique<ui::testing::Harness>(*window);
    struct Watcher {};
    sub =
        app.subscribe(view.id(), std::type_index(typeid(TerminalViewEvent)), [this](const void* e) {
          events.push_back(static_cast<const TerminalViewEvent*>(e)->kind);
        });
    h->draw();
    view.read(app).focus_handle().focus(*window);
    h->draw();
  }
  void open_shell(std::optional<std::string> folder = std::nullopt) {
    LocalShellOptions o;
    o.program = "/bin/sh";
    o.env = {{"PS1", "$ "}, {"ENV", ""}};
    open(TerminalView::new_local_shell_terminal(app, folder, o));
    // Typing before the shell prompts would be echoed before its prompt.
    ASSERT_TRUE(shows("$"));
  }
  // A shell that has cleared its screen and writes nothing more: what
  // the test feeds is all the screen shows.
  void open_quiet_shell() {
    ASSERT_NO_FATAL_FAILURE(open_shell());
    ASSERT_TRUE(until([&] { return status() == SessionStatus::connected(); }));
    h->type("clear; exec sleep 100\r");
    ASSERT_TRUE(until([&] { return screen().empty(); })) << screen();
  }
  const TerminalView& v() { return view.read(app); }
  SessionStatus status() { return session_status(v().session()); }
  std::string screen() {
    auto t = v().session().term()->lock();
    std::string out;
    for (int l = t->topmost_line(); l <= t->bottommost_line(); ++l) {
      auto s = line_text(*t, l);
      if (!s.empty()) out += s + "\n";
    }
    return out;
  }
  bool until(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
    return h->run_until(done, limit);
  }
  // The text is on the terminal's screen and the view has taken it in (it
  // syncs at most once a frame while output comes).
  bool shows(const std::string& text) {
    return until([&] {
      return screen().find(text) != std::string::npos && !v().session().shared()->dirty().load();
    });
  }
  void update(const std::function<void(TerminalView&, ui::Context<TerminalView>&)>& f) {
    view.update(app, [&](TerminalView& tv, ui::Context<TerminalView>& cx) { f(tv, cx); });
  }
  // Bytes into the terminal as output, taken in at once.
  void feed(std::string_view bytes) {
    v().session().term()->lock()->feed(bytes);
    update([](TerminalView& tv, ui::Context<TerminalView>& cx) { tv.sync_terminal_session(cx); });
  }
  // The next frame's repaint over `img`: markers put at `kept` survive it
  // (a whole paint would cover them), and it equals a whole paint of the
  // same state.
  void repaint_keeping(QImage& img, const std::vector<QPoint>& kept, const std::string& what) {
    const QColor marker(255, 0, 255);
    for (const QPoint& p : kept) img.setPixelColor(p, marker);
    window->repaint_to(img);
    for (const QPoint& p : kept)
      EXPECT_EQ(img.pixelColor(p), marker) << what << ": painted at " << p.x() << "," << p.y();
    // A frame drawn afresh: a new tree whose plan keeps nothing.
    QImage whole;
    window->invalidate();
    window->render_to(whole);
    for (const QPoint& p : kept) whole.setPixelColor(p, marker);
    EXPECT_TRUE(img == whole) << what << ": the repaint differs from a whole paint";
    if (img != whole) h->save_png("terminal-repaint");
  }
  // A point inside a cell of the grid.
  QPoint cell_point(float column, float row) {
    const CellMetrics m = *v().cell_metrics();
    const ui::Point origin = v().grid_origin();
    return {int(origin.x + column * m.cell_width), int(origin.y + row * m.line_height)};
  }
  // The pixel at the middle of a cell of the grid.
  // Near the cell's left edge, halfway down: in a monospace grid a narrow
  // glyph such as "|" stands in the middle of its cell, never here.
  ui::Rgba pixel(const QImage& img, int column, int row) {
    const CellMetrics m = *v().cell_metrics();
    ui::Point at{v().grid_origin().x + (float(column) + 0.15f) * m.cell_width,
                 v().grid_origin().y + (float(row) + 0.5f) * m.line_height};
    QColor c = img.pixelColor(int(at.x), int(at.y));
    return {float(c.red()), float(c.green()), float(c.blue()), 1};
  }
};

bool near(ui::Rgba got, Rgb want) {
  return std::abs(got.r - want.r) <= 2 && std::abs(got.g - want.g) <= 2 &&
         std::abs(got.b - want.b) <= 2;
}

std::string rgb_text(ui::Rgba c) {
  return std::to_string(int(c.r)) + "," + std::to_string(int(c.g)) + "," + std::to_string(int(c.b));
}

TEST_F(ViewTest, ALocalShellPaintsColoursAndWideCharactersAsTheGridHoldsThem) {
  open_shell();
  ASSERT_TRUE(until([&] { return status() == SessionStatus::connected(); })) << screen();
  EXPECT_EQ(v().session_name(), "");
  EXPECT_TRUE(v().local_shell());
  // The wide character is drawn in its background's own colour, and the
  // inverse cell is a blank: no pixel checked below depends on a font's glyph.
  h->type(
      "clear; printf '\\033[41m  \\033[42m  "
      "\\033[0m|\\033[34;44m\\344\\270\\255\\033[0m|\\033[7m\\033[33m \\033[0m|\\n'\r");
  ASSERT_TRUE(shows("|\xe4\xb8\xad| |")) << screen();
  h->draw();
  QImage img;
  window->render_to(img);
  h->save_png("terminal-colours");

  // Find the row the output landed on, then compare cells with the scheme.
  int row = -1;
  {
    auto t = v().session().term()->lock();
    for (int r = 0; r < t->screen_lines(); ++r)
      if (line_text(*t, r).starts_with("    |")) row = r;
    ASSERT_GE(row, 0);
    const auto& cells = t->row(row).cells;
    EXPECT_EQ(cells[0].bg, Color::named(1));
    EXPECT_EQ(cells[2].bg, Color::named(2));
    EXPECT_TRUE(cells[5].flags & flag::kWideChar);
    EXPECT_TRUE(cells[6].flags & flag::kWideCharSpacer);
    EXPECT_EQ(cells[5].bg, Color::named(4));
  }
  TerminalScheme s = current_scheme();
  struct Expect {
    int column;
    Rgb colour;
  };
  const Expect expected[] = {
      {0, s.ansi[1]},
      {1, s.ansi[1]},
      {2, s.ansi[2]},
      {3, s.ansi[2]},
      {4, s.background},
      {5, s.ansi[4]},
      {6, s.ansi[4]},  // the wide character's background
                       // covers both cells
      {7, s.background},
      {8, s.ansi[3]},  // inverse yellow: the cell's background is the foreground colour
      {10, s.background},
  };
  for (const auto& e : expected)
    EXPECT_TRUE(near(pixel(img, e.column, row), e.colour))
        << "column " << e.column << ": " << rgb_text(pixel(img, e.column, row));
}

// Output that changes only cells repaints only the rows it changed, over the
// pixels of the frame before: each frame must equal a whole paint of the
// same state, and a pixel above the rows that changed is left as it was (a
// marker put there survives, which a whole paint would cover).
TEST_F(ViewTest, OutputRepaintsTheRowsItChangedAndScrollsTheRest) {
  open_shell();
  ASSERT_TRUE(until([&] { return status() == SessionStatus::connected(); }));
  // The shell gives way to a program that writes nothing: from here on only
  // the test writes to the terminal.
  h->type("clear; exec sleep 100\r");
  ASSERT_TRUE(until([&] { return screen().empty(); })) << screen();
  TerminalScheme s = current_scheme();
  feed("\x1b[3;1Hfirst\x1b[6;1Hsecond");
  h->draw();
  QImage img;
  window->render_to(img);
  ASSERT_FALSE(window->needs_draw());
  const int rows = v().session().term()->lock()->screen_lines();
  ASSERT_GE(rows, 16);
  // A marker in the top row, above every row the steps below change (a
  // repaint covers the rows from the first changed to the last).
  const QPoint marker = cell_point(30.5f, 0.5f);

  struct Step {
    const char* what;
    std::string bytes;
    int red_row;      // the row of the red cells after the step
    int cleared_row;  // a row where they were and are no more (-1: none)
  };
  const Step steps[] = {
      {"one row", "\x1b[5;3H\x1b[41m   \x1b[0m", 4, -1},
      {"a row rewritten", "\x1b[5;1H\x1b[2K\x1b[9;3H\x1b[41m   \x1b[0m", 8, 4},
      // The bottom row, then three lines scrolled off the top: every row
      // moves up by three.
      {"a scroll", "\x1b[" + std::to_string(rows) + ";1H\n\n\n", 5, 8},
  };
  for (const auto& step : steps) {
    feed(step.bytes);
    ASSERT_FALSE(window->needs_draw()) << step.what << ": only the cells changed";
    repaint_keeping(img, {marker}, step.what);
    EXPECT_TRUE(near(pixel(img, 3, step.red_row), s.ansi[1]))
        << step.what << ": " << rgb_text(pixel(img, 3, step.red_row));
    if (step.cleared_row >= 0) {
      EXPECT_TRUE(near(pixel(img, 3, step.cleared_row), s.background))
          << step.what << ": " << rgb_text(pixel(img, 3, step.cleared_row));
    }
  }
  EXPECT_EQ(line_text(*v().session().term()->lock(), 2), "second");
}

// A blink of the cursor repaints only the cursor's cell and the cells
// around it: the rest of its row and the rows further off keep their pixels
// (markers put there survive), and each phase equals a whole paint of it.
TEST_F(ViewTest, ABlinkRepaintsOnlyTheCellsAroundTheCursor) {
  ASSERT_NO_FATAL_FAILURE(open_quiet_shell());
  // Text on the cursor's row on both sides of it, and on the rows beside.
  feed("\x1b[4;1Hleft text\x1b[5;1Hbelow the cursor\x1b[4;20Hright\x1b[4;12H");
  h->draw();
  QImage img;
  window->render_to(img);
  ASSERT_FALSE(window->needs_draw());
  const TerminalScheme s = current_scheme();
  const std::vector<QPoint> kept = {cell_point(2.5f, 3.5f), cell_point(21.5f, 3.5f),
                                    cell_point(11.5f, 0.5f), cell_point(11.5f, 7.5f)};
  for (bool off : {true, false}) {
    update(
        [](TerminalView& tv, ui::Context<TerminalView>& cx) { TerminalViewProbe::blink(tv, cx); });
    ASSERT_EQ(v().grid_marks().cursor_blink_off, off);
    ASSERT_FALSE(window->needs_draw()) << "a blink draws no whole frame";
    repaint_keeping(img, kept, off ? "blink off" : "blink on");
    EXPECT_TRUE(near(pixel(img, 11, 3), off ? s.background : s.cursor))
        << (off ? "off: " : "on: ") << rgb_text(pixel(img, 11, 3));
  }
}

// A blink plans only the cursor's row again when nothing else changed; what
// else changed before the same frame is drawn with it: output on another
// row or on the cursor's, a selection, a colour the program set. Each
// frame equals a whole paint.
TEST_F(ViewTest, ABlinkWithOtherChangesInItsFrameDrawsThemToo) {
  ASSERT_NO_FATAL_FAILURE(open_quiet_shell());
  feed("\x1b[4;1Hleft text\x1b[5;1Hbelow the cursor\x1b[4;12H");
  h->draw();
  QImage img;
  window->render_to(img);
  ASSERT_FALSE(window->needs_draw());
  auto blink = [&] {
    update(
        [](TerminalView& tv, ui::Context<TerminalView>& cx) { TerminalViewProbe::blink(tv, cx); });
  };
  struct Step {
    const char* what;
    std::function<void()> change;
  };
  const Step steps[] = {
      {"a blink alone", [] {}},
      {"output on another row", [&] { feed("\x1b[9;1H\x1b[41mred\x1b[m\x1b[4;12H"); }},
      {"output on the cursor's row", [&] { feed("typed"); }},
      {"a selection",
       [&] {
         auto term = v().session().term()->lock();
         term->selection().start(SelectionKind::Simple, {4, 0}, Side::Left);
         term->selection().update({4, 5}, Side::Right);
       }},
      {"the selection cleared", [&] { v().session().term()->lock()->selection().clear(); }},
      {"a colour the program set", [&] { feed("\x1b]4;1;rgb:00/80/ff\x07"); }},
  };
  for (const auto& step : steps) {
    step.change();
    blink();
    ASSERT_FALSE(window->needs_draw()) << step.what;
    repaint_keeping(img, {}, step.what);
  }
  EXPECT_TRUE(near(pixel(img, 0, 8), Rgb{0x00, 0x80, 0xff})) << rgb_text(pixel(img, 0, 8));
}

// Output that streams in syncs the view once a frame, however many reads
// brought it, and its end is shown: no ping is lost between the frame that
// finds the session clean and the next output.
TEST_F(ViewTest, StreamingOutputSyncsOnceAFrameAndShowsItsEnd) {
  open_shell();
  ASSERT_TRUE(until([&] { return status() == SessionStatus::connected(); }));
  for (int round = 0; round < 3; ++round) {
    const std::string end = "end-of-stream-" + std::to_string(round);
    auto synced = [&] {
      return std::count(events.begin(), events.end(), TerminalViewEvent::Kind::Synced);
    };
    const auto before = synced();
    const auto t0 = std::chrono::steady_clock::now();
    h->type("i=0; while [ $i -lt 4000 ]; do echo line$i; i=$((i+1)); done; echo " +
            end.substr(0, 4) + "\\" + end.substr(4) + "\r");
    ASSERT_TRUE(shows(end)) << screen();
    const auto frames =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
            .count() /
        16;
    EXPECT_LE(synced() - before, frames + 3) << "round " << round;
  }
}

// A change the frame's timer is due to sync stays due when a paint reads
// the grid (and clears the session's dirty flag) before the timer.
TEST_F(ViewTest, AStatusChangedWhileASyncIsDueIsSyncedAfterAPaint) {
  open_shell();
  ASSERT_TRUE(until([&] { return status() == SessionStatus::connected(); }));
  auto synced = [&] {
    return std::count(events.begin(), events.end(), TerminalViewEvent::Kind::Synced);
  };
  const auto before = synced();
  v().session().term()->lock()->feed("output\r\n");
  ASSERT_TRUE(until([&] { return synced() > before; }));
  // The frame's timer is set; the status changes and a paint comes first.
  set_session_status(*v().session().shared(), SessionStatus::ended("the shell exited"));
  h->draw();
  EXPECT_TRUE(until([&] {
    return std::count(events.begin(), events.end(), TerminalViewEvent::Kind::ShellExited) == 1;
  }));
}

// Box lines, blocks and powerline separators are drawn to the cell's own
// edges: a vertical line meets the one in the row below and a horizontal one
// the one in the next cell, at any line height and size. A gap shows in the
// picture as a pixel of another colour on the line.
TEST_F(ViewTest, BoxLinesBlocksAndSeparatorsJoinAcrossRowsAndCellsAtAnyLineHeight) {
  ASSERT_NO_FATAL_FAILURE(open_quiet_shell());
  const char* lines[] = {
      "\u250c\u2500\u252c\u2500\u2510 \u256d\u2500\u256e",  // ┌─┬─┐ ╭─╮
      "\u2502 \u2502 \u2502 \u2502 \u2502",                 // │ │ │ │ │
      "\u251c\u2500\u253c\u2500\u2524 \u2570\u2500\u256f",  // ├─┼─┤ ╰─╯
      "\u2502 \u2502 \u2502",                               // │ │ │
      "\u2514\u2500\u2534\u2500\u2518",                     // └─┴─┘
      "\u2554\u2550\u2566\u2550\u2557",                     // ╔═╦═╗
      "\u2551 \u2551 \u2551",                               // ║ ║ ║
      "\u255a\u2550\u2569\u2550\u255d",                     // ╚═╩═╝
      "\u2588\u2588\u2580",                                 // ██▀
      "\u2588\u2588\u2584",                                 // ██▄
      "\ue0b0 \ue0b2",                                      // the powerline arrows
  };
  std::string bytes = "\x1b[H";
  for (const char* l : lines) bytes += std::string(l) + "\r\n";
  v().session().term()->lock()->feed(bytes);
  update([](TerminalView& tv, ui::Context<TerminalView>& cx) { tv.sync_terminal_session(cx); });
  const TerminalScheme s = current_scheme();

  struct Look {
    float size, line_height;
  };
  for (Look look : {Look{13, 1.0f}, Look{13, 1.2f}, Look{13, 1.45f}, Look{20, 1.0f}, Look{20, 1.2f},
                    Look{20, 1.45f}}) {
    SCOPED_TRACE(std::to_string(look.size) + " px at " + std::to_string(look.line_height));
    core::Settings settings;
    settings.font_size = look.size;
    settings.line_height = look.line_height;
    app.set_global(settings);
    update([](TerminalView&, ui::Context<TerminalView>& cx) { cx.notify(); });
    h->draw();
    QImage img;
    window->render_to(img);
    const CellMetrics m = *v().cell_metrics();
    ASSERT_EQ(m.line_height, std::round(look.size * look.line_height));
    const ui::Point o = v().grid_origin();
    // A pixel of a line: nearer the foreground than the background.
    auto fg = [&](int x, int y) {
      QColor c = img.pixelColor(x, y);
      auto off = [&](Rgb want) {
        return std::abs(c.red() - want.r) + std::abs(c.green() - want.g) +
               std::abs(c.blue() - want.b);
      };
      return off(s.foreground) < off(s.background);
    };
    // The cells' edges, on whole pixels as the grid puts them.
    auto left = [&](int c) { return int(std::floor(o.x + float(c) * m.cell_width + 0.5f)); };
    auto top = [&](int r) { return int(std::floor(o.y + float(r) * m.line_height + 0.5f)); };
    auto mid_x = [&](int c) { return int(o.x + (float(c) + 0.5f) * m.cell_width); };
    auto mid_y = [&](int r) { return int(o.y + (float(r) + 0.5f) * m.line_height); };
    // The first pixel of a line across the middle of a cell, left to right
    // (a vertical line) or top to bottom (a horizontal one), after `from`.
    auto line_x = [&](int c, int r, int from = -1) {
      for (int x = std::max(from, left(c)); x < left(c + 1); ++x)
        if (fg(x, mid_y(r)) && (x == from || !fg(x - 1, mid_y(r)))) return x;
      return -1;
    };
    auto line_y = [&](int c, int r) {
      for (int y = top(r); y < top(r + 1); ++y)
        if (fg(mid_x(c), y)) return y;
      return -1;
    };
    // The first pixel between `from` and `to` (included) off the line.
    auto gap_down = [&](int x, int from, int to) {
      for (int y = from; y <= to; ++y)
        if (!fg(x, y)) return y;
      return -1;
    };
    auto gap_across = [&](int y, int from, int to) {
      for (int x = from; x <= to; ++x)
        if (!fg(x, y)) return x;
      return -1;
    };
    ui::testing::SavePngOnFailure guard(*h, "box-lines");

    // Light lines: the columns of the box from the top row's middle to the
    // bottom row's, its rows from the first column's middle to the last's.
    for (int c : {0, 2, 4}) {
      int x = line_x(c, 1);
      ASSERT_GE(x, 0) << "column " << c;
      EXPECT_EQ(gap_down(x, mid_y(0) + 2, mid_y(4) - 2), -1) << "the line down column " << c;
    }
    for (int r : {0, 2, 4}) {
      int y = line_y(1, r);
      ASSERT_GE(y, 0) << "row " << r;
      EXPECT_EQ(gap_across(y, mid_x(0) + 2, mid_x(4) - 2), -1) << "the line along row " << r;
    }
    // Rounded corners meet the straight lines beside and below them.
    for (int c : {6, 8}) {
      int x = line_x(c, 1);
      ASSERT_GE(x, 0) << "column " << c;
      EXPECT_EQ(gap_down(x, top(1) - 2, top(2) + 1), -1) << "the arcs of column " << c;
    }
    for (int r : {0, 2}) {
      int y = line_y(7, r);
      ASSERT_GE(y, 0) << "row " << r;
      EXPECT_EQ(gap_across(y, left(7) - 2, left(8) + 1), -1) << "the arcs of row " << r;
    }
    // Double lines: the outer stroke along the top, the left one down the
    // side, and both strokes of the middle column through the row between.
    {
      int y = line_y(1, 5);
      ASSERT_GE(y, 0);
      EXPECT_EQ(gap_across(y, mid_x(0) + 2, mid_x(4) - 2), -1) << "the double top";
      int x = line_x(0, 6);
      ASSERT_GE(x, 0);
      EXPECT_EQ(gap_down(x, mid_y(5) + 2, mid_y(7) - 2), -1) << "the double side";
      int first = line_x(2, 6);
      ASSERT_GE(first, 0);
      int second = first;
      while (second < left(3) && fg(second, mid_y(6))) ++second;
      second = line_x(2, 6, second);
      ASSERT_GT(second, first) << "two strokes";
      for (int stroke : {first, second})
        EXPECT_EQ(gap_down(stroke, top(6) - 2, top(7) + 1), -1) << "a stroke at x " << stroke;
    }
    // Full blocks fill two cells by two rows without a seam; half blocks
    // fill their half.
    for (int y : {top(9) - 1, top(9)})
      EXPECT_EQ(gap_across(y, left(0), left(2) - 1), -1) << "the blocks' row seam";
    for (int x : {left(1) - 1, left(1)})
      EXPECT_EQ(gap_down(x, top(8), top(10) - 1), -1) << "the blocks' column seam";
    EXPECT_TRUE(fg(mid_x(2), top(8) + 1));
    EXPECT_FALSE(fg(mid_x(2), top(9) - 2));
    EXPECT_FALSE(fg(mid_x(2), top(9) + 1));
    EXPECT_TRUE(fg(mid_x(2), top(10) - 2));
    // The arrows' flat side is the cell's full height (its corner pixels
    // only partly covered), their point in the middle.
    EXPECT_EQ(gap_down(left(0), top(10) + 1, top(11) - 2), -1) << "the right arrow's side";
    EXPECT_TRUE(fg(left(1) - 2, mid_y(10))) << "the right arrow's point";
    EXPECT_EQ(gap_down(left(3) - 1, top(10) + 1, top(11) - 2), -1) << "the left arrow's side";
    EXPECT_TRUE(fg(left(2) + 1, mid_y(10))) << "the left arrow's point";
  }
}

TEST_F(ViewTest, KeysPastesAndSelectionsReachTheShellAndTheClipboard) {
  open_shell();
  ASSERT_TRUE(until([&] { return status() == SessionStatus::connected(); }));
  h->type("echo one  two");  // the output differs from the command line: one blank
  h->key("left");            // the cursor key goes to the shell as ESC [ D
  h->key("enter");
  ASSERT_TRUE(shows("one two\n")) << screen();
  EXPECT_FALSE(events.empty());

  // Paste, bracketed when the program asks for it.
  ui::write_clipboard("echo pas''ted\nline\n");
  ASSERT_TRUE(h->dispatch(actions::Paste{}));
  ASSERT_TRUE(shows("pasted\n")) << screen();

  // Select all, copy: the clipboard gets the whole buffer's text.
  ASSERT_TRUE(h->dispatch(actions::SelectAll{}));
  ASSERT_TRUE(h->dispatch(actions::Copy{}));
  auto copied = ui::read_clipboard();
  ASSERT_TRUE(copied);
  EXPECT_NE(copied->find("one two"), std::string::npos);

  // A double click selects a word; with copy on select it is on the clipboard.
  int row = -1;
  {
    auto t = v().session().term()->lock();
    for (int r = 0; r < t->screen_lines(); ++r)
      if (line_text(*t, r) == "pasted") row = r;
  }
  ASSERT_GE(row, 0) << screen();
  const CellMetrics m = *v().cell_metrics();
  ui::Point at{v().grid_origin().x + 2.2f * m.cell_width,
               v().grid_origin().y + (float(row) + 0.5f) * m.line_height};
  window->dispatch_mouse_down({ui::MouseButton::Left, at, {}, 2});
  window->dispatch_mouse_up({ui::MouseButton::Left, at, {}, 2});
  EXPECT_EQ(ui::read_clipboard(), "pasted");
  // Typing drops the selection.
  h->type("x");
  EXPECT_FALSE(v().session().term()->lock()->selection().active());
}

TEST_F(ViewTest, FindSelectsMatchesOlderAndNewerAndSaysWhenThereIsNone) {
  open_shell();
  ASSERT_TRUE(until([&] { return status() == SessionStatus::connected(); }));
  h->type("clear; echo alpha; echo Alpha.x; echo alpha\r");
  ASSERT_TRUE(shows("Alpha.x\nalpha\n$")) << screen();
  ASSERT_TRUE(h->key("ctrl-shift-f"));
  ASSERT_NE(h->find("find-bar"), nullptr);
  h->type("alpha");
  auto selected = [&] { return v().session().term()->lock()->selection().text().value_or(""); };
  auto match_line = [&] {
    return TerminalViewProbe::find_bar(v()).current
               ? TerminalViewProbe::find_bar(v()).current->start.line
               : -99;
  };
  // The nearest match to the bottom first; case does not count.
  EXPECT_EQ(selected(), "alpha");
  int newest = match_line();
  ASSERT_TRUE(h->click("find-up"));
  EXPECT_EQ(match_line(), newest - 1);
  // The bar's buttons keep the focus in its input.
  EXPECT_TRUE(TerminalViewProbe::find_bar(v()).input.read(app).focus_handle().is_focused(*window));
  EXPECT_EQ(selected(), "Alpha");
  ASSERT_TRUE(h->key("f3"));
  EXPECT_EQ(match_line(), newest - 2);
  ASSERT_TRUE(h->key("f3"));  // wraps to the bottom
  EXPECT_EQ(match_line(), newest);
  ASSERT_TRUE(h->key("shift-f3"));  // newer wraps to the oldest
  EXPECT_EQ(match_line(), newest - 2);
  // An upper-case letter makes the search exact; a dot is a dot.
  for (int i = 0; i < 5; ++i) h->key("backspace");
  h->type("Alpha.");

  EXPECT_EQ(selected(), "Alpha.");
  h->type("y");
  EXPECT_EQ(TerminalViewProbe::find_bar(v()).status, FindBar::Status::NoMatch);
  EXPECT_NE(h->find("find-bar"), nullptr);
  // Escape closes the bar, the last match stays selected, the terminal has the focus.
  ASSERT_TRUE(h->key("escape"));
  EXPECT_EQ(h->find("find-bar"), nullptr);
  EXPECT_TRUE(v().focus_handle().is_focused(*window));
}

// vttest's double-size pages: a double-width row's cells are twice as wide,
// and each half of a double-height pair too.
TEST_F(ViewTest, DoubleSizeRowsAreDrawnAtTheirSize) {
  ASSERT_NO_FATAL_FAILURE(open_quiet_shell());
  const TerminalScheme s = current_scheme();
  feed(
      "\x1b[3;1H\x1b#6\x1b[41m  \x1b[0mx\x1b[5;1H\x1b[41m  \x1b[0m"
      "\x1b[7;1H\x1b#3\x1b[41m \x1b[0m\x1b[8;1H\x1b#4\x1b[41m \x1b[0m\x1b[12;1H");
  h->draw();
  QImage img;
  window->render_to(img);
  h->save_png("terminal-double-size");
  struct Expect {
    int column, row;
    Rgb colour;
  };
  const Expect expected[] = {
      {3, 2, s.ansi[1]}, {4, 2, s.background},  // double width
      {1, 4, s.ansi[1]}, {2, 4, s.background},  // normal
      {1, 6, s.ansi[1]}, {2, 6, s.background},  // double height, top
      {1, 7, s.ansi[1]}, {2, 7, s.background},  // and bottom
  };
  for (const auto& e : expected)
    EXPECT_TRUE(near(pixel(img, e.column, e.row), e.colour))
        << e.column << "," << e.row << ": " << rgb_text(pixel(img, e.column, e.row));
  // Output into a double-width row repaints where it lands.
  feed("\x1b[3;5H\x1b[42m \x1b[0m\x1b[12;1H");
  h->draw();
  window->render_to(img);
  EXPECT_TRUE(near(pixel(img, 8, 2), s.ansi[2])) << rgb_text(pixel(img, 8, 2));
  EXPECT_TRUE(near(pixel(img, 9, 2), s.ansi[2])) << rgb_text(pixel(img, 9, 2));
  EXPECT_TRUE(near(pixel(img, 4, 2), s.background)) << rgb_text(pixel(img, 4, 2));
}

// SGR 58 colours the underline only, as xterm draws it: blanks underlined
// in magenta, then in the palette's blue under red text, then after 59 in
// the text's own colour again.
TEST_F(ViewTest, AnUnderlineIsDrawnInItsOwnColour) {
  ASSERT_NO_FATAL_FAILURE(open_quiet_shell());
  const TerminalScheme s = current_scheme();
  feed(
      "\x1b[3;1H\x1b[4;58;2;255;0;255m    \x1b[31;58:5:4m    \x1b[59m    \x1b[0m"
      "\x1b[12;1H");
  h->draw();
  QImage img;
  window->render_to(img);
  h->save_png("terminal-underline-colour");
  const CellMetrics m = *v().cell_metrics();
  // The colours down the middle of a cell.
  auto down = [&](int column, int row = 2) {
    std::vector<ui::Rgba> out;
    const int x = int(v().grid_origin().x + (float(column) + 0.5f) * m.cell_width);
    const float top = v().grid_origin().y + float(row) * m.line_height;
    for (int y = int(top); y < int(top + m.line_height); ++y) {
      QColor c = img.pixelColor(x, y);
      out.push_back({float(c.red()), float(c.green()), float(c.blue()), 1});
    }
    return out;
  };
  auto has = [](const std::vector<ui::Rgba>& line, Rgb want) {
    return std::any_of(line.begin(), line.end(), [&](ui::Rgba c) { return near(c, want); });
  };
  struct Expect {
    int column;
    Rgb underline, never;
  };
  const Rgb magenta{255, 0, 255};
  const Expect expected[] = {
      {1, magenta, s.foreground},
      {5, s.ansi[4], s.ansi[1]},
      {9, s.ansi[1], magenta},
  };
  for (const auto& e : expected) {
    auto line = down(e.column);
    EXPECT_TRUE(has(line, e.underline)) << "column " << e.column;
    EXPECT_FALSE(has(line, e.never)) << "column " << e.column;
  }
  // No underline in the row below.
  EXPECT_FALSE(has(down(1, 3), magenta));
}

TEST_F(ViewTest, TheFindKeysAreTheProgramsWhileTheFindBarIsClosed) {
  open_shell();
  ASSERT_TRUE(until([&] { return status() == SessionStatus::connected(); }));
  h->type("clear; stty -echo; cat -v\r");
  ASSERT_TRUE(until([&] { return screen().empty(); })) << screen();
  // F3 and Shift+F3 as mc and htop get them in xterm; F13 and Menu too.
  EXPECT_TRUE(h->key("f3"));
  EXPECT_TRUE(h->key("shift-f3"));
  EXPECT_TRUE(h->key("f13"));
  EXPECT_TRUE(h->key("menu"));
  h->type("#\r");
  EXPECT_TRUE(shows("^[OR^[[1;2R^[[25~^[[29~#")) << screen();
  EXPECT_EQ(TerminalViewProbe::find_bar(v()).status, FindBar::Status::Closed);
}

// A program that puts the terminal in VT52 mode reads the cursor keys as
// ESC A to ESC D and its ESC Z is answered ESC / Z, as vttest's VT52
// page asks; ESC < gives the ANSI keys back.
TEST_F(ViewTest, AProgramInVt52ModeGetsItsKeysAndAnswer) {
  open_shell();
  ASSERT_TRUE(until([&] { return status() == SessionStatus::connected(); }));
  // Two bytes read raw, shown in hex, then the terminal back in ANSI mode.
  h->type(
      "clear; printf '\\033[?2l'; stty raw -echo; dd bs=1 count=2 2>/dev/null | od -An -tx1; "
      "printf '\\033Z'; dd bs=1 count=3 2>/dev/null | od -An -tx1; printf '\\033<'; "
      "stty sane; echo done\r");
  ASSERT_TRUE(until([&] { return v().session().term()->lock()->modes().vt52; })) << screen();
  h->key("up");
  ASSERT_TRUE(shows("done")) << screen();
  EXPECT_NE(screen().find("1b 41\n"), std::string::npos) << screen();
  EXPECT_NE(screen().find("1b 2f 5a\n"), std::string::npos) << screen();
  EXPECT_FALSE(v().session().term()->lock()->modes().vt52);
}

TEST_F(ViewTest, TheReverseScreenSwapsThePanesColours) {
  open_shell();
  ASSERT_TRUE(until([&] { return status() == SessionStatus::connected(); }));
  const TerminalScheme s = current_scheme();
  auto blank_pixel = [&] {
    h->draw();
    QImage img;
    window->render_to(img);
    return pixel(img, 20, 10);
  };
  h->type("clear; printf '\\033[?5h'; echo reversed\r");
  ASSERT_TRUE(shows("reversed\n$")) << screen();
  EXPECT_TRUE(until([&] { return near(blank_pixel(), s.foreground); })) << rgb_text(blank_pixel());
  h->save_png("terminal-reverse-screen");
  // The cursor, in the text's colour, stays visible: the prompt's block.
  {
    h->draw();
    QImage img;
    window->render_to(img);
    Point at = v().session().term()->lock()->cursor_point();
    ASSERT_TRUE(s.cursor == s.foreground);  // the default scheme's
    EXPECT_TRUE(near(pixel(img, int(at.column), at.line), s.background))
        << rgb_text(pixel(img, int(at.column), at.line));
  }
  h->type("clear; printf '\\033[?5l'; echo normal\r");
  ASSERT_TRUE(shows("normal\n$")) << screen();
  EXPECT_TRUE(until([&] { return near(blank_pixel(), s.background); })) << rgb_text(blank_pixel());
}

// A program asks where the cursor is in origin mode (vttest's 6.3): the
// answer counts from the top margin.
TEST_F(ViewTest, TheCursorReportInOriginModeReachesTheProgram) {
  base::testing::TempDir dir;
  std::ofstream(dir / "where.py") << R"(import os, sys, tty
fd = sys.stdin.fileno()
old = tty.tcgetattr(fd)
tty.setraw(fd)
os.write(1, b"\x1b[5;10r\x1b[?6h\x1b[2;3H\x1b[6n")
got = b""
while not got.endswith(b"R"):
    got += os.read(fd, 1)
os.write(1, b"\x1b[?6l\x1b[r\x1b[12;1H")
tty.tcsetattr(fd, tty.TCSADRAIN, old)
print("report:" + got.decode().replace("\x1b", "ESC"))
)";
  open_shell();
  ASSERT_TRUE(until([&] { return status() == SessionStatus::connected(); }));
  h->type("clear; python3 " + (dir / "where.py") + "\r");
  EXPECT_TRUE(shows("report:ESC[2;3R")) << screen();
}

TEST_F(ViewTest, ClearBufferKeepsThePromptLine) {
  open_shell();
  ASSERT_TRUE(until([&] { return status() == SessionStatus::connected(); }));
  h->type("seq 1 50\r");
  ASSERT_TRUE(shows("50\n$")) << screen();
  ASSERT_TRUE(until([&] { return v().session().term()->lock()->history_size() > 0; }));
  ASSERT_TRUE(h->dispatch(actions::ClearBuffer{}));
  auto t = v().session().term()->lock();
  EXPECT_EQ(t->history_size(), 0);
  EXPECT_EQ(line_text(*t, 0), "$");
  EXPECT_EQ(t->cursor_point(), (Point{0, 2}));
}

TEST_F(ViewTest, ScrollingBackByPagesAndReturningOnInput) {
  open_shell();
  ASSERT_TRUE(until([&] { return status() == SessionStatus::connected(); }));
  h->type("seq 1 200\r");
  ASSERT_TRUE(shows("200\n$")) << screen();
  int page = v().session().term()->lock()->screen_lines();
  ASSERT_TRUE(h->key("shift-pageup"));
  {
    int offset = 0, history = 0;
    {
      auto t = v().session().term()->lock();
      offset = t->display_offset();
      history = t->history_size();
    }
    EXPECT_EQ(offset, page) << "history " << history << "\n" << screen();
  }
  ASSERT_TRUE(h->key("shift-pagedown"));
  EXPECT_EQ(v().session().term()->lock()->display_offset(), 0);
  h->key("shift-pageup");
  // Tab goes to the program and brings the display back to the bottom.
  ASSERT_TRUE(h->key("tab"));
  EXPECT_EQ(v().session().term()->lock()->display_offset(), 0);
}

TEST_F(ViewTest, AShellThatExitsShowsItsStatusAndStartsAgain) {
  open_shell();
  ASSERT_TRUE(until([&] { return status() == SessionStatus::connected(); }));
  h->type("exit 3\r");
  ASSERT_TRUE(until([&] {
    h->draw();
    return status().kind == SessionStatus::Kind::Ended && h->find("retry") != nullptr;
  }));
  ASSERT_NE(h->find("retry"), nullptr);
  auto* label = h->find("retry");
  ASSERT_FALSE(label->children.empty());
  EXPECT_EQ(static_cast<ui::TextElement*>(label->children[0].get())->text(), "Start again");
  EXPECT_EQ(std::count(events.begin(), events.end(), TerminalViewEvent::Kind::ShellExited), 0);
  ASSERT_TRUE(h->click("retry"));
  ASSERT_TRUE(until([&] { return status() == SessionStatus::connected(); }));
  h->type("exit\r");
  ASSERT_TRUE(until([&] {
    return std::count(events.begin(), events.end(), TerminalViewEvent::Kind::ShellExited) == 1;
  }));
}

TEST_F(ViewTest, StatusTextsOfAShareSession) {
  open(TerminalView::new_session_terminal(
      app,
      [](bool) -> boost::asio::awaitable<base::Result<core::ShareClient>> {
        co_return std::unexpected(base::Error("qv is not running on this machine"));
      },
      // At the loop's own pace its next try is a second away, so the
      // statuses set below are not overwritten while they are drawn.
      "main", "v1", true, ShareLoopOptions{}));
  ASSERT_TRUE(until([&] { return status().kind == SessionStatus::Kind::Retrying; }));
  struct Case {
    SessionStatus status;
    std::string text;
    std::optional<std::string> button;
  };
  const Case cases[] = {
      {SessionStatus::connecting(), "connecting\u2026", std::nullopt},
      {SessionStatus::retrying("the connection dropped", 3),
       "reconnecting (3/8) \u2014 the connection dropped", "Retry now"},
      {SessionStatus::ended("the session ended"), "the session ended", "Open again"},
      {SessionStatus::failed("could not reach the machine: x"),
       "gave up \u2014 could not reach the machine: x", "Retry"},
  };
  for (const auto& c : cases) {
    // The loop keeps retrying; the overlay shows what the record holds at draw time.
    update([&](TerminalView& tv, ui::Context<TerminalView>& cx) {
      tv.session().shared()->set_status(c.status);
      cx.notify();
    });
    h->draw();
    auto* overlay = h->find("status");
    ASSERT_NE(overlay, nullptr) << c.text;
    auto* text = static_cast<ui::TextElement*>(overlay->children[0]->children[0].get());
    EXPECT_EQ(text->text(), c.text);
    auto* retry = h->find("retry");
    EXPECT_EQ(retry != nullptr, c.button.has_value()) << c.text;
  }
  // No free terminal: the panel with its buttons.
  update([&](TerminalView& tv, ui::Context<TerminalView>& cx) {
    tv.session().shared()->set_status(SessionStatus::no_free_pty());
    cx.notify();
  });
  h->draw();
  EXPECT_EQ(h->find("status"), nullptr);
  EXPECT_NE(h->find("no-pty"), nullptr);
  EXPECT_NE(h->find("no-pty-review"), nullptr);
  EXPECT_NE(h->find("no-pty-retry"), nullptr);
  EXPECT_NE(h->text_of("no-pty").find("This computer is out of terminals"), std::string::npos);
  // With the machine's slots: the terminals ghost shells hold (not the
  // processes they run) and the review only while they may hold some.
  struct Slots {
    std::optional<uint32_t> ghosts;
    std::string detail;
    bool review;
  } slots[] = {
      {3, "About 10 of 10 in use, 3 by ghost shells. New windows can't open until some are freed.",
       true},
      {0, "About 10 of 10 in use. Close some windows to free them.", false},
      {std::nullopt, "About 10 of 10 in use. New windows can't open until some are freed.", true},
  };
  for (const auto& c : slots) {
    update([&](TerminalView& tv, ui::Context<TerminalView>& cx) {
      records::Ptys p{.max = 10, .used = 10, .approx = true, .full = true, .level = "critical"};
      p.ghosts = c.ghosts;
      p.ghostShells = 7;
      tv.set_no_pty_context(NoPtyContext{"box", p}, cx);
    });
    h->draw();
    std::string panel = h->text_of("no-pty");
    EXPECT_NE(panel.find("box is out of terminals"), std::string::npos) << panel;
    EXPECT_NE(panel.find(c.detail), std::string::npos) << panel;
    EXPECT_EQ(h->find("no-pty-review") != nullptr, c.review) << c.detail;
    EXPECT_NE(h->find("no-pty-retry"), nullptr);
  }
  // The find bar is a local shell's only.
  h->key("ctrl-shift-f");
  EXPECT_EQ(h->find("find-bar"), nullptr);
}

constexpr const char* kToken = "terminal-view-test-token";

TEST_F(ViewTest, AShareSessionTypesResizesAndComesBackAfterTheShareRestarts) {
  qv::testing::ShareProcess share({"--port", "0", "--mux", "tmux", "--session", "main"},
                                  {"QUORVEL_TOKEN=" + std::string(kToken)});
  ASSERT_GT(share.port, 0);
  auto port = std::make_shared<std::atomic<int>>(share.port);
  Connector connector = [port](bool) -> boost::asio::awaitable<base::Result<core::ShareClient>> {
    core::ShareClient c;
    c.auth = {core::ShareAuth::Kind::Token, kToken};
    c.base = *core::parse_url("http://127.0.0.1:" + std::to_string(port->load()));
    co_return c;
  };
  open(TerminalView::new_session_terminal(app, connector, "main", "view1", true));
  ASSERT_TRUE(until(
      [&] {
        return std::count(events.begin(), events.end(),
                          TerminalViewEvent::Kind::SessionConnected) == 1;
      },
      30s))
      << screen();
  h->draw();
  EXPECT_EQ(h->find("status"), nullptr);

  h->type("echo from-the-view-$((2*21))\r");
  ASSERT_TRUE(shows("from-the-view-42")) << screen();

  // The window changes size: the grid follows and tmux's pane with it.
  window->resize({600, 300});
  h->draw();
  int cols = v().session().term()->lock()->columns(),
      rows = v().session().term()->lock()->screen_lines();
  ASSERT_LT(cols, 100);
  ASSERT_TRUE(until(
      [&] {
        h->type("clear; stty size\r");
        h->run_for(300ms);
        auto sc = screen();
        return sc.find(std::to_string(rows) + " " + std::to_string(cols)) != std::string::npos ||
               sc.find(std::to_string(rows - 1) + " " + std::to_string(cols)) != std::string::npos;
      },
      30s))
      << screen();

  // The share stops and comes back on another port.
  share.restart();
  ASSERT_GT(share.port, 0);
  *port = share.port;
  // The overlay tells what the session does while it is away.
  std::set<std::string> shown;
  ASSERT_TRUE(until(
      [&] {
        h->draw();
        if (auto* overlay = h->find("status"))
          shown.insert(
              static_cast<ui::TextElement*>(overlay->children[0]->children[0].get())->text());
        return !shown.empty() && status() == SessionStatus::connected();
      },
      90s))
      << screen();
  // Drawn between attempts, so a loaded machine may show a later one first.
  bool retrying = std::any_of(shown.begin(), shown.end(), [](const std::string& t) {
    return t.starts_with("reconnecting (") && t.find("/8) \u2014 ") != std::string::npos;
  });
  EXPECT_TRUE(retrying) << ::testing::PrintToString(shown);
  ASSERT_TRUE(until([&] {
    return std::count(events.begin(), events.end(), TerminalViewEvent::Kind::SessionConnected) == 2;
  }));
  h->type("echo back-$((6*7))\r");
  EXPECT_TRUE(shows("back-42")) << screen();
}

}  // namespace
}  // namespace desktop::terminal
