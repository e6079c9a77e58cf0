/*
 * Drives a real window in tests by feeding it synthetic input and reading back what it drew.
 * Lookups by id go through `find`, which first draws when the window has changes waiting, so text,
 * bounds and clicks refer to the current tree. Input helpers hand events to the window's dispatch
 * methods and then call `draw`, so the next check sees their effect. The window is looked up by
 * handle through `window()`, which turns null once it closes; since `draw` also runs queued Qt
 * events, code here asks again after drawing.
 */
#include "desktop/ui/testing/harness.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <cstdlib>
#include <filesystem>

namespace desktop::ui::testing {

// Returns a pointer the caller does not own. The error text is read only when the check fails, as
// GoogleTest evaluates the streamed message only then.
Window* open_window(App& app, Size size) {
  WindowOptions o;
  o.bounds = {{0, 0}, size};
  auto w = Window::open(app, o);
  EXPECT_TRUE(w.has_value()) << w.error().text();
  if (!w) return nullptr;
  (*w)->resize(size);
  return *w;
}

// Edges are truncated to whole pixels and the far edge is left out: an origin x of 10.6 with width
// 4 scans columns 10 to 13. The tolerance is inclusive, so a wanted channel of 200 with `tol` 40
// accepts 160 to 240. One matching pixel is enough.
bool paints(const QImage& img, const Bounds& b, Hsla c, int tol) {
  Rgba want = to_rgba(c);
  for (int y = int(b.origin.y); y < int(b.origin.y + b.size.height); ++y)
    for (int x = int(b.origin.x); x < int(b.origin.x + b.size.width); ++x) {
      QColor px = img.pixelColor(x, y);
      if (std::abs(px.red() - int(want.r * 255)) <= tol &&
          std::abs(px.green() - int(want.g * 255)) <= tol &&
          std::abs(px.blue() - int(want.b * 255)) <= tol)
        return true;
    }
  return false;
}

bool Harness::shows(std::string_view id, Hsla c, int tol) {
  // Comes before the window check because it may draw, and the events run by that draw can close
  // the window.
  auto b = bounds_of(id);
  if (!b || !window()) return false;
  QImage img;
  window()->render_to(img);
  return paints(img, *b, c, tol);
}

void Harness::draw() {
  // Queued events run first, so that whatever they change is in the picture drawn next.
  QCoreApplication::processEvents();
  draw_without_events();
}

void Harness::draw_without_events() {
  if (Window* w = window()) {
    // The picture is thrown away; rendering is wanted for the layout and paint it causes.
    QImage img;
    w->render_to(img);
  }
}

Element* Harness::find(std::string_view id) {
  if (!window()) return nullptr;
  if (window()->needs_draw()) draw();
  return window() ? window()->find(id) : nullptr;
}

namespace {
// Walks depth first and joins the pieces with no separator. A text element answers with its own
// text and its children are not visited.
std::string texts_in(Element* e) {
  if (!e) return "";
  if (auto* t = dynamic_cast<TextElement*>(e)) return t->text();
  std::string out;
  for (auto& c : e->children) out += texts_in(c.get());
  return out;
}
}  // namespace

std::string Harness::text_of(std::string_view id) {
  return texts_in(find(id));
}

std::string Harness::tooltip_of(std::string_view id) {
  Element* e = find(id);
  Window* w = window();
  if (!e || !w || !e->interactivity || !e->interactivity->tooltip) return "";
  auto build = e->interactivity->tooltip;
  std::string out;
  app_->update([&](App& app) {
    AnyElement tip = build(*w, app);
    // Read inside the callback, while `tip` still owns the built elements.
    out = texts_in(tip.get());
  });
  return out;
}

std::string Harness::shown_tooltip() {
  Window* w = window();
  if (!w || !w->shown_tooltip()) return "";
  return texts_in(const_cast<Element*>(w->shown_tooltip()));
}

std::optional<Bounds> Harness::bounds_of(std::string_view id) {
  Element* e = find(id);
  if (!e) return std::nullopt;
  // The visible box, not the laid-out one: `click` aims at its centre and refuses when it is
  // empty.
  return e->visible;
}

bool Harness::click(std::string_view id, MouseButton button, Modifiers mods) {
  auto b = bounds_of(id);
  if (!b || b->empty()) return false;
  click_at(b->center(), button, mods);
  return true;
}

namespace {
TextElement* text_with_ranges(Element* e) {
  if (!e) return nullptr;
  if (auto* t = dynamic_cast<TextElement*>(e); t && !t->click_ranges().empty()) return t;
  for (auto& c : e->children)
    if (auto* t = text_with_ranges(c.get())) return t;
  return nullptr;
}
}  // namespace

bool Harness::click_range(std::string_view id, size_t range, Modifiers mods) {
  TextElement* t = text_with_ranges(find(id));
  if (!t || range >= t->click_ranges().size()) return false;
  auto at = t->point_for_index(t->click_ranges()[range].first);
  // A character outside the text's visible box is refused, since a click there would not land on
  // this text.
  if (!at || !t->visible.contains(*at)) return false;
  click_at(*at, MouseButton::Left, mods);
  return true;
}

void Harness::click_at(Point p, MouseButton button, Modifiers mods) {
  Window* window_ = window();
  if (!window_) return;
  window_->dispatch_mouse_move({p, false, mods});
  window_->dispatch_mouse_down({button, p, mods, 1});
  window_->dispatch_mouse_up({button, p, mods, 1});
  draw();
}

bool Harness::double_click(std::string_view id) {
  auto b = bounds_of(id);
  Window* window_ = window();
  if (!b || b->empty() || !window_) return false;
  Point p = b->center();
  window_->dispatch_mouse_move({p, false, {}});
  // The first press and release carry count 1, the second count 2, with no draw in between.
  for (int count : {1, 2}) {
    window_->dispatch_mouse_down({MouseButton::Left, p, {}, count});
    window_->dispatch_mouse_up({MouseButton::Left, p, {}, count});
  }
  draw();
  return true;
}

void Harness::move_to(Point p, bool left_pressed) {
  Window* window_ = window();
  if (!window_) return;
  window_->dispatch_mouse_move({p, left_pressed, {}});
  draw();
}

void Harness::drag(Point from, Point to) {
  Window* window_ = window();
  if (!window_) return;
  window_->dispatch_mouse_move({from, false, {}});
  window_->dispatch_mouse_down({MouseButton::Left, from, {}, 1});
  // The drag passes through the midpoint, so the window gets two moves with the button held: from
  // (0, 0) to (100, 40) it stops at (50, 20). Drawing after each step lets the next event meet the
  // layout the last one caused.
  Point mid{(from.x + to.x) / 2, (from.y + to.y) / 2};
  window_->dispatch_mouse_move({mid, true, {}});
  draw();
  window_->dispatch_mouse_move({to, true, {}});
  draw();
  window_->dispatch_mouse_up({MouseButton::Left, to, {}, 1});
  draw();
}

void Harness::scroll(std::string_view id, float dy) {
  auto b = bounds_of(id);
  if (!b || !window()) return;
  window()->dispatch_scroll_wheel({b->center(), {0, dy}, false, {}});
  draw();
}

bool Harness::key(std::string_view keystroke, std::string text) {
  auto k = Keystroke::parse(keystroke);
  if (!k) {
    // A keystroke that does not parse fails the test itself, not just this call.
    ADD_FAILURE() << k.error().text();
    return false;
  }
  Window* window_ = window();
  if (!window_) return false;
  if (window_->needs_draw()) draw();
  // The answer tells whether the key press was taken; the release that follows does not affect it.
  bool taken = window_->dispatch_key_down({*k, std::move(text), false});
  window_->dispatch_key_up({*k});
  draw();
  return taken;
}

void Harness::type(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the UTF-8 length: 0xC3 >> 5 is 6, so two bytes; 0xE2 >> 4 is 14, so
    // three. This keeps a multi-byte character in one key press.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : 4;
    std::string ch(text.substr(i, n));
    Keystroke k;
    // "A" is sent as key "a" with shift and text "A". Only ASCII capitals get shift; "!" goes out
    // as key "!" without it.
    if (n == 1 && std::isupper(c)) {
      k.key = std::string(1, static_cast<char>(std::tolower(c)));
      k.modifiers.shift = true;
    } else {
      k.key = ch == " " ? "space" : ch;
    }
    if (!window()) return;
    if (window()->needs_draw()) draw();
    window()->dispatch_key_down({k, ch, false});
    i += n;
  }
  draw();
}

