// The kit's small buttons and switch, wrapping rows, hover groups, dashed
// borders, the check box, the file and folder choices and the reveal of a
// file, in a real (offscreen) window.
#include <gtest/gtest.h>

#include <QAction>
#include <QColor>
#include <QFileDialog>
#include <QImage>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

#include "desktop/ui/file_chooser.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/platform_window.h"
#include "desktop/ui/reveal.h"
#include "desktop/ui/select.h"
#include "desktop/ui/testing/harness.h"
#include "desktop/ui/window.h"

namespace desktop::ui {
namespace {

using testing::open_window;
using testing::show;

// Three items of 30 with two gaps of 5 fill the width of 100 exactly and still fit; a fourth would
// need 135 and starts the second line.
TEST(KitParts, WrappingRowsBreakBeforeTheItemThatWouldPassTheWidth) {
  App app;
  kit::init(app);
  Window* w = open_window(app, {300, 200});
  ASSERT_NE(w, nullptr);
  show(app, *w, [](Window&) -> AnyElement {
    Div row = div();
    row.id("row").w(px(100)).flex_wrap().gap(px(5)).items_center();
    // Item 1 is twice as high as the others, so the first line's height and the centring within it
    // can be told apart.
    for (int i = 0; i < 5; ++i)
      row.child(div().id("i" + std::to_string(i)).w(px(30)).h(px(i == 1 ? 20 : 10)));
    return div().size_full().items(Align::Start).child(std::move(row));
  });
  testing::Harness h(*w);
  h.draw();
  auto at = [&](int i) { return *h.bounds_of("i" + std::to_string(i)); };
  // (20 - 10) / 2 puts the low items 5 below the top of their line, while item 1 fills it.
  EXPECT_EQ(at(0).origin, (Point{0, 5})) << "centred in a line 20 high";
  EXPECT_EQ(at(1).origin, (Point{35, 0}));
  EXPECT_EQ(at(2).origin, (Point{70, 5}));
  // The first line's 20 plus the gap of 5. The second line holds only items 10 high, so nothing is
  // shifted further down.
  EXPECT_EQ(at(3).origin, (Point{0, 25})) << "a second line 5 below the first";
  EXPECT_EQ(at(4).origin, (Point{35, 25}));
  // Two lines of 20 and 10 with one gap of 5.
  EXPECT_EQ(h.bounds_of("row")->size.height, 35);
}

// The tile covers 20 to 60 on both axes and its member 20 to 30, so the point (25, 25) lies in
// both. Colour tells which one is painted there, and the two counters tell which one took the
// click.
TEST(KitParts, AHoverGroupShowsItsMemberOnlyWhileHovered) {
  App app;
  kit::init(app);
  Window* w = open_window(app, {200, 100});
  ASSERT_NE(w, nullptr);
  int tile_clicks = 0, x_clicks = 0;
  show(app, *w, [&](Window&) -> AnyElement {
    Div x = div();
    x.id("x")
        .absolute()
        .top(px(0))
        .left(px(0))
        .w(px(10))
        .h(px(10))
        .bg(rgb(0xff0000))
        .visible_on_group_hover("tile")
        .on_click([&](const ClickEvent&, EventContext& cx) {
          // The member is a child of the tile, so without this the click would go on to the tile's
          // handler and be counted there as well.
          cx.stop_propagation();
          ++x_clicks;
        });
    Div tile = div();
    tile.id("tile")
        .group("tile")
        .relative_pos()
        .w(px(40))
        .h(px(40))
        .bg(rgb(0x0000ff))
        .on_click([&](const ClickEvent&, EventContext&) { ++tile_clicks; })
        .child(std::move(x));
    return div().size_full().bg(rgb(0x000000)).p(px(20)).child(std::move(tile));
  });
  testing::Harness h(*w);
  h.draw();
  QImage img;
  w->render_to(img);
  EXPECT_EQ(QColor(img.pixel(25, 25)), QColor(0, 0, 255)) << "hidden: the tile shows";
  // The pointer over the tile: the member is painted and takes the click.
  h.move_to({25, 25});
  w->render_to(img);
  EXPECT_EQ(QColor(img.pixel(25, 25)), QColor(255, 0, 0));
  h.click_at({25, 25});
  EXPECT_EQ(x_clicks, 1);
  EXPECT_EQ(tile_clicks, 0);
  // Outside the tile, so the group is no longer hovered and the member must disappear again.
  h.move_to({150, 80});
  w->render_to(img);
  EXPECT_EQ(QColor(img.pixel(25, 25)), QColor(0, 0, 255));
}

// The target fills (0, 0) to (50, 50) of the window. The point (25, 25) is on it and (80, 80) is
// off it.
TEST(KitParts, AStyleWhileFilesAreDraggedOver) {
  App app;
  kit::init(app);
  Window* w = open_window(app, {100, 100});
  ASSERT_NE(w, nullptr);
  std::vector<std::string> dropped;
  show(app, *w, [&](Window&) -> AnyElement {
    return div()
        .size_full()
        .bg(rgb(0x000000))
        .child(div()
                   .id("target")
                   .w(px(50))
                   .h(px(50))
                   .bg(rgb(0x0000ff))
                   .files_over(StyleRefinement{.background = rgb(0xff0000)})
                   .on_drop_paths([&](const std::vector<std::string>& paths, EventContext&) {
                     dropped = paths;
                   }));
  });
  testing::Harness h(*w);
  h.draw();
  QImage img;
  // Paints anew at each call, so a colour reflects the drag state at that moment.
  auto colour_at = [&](int x, int y) {
    w->render_to(img);
    return QColor(img.pixel(x, y));
  };
  EXPECT_EQ(colour_at(25, 25), QColor(0, 0, 255));
  w->dispatch_file_drag(Point{25, 25});
  EXPECT_EQ(colour_at(25, 25), QColor(255, 0, 0));
  w->dispatch_file_drag(Point{80, 80});
  EXPECT_EQ(colour_at(25, 25), QColor(0, 0, 255)) << "moved off it";
  // Back over the target first, so that the drop has a drag style to clear; otherwise the blue
  // afterwards would prove nothing.
  w->dispatch_file_drag(Point{25, 25});
  w->dispatch_drop_paths({25, 25}, {"/a", "/b"});
  EXPECT_EQ(colour_at(25, 25), QColor(0, 0, 255)) << "a drop ends the drag";
  EXPECT_EQ(dropped, (std::vector<std::string>{"/a", "/b"}));
}

// The padding puts the box at x 10 to 74 and y 10 to 50, so the row y = 10 is its top border.
TEST(KitParts, DashedBordersLeaveGaps) {
  App app;
  kit::init(app);
  Window* w = open_window(app, {100, 100});
  ASSERT_NE(w, nullptr);
  show(app, *w, [](Window&) -> AnyElement {
    return div()
        .size_full()
        .bg(rgb(0x000000))
        .p(px(10))
        .child(div().w(px(64)).h(px(40)).border(1).border_color(rgb(0xffffff)).border_dashed());
  });
  testing::Harness h(*w);
  h.draw();
  QImage img;
  w->render_to(img);
  int lit = 0, dark = 0;
  // Scans 60 pixels of the top border, leaving out the corners, and adds each to one of the two
  // counts. A solid line would leave `dark` at 0, a missing one `lit`.
  for (int x = 12; x < 72; ++x) (qGray(img.pixel(x, 10)) > 128 ? lit : dark)++;
  EXPECT_GT(lit, 10);
  EXPECT_GT(dark, 10);
  EXPECT_EQ(qGray(img.pixel(40, 30)), 0) << "no fill";
}

// The five styles are clicked enabled, then a disabled button and two switches. The disabled ones
// have callbacks that would leave a trace in the lists if they ran.
TEST(KitParts, SmallButtonsAndSwitches) {
  App app;
  kit::init(app);
  Window* w = open_window(app, {300, 100});
  ASSERT_NE(w, nullptr);
  std::vector<std::string> clicks;
  std::vector<bool> changes;
  bool on = false;
  show(app, *w, [&](Window& win) -> AnyElement {
    App& a = win.app();
    Div row = div();
    row.flex_row().gap(px(4));
    int n = 0;
    for (auto style :
         {kit::ButtonStyle::Primary, kit::ButtonStyle::Default, kit::ButtonStyle::Outlined,
          kit::ButtonStyle::Danger, kit::ButtonStyle::Ghost}) {
      std::string id = "b" + std::to_string(n++);
      // The id is captured by value because it ends with the loop step, while the click comes
      // later. The lists outlive the callbacks' use and are captured by reference.
      row.child(kit::small_button(a, id, id, style, false,
                                  [&clicks, id](EventContext&) { clicks.push_back(id); }));
    }
    row.child(kit::small_button(a, "off", "off", kit::ButtonStyle::Outlined, true,
                                [&](EventContext&) { clicks.push_back("off"); }));
    // The test plays the owner of the value: the switch does not remember it, so the callback has
    // to store it in `on` for the next build.
    row.child(kit::switch_control(a, "sw", on, false, [&](bool v, EventContext&) {
      changes.push_back(v);
      on = v;
    }));
    // Shown as on but disabled; a click that got through would add a false to `changes`.
    row.child(kit::switch_control(a, "sw-off", true, true,
                                  [&](bool v, EventContext&) { changes.push_back(v); }));
    return row;
  });
  testing::Harness h(*w);
  h.draw();
  // The disabled button also answers true: the result says that the element was found and clicked,
  // not that a handler ran. The next check shows that "off" did not.
  for (auto id : {"b0", "b1", "b2", "b3", "b4", "off"}) EXPECT_TRUE(h.click(id));
  EXPECT_EQ(clicks, (std::vector<std::string>{"b0", "b1", "b2", "b3", "b4"}));
  EXPECT_TRUE(h.click("sw"));
  // Rebuilds the switch with the stored value. Without it the second click would still hold the
  // old `on` and report true again.
  w->invalidate();
  h.draw();
  EXPECT_TRUE(h.click("sw"));
  EXPECT_TRUE(h.click("sw-off"));
  EXPECT_EQ(changes, (std::vector<bool>{true, false}));
  const kit::Theme& th = kit::theme(app);
  // find gives the general element type, so the cast is needed to reach the style of a Div.
  auto* primary = dynamic_cast<Div*>(h.find("b0"));
  ASSERT_NE(primary, nullptr);
  EXPECT_EQ(primary->style.background, th.accent);
}

struct SelectHost {
  Entity<Select> select;
  std::vector<std::optional<std::string>> confirmed;
  // A member, so that the subscription lasts as long as the host that records the events.
  Subscription sub;
  AnyElement render(Window& w, Context<SelectHost>&) {
    return div().size_full().p(px(10)).child(AnyElement(w.render_view(select)));
  }
};

// Follows one choice by mouse: closed with item 1 chosen, opened by a click on the field, item 2
// clicked, closed again with one event.
TEST(KitParts, SelectOpensChoosesAndConfirms) {
  App app;
  kit::init(app);
  Window* w = open_window(app, {400, 400});
  ASSERT_NE(w, nullptr);
  auto select = Select::make(app, "fonts", {"A Mono", "B Sans", "C Code"}, 1);
  // The host is built inside make because subscribing needs its own context; the handler then gets
  // the host back as `self`.
  auto host = app.make<SelectHost>([&](Context<SelectHost>& cx) {
    SelectHost h;
    h.select = select;
    h.sub = cx.subscribe<SelectConfirmed>(
        select, [](SelectHost& self, const SelectConfirmed& e, Context<SelectHost>&) {
          self.confirmed.push_back(e.item);
        });
    return h;
  });
  w->set_root(host);
  testing::Harness h(*w);
  h.draw();
  EXPECT_EQ(select.read(app).selected(), 1u);
  // A closed list has no rows at all, so the lack of bounds is the sign that it is shut.
  EXPECT_FALSE(h.bounds_of("fonts-item-0"));
  ASSERT_TRUE(h.click("fonts"));
  h.draw();
  ASSERT_TRUE(h.bounds_of("fonts-item-2"));
  ASSERT_TRUE(h.click("fonts-item-2"));
  h.draw();
  EXPECT_FALSE(h.bounds_of("fonts-item-2")) << "closed after the choice";
  EXPECT_EQ(select.read(app).selected(), 2u);
  // The event carries the item's text, not its position.
  EXPECT_EQ(host.read(app).confirmed, (std::vector<std::optional<std::string>>{"C Code"}));
  // No preselection when none is given.
  EXPECT_FALSE(Select::make(app, "x", {"a"}, std::nullopt).read(app).selected());
  // A position past the end of the list counts as no selection.
  EXPECT_FALSE(Select::make(app, "y", {"a"}, 5).read(app).selected());
}

// A select whose list opens over a row drawn after it (the next setting).
struct SelectOverRow {
  Entity<Select> select;
  std::vector<std::optional<std::string>> confirmed;
  int row_clicks = 0;
  Subscription sub;
  AnyElement render(Window& w, Context<SelectOverRow>& cx) {
    // The row's handler reaches the host through a weak handle, so the elements the host draws do
    // not keep it alive in turn.
    auto weak = cx.weak_entity();
    return div()
        .size_full()
        .flex_col()
        .p(px(10))
        .child(AnyElement(w.render_view(select)))
        .child(div()
                   .id("below")
                   .w_full()
                   .h(px(300))
                   .bg(rgb(0xff0000))
                   .on_click([weak](const ClickEvent&, EventContext& ecx) {
                     weak.update(ecx.app,
                                 [](SelectOverRow& s, Context<SelectOverRow>&) { ++s.row_clicks; });
                   }));
  }
};

// Shared start of the popup tests: four items with the second chosen, above a row that counts its
// clicks. The App is declared first and so destroyed last, after the harness and the entities made
// in it.
struct SelectPopup : ::testing::Test {
  App app;
  Window* w = nullptr;
  Entity<Select> select;
  Entity<SelectOverRow> host;
  std::unique_ptr<testing::Harness> h;

