// The pointer over a terminal view: SGR mouse reports to a program that
// asked for them, the wheel in its three roles, pane chrome of a
// multiplexer window, notices and flashes. A local shell on a real pseudo
// terminal runs `cat -v`, which shows what reached it.
#include <gtest/gtest.h>

#include <QImage>
#include <fstream>

#include "base/testing/testing.h"
#include "desktop/core/update/feature_switches.h"
#include "desktop/terminal/view/overlay.h"
#include "desktop/terminal/view/terminal_view.h"
#include "desktop/terminal/view/terminal_view_testing.h"
#include "desktop/terminal/vt/testing.h"
#include "desktop/theme/key_bindings.h"
#include "desktop/ui/clipboard.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/testing/harness.h"
#include "desktop/ui/window.h"

namespace desktop::terminal {
namespace {

using namespace std::chrono_literals;
using testing::line_text;

struct PointerTest : ::testing::Test {
  ui::App app;
  ui::Window* window = nullptr;
  ui::Entity<TerminalView> view;
  std::unique_ptr<ui::testing::Harness> h;
  std::vector<TerminalViewEvent> events;
  ui::Subscription sub;

  void SetUp() override {
    ui::kit::init(app);
    theme::install_keymap(app);
    ui::WindowOptions o;
    o.bounds = {{0, 0}, {640, 400}};
    auto w = ui::Window::open(app, o);
    ASSERT_TRUE(w.has_value());
    window = *w;
    window->resize({640, 400});
    LocalShellOptions shell;
    shell.program = "/bin/sh";
    shell.env = {{"PS1", "$ "}, {"ENV", ""}};
    view = TerminalView::new_local_shell_terminal(app, std::nullopt, shell);
    window->set_root(view);
    h = std::make_unique<ui::testing::Harness>(*window);
    sub = app.subscribe(
        view.id(), std::type_index(typeid(TerminalViewEvent)),
        [this](const void* e) { events.push_back(*static_cast<const TerminalViewEvent*>(e)); });
    h->draw();
    view.read(app).focus_handle().focus(*window);
    ASSERT_TRUE(
        h->run_until([&] { return session_status(v().session()) == SessionStatus::connected(); }));
    // Typing before the shell prompts would be echoed before its prompt.
    ASSERT_TRUE(shows("$"));
  }
  const TerminalView& v() { return view.read(app); }
  std::string screen() {
    auto t = v().session().term()->lock();
    std::string out;
    for (int l = t->topmost_line(); l <= t->bottommost_line(); ++l) {
      auto s = line_text(*t, l);
      if (!s.empty()) out += s + "\n";
    }
    return out;
  }
  bool shows(const std::string& text) {
    return h->run_until([&] { return screen().find(text) != std::string::npos; });
  }
  // The screen's text with its rows joined (long output wraps).
  bool shows_flat(const std::string& text) {
    return h->run_until([&] {
      std::string s = screen();
      s.erase(std::remove(s.begin(), s.end(), '\n'), s.end());
      return s.find(text) != std::string::npos;
    });
  }
  // The screen's text with its rows joined, once all that was typed before
  // is on it: `cat -v` echoes a mark typed last after all of that, so what
  // is not there with the mark never comes.
  std::string flat_through_mark() {
    h->type("#mark#\r");
    EXPECT_TRUE(shows_flat("#mark#")) << screen();
    std::string s = screen();
    s.erase(std::remove(s.begin(), s.end(), '\n'), s.end());
    return s;
  }
  // A point in the cell's left half, or its right half.
  ui::Point cell(int column, int row, bool right = false) {
    const CellMetrics m = *v().cell_metrics();
    return {v().grid_origin().x + (float(column) + (right ? 0.75f : 0.25f)) * m.cell_width,
            v().grid_origin().y + (float(row) + 0.5f) * m.line_height};
  }
  void update(const std::function<void(TerminalView&, ui::Context<TerminalView>&)>& f) {
    view.update(app, [&](TerminalView& tv, ui::Context<TerminalView>& cx) { f(tv, cx); });
  }
  int count(TerminalViewEvent::Kind k) {
    return int(
        std::count_if(events.begin(), events.end(), [k](const auto& e) { return e.kind == k; }));
  }
};

TEST_F(PointerTest, SgrMouseReportsReachAProgramThatAskedForThem) {
  h->type("clear; printf '\\033[?1000h\\033[?1006h'; stty -echo; cat -v\r");
  ASSERT_TRUE(h->run_until([&] { return v().session().term()->lock()->modes().sgr_mouse; }));
  window->dispatch_mouse_down({ui::MouseButton::Left, cell(0, 3), {}, 1});
  window->dispatch_mouse_up({ui::MouseButton::Left, cell(0, 3), {}, 1});
  EXPECT_EQ(count(TerminalViewEvent::Kind::PointerReleased), 1);
  // Shift selects locally instead.
  window->dispatch_mouse_down({ui::MouseButton::Left, cell(4, 3), {.shift = true}, 1});
  window->dispatch_mouse_up({ui::MouseButton::Left, cell(4, 3), {.shift = true}, 1});
  // A notch of the wheel is three lines and one report; forty-five lines
  // send ten.
  window->dispatch_scroll_wheel({cell(1, 2), {0, 45}, true, {}});
  h->type("\r");
  std::string want = "^[[<0;1;4M^[[<0;1;4m";
  for (int i = 0; i < 10; ++i) want += "^[[<64;2;3M";
  ASSERT_TRUE(shows_flat(want)) << screen();
  // No eleventh wheel report, and the shifted press reported nothing.
  std::string all = flat_through_mark();
  EXPECT_EQ(all.find(want + "^[[<64"), std::string::npos) << all;
  EXPECT_EQ(all.find("^[[<0;5;4M"), std::string::npos) << all;
}

TEST_F(PointerTest, MouseReportsInX10BytesWithEveryButton) {
  // Mode 1000 alone: xterm's ESC [ M and three bytes, each 32 more.
  h->type("clear; printf '\\033[?1000h'; stty -echo; cat -v\r");
  ASSERT_TRUE(h->run_until(
      [&] { return v().session().term()->lock()->modes().mouse == TermModes::Mouse::Click; }));
  window->dispatch_mouse_down({ui::MouseButton::Left, cell(0, 3), {}, 1});
  window->dispatch_mouse_up({ui::MouseButton::Left, cell(0, 3), {}, 1});
  window->dispatch_mouse_down({ui::MouseButton::Right, cell(2, 3), {}, 1});
  window->dispatch_mouse_up({ui::MouseButton::Right, cell(2, 3), {}, 1});
  window->dispatch_mouse_down({ui::MouseButton::Middle, cell(1, 3), {.ctrl = true}, 1});
  window->dispatch_mouse_up({ui::MouseButton::Middle, cell(1, 3), {.ctrl = true}, 1});
  // One notch of the wheel, one report.
  window->dispatch_scroll_wheel({cell(1, 2), {0, -3}, true, {}});
  std::string all = flat_through_mark();
  EXPECT_NE(all.find("^[[M !$^[[M#!$^[[M\"#$^[[M##$^[[M1\"$^[[M3\"$^[[Ma\"##mark#"),
            std::string::npos)
      << all;
}

TEST_F(PointerTest, X10sModeReportsThePressesAlone) {
  h->type("clear; printf '\\033[?9h'; stty -echo; cat -v\r");
  ASSERT_TRUE(h->run_until([&] { return v().session().term()->lock()->modes().presses_only(); }));
  window->dispatch_mouse_down({ui::MouseButton::Left, cell(0, 3), {.ctrl = true}, 1});
  window->dispatch_mouse_up({ui::MouseButton::Left, cell(0, 3), {.ctrl = true}, 1});
  window->dispatch_mouse_down({ui::MouseButton::Right, cell(2, 3), {}, 1});
  window->dispatch_mouse_up({ui::MouseButton::Right, cell(2, 3), {}, 1});
  window->dispatch_scroll_wheel({cell(1, 2), {0, 3}, true, {}});
  std::string all = flat_through_mark();
  EXPECT_NE(all.find("^[[M !$^[[M\"#$#mark#"), std::string::npos) << all;
}

TEST_F(PointerTest, EveryMotionReachesAProgramThatAsksForIt) {
  h->type("clear; printf '\\033[?1003;1006h'; stty -echo; cat -v\r");
  ASSERT_TRUE(h->run_until(
      [&] { return v().session().term()->lock()->modes().mouse == TermModes::Mouse::Motion; }));
  // No button held: one report for each cell the pointer enters.
  window->dispatch_mouse_move({cell(3, 2), false, {}});
  window->dispatch_mouse_move({cell(3, 2, true), false, {}});
  window->dispatch_mouse_move({cell(4, 2), false, {}});
  // The right button held: its drag.
  window->dispatch_mouse_down({ui::MouseButton::Right, cell(4, 2), {}, 1});
  window->dispatch_mouse_move({cell(5, 2), false, {}});
  window->dispatch_mouse_up({ui::MouseButton::Right, cell(5, 2), {}, 1});
  std::string all = flat_through_mark();
  EXPECT_NE(all.find("^[[<35;4;3M^[[<35;5;3M^[[<2;5;3M^[[<34;6;3M^[[<2;6;3m#mark#"),
            std::string::npos)
      << all;
}

TEST_F(PointerTest, AClickInADoubleWidthRowNamesTheRowsOwnCell) {
  h->type("clear; printf '\\033[?1000;1006h\\033[3;1H\\033#6\\033[5;1H'; stty -echo; cat -v\r");
  ASSERT_TRUE(h->run_until([&] {
    auto t = v().session().term()->lock();
    return t->modes().sgr_mouse && t->row(2).size == LineSize::DoubleWidth;
  }));
  // The tenth cell on the screen is the row's fifth.
  window->dispatch_mouse_down({ui::MouseButton::Left, cell(9, 2), {}, 1});
  window->dispatch_mouse_up({ui::MouseButton::Left, cell(9, 2), {}, 1});
  std::string all = flat_through_mark();
  EXPECT_NE(all.find("^[[<0;5;3M^[[<0;5;3m#mark#"), std::string::npos) << all;
}

// An ncurses program (Python's curses) turns the mouse on as the terminfo
// of xterm-256color says (ESC [ ? 1006 ; 1000 h) and reads the clicks.
TEST_F(PointerTest, AnNcursesProgramGetsTheClicks) {
  base::testing::TempDir dir;
  std::ofstream(dir / "clicks.py") << R"(import curses
seen = []
def main(s):
    curses.mousemask(curses.ALL_MOUSE_EVENTS)
    curses.mouseinterval(0)
    s.addstr(0, 0, "ready")
    s.refresh()
    while True:
        k = s.getch()
        if k == ord("q"):
            return
        if k == curses.KEY_MOUSE:
            _, x, y, _, b = curses.getmouse()
            names = [n for n, f in (("L", curses.BUTTON1_PRESSED), ("L-up", curses.BUTTON1_RELEASED),
                                    ("R", curses.BUTTON3_PRESSED), ("R-up", curses.BUTTON3_RELEASED))
                     if b & f]
            seen.append("%d,%d,%s" % (x, y, names[0] if names else hex(b)))
            s.addstr(1, 0, "events %d" % len(seen))
            s.refresh()
curses.wrapper(main)
print("clicks: " + " ".join(seen) + " end")
)";
  h->type("clear; python3 " + (dir / "clicks.py") + "\r");
  ASSERT_TRUE(shows("ready")) << screen();
  ASSERT_TRUE(h->run_until([&] { return v().session().term()->lock()->modes().sgr_mouse; }));
  // One event at a time, as a hand clicks: the program shows each it read.
  window->dispatch_mouse_down({ui::MouseButton::Left, cell(7, 3), {}, 1});
  ASSERT_TRUE(shows("events 1")) << screen();
  window->dispatch_mouse_up({ui::MouseButton::Left, cell(7, 3), {}, 1});
  ASSERT_TRUE(shows("events 2")) << screen();
  window->dispatch_mouse_down({ui::MouseButton::Right, cell(12, 5), {}, 1});
  ASSERT_TRUE(shows("events 3")) << screen();
  window->dispatch_mouse_up({ui::MouseButton::Right, cell(12, 5), {}, 1});
  ASSERT_TRUE(shows("events 4")) << screen();
  h->type("q");
  EXPECT_TRUE(shows("clicks: 7,3,L 7,3,L-up 12,5,R 12,5,R-up end")) << screen();
}

TEST_F(PointerTest, TheWheelScrollsTheScrollbackOrSendsCursorKeysOnTheAlternateScreen) {
  h->type("seq 1 100\r");
  ASSERT_TRUE(shows("100\n$")) << screen();
  window->dispatch_scroll_wheel({cell(2, 2), {0, 3}, true, {}});
  {
    int offset = 0, history = 0;
    {
      auto t = v().session().term()->lock();
      offset = t->display_offset();
      history = t->history_size();
    }
    EXPECT_EQ(offset, 3) << "history " << history << "\n" << screen();
  }
  // Pixel deltas smaller than a line add up.
  float lh = v().cell_metrics()->line_height;
  window->dispatch_scroll_wheel({cell(2, 2), {0, lh * 0.5f}, false, {}});
  EXPECT_EQ(v().session().term()->lock()->display_offset(), 3);
  window->dispatch_scroll_wheel({cell(2, 2), {0, lh * 0.5f}, false, {}});
  EXPECT_EQ(v().session().term()->lock()->display_offset(), 4);
  window->dispatch_scroll_wheel({cell(2, 2), {0, -40}, true, {}});
  EXPECT_EQ(v().session().term()->lock()->display_offset(), 0);

  h->type("clear; printf '\\033[?1049h\\033[?1007h'; stty -echo; cat -v\r");
  ASSERT_TRUE(h->run_until([&] { return v().session().term()->lock()->modes().alternate_scroll; }));
  window->dispatch_scroll_wheel({cell(2, 2), {0, 2}, true, {}});
  window->dispatch_scroll_wheel({cell(2, 2), {0, -1}, true, {}});
  h->type("\r");
  ASSERT_TRUE(shows_flat("^[OA^[OA^[OB")) << screen();
  EXPECT_EQ(v().session().term()->lock()->display_offset(), 0);
}

TEST_F(PointerTest, DragSelectsAndCopiesAndAPlainClickLeavesNoSelection) {
  h->type("clear; printf 'sel%s\\n' ect-me\r");
  ASSERT_TRUE(shows("select-me\n")) << screen();
  window->dispatch_mouse_down({ui::MouseButton::Left, cell(0, 0), {}, 1});
  window->dispatch_mouse_move({cell(8, 0, true), true, {}});
  window->dispatch_mouse_up({ui::MouseButton::Left, cell(8, 0, true), {}, 1});
  EXPECT_EQ(ui::read_clipboard(), "select-me");
  EXPECT_TRUE(v().session().term()->lock()->selection().active());
  window->dispatch_mouse_down({ui::MouseButton::Left, cell(3, 0), {}, 1});
  window->dispatch_mouse_up({ui::MouseButton::Left, cell(3, 0), {}, 1});
  EXPECT_FALSE(v().session().term()->lock()->selection().active());
  EXPECT_EQ(count(TerminalViewEvent::Kind::PointerPressed), 2);
}

TEST_F(PointerTest, PaneChromeOfAMultiplexerWindow) {
  // Two panes side by side with a divider at column 10.
  std::vector<PaneRow> rows = {{"%1", 0, 0, 10, 10, true}, {"%2", 11, 0, 20, 10, false}};
  update([&](TerminalView& tv, ui::Context<TerminalView>& cx) {
    tv.request_flash();
    tv.set_terminal_pane_rows(rows, cx);
  });
  EXPECT_TRUE(TerminalViewProbe::flash_until(v()).has_value());
  ASSERT_TRUE(h->run_until([&] { return !TerminalViewProbe::flash_until(v()).has_value(); }, 2s));
  h->draw();
  // Passing over the other pane leaves the active one; a press there makes
  // it active, once.
  window->dispatch_mouse_move({cell(15, 3), false, {}});
  EXPECT_EQ(count(TerminalViewEvent::Kind::PaneClicked), 0);
  EXPECT_TRUE(v().pane_rows()[0].active);
  for (uint32_t c : {15u, 16u}) {
    window->dispatch_mouse_down({ui::MouseButton::Left, cell(c, 3), {}, 1});
    window->dispatch_mouse_up({ui::MouseButton::Left, cell(c, 3), {}, 1});
  }
  EXPECT_EQ(count(TerminalViewEvent::Kind::PaneClicked), 1);
  EXPECT_TRUE(v().pane_rows()[1].active);
  EXPECT_FALSE(v().pane_rows()[0].active);
  // The divider and a close mark under the pointer.
  window->dispatch_mouse_move({cell(10, 3), false, {}});
  EXPECT_EQ(TerminalViewProbe::border_hover(v()), (Divider{Divider::Axis::Vertical, 10}));
  window->dispatch_mouse_move({cell(29, 0), false, {}});
  EXPECT_EQ(TerminalViewProbe::close_hover_pane(v()), "%2");
  window->dispatch_mouse_down({ui::MouseButton::Left, cell(29, 0), {}, 1});
  window->dispatch_mouse_up({ui::MouseButton::Left, cell(29, 0), {}, 1});
  ASSERT_EQ(count(TerminalViewEvent::Kind::PaneCloseClicked), 1);
  auto closed = std::find_if(events.begin(), events.end(), [](const auto& e) {
    return e.kind == TerminalViewEvent::Kind::PaneCloseClicked;
  });
  EXPECT_EQ(closed->pane, "%2");
  // Equal rows change nothing; one pane has no chrome and no flash.
  update([&](TerminalView& tv, ui::Context<TerminalView>& cx) {
    tv.request_flash();
    tv.set_terminal_pane_rows({{"%1", 0, 0, 30, 10, true}}, cx);
  });
  EXPECT_FALSE(TerminalViewProbe::flash_until(v()).has_value());
}

// The window grows before the multiplexer's new layout is known: the rows
// of the old one would draw a divider and close marks where no pane ends.
TEST_F(PointerTest, PaneChromeOfTheLayoutBeforeAResizeNeitherShowsNorTakesAPress) {
  auto grid = [&] {
    auto t = v().session().term()->lock();
    return std::pair{t->columns(), t->screen_lines()};
  };
  auto halves = [](std::pair<int, int> g) {
    uint16_t half = uint16_t(g.first / 2), lines = uint16_t(g.second - 1);  // and a status line
    return std::vector<PaneRow>{
        {"%1", 0, 0, half, lines, true},
        {"%2", uint16_t(half + 1), 0, uint16_t(g.first - half - 1), lines, false}};
  };
  auto divider_pixel = [&](int column) {
    QImage img;
    window->render_to(img);
    const CellMetrics m = *v().cell_metrics();
    return img.pixelColor(int(v().grid_origin().x + (float(column) + 0.5f) * m.cell_width),
                          int(v().grid_origin().y + 3.5f * m.line_height));
  };
  const auto before = grid();
  const int half = before.first / 2;
  update([&](TerminalView& tv, ui::Context<TerminalView>& cx) {
    tv.set_terminal_pane_rows(halves(before), cx);
  });
  h->draw();
  const QColor background = divider_pixel(half - 3);
  EXPECT_NE(divider_pixel(half), background);
  window->dispatch_mouse_move({cell(half - 1, 0), false, {}});
  EXPECT_EQ(TerminalViewProbe::close_hover_pane(v()), "%1");

  window->resize({900, 500});
  h->draw();
  ASSERT_NE(grid(), before);
  EXPECT_EQ(divider_pixel(half), background);
  window->dispatch_mouse_move({cell(half - 1, 1), false, {}});
  window->dispatch_mouse_move({cell(half - 1, 0), false, {}});
  EXPECT_EQ(TerminalViewProbe::close_hover_pane(v()), std::nullopt);
  window->dispatch_mouse_down({ui::MouseButton::Left, cell(half - 1, 0), {}, 1});
  window->dispatch_mouse_up({ui::MouseButton::Left, cell(half - 1, 0), {}, 1});
  EXPECT_EQ(count(TerminalViewEvent::Kind::PaneCloseClicked), 0);

  // The new layout's rows bring the chrome back.
  const auto after = grid();
  update([&](TerminalView& tv, ui::Context<TerminalView>& cx) {
    tv.set_terminal_pane_rows(halves(after), cx);
  });
  h->draw();
  EXPECT_NE(divider_pixel(after.first / 2), background);
}

TEST_F(PointerTest, NoticesReplaceEachOtherAndExpire) {
  update([](TerminalView& tv, ui::Context<TerminalView>& cx) {
    tv.flash_terminal_notice("first", cx);
  });
  h->draw();
  ASSERT_NE(h->find("notice"), nullptr);
  update([](TerminalView& tv, ui::Context<TerminalView>& cx) {
    tv.flash_terminal_notice("second", cx);
  });
  EXPECT_EQ(v().notice(), "second");
  // A press clears it.
  window->dispatch_mouse_down({ui::MouseButton::Left, cell(1, 1), {}, 1});
  window->dispatch_mouse_up({ui::MouseButton::Left, cell(1, 1), {}, 1});
  EXPECT_FALSE(v().notice().has_value());
}

TEST_F(PointerTest, LinksUnderControlAndTheLinkMenu) {
  h->type("clear; printf 'see %s here\\n' https://example.com/x\r");
  ASSERT_TRUE(shows("see https://example.com/x here\n")) << screen();
  window->dispatch_mouse_move({cell(8, 0), false, {.ctrl = true}});
  ASSERT_TRUE(TerminalViewProbe::hovered_link(v()).has_value());
  EXPECT_EQ(TerminalViewProbe::hovered_link(v())->text, "https://example.com/x");
  h->draw();
  ASSERT_NE(h->find("notice"), nullptr);
  window->dispatch_modifiers_changed({{}});
  EXPECT_FALSE(TerminalViewProbe::hovered_link(v()).has_value());
  // A plain click on the link opens its menu; copy puts the link on the clipboard.
  window->dispatch_mouse_down({ui::MouseButton::Left, cell(8, 0), {}, 1});
  window->dispatch_mouse_up({ui::MouseButton::Left, cell(8, 0), {}, 1});
  ASSERT_TRUE(TerminalViewProbe::link_menu(v()).has_value());
  h->draw();
  ASSERT_NE(h->find("link-open"), nullptr);
  ASSERT_TRUE(h->click("link-copy"));
  EXPECT_EQ(ui::read_clipboard(), "https://example.com/x");
  EXPECT_FALSE(TerminalViewProbe::link_menu(v()).has_value());

  // The download site switches the menu off by its exact name only.
  for (auto [names, menu] : std::vector<std::pair<std::vector<std::string>, bool>>{
           {{"linkMenu"}, false}, {{"linkmenu", " linkMenu"}, true}, {{}, true}}) {
    core::set_feature_switches(names);
    window->dispatch_mouse_down({ui::MouseButton::Left, cell(8, 0), {}, 1});
    window->dispatch_mouse_up({ui::MouseButton::Left, cell(8, 0), {}, 1});
    EXPECT_EQ(TerminalViewProbe::link_menu(v()).has_value(), menu)
        << ::testing::PrintToString(names);
    update([](TerminalView& tv, ui::Context<TerminalView>& cx) {
      TerminalViewProbe::close_link_menu(tv);
      cx.notify();
    });
  }
  core::set_feature_switches({});
}

// A share pane claims the size with a motion report (code 35) while the
// pointer moves with no button held, unless "claimSize" is switched off.
// The local shell stands in for the share: the report reaches `cat -v`.
TEST_F(PointerTest, TheSizeClaimOfAShareSessionCanBeSwitchedOff) {
  update([](TerminalView& tv, ui::Context<TerminalView>&) {
    TerminalViewProbe::set_local_shell(tv, false);
  });
  // Drags only (1002): the claim is the one motion report with no button.
  h->type("clear; printf '\\033[?1002h\\033[?1006h'; stty -echo; cat -v\r");
  ASSERT_TRUE(h->run_until([&] { return v().session().term()->lock()->modes().sgr_mouse; }));
  ASSERT_TRUE(window->is_active());
  core::set_feature_switches({"claimSize"});
  window->dispatch_mouse_move({cell(2, 4), false, {}});
  EXPECT_EQ(count(TerminalViewEvent::Kind::SizeClaimed), 0);
  core::set_feature_switches({"ClaimSize"});
  window->dispatch_mouse_move({cell(3, 4), false, {}});
  EXPECT_EQ(count(TerminalViewEvent::Kind::SizeClaimed), 1);
  core::set_feature_switches({});
  h->type("\r");
  ASSERT_TRUE(shows_flat("^[[<35;4;5M")) << screen();
  std::string all = flat_through_mark();
  EXPECT_EQ(all.find("^[[<35;3;5M"), std::string::npos) << all;
}

TEST_F(PointerTest, AMarkdownLinkGoesToTheWindowWithThePaneUnderIt) {
  h->type(std::string(R"(clear; printf 'see \033]8;;notes/a.md\033\\docs\033]8;;\033\\ and )") +
          R"(file:///tmp/b%%20c.md\n')" + "\r");
  ASSERT_TRUE(shows("see docs and file:///tmp/b%20c.md\n")) << screen();
  update([&](TerminalView& tv, ui::Context<TerminalView>& cx) {
    tv.set_terminal_pane_rows({{"%1", 0, 0, 10, 10, true}, {"%2", 11, 0, 40, 10, false}}, cx);
  });
  h->draw();
  auto opened = [&] {
    std::vector<std::pair<std::string, std::optional<std::string>>> out;
    for (const auto& e : events)
      if (e.kind == TerminalViewEvent::Kind::OpenLink) out.emplace_back(e.link, e.link_pane);
    return out;
  };
  using Opened = std::vector<std::pair<std::string, std::optional<std::string>>>;
  // Control and a click: the program's hyperlink in the left pane, then the
  // address in the right one.
  window->dispatch_mouse_down({ui::MouseButton::Left, cell(5, 0), {.ctrl = true}, 1});
  window->dispatch_mouse_up({ui::MouseButton::Left, cell(5, 0), {.ctrl = true}, 1});
  window->dispatch_mouse_down({ui::MouseButton::Left, cell(15, 0), {.ctrl = true}, 1});
  window->dispatch_mouse_up({ui::MouseButton::Left, cell(15, 0), {.ctrl = true}, 1});
  EXPECT_EQ(opened(), (Opened{{"notes/a.md", "%1"}, {"file:///tmp/b%20c.md", "%2"}}));
  // Without multiplexer panes there is no pane under it; the link menu's
  // Open does the same as the control click.
  update(
      [&](TerminalView& tv, ui::Context<TerminalView>& cx) { tv.set_terminal_pane_rows({}, cx); });
  window->dispatch_mouse_down({ui::MouseButton::Left, cell(5, 0), {}, 1});
  window->dispatch_mouse_up({ui::MouseButton::Left, cell(5, 0), {}, 1});
  ASSERT_TRUE(TerminalViewProbe::link_menu(v()).has_value());
  h->draw();
  ASSERT_TRUE(h->click("link-open"));
  EXPECT_FALSE(TerminalViewProbe::link_menu(v()).has_value());
  ASSERT_EQ(opened().size(), 3u);
  EXPECT_EQ(opened()[2],
            (std::pair<std::string, std::optional<std::string>>{"notes/a.md", std::nullopt}));
}

// A program's link to a file of this machine that is not a document never
// goes straight to the system's program (which would run whatever the file
// is): control and a click, or the link menu's Open, ask first, and only
// "Open" hands it on. An address on the web still opens at once.
TEST_F(PointerTest, AFileLinkThatIsNoDocumentAsksBeforeItsProgramRunsIt) {
  std::vector<std::string> opened;
  ui::set_url_opener([&](const std::string& url) {
    opened.push_back(url);
    return true;
  });
  struct Reset {
    ~Reset() { ui::set_url_opener({}); }
  } reset;
  h->type(
      std::string(R"(clear; printf 'run \033]8;;file:///tmp/x.sh\033\\this\033]8;;\033\\ or )") +
      R"(\033]8;;https://example.com/y\033\\that\033]8;;\033\\\n')" + "\r");
  ASSERT_TRUE(shows("run this or that\n")) << screen();
  auto ctrlClick = [&](uint32_t column) {
    window->dispatch_mouse_down({ui::MouseButton::Left, cell(column, 0), {.ctrl = true}, 1});
    window->dispatch_mouse_up({ui::MouseButton::Left, cell(column, 0), {.ctrl = true}, 1});
  };
  ctrlClick(5);
  EXPECT_EQ(opened, std::vector<std::string>{});
  EXPECT_EQ(count(TerminalViewEvent::Kind::OpenLink), 0);
  ASSERT_NE(window->shown_prompt(), nullptr);
  EXPECT_EQ(window->shown_prompt()->title, "Open this file with its program?");
  EXPECT_NE(window->shown_prompt()->detail.find("file:///tmp/x.sh"), std::string::npos);
  h->draw();
  // Cancel opens nothing.
  ASSERT_TRUE(window->answer_prompt(1));
  h->run_for(100ms);
  EXPECT_EQ(opened, std::vector<std::string>{});
  // The link menu's Open asks the same; "Open" hands the file on.
  window->dispatch_mouse_down({ui::MouseButton::Left, cell(5, 0), {}, 1});
  window->dispatch_mouse_up({ui::MouseButton::Left, cell(5, 0), {}, 1});
  ASSERT_TRUE(TerminalViewProbe::link_menu(v()).has_value());
  h->draw();
  ASSERT_TRUE(h->click("link-open"));
  EXPECT_EQ(opened, std::vector<std::string>{});
  ASSERT_NE(window->shown_prompt(), nullptr);
  ASSERT_TRUE(window->answer_prompt(0));
  ASSERT_TRUE(h->run_until([&] { return !opened.empty(); }));
  EXPECT_EQ(opened, std::vector<std::string>{"file:///tmp/x.sh"});
  // The web address opens at once.
  ctrlClick(13);
  EXPECT_EQ(window->shown_prompt(), nullptr);
  EXPECT_EQ(opened, (std::vector<std::string>{"file:///tmp/x.sh", "https://example.com/y"}));
}

TEST_F(PointerTest, DroppedFilesArePastedQuoted) {
  h->type("clear; printf '\\033[?2004h'; stty -echo; cat -v\r");
  ASSERT_TRUE(h->run_until([&] { return v().session().term()->lock()->modes().bracketed_paste; }));
  window->dispatch_drop_paths(cell(2, 2), {"/tmp/a b", "/tmp/it's"});
  h->type("\r");
  ASSERT_TRUE(shows_flat("^[[200~'/tmp/a b' '/tmp/it''s' ^[[201~")) << screen();
  EXPECT_TRUE(v().focus_handle().is_focused(*window));
}

TEST(OnTerminal, TheSchemesColoursAndAFontSizedRem) {
  TerminalScheme s = terminal_scheme_by_name("dracula");
  ui::kit::Theme t = on_terminal_theme(ui::kit::Theme::light_default(), s);
  EXPECT_TRUE(t.dark);
  EXPECT_EQ(t.background, ui::to_hsla({0x28 / 255.f, 0x2a / 255.f, 0x36 / 255.f, 1}));
  EXPECT_EQ(t.accent, ui::to_hsla({0xbd / 255.f, 0x93 / 255.f, 0xf9 / 255.f, 1}));
  EXPECT_FLOAT_EQ(t.selection.a, 0.6f);
  EXPECT_FLOAT_EQ(on_terminal_rem(13), 16.0f);
  EXPECT_NEAR(on_terminal_rem(16), 19.69f, 0.01f);
  // The window's theme is back after the content is built.
  ui::App app;
  ui::kit::init(app);
  ui::kit::Theme before = ui::kit::theme(app);
  ui::Hsla seen;
  auto el = on_terminal_element(app, [&] {
    seen = ui::kit::theme(app).background;
    return ui::AnyElement(ui::div());
  });
  EXPECT_EQ(seen, on_terminal_theme(before, current_scheme()).background);
  EXPECT_EQ(ui::kit::theme(app).background, before.background);
  EXPECT_EQ(el->style.rem_size, 16.0f);
}

}  // namespace
}  // namespace desktop::terminal
