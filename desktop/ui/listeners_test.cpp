// Presses outside an element, hover enter and leave, typed drags over an
// element, and clicks made with the keyboard, through the harness.
#include <gtest/gtest.h>

#include "desktop/ui/testing/harness.h"
#include "desktop/ui/window.h"

namespace desktop::ui {
namespace {

using testing::show;

// The menu covers x from 0 to 100 and the button x from 100 to 200, side by side at the top. Only
// the menu listens for presses outside it, so an "out" entry in the log comes from there.
TEST(Listeners, APressOutsideIsToldFirstAndStillReachesItsTarget) {
  App app;
  Window* w = testing::open_window(app, {300, 200});
  ASSERT_NE(w, nullptr);
  std::vector<std::string> log;
  show(app, *w, [&](Window&) -> AnyElement {
    return div()
        .id("root")
        .size_full()
        .flex_row()
        .items(Align::Start)
        .child(div()
                   .id("menu")
                   .w(px(100))
                   .h(px(100))
                   .on_mouse_down_out([&](const MouseDownEvent& e, EventContext&) {
                     log.push_back("out " + std::to_string(static_cast<int>(e.position.x)));
                   })
                   .child(div().id("item").size_full().on_mouse_down(
                       MouseButton::Left,
                       [&](const MouseDownEvent&, EventContext&) { log.push_back("item"); })))
        .child(div()
                   .id("button")
                   .w(px(100))
                   .h(px(100))
                   .on_mouse_down(
                       MouseButton::Left,
                       [&](const MouseDownEvent&, EventContext&) { log.push_back("button down"); })
                   .on_click([&](const ClickEvent&, EventContext&) { log.push_back("click"); }));
  });
  testing::Harness h(*w);
  h.draw();
  // The item fills the menu, so this press lands on a child of the listening element, which counts
  // as inside.
  ASSERT_TRUE(h.click("item"));
  EXPECT_EQ(log, std::vector<std::string>{"item"}) << "a press inside is not outside";
  log.clear();
  ASSERT_TRUE(h.click("button"));
  // The click lands in the middle of the button, at 100 + 50 = 150. The order of the entries
  // matters: the outside listener runs before the target's own press, and the click comes last, on
  // release.
  EXPECT_EQ(log, (std::vector<std::string>{"out 150", "button down", "click"}));
  log.clear();
  // Over nothing that takes presses, and with the right button.
  h.click_at({250, 150}, MouseButton::Right);
  EXPECT_EQ(log, std::vector<std::string>{"out 250"});
}

// Row a covers y from 0 to 40 and row b y from 40 to 80, both 100 wide. The log is cleared between
// moves so that each check sees only what the last moves added.
TEST(Listeners, HoverEnterAndLeaveAreToldOnceEach) {
  App app;
  Window* w = testing::open_window(app, {300, 200});
  ASSERT_NE(w, nullptr);
  std::vector<std::string> log;
  show(app, *w, [&](Window&) -> AnyElement {
    auto row = [&](std::string id) {
      Div d = div();
      // The id is captured by value because it is gone once the row is built, while the log is a
      // local of the test and outlives the listeners.
      d.id(id).w(px(100)).h(px(40)).on_hover(
          [&log, id](bool on, EventContext&) { log.push_back(id + (on ? " enter" : " leave")); });
      // The child covers only the top left 50x20 of its row, so the pointer can go from child to
      // bare row without leaving the row.
      d.child(div().id(id + "-inner").w(px(50)).h(px(20)));
      return d;
    };
    return div().id("root").size_full().flex_col().child(row("a")).child(row("b"));
  });
  testing::Harness h(*w);
  h.draw();
  h.move_to({10, 10});
  h.move_to({12, 12});  // over the child: still over the row
  // Past the child but still in row a; a second "a enter" or an "a leave" here would fail the
  // check below.
  h.move_to({70, 30});
  EXPECT_EQ(log, std::vector<std::string>{"a enter"});
  log.clear();
  h.move_to({10, 50});
  EXPECT_EQ(log, (std::vector<std::string>{"a leave", "b enter"}));
  log.clear();
  h.move_to({200, 150});
  EXPECT_EQ(log, std::vector<std::string>{"b leave"});
  log.clear();
  // Puts the pointer back in row b so that there is an element to leave; the entry itself is not
  // what is tested, so it is cleared.
  h.move_to({10, 50});
  log.clear();
  // The pointer leaving the window leaves every element.
  w->dispatch_mouse_exited();
  EXPECT_EQ(log, std::vector<std::string>{"b leave"});
}

// The payload's type decides which listeners hear of a drag. This one carries a name so that the
// log can show the value arrived; the other needs no data, only a type of its own.
struct RowDrag {
  std::string name;
};
struct OtherDrag {};

TEST(Listeners, ATypedDragOverAnElementTellsThePointerInItAndItsLeaving) {
  App app;
  Window* w = testing::open_window(app, {300, 200});
  ASSERT_NE(w, nullptr);
  std::vector<std::string> log;
  // Makes a listener that logs under the given name. `who` is copied into it, as the listener
  // outlives this call. When `left` is set only the leaving is logged, without payload or
  // position.
  auto note = [&log](std::string who) {
    return [&log, who](const DragOverEvent<RowDrag>& e, EventContext&) {
      if (e.left)
        log.push_back(who + " left");
      else
        log.push_back(who + " " + e.payload.name + " " + std::to_string(int(e.position.x)) + "," +
                      std::to_string(int(e.position.y)) + " of " +
                      std::to_string(int(e.size.width)) + "x" + std::to_string(int(e.size.height)));
    };
  };
  show(app, *w, [&](Window&) -> AnyElement {
    return div()
        .id("root")
        .size_full()
        .flex_col()
        .child(div().id("source").w(px(100)).h(px(30)).on_drag(
            RowDrag{"desk"}, [](Window&, App&) { return AnyElement(div()); }))
        .child(div()
                   .id("other-source")
                   .w(px(100))
                   .h(px(30))
                   .on_drag(OtherDrag{}, [](Window&, App&) { return AnyElement(div()); }))
        .child(div()
                   .id("pane")
                   .ml(px(100))
                   .w(px(100))
                   .h(px(80))
                   .on_drag_over<RowDrag>(note("pane"))
                   .on_drop<RowDrag>(
                       [&](const RowDrag& d, EventContext&) { log.push_back("drop " + d.name); }));
  });
  testing::Harness h(*w);
  h.draw();
  // The pane is at (100,60) 100x80.
  Window& win = *w;
  // The events are sent one by one, not through the harness's drag, so that the log can be checked
  // between moves. The press lands on the source, and the first move with the button held stays
  // left of the pane.
  win.dispatch_mouse_move({{10, 10}, false, {}});
  win.dispatch_mouse_down({MouseButton::Left, {10, 10}, {}, 1});
  win.dispatch_mouse_move({{50, 10}, true, {}});
  EXPECT_TRUE(log.empty()) << "not over the pane yet";
  // The listener gets positions measured from the pane's own corner: (110,70) less (100,60) is
  // (10,10), and (150,130) gives (50,70).
  win.dispatch_mouse_move({{110, 70}, true, {}});
  win.dispatch_mouse_move({{150, 130}, true, {}});
  EXPECT_EQ(log,
            (std::vector<std::string>{"pane desk 10,10 of 100x80", "pane desk 50,70 of 100x80"}));
  log.clear();
  win.dispatch_mouse_move({{250, 130}, true, {}});
  // A second move outside must add nothing, as the leave was told at the first.
  win.dispatch_mouse_move({{260, 130}, true, {}});
  EXPECT_EQ(log, std::vector<std::string>{"pane left"}) << "told once";
  log.clear();
  // Back over it and dropped: the leave comes before the drop.
  win.dispatch_mouse_move({{120, 80}, true, {}});
  win.dispatch_mouse_up({MouseButton::Left, {120, 80}, {}, 1});
  EXPECT_EQ(log, (std::vector<std::string>{"pane desk 20,20 of 100x80", "pane left", "drop desk"}));
  log.clear();
  // A drag of another type is not told to the listener.
  h.drag({10, 45}, {150, 100});
  EXPECT_TRUE(log.empty());
}

// The style must follow the drag in and out, end with the drop, and show neither for another
// payload type nor for a plain hover. The target lies to the right of both sources, so a drag
// starts outside it.
TEST(Listeners, ADropTargetTakesItsStyleOnlyWhileItsPayloadTypeIsDraggedOverIt) {
  App app;
  Window* w = testing::open_window(app, {300, 200});
  ASSERT_NE(w, nullptr);
  Hsla plain = rgb(0x0000ff), over = rgb(0xff0000);
  int drops = 0;
  show(app, *w, [&](Window&) -> AnyElement {
    return div()
        .id("root")
        .size_full()
        .flex_col()
        .child(div().id("source").w(px(100)).h(px(30)).on_drag(
            RowDrag{"desk"}, [](Window&, App&) { return AnyElement(div()); }))
        .child(div()
                   .id("other-source")
                   .w(px(100))
                   .h(px(30))
                   .on_drag(OtherDrag{}, [](Window&, App&) { return AnyElement(div()); }))
        .child(div()
                   .id("target")
                   .ml(px(100))
                   .w(px(100))
                   .h(px(80))
                   .bg(plain)
                   .drag_over_style<RowDrag>(StyleRefinement{.background = over})
                   .on_drop<RowDrag>([&](const RowDrag&, EventContext&) { ++drops; }));
  });
  testing::Harness h(*w);
  h.draw();
  Window& win = *w;
  // The target is at (100,60) 100x80.
  struct Step {
    Point at;
    bool pressed;
    bool shows_over;
  };
  win.dispatch_mouse_move({{10, 10}, false, {}});
  win.dispatch_mouse_down({MouseButton::Left, {10, 10}, {}, 1});
  // The steps go from off the target to on it, off to its right and on again, so the style is seen
  // to come, go and come back within one drag.
  for (Step s : {Step{{60, 10}, true, false}, Step{{150, 100}, true, true},
                 Step{{250, 100}, true, false}, Step{{120, 70}, true, true}}) {
    win.dispatch_mouse_move({s.at, s.pressed, {}});
    h.draw();
    EXPECT_EQ(h.shows("target", over, 8), s.shows_over) << s.at.x << "," << s.at.y;
    // Exactly one of the two colours must show at each step; together with the check above, this
    // rules out both and neither.
    EXPECT_NE(h.shows("target", plain, 8), s.shows_over) << s.at.x << "," << s.at.y;
  }
  win.dispatch_mouse_up({MouseButton::Left, {120, 70}, {}, 1});
  h.draw();
  // The release is at (120,70), where the last step left the pointer, so it falls on the target
  // and counts once.
  EXPECT_EQ(drops, 1);
  EXPECT_TRUE(h.shows("target", plain, 8)) << "the drop ends the style";
  // A drag of another type over it leaves it as it is.
  win.dispatch_mouse_move({{10, 45}, false, {}});
  win.dispatch_mouse_down({MouseButton::Left, {10, 45}, {}, 1});
  win.dispatch_mouse_move({{60, 45}, true, {}});
  win.dispatch_mouse_move({{150, 100}, true, {}});
  h.draw();
  EXPECT_FALSE(h.shows("target", over, 8));
  win.dispatch_mouse_up({MouseButton::Left, {150, 100}, {}, 1});
  // Hovering it with no drag leaves it as it is too.
  win.dispatch_mouse_move({{150, 100}, false, {}});
  h.draw();
  EXPECT_FALSE(h.shows("target", over, 8));
}

TEST(Listeners, EnterAndSpaceClickTheFocusedElementMarkedAsKeyboard) {
  App app;
  Window* w = testing::open_window(app, {300, 200});
  ASSERT_NE(w, nullptr);
  FocusHandle button_focus, plain_focus;
  std::vector<std::string> log;
  show(app, *w, [&](Window&) -> AnyElement {
    // The root has a click listener only to show clicks that reach it: a "root" entry in any check
    // below would mean that a click went past the button or the plain element.
    return div()
        .id("root")
        .size_full()
        .flex_col()
        .on_click([&](const ClickEvent&, EventContext&) { log.push_back("root"); })
        .child(div()
                   .id("button")
                   .w(px(100))
                   .h(px(30))
                   .track_focus(button_focus)
                   .on_click([&](const ClickEvent& e, EventContext&) {
                     log.push_back(std::string(e.keyboard ? "key" : "mouse") + " " +
                                   std::to_string(int(e.down.position.x)) + "," +
                                   std::to_string(int(e.down.position.y)));
                   }))
        .child(div().id("plain").w(px(100)).h(px(30)).track_focus(plain_focus));
  });
  testing::Harness h(*w);
  h.draw();
  // Nothing else here gives the button the focus, so the keys below depend on this click having
  // done so.
  ASSERT_TRUE(h.click("button"));
  EXPECT_EQ(log, std::vector<std::string>{"mouse 50,15"});
  log.clear();
  EXPECT_TRUE(h.key("enter"));
  EXPECT_TRUE(h.key("space", " "));
  // A keyboard click has no pointer, yet it reports a position: the middle of the 100x30 button,
  // (50,15), the same as the harness's mouse click. Only the keyboard mark tells them apart.
  EXPECT_EQ(log, (std::vector<std::string>{"key 50,15", "key 50,15"}));
  log.clear();
  // A letter, and Enter and Space with a modifier held, go to the same focused button; only the
  // log is checked, not what the calls return.
  h.key("a", "a");
  h.key("shift-enter");
  h.key("ctrl-space");
  EXPECT_TRUE(log.empty()) << "only plain Enter and Space click";
  // A focused element without clicks of its own clicks nothing, not even
  // its ancestors.
  w->focus(plain_focus);
  h.draw();
  // False means that nothing took the key, although the root above has a click listener.
  EXPECT_FALSE(h.key("enter"));
  EXPECT_TRUE(log.empty());
}

}  // namespace
}  // namespace desktop::ui