  void SetUp() override {
    kit::init(app);
    w = open_window(app, {400, 400});
    // A failure here ends SetUp, and gtest then skips the test's body, so the tests can use `w`
    // without testing it.
    ASSERT_NE(w, nullptr);
    select = Select::make(app, "fonts", {"A Mono", "B Sans", "C Code", "D Term"}, 1);
    host = app.make<SelectOverRow>([&](Context<SelectOverRow>& cx) {
      SelectOverRow r;
      r.select = select;
      r.sub = cx.subscribe<SelectConfirmed>(
          select, [](SelectOverRow& self, const SelectConfirmed& e, Context<SelectOverRow>&) {
            self.confirmed.push_back(e.item);
          });
      return r;
    });
    w->set_root(host);
    h = std::make_unique<testing::Harness>(*w);
    // The first draw lays the elements out, so a test can click by id at once.
    h->draw();
  }
  bool open() const { return select.read(app).is_open(); }
  const std::vector<std::optional<std::string>>& confirmed() { return host.read(app).confirmed; }
  // Renders the whole window at each call; the point's fractions are cut off.
  QColor pixel_at(Point p) {
    QImage img;
    w->render_to(img);
    return img.pixelColor(static_cast<int>(p.x), static_cast<int>(p.y));
  }
};

// A long list (a machine's font families) from a select low in a small
// scrolling page: the list opens at its field and inside the window, the
// wheel scrolls the list and not the page, the highlighted row stays in
// view, and typing a name jumps to it.
struct SelectOnAPage {
  Entity<Select> select;
  // Held by the host so that the test can read the page's offset from outside the tree.
  ScrollHandle page = make_scroll_handle();
  // The upper spacer pushes the field down to 260. Spacers and padding alone make 1170, more than
  // either window height used, so the page can scroll; not letting the spacers shrink keeps it
  // that way.
  AnyElement render(Window& w, Context<SelectOnAPage>&) {
    return div()
        .id("page")
        .size_full()
        .overflow_y_scroll()
        .track_scroll(page)
        .flex_col()
        .p(px(10))
        .child(div().h(px(250)).flex_shrink_0())
        .child(AnyElement(w.render_view(select)))
        .child(div().h(px(900)).flex_shrink_0());
  }
};

TEST(KitParts, ALongSelectOpensAtItsFieldScrollsAndJumpsToATypedName) {
  // The two heights force both placements. With the field starting at 260, a window 400 high has
  // less than 140 left under it, too little for a list of 240, while one 900 high has plenty.
  for (Size size : {Size{640, 400}, Size{1440, 900}}) {
    SCOPED_TRACE(std::to_string(int(size.width)));
    App app;
    kit::init(app);
    Window* w = open_window(app, size);
    ASSERT_NE(w, nullptr);
    std::vector<std::string> items;
    for (int i = 0; i < 60; ++i) items.push_back("Family " + std::to_string(100 + i));
    // The only two names that do not start with "Family". They share "Dej", so it takes a fourth
    // letter to tell them apart.
    items[40] = "DejaVu Sans Mono";
    items[41] = "Dejima";
    auto select = Select::make(app, "fonts", items, 0);
    auto host = app.make<SelectOnAPage>([&](Context<SelectOnAPage>&) {
      SelectOnAPage p;
      p.select = select;
      return p;
    });
    w->set_root(host);
    testing::Harness h(*w);
    h.draw();
    ASSERT_TRUE(h.click("fonts"));
    h.draw();
    auto field = h.bounds_of("fonts");
    auto list = h.bounds_of("fonts-list");
    ASSERT_TRUE(field && list);
    const Bounds window_box{{0, 0}, size};
    // Cutting the list to the window changes nothing only if it already lies wholly inside.
    EXPECT_EQ(list->intersect(window_box), *list) << "the list lies inside the window";
    EXPECT_LE(list->size.height, 240.f + 1);
    // Under its field, or over it where the window has no room below.
    bool under = std::abs(list->top() - field->bottom()) <= 4;
    bool over = list->top() <= field->top() && list->bottom() >= field->bottom();
    EXPECT_TRUE(under || over) << "the list opens at its field: " << list->top() << " "
                               << list->bottom() << " for " << field->top();

    // The wheel scrolls the list; the page stays.
    float page_before = host.read(app).page->offset.y;
    auto first = h.bounds_of("fonts-item-0");
    ASSERT_TRUE(first);
    w->dispatch_scroll_wheel({list->center(), {0, -120}, false, {}});
    h.draw();
    auto first_after = h.bounds_of("fonts-item-0");
    // The first row may have moved up or may no longer be laid out at all; both mean that the list
    // scrolled.
    EXPECT_TRUE(!first_after || first_after->top() < first->top()) << "the list scrolled";
    EXPECT_EQ(host.read(app).page->offset.y, page_before) << "the page under it scrolled";

    // Down 25 times: the highlighted row is in the list's view.
    for (int i = 0; i < 25; ++i) h.key("down");
    // The highlight starts at the chosen item 0, so 25 presses lead to 25, well past the rows that
    // fit into 240 px at the start.
    ASSERT_EQ(select.read(app).highlighted(), 25u);
    auto row = h.bounds_of("fonts-item-25");
    list = h.bounds_of("fonts-list");
    ASSERT_TRUE(row && list);
    // Half a pixel of tolerance for rounding in the layout; the row must lie wholly between the
    // list's edges.
    EXPECT_GE(row->top(), list->top() - 0.5f);
    EXPECT_LE(row->bottom(), list->bottom() + 0.5f);

    // Typing jumps to the first name that starts with what was typed.
    h.key("d", "d");
    h.key("e", "e");
    h.key("j", "j");
    // The letters add up to one search: "dej" finds both names and takes the earlier, 40, and
    // "deji" leaves only 41. Lower-case letters find the capitalised names.
    EXPECT_EQ(select.read(app).highlighted(), 40u);
    h.key("i", "i");
    EXPECT_EQ(select.read(app).highlighted(), 41u);
    row = h.bounds_of("fonts-item-41");
    list = h.bounds_of("fonts-list");
    ASSERT_TRUE(row && list);
    EXPECT_GE(row->top(), list->top() - 0.5f);
    EXPECT_LE(row->bottom(), list->bottom() + 0.5f);
    h.key("enter");
    // Enter takes the row that typing highlighted, without any arrow key.
    EXPECT_EQ(select.read(app).selected(), 41u);
    EXPECT_FALSE(select.read(app).is_open());
  }
}

TEST_F(SelectPopup, ListIsDrawnAndHitAboveTheRowsAfterIt) {
  ASSERT_TRUE(h->click("fonts"));
  h->draw();
  auto item = h->bounds_of("fonts-item-2");
  auto below = h->bounds_of("below");
  ASSERT_TRUE(item && below);
  // A precondition of the test: if the two did not overlap, the colour and click checks below
  // would pass without showing anything.
  ASSERT_TRUE(item->intersect(*below).size.height > 0) << "the list lies over the next row";
  QColor c = pixel_at(item->center());
  // The row is pure red, 255, so a clearly lower value at the item's centre means that the list
  // was painted on top.
  EXPECT_LT(c.red(), 200) << "the row after the select painted over its list";
  ASSERT_TRUE(h->click("fonts-item-2"));
  h->draw();
  EXPECT_FALSE(open());
  // One click must reach the item alone; a count here would mean that it also went through to the
  // row.
  EXPECT_EQ(host.read(app).row_clicks, 0) << "the row under the list took the click";
  EXPECT_EQ(confirmed(), (std::vector<std::optional<std::string>>{"C Code"}));
  EXPECT_EQ(select.read(app).selected(), 2u);
}

TEST_F(SelectPopup, KeyboardOpensMovesChoosesAndEscapeCloses) {
  // A click opens the list and gives the select the keys.
  ASSERT_TRUE(h->click("fonts"));
  h->draw();
  ASSERT_TRUE(open());
  EXPECT_EQ(select.read(app).highlighted(), 1u) << "the chosen item is highlighted first";
  EXPECT_TRUE(h->key("escape"));
  h->draw();
  EXPECT_FALSE(open());
  // Escape closes the list without sending an event.
  EXPECT_TRUE(confirmed().empty());
  // Down opens it again; Down, Down past the end stays on the last; Up; Enter.
  EXPECT_TRUE(h->key("down"));
  h->draw();
  ASSERT_TRUE(open());
  // A key and the row expected after it. The steps go on from each other, starting at the chosen
  // item 1.
  struct Step {
    const char* key;
    size_t highlighted;
  };
  // The second "down" reaches the last row, 3, and the third stays there. With four rows "pageup"
  // from the end goes straight to the first.
  for (Step s : {Step{"down", 2}, Step{"down", 3}, Step{"down", 3}, Step{"up", 2}, Step{"home", 0},
                 Step{"end", 3}, Step{"pageup", 0}}) {
    EXPECT_TRUE(h->key(s.key)) << s.key;
    EXPECT_EQ(select.read(app).highlighted(), s.highlighted) << s.key;
  }
  // From row 0 to row 1, so Enter confirms "B Sans", the item that was chosen before: choosing it
  // again still sends an event.
  EXPECT_TRUE(h->key("down"));
  EXPECT_TRUE(h->key("enter"));
  h->draw();
  EXPECT_FALSE(open());
  EXPECT_EQ(confirmed(), (std::vector<std::optional<std::string>>{"B Sans"}));
  // Enter on the shut select opens it; Space chooses.
  EXPECT_TRUE(h->key("enter"));
  h->draw();
  ASSERT_TRUE(open());
  // The list opened on the chosen row 1, so one step leads to "C Code".
  EXPECT_TRUE(h->key("down"));
  EXPECT_TRUE(h->key("space"));
  EXPECT_EQ(confirmed(), (std::vector<std::optional<std::string>>{"B Sans", "C Code"}));
}

TEST_F(SelectPopup, PressOutsideOrANativeMenuClosesUnchosen) {
  ASSERT_TRUE(h->click("fonts"));
  h->draw();
  ASSERT_TRUE(open());
  auto list = h->bounds_of("fonts-list");
  ASSERT_TRUE(list);
  // Below the list, on the row: the list closes, nothing is chosen.
  h->click_at({list->center().x, list->origin.y + list->size.height + 30});
  h->draw();
  EXPECT_FALSE(open());
  EXPECT_TRUE(confirmed().empty());
  // The button itself toggles it shut, not shut and open again.
  ASSERT_TRUE(h->click("fonts"));
  h->draw();
  ASSERT_TRUE(open());
  // The press on the field is also a press outside the list. If both closed and toggled, the list
  // would end up open.
  ASSERT_TRUE(h->click("fonts"));
  h->draw();
  EXPECT_FALSE(open());
  // A menu of the window's menu bar opening closes it too.
  ASSERT_TRUE(h->click("fonts"));
  h->draw();
  ASSERT_TRUE(open());
  app.set_menus({Menu{"File", {}}});
  QMenu* file = nullptr;
  // Goes from the drawing surface up to its top-level window, where the native menu bar lives.
  auto* surface = static_cast<QWidget*>(w->platform()->surface_widget());
  auto* top = qobject_cast<QMainWindow*>(surface->window());
  ASSERT_NE(top, nullptr);
  for (QAction* a : top->menuBar()->actions())
    if (a->text() == "File" && a->menu()) file = a->menu();
  ASSERT_NE(file, nullptr);
  // Sends the signal Qt gives just before a menu is shown, so no real menu has to pop up and hold
  // the test.
  Q_EMIT file->aboutToShow();
  h->draw();
  EXPECT_FALSE(open());
  EXPECT_TRUE(confirmed().empty());
}

TEST(KitParts, FileChoicesAnsweredOnce) {
  App app;
  std::vector<FileChoice> asked;
  // Answers in place of the dialog and records what was asked. No value stands for a cancelled
  // dialog.
  answer_file_choices_with([&](const FileChoice& c) -> std::optional<ChosenFiles> {
    asked.push_back(c);
    if (c.confirm_label == "Cancel me") return std::nullopt;
    return ChosenFiles{"/a", "/b"};
  });
  std::vector<std::optional<ChosenFiles>> got;
  choose_files(app, {.confirm_label = "Import"}).then([&](auto v) { got.push_back(v); });
  choose_files(app, {.confirm_label = "Cancel me"}).then([&](auto v) { got.push_back(v); });
  // Takes the answering function away again, as it is not tied to this App and refers to locals of
  // this test. Both requests have been made by now.
  answer_file_choices_with({});
  Window* w = open_window(app, {50, 50});
  ASSERT_NE(w, nullptr);
  testing::Harness h(*w);
  // The answers arrive through the event loop, so the test runs it until both are there; the
  // window is needed only for the harness.
  ASSERT_TRUE(h.run_until([&] { return got.size() == 2; }));
  EXPECT_EQ(got[0], (ChosenFiles{"/a", "/b"}));
  EXPECT_EQ(got[1], std::nullopt);
  ASSERT_EQ(asked.size(), 2u);
  // Only the label was given, so these are the defaults: files, and several of them.
  EXPECT_TRUE(asked[0].files_only);
  EXPECT_TRUE(asked[0].multiple);
}

TEST(KitParts, ALineChartsFrameLabelsEveryTwentyFourthPoint) {
  // Every 24th of 120 points counted from 1, less one: 24 becomes 23 and 120 becomes 119.
  EXPECT_EQ(kit::chart_tick_positions(120, 24), (std::vector<size_t>{23, 47, 71, 95, 119}));
  // One point short of the first multiple, so there is no label.
  EXPECT_EQ(kit::chart_tick_positions(23, 24), (std::vector<size_t>{}));
  EXPECT_EQ(kit::chart_tick_positions(48, 24), (std::vector<size_t>{23, 47}));
  EXPECT_TRUE(kit::chart_tick_positions(5, 0).empty());
  App app;
  kit::init(app);
  Window* w = open_window(app, {400, 200});
  ASSERT_NE(w, nullptr);
  std::vector<std::string> labels;
  // Counts down, so a label's text tells its position: 47 - 23 gives "-0:24" at 23, and the last
  // is "-0:0".
  for (int i = 47; i >= 0; --i) labels.push_back("-0:" + std::to_string(i));
  show(app, *w, [&](Window& win) -> AnyElement {
    return div().w(px(300)).child(kit::line_chart_frame(win.app(), "c", labels, 24, 150));
  });
  testing::Harness h(*w);
  h.draw();
  EXPECT_EQ(h.bounds_of("c")->size.height, 150);
  EXPECT_FALSE(h.find("c-x-0"));
  EXPECT_EQ(h.text_of("c-x-23"), "-0:24");
  auto last = h.bounds_of("c-x-47");
  ASSERT_TRUE(last);
  // Position 47 of 48 lies at the full width, so the right edge meets the frame's 300 whatever the
  // text's width.
  EXPECT_FLOAT_EQ(last->origin.x + last->size.width, 300) << "the last label ends at its point";
  EXPECT_LE(last->origin.y + last->size.height, 150);
  // The zero line is 18 above the bottom, at 132, and the label must start below it.
  EXPECT_GT(last->origin.y, 150 - 18) << "in the band under the zero line";
}

TEST(KitParts, SavePathsAnsweredOnce) {
  App app;
  std::vector<SavePathChoice> asked;
  answer_save_paths_with([&](const SavePathChoice& c) -> std::optional<std::string> {
    asked.push_back(c);
    // The suggested name picks the cancelled case; other requests get the folder and the name
    // joined.
    if (c.suggested_name == "no.md") return std::nullopt;
    return c.start_folder + "/" + c.suggested_name;
  });
  std::vector<std::optional<std::string>> got;
  choose_save_path(app, {"/home/u/Downloads", "plan.md"}).then([&](auto v) { got.push_back(v); });
  choose_save_path(app, {"", "no.md"}).then([&](auto v) { got.push_back(v); });
  // Cleared before the locals it refers to go away; the answers already on their way are collected
  // below.
  answer_save_paths_with({});
  Window* w = open_window(app, {50, 50});
  ASSERT_NE(w, nullptr);
  testing::Harness h(*w);
  ASSERT_TRUE(h.run_until([&] { return got.size() == 2; }));
  EXPECT_EQ(got[0], "/home/u/Downloads/plan.md");
  EXPECT_EQ(got[1], std::nullopt) << "a cancelled dialog answers none";
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].start_folder, "/home/u/Downloads");
}