bool Harness::dispatch(const Action& action) {
  if (!window()) return false;
  bool taken = window()->dispatch_action(action);
  draw();
  return taken;
}

const PromptContent* Harness::prompt() {
  if (!window()) return nullptr;
  if (window()->needs_draw()) draw();
  return window() ? window()->shown_prompt() : nullptr;
}

bool Harness::answer(std::string_view label) {
  const PromptContent* p = prompt();
  if (!p) return false;
  for (size_t i = 0; i < p->answers.size(); ++i)
    if (p->answers[i] == label) return click("prompt-answer-" + std::to_string(i));
  return false;
}

bool Harness::run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  QElapsedTimer t;
  t.start();
  // The condition is tested before the clock, so one that already holds passes even with a zero
  // limit, and one met by the last batch of events still counts.
  while (!done()) {
    if (t.elapsed() > limit.count()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

void Harness::run_for(std::chrono::milliseconds d) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < d.count()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

std::string Harness::save_png(std::string_view name) {
  const char* dir = std::getenv("QV_TEST_ARTIFACTS");
  // An empty variable counts as unset.
  std::string folder = dir && *dir ? dir : std::filesystem::temp_directory_path().string();
  std::string path = folder + "/" + std::string(name) + ".png";
  if (!window()) return "";
  auto st = window()->save_png(path);
  // An empty string means that nothing was saved: the window had closed or writing failed.
  return st ? path : "";
}

// Uses the harness by reference, so the guard must be declared after it and be destroyed first.
SavePngOnFailure::~SavePngOnFailure() {
  if (::testing::Test::HasFailure()) {
    std::string path = h_.save_png(name_);
    std::fprintf(stderr, "saved a picture of the window: %s\n", path.c_str());
  }
}

}  // namespace desktop::ui::testing
