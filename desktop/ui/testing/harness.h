// The headless harness: drives a real window of the element layer on the
// offscreen platform. It draws, finds elements by their kebab-case ids,
// clicks, types, dispatches actions, runs the event loop for a while, and
// saves a PNG of the window when a check fails.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "desktop/ui/app.h"
#include "desktop/ui/window.h"

class QImage;

namespace desktop::ui::testing {

// A window of the given size on the offscreen platform; nullptr (and a
// failed check) when it cannot open.
Window* open_window(App& app, Size size);

// Whether some pixel of the picture inside the box is within `tol` (of 255)
// of the colour in each channel.
bool paints(const QImage& img, const Bounds& b, Hsla c, int tol = 40);

// Makes the window's root a view that draws what `draw` builds, for tests
// of elements on their own.
template <class F>
struct DrawnView {
  F draw;
  AnyElement render(Window& w, Context<DrawnView>&) { return draw(w); }
};
template <class F>
void show(App& app, Window& w, F draw) {
  w.set_root(app.make_value(DrawnView<F>{std::move(draw)}));
}

class Harness {
 public:
  explicit Harness(Window& window) : app_(&window.app()), handle_(window.handle()) {}
  // The window while it is open; nullptr once it closed.
  Window* window() const { return app_->window(handle_); }

  // Lays out (and paints once) what changed.
  void draw();
  // The same without first taking the events that wait, so that a state
  // that a queued answer would end can still be read.
  void draw_without_events();
  Element* find(std::string_view id);
  // The texts the element and everything inside it draw, joined; "" when
  // it is not drawn.
  std::string text_of(std::string_view id);
  // The texts of the tooltip the drawn element registers, built as the
  // window builds it on a hover; "" when it has none.
  std::string tooltip_of(std::string_view id);
  // The texts of the tooltip the window shows now; "" when none shows.
  std::string shown_tooltip();
  // Bounds of the element, or nothing when it is not drawn.
  std::optional<Bounds> bounds_of(std::string_view id);
  bool click(std::string_view id, MouseButton button = MouseButton::Left, Modifiers mods = {});
  void click_at(Point p, MouseButton button = MouseButton::Left, Modifiers mods = {});
  // Clicks the first character of clickable range `range` of the first text
  // with clickable ranges in the element (or the element itself); false
  // when there is no such range or it is not drawn.
  bool click_range(std::string_view id, size_t range, Modifiers mods = {});
  // Two clicks, the second counted as a double click.
  bool double_click(std::string_view id);
  void move_to(Point p, bool left_pressed = false);
  void drag(Point from, Point to);
  void scroll(std::string_view id, float dy_pixels);
  // "ctrl-shift-d" style; types `text` when given.
  bool key(std::string_view keystroke, std::string text = "");
  // Types each character as a key press.
  void type(std::string_view text);
  bool dispatch(const Action& action);
  // The prompt the window shows, when there is one.
  const PromptContent* prompt();
  // Clicks the shown prompt's answer of that label; false when none shows.
  bool answer(std::string_view label);
  // Runs the Qt event loop until `done` or the time is up.
  bool run_until(const std::function<bool()>& done,
                 std::chrono::milliseconds limit = std::chrono::seconds(5));
  void run_for(std::chrono::milliseconds d);
  // Writes <dir>/<name>.png (dir: QV_TEST_ARTIFACTS or the temp folder) and
  // answers the path.
  std::string save_png(std::string_view name);
  // Whether the drawn element's box shows the colour somewhere (`paints`).
  bool shows(std::string_view id, Hsla c, int tol = 40);

 private:
  App* app_;
  uint64_t handle_;
};

// Saves a picture of the window when the current test has failed so far.
// Use at the end of a test: `SavePngOnFailure guard(harness, "first-window");`
class SavePngOnFailure {
 public:
  SavePngOnFailure(Harness& h, std::string name) : h_(h), name_(std::move(name)) {}
  ~SavePngOnFailure();

 private:
  Harness& h_;
  std::string name_;
};

}  // namespace desktop::ui::testing