// The value goes from false to true by a click on the box, then back by a click on the whole row.
// Both must end in the row's single handler.
TEST(KitParts, CheckBoxesToggleFromTheBoxAndTheLabel) {
  App app;
  kit::init(app);
  Window* w = open_window(app, {300, 100});
  ASSERT_NE(w, nullptr);
  bool on = false;
  std::vector<bool> changes;
  show(app, *w, [&](Window& win) -> AnyElement {
    return div().child(
        kit::check_box(win.app(), "cb", "Include things", on, [&](bool v, EventContext&) {
          changes.push_back(v);
          on = v;
        }));
  });
  testing::Harness h(*w);
  h.draw();
  EXPECT_EQ(h.text_of("cb"), "Include things");
  // Unchecked, the box has no text child, which is also why the row's text is the label alone.
  EXPECT_EQ(h.text_of("cb-box"), "");
  ASSERT_TRUE(h.click("cb-box"));
  // The check box does not change by itself: the callback stored the new value, and the rebuild
  // makes the mark appear.
  w->invalidate();
  h.draw();
  EXPECT_EQ(h.text_of("cb-box"), "\u2713");
  auto* box = dynamic_cast<Div*>(h.find("cb-box"));
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->style.background, kit::theme(app).accent);
  ASSERT_TRUE(h.click("cb"));
  // Exactly one change a click: a click on the box that was handled twice would add an entry.
  EXPECT_EQ(changes, (std::vector<bool>{true, false}));
}

