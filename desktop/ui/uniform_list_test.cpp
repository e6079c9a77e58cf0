#include "desktop/ui/uniform_list.h"

#include <gtest/gtest.h>

#include "desktop/ui/testing/harness.h"
#include "desktop/ui/window.h"

namespace desktop::ui {
namespace {

struct Rows {
  size_t count;
  std::vector<std::pair<size_t, size_t>>* asked;
  ScrollHandle scroll = make_scroll_handle();
  std::string clicked;
  AnyElement render(Window&, Context<Rows>& cx) {
    auto* a = asked;
    auto weak = cx.weak_entity();
    return div().id("root").size_full().flex_col().child(
        uniform_list("rows", count,
                     [a, weak](size_t first, size_t last) {
                       a->push_back({first, last});
                       std::vector<AnyElement> out;
                       for (size_t i = first; i < last; ++i)
                         out.push_back(div()
                                           .id("row-" + std::to_string(i))
                                           .h(px(20))
                                           .px_(px(4))
                                           .child(text("row " + std::to_string(i)))
                                           .on_click([weak, i](const ClickEvent&, EventContext& e) {
                                             weak.update(e.app, [&](Rows& r, Context<Rows>&) {
                                               r.clicked = "row " + std::to_string(i);
                                             });
                                           }));
                       return out;
                     })
            .track_scroll(scroll)
            .flex_grow());
  }
};

TEST(UniformList, HundredThousandRowsLayOutOnlyWhatIsVisible) {
  App app;
  auto w = Window::open(app, WindowOptions{});
  ASSERT_TRUE(w.has_value());
  Window& win = **w;
  win.resize({300, 200});
  std::vector<std::pair<size_t, size_t>> asked;
  auto view = app.make_value(Rows{100000, &asked});
  win.set_root(view);
  testing::Harness h(win);
  h.draw();

  auto* list = static_cast<UniformList*>(win.find("rows"));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->first_rendered(), 0u);
  EXPECT_EQ(list->last_rendered(), 10u);  // 200 px of 20 px rows
  EXPECT_EQ(list->children.size(), 10u);
  for (auto [first, last] : asked)
    EXPECT_LE(last - first, 10u) << "never more than a screenful is rendered";
  EXPECT_EQ(view.read(app).scroll->max_offset.y, 100000 * 20 - 200);

  // Wheel down 1000 rows; rows in view change, the count stays small.
  h.scroll("rows", -20000);
  list = static_cast<UniformList*>(win.find("rows"));
  EXPECT_EQ(list->first_rendered(), 1000u);
  EXPECT_EQ(list->children.size(), 10u);
  ASSERT_NE(win.find("row-1000"), nullptr);
  EXPECT_EQ(win.find("row-999"), nullptr);

  // Rows are hit-tested where they are drawn.
  ASSERT_TRUE(h.click("row-1003"));
  EXPECT_EQ(view.read(app).clicked, "row 1003");

  // Jump to the end.
  view.update(app, [](Rows& r, Context<Rows>& cx) {
    scroll_to_item(r.scroll, 99999, 20);
    cx.notify();
  });
  h.draw();
  list = static_cast<UniformList*>(win.find("rows"));
  EXPECT_EQ(list->last_rendered(), 100000u);
  EXPECT_NE(win.find("row-99999"), nullptr);
}

}  // namespace
}  // namespace desktop::ui