TEST(KitParts, FolderChoicesOpenAFolderDialog) {
  App app;
  // The dialog is built but not shown, so its settings can be read without user input. The test
  // owns it through the unique_ptr.
  std::unique_ptr<QFileDialog> folders(file_choice_dialog(
      {.files_only = false, .multiple = false, .confirm_label = "Use for repo"}));
  EXPECT_EQ(folders->fileMode(), QFileDialog::Directory);
  EXPECT_TRUE(folders->testOption(QFileDialog::ShowDirsOnly));
  EXPECT_EQ(folders->labelText(QFileDialog::Accept).toStdString(), "Use for repo");
  std::unique_ptr<QFileDialog> one(file_choice_dialog({.files_only = true, .multiple = false}));
  EXPECT_EQ(one->fileMode(), QFileDialog::ExistingFile);
  // An empty request gives the defaults, which allow several existing files and do not limit the
  // view to folders.
  std::unique_ptr<QFileDialog> several(file_choice_dialog({}));
  EXPECT_EQ(several->fileMode(), QFileDialog::ExistingFiles);
  EXPECT_FALSE(several->testOption(QFileDialog::ShowDirsOnly));
}

// First the URL made from a path, then the request itself, caught by an answering function so that
// no file manager opens.
TEST(KitParts, RevealingAFileOpensItsFolder) {
  struct Case {
    std::string path, want;
  };
  // In a URL "#" would start a fragment and a blank is not allowed, so both are percent-encoded.
  // ".." is resolved, a file in the root gives the root, and a relative or empty path gives no
  // URL.
  std::vector<Case> cases = {
      {"/home/u/Documents/plan.quorvel", "file:///home/u/Documents"},
      {"/home/u/My Projects/a#b.quorvel", "file:///home/u/My%20Projects"},
      {"/home/u/we#ird/x.quorvel", "file:///home/u/we%23ird"},
      {"/home/u/a/../b/x.quorvel", "file:///home/u/b"},
      {"/x.quorvel", "file:///"},
      {"plan.quorvel", ""},
      {"", ""},
  };
  for (auto& c : cases) EXPECT_EQ(reveal_folder_url(c.path), c.want) << c.path;
  App app;
  std::vector<std::string> asked;
  answer_reveals_with([&](const std::string& p) { asked.push_back(p); });
  reveal_in_file_manager(app, "/home/u/a b/$(x).quorvel");
  answer_reveals_with({});
  // The function gets the file's full path, not the folder's URL, with the blank and the shell
  // characters unchanged.
  EXPECT_EQ(asked, (std::vector<std::string>{"/home/u/a b/$(x).quorvel"}));
}

}  // namespace
}  // namespace desktop::ui
