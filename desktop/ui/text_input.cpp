/*
 * Holds the editing state of a text input and turns keys, mouse, wheel and composed text into
 * changes of it. Text, selection and composition range are byte offsets into one UTF-8 string, and
 * edits notify so that the view is rendered again. Each render builds an element, for one line or
 * for wrapped rows, that copies this state and lays it out. The layout goes into a geometry object
 * shared between the input and its elements. Clicks, scrolling and row moves read that geometry,
 * so they work from the last layout and do nothing useful before the first one.
 */
#include "desktop/ui/text_input.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "desktop/ui/clipboard.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/layout.h"
#include "desktop/ui/paint.h"
#include "desktop/ui/text_system.h"
#include "desktop/ui/text_wrap.h"
#include "desktop/ui/window.h"

namespace desktop::ui {

namespace input {
// Never fails: a value that is not an object, a missing key or a non-boolean "secondary" all give
// a plain Enter. The key is tested with contains first because the const operator[] of the JSON
// library must not be used on a missing key.
base::Result<std::unique_ptr<Action>> Enter::from_json(const nlohmann::json& j) {
  bool secondary = false;
  if (j.is_object() && j.contains("secondary") && j["secondary"].is_boolean())
    secondary = j["secondary"].get<bool>();
  return std::make_unique<Enter>(secondary);
}
DESKTOP_UI_REGISTER_ACTION(Escape);
DESKTOP_UI_REGISTER_ACTION(Backspace);
DESKTOP_UI_REGISTER_ACTION(Delete);
DESKTOP_UI_REGISTER_ACTION(Left);
DESKTOP_UI_REGISTER_ACTION(Right);
DESKTOP_UI_REGISTER_ACTION(SelectLeft);
DESKTOP_UI_REGISTER_ACTION(SelectRight);
DESKTOP_UI_REGISTER_ACTION(Home);
DESKTOP_UI_REGISTER_ACTION(End);
DESKTOP_UI_REGISTER_ACTION(SelectToHome);
DESKTOP_UI_REGISTER_ACTION(SelectToEnd);
DESKTOP_UI_REGISTER_ACTION(SelectAll);
DESKTOP_UI_REGISTER_ACTION(Copy);
DESKTOP_UI_REGISTER_ACTION(Cut);
DESKTOP_UI_REGISTER_ACTION(Paste);
DESKTOP_UI_REGISTER_ACTION(Enter);
DESKTOP_UI_REGISTER_ACTION(Up);
DESKTOP_UI_REGISTER_ACTION(Down);
DESKTOP_UI_REGISTER_ACTION(Newline);
}  // namespace input

namespace {

// The window's view of an input: every call updates the entity, and does
// nothing once it was released.
class Handler final : public InputHandler {
 public:
  Handler(WeakEntity<TextInput> e, App& app) : e_(std::move(e)), app_(app) {}
  std::string text() const override {
    auto e = e_.upgrade();
    return e ? e->read(app_).text() : "";
  }
  TextRange selected_range() const override {
    auto e = e_.upgrade();
    return e ? e->read(app_).selection() : TextRange{};
  }
  std::optional<TextRange> marked_range() const override {
    auto e = e_.upgrade();
    return e ? e->read(app_).marked() : std::nullopt;
  }
  // Without a range the input chooses the target itself: the composition if there is one,
  // otherwise the selection.
  void replace_text_in_range(std::optional<TextRange> r, std::string_view t) override {
    e_.update(app_, [&](TextInput& in, Context<TextInput>& cx) { in.replace(r, t, cx); });
  }
  void replace_and_mark_text_in_range(std::optional<TextRange> r, std::string_view t,
                                      std::optional<TextRange> sel) override {
    e_.update(app_,
              [&](TextInput& in, Context<TextInput>& cx) { in.replace_and_mark(r, t, sel, cx); });
  }
  void unmark_text() override {
    e_.update(app_, [&](TextInput& in, Context<TextInput>& cx) { in.unmark(cx); });
  }
  // Only the start of the range is used. The answer is a box one pixel wide at that position, in
  // the same coordinates as the element's bounds, with the scroll taken off.
  std::optional<Bounds> bounds_for_range(TextRange r) const override {
    auto e = e_.upgrade();
    if (!e) return std::nullopt;
    auto g = e->read(app_).geometry();
    if (g->wrap) {
      auto at = g->wrap->place_of(r.start);
      // With a line height of 20 and a scroll of 30, row 3 lies 60 - 30 = 30 below the top of the
      // bounds.
      float y = g->bounds.top() + static_cast<float>(at.row) * g->line_height - g->scroll_y;
      return Bounds{{g->bounds.left() + at.x, y}, {1, g->line_height}};
    }
    // No line has been shaped before the first prepaint, so the whole bounds stand in for the
    // position.
    if (!g->line) return g->bounds;
    float x = g->bounds.left() + g->line->x_for_index(r.start) - g->scroll_x;
    return Bounds{{x, g->bounds.top()}, {1, g->bounds.size.height}};
  }

 private:
  WeakEntity<TextInput> e_;
  App& app_;
};

// Paints the text, selection, composition underline and caret, and hands
// the window the input handler.
class InputText final : public Element {
 public:
  // Copies the state at render time, so layout and painting agree with each other even if the
  // input changes meanwhile. Only the geometry is shared, and what prepaint writes there reaches
  // the input. The upgraded handle is used without a check, so the entity must be alive here, as
  // it is when render builds the element.
  InputText(WeakEntity<TextInput> e, App& app, Window& w) : e_(std::move(e)), app_(&app) {
    auto in = e_.upgrade();
    const TextInput& t = in->read(app);
    text_ = t.text();
    placeholder_ = t.placeholder();
    selection_ = t.selection();
    marked_ = t.marked();
    caret_ = t.caret();
    focused_ = t.focus_handle().is_focused(w);
    focus_id_ = t.focus_handle().id();
    geometry_ = t.geometry();
    style.grow = 1;
  }
  // One line high whatever the text. The width is the one offered, or 100 when none is, so a long
  // text scrolls and does not widen the input.
  std::optional<Size> measure(std::optional<float> width, std::optional<float>,
                              LayoutContext&) override {
    return Size{width.value_or(100), text_style.line_height_px()};
  }
  void prepaint(Window& w) override {
    w.set_input_handler(focus_id_, std::make_shared<Handler>(e_, *app_));
    std::vector<FontRun> runs;
    if (!text_.empty())
      runs.push_back({text_.size(), text_style.font, text_style.color, std::nullopt, false, false});
    // An empty text is shaped too, with no runs, so that the line exists and the caret has a
    // position.
    auto line = TextSystem::get().shape_line(text_, text_style.font_size, runs);
    // Keep the caret in view.
    float cx = line->x_for_index(caret_);
    float scroll = geometry_->scroll_x;
    // The two pixels leave room for the caret itself. With a width of 100, a scroll of 0 and the
    // caret at 150, the scroll becomes 52 and the caret shows at 98.
    if (cx - scroll > bounds.size.width - 2) scroll = cx - bounds.size.width + 2;
    // Runs after the right-edge test and so wins over it. A caret left of the visible part becomes
    // the left edge.
    if (cx - scroll < 0) scroll = cx;
    // Bounds, scroll and line are stored together, because a click adds the scroll to its x before
    // asking the line for an index.
    geometry_->bounds = bounds;
    geometry_->scroll_x = std::max(0.f, scroll);
    geometry_->line = line;
  }
  void paint(PaintContext& cx) override {
    const kit::Theme& th = kit::theme(*app_);
    cx.push_clip(bounds);
    float lh = text_style.line_height_px();
    auto metrics = TextSystem::get().metrics(text_style.font, text_style.font_size);
    // Centres the font's height in the line. With a line height of 20, a font height of 16 and an
    // ascent of 12, the baseline is 2 + 12 = 14 below the top.
    float baseline = bounds.top() + (lh - metrics.height) / 2 + metrics.ascent;
    float x0 = bounds.left() - geometry_->scroll_x;
    auto& line = geometry_->line;
    // A composition hides the placeholder. The placeholder is drawn from the left edge without the
    // scroll, since it is not the text the scroll was computed for.
    if (text_.empty() && !placeholder_.empty() && !marked_) {
      std::vector<FontRun> runs{
          {placeholder_.size(), text_style.font, th.muted_foreground, std::nullopt, false, false}};
      TextSystem::get()
          .shape_line(placeholder_, text_style.font_size, runs)
          ->paint(cx, {bounds.left(), baseline}, lh);
    } else if (line) {
      // Filled before the text is painted, so the glyphs stay on top of the highlight.
      if (selection_.length() > 0) {
        float a = line->x_for_index(selection_.start), b = line->x_for_index(selection_.end);
        cx.fill_rect({{x0 + a, bounds.top()}, {b - a, lh}}, th.selection);
      }
      line->paint(cx, {x0, baseline}, lh);
      // The composition is underlined after the text, two pixels below the baseline.
      if (marked_) {
        float a = line->x_for_index(marked_->start), b = line->x_for_index(marked_->end);
        cx.fill_rect({{x0 + a, baseline + 2}, {b - a, 1}}, text_style.color);
      }
    }
    // Outside the branches above, so a focused empty input shows its caret along with the
    // placeholder.
    if (focused_ && line) {
      float c = line->x_for_index(caret_);
      cx.fill_rect({{x0 + c, bounds.top() + 1}, {1.5f, lh - 2}}, th.caret);
    }
    cx.pop_clip();
  }

 private:
  WeakEntity<TextInput> e_;
  App* app_;
  std::string text_, placeholder_;
  TextRange selection_;
  std::optional<TextRange> marked_;
  size_t caret_ = 0;
  bool focused_ = false;
  uint64_t focus_id_ = 0;
  std::shared_ptr<TextInput::Geometry> geometry_;
};

// The multi-line input's rows: as many as the text needs between the
// minimum and the maximum, the caret's row kept in view, the rows on screen
// painted with the selection, the composition's underline and the caret.
class InputLines final : public Element {
 public:
  // Takes the same kind of snapshot as the single-line element. The options are dereferenced
  // without a check, so this may be built only for an input whose multiline options are set, which
  // render ensures.
  InputLines(WeakEntity<TextInput> e, App& app, Window& w) : e_(std::move(e)), app_(&app) {
    auto in = e_.upgrade();
    const TextInput& t = in->read(app);
    text_ = t.text();
    placeholder_ = t.placeholder();
    selection_ = t.selection();
    marked_ = t.marked();
    caret_ = t.caret();
    focused_ = t.focus_handle().is_focused(w);
    focus_id_ = t.focus_handle().id();
    geometry_ = t.geometry();
    options_ = *t.multiline_options();
    // Created once and then kept in the shared geometry, so the wrapped text outlives this element
    // and is there for the next render and for key and mouse handlers.
    if (!geometry_->wrap) geometry_->wrap = std::make_shared<WrappedText>();
    style.grow = 1;
  }
  std::optional<Size> measure(std::optional<float> width, std::optional<float>,
                              LayoutContext&) override {
    float w = width.value_or(200);
    float lh = text_style.line_height_px();
    auto& wrap = *geometry_->wrap;
    // The rows depend on the width, so the text must be set with the offered width before rows are
    // counted.
    wrap.set(text_, w, text_style.font, text_style.font_size, text_style.color);
    // Only a text shorter than the maximum decides the height: shape it.
    if (wrap.line_count() <= options_.max_rows) wrap.shape_rows(0, options_.max_rows + 1);
    // The upper bound is raised to the minimum, since clamp needs its bounds in order. With a
    // minimum of 1 and a maximum of 8, three rows give 3 and thirty give 8; with a minimum of 10,
    // an empty text still gets 10.
    size_t rows = std::clamp(wrap.row_count(), std::max<size_t>(options_.min_rows, 1),
                             std::max(options_.max_rows, options_.min_rows));
    return Size{w, lh * static_cast<float>(rows)};
  }
  void prepaint(Window& w) override {
    w.set_input_handler(focus_id_, std::make_shared<Handler>(e_, *app_));
    auto& g = *geometry_;
    auto& wrap = *g.wrap;
    float lh = text_style.line_height_px();
    // Layout may give a width other than the one measured with, so the text is set again for the
    // final width before any position is asked for.
    wrap.set(text_, bounds.size.width, text_style.font, text_style.font_size, text_style.color);
    g.bounds = bounds;
    g.line_height = lh;
    // Counts whole rows only, and at least one, even when the bounds are lower than a line.
    g.shown_rows = std::max<size_t>(1, static_cast<size_t>(std::floor(bounds.size.height / lh)));
    // Keep the caret's row in view, then the scroll inside the text.
    auto at = wrap.place_of(caret_);
    float top = static_cast<float>(at.row) * lh;
    // The scroll follows the caret only when its offset changed since the last layout. Without
    // this test the wheel could not move the caret out of view: the next prepaint would pull the
    // rows straight back.
    if (caret_ != g.caret_seen) {
      if (top < g.scroll_y) g.scroll_y = top;
      // With a line height of 20 and a height of 160, a caret on row 10 has its top at 200, so the
      // scroll becomes 220 - 160 = 60 and that row is the last one in view.
      if (top + lh > g.scroll_y + bounds.size.height) g.scroll_y = top + lh - bounds.size.height;
    }
    float max_scroll =
        std::max(0.f, static_cast<float>(wrap.row_count()) * lh - bounds.size.height);
    // Needed after the text became shorter or the bounds taller: the old scroll could then lie
    // past the last row. A text that fits has a maximum of 0 and returns to the top.
    g.scroll_y = std::clamp(g.scroll_y, 0.f, max_scroll);
    // Stored only after the comparison above, so that the next layout can tell whether the caret
    // moved.
    g.caret_seen = caret_;
  }
  void paint(PaintContext& cx) override {
    const kit::Theme& th = kit::theme(*app_);
    auto& g = *geometry_;
    auto& wrap = *g.wrap;
    float lh = g.line_height;
    cx.push_clip(bounds);
    if (text_.empty() && !placeholder_.empty() && !marked_) {
      auto metrics = TextSystem::get().metrics(text_style.font, text_style.font_size);
      float baseline = bounds.top() + (lh - metrics.height) / 2 + metrics.ascent;
      std::vector<FontRun> runs{
          {placeholder_.size(), text_style.font, th.muted_foreground, std::nullopt, false, false}};
      TextSystem::get()
          .shape_line(placeholder_, text_style.font_size, runs)
          ->paint(cx, {bounds.left(), baseline}, lh);
    } else {
      // The first row that is at least partly visible. With a scroll of 50 and a line height of 20
      // this is row 2.
      size_t first = static_cast<size_t>(std::floor(g.scroll_y / lh));
      // Two extra rows cover the ones cut at the top and at the bottom. With a line height of 20,
      // a height of 90 and a scroll of 19, shown_rows is 4 but rows 0 to 5 are touched.
      size_t count = g.shown_rows + 2;
      wrap.shape_rows(first, count);
      // The top of the first row, at or above the top of the bounds. For a scroll of 50 and row 2
      // it is 40 - 50 = -10 from the top, and the clip cuts off the part outside.
      float y0 = bounds.top() + static_cast<float>(first) * lh - g.scroll_y;
      // Read after shape_rows, so the loops below stop at the row count that shaping leaves.
      size_t total = wrap.row_count();
      auto span = [&](TextRange r, size_t row) -> std::optional<std::pair<float, float>> {
        auto [a, b] = wrap.row_range(row);
        // Cuts the range to this row. A range of 1 to 6 on a row from 4 to 9 leaves 4 to 6, and a
        // range that ends before the row leaves s above e.
        size_t s = std::max(r.start, a), e = std::min(r.end, b);
        if (s > e || (s == e && r.length() > 0)) return std::nullopt;
        float xs = wrap.place_of(s).x, xe = e == s ? xs : wrap.place_of(e).x;
        if (e == b && r.end > b) xe += 4;  // the line break is selected too
        return std::pair{xs, xe};
      };
      // Every highlight is drawn before the text, so that no glyph is covered by it.
      for (size_t r = first; r < std::min(first + count, total); ++r) {
        float top = y0 + static_cast<float>(r - first) * lh;
        if (selection_.length() > 0)
          if (auto x = span(selection_, r))
            cx.fill_rect({{bounds.left() + x->first, top}, {x->second - x->first, lh}},
                         th.selection);
      }
      wrap.paint(cx, {bounds.left(), y0}, lh, first, count);
      if (marked_)
        for (size_t r = first; r < std::min(first + count, total); ++r)
          if (auto x = span(*marked_, r)) {
            float top = y0 + static_cast<float>(r - first) * lh;
            cx.fill_rect({{bounds.left() + x->first, top + lh - 3}, {x->second - x->first, 1}},
                         text_style.color);
          }
    }
    // Not limited to visible rows: a caret scrolled out of view is placed outside the bounds and
    // the clip drops it.
    if (focused_) {
      auto at = wrap.place_of(caret_);
      float top = bounds.top() + static_cast<float>(at.row) * lh - g.scroll_y;
      cx.fill_rect({{bounds.left() + at.x, top + 1}, {1.5f, lh - 2}}, th.caret);
    }
    cx.pop_clip();
  }

 private:
  WeakEntity<TextInput> e_;
  App* app_;
  std::string text_, placeholder_;
  TextRange selection_;
  std::optional<TextRange> marked_;
  size_t caret_ = 0;
  bool focused_ = false;
  uint64_t focus_id_ = 0;
  std::shared_ptr<TextInput::Geometry> geometry_;
  MultilineOptions options_;
};

// Wraps an edit as an action listener. The closure holds a weak handle, so a listener does not
// keep the input alive and does nothing after its release. The action itself is not passed on, so
// handlers that need its fields, or must know whether the edit ran, are written out in render.
template <class A>
std::function<void(const A&, EventContext&)> edit(
    WeakEntity<TextInput> weak,
    std::function<void(TextInput&, Context<TextInput>&, EventContext&)> f) {
  return [weak, f](const A&, EventContext& ecx) {
    weak.update(ecx.app, [&](TextInput& in, Context<TextInput>& cx) { f(in, cx, ecx); });
  };
}

}  // namespace

// Builds a single-line input and reports focus changes as Focus and Blur events. Each one also
// notifies, because render picks the border colour by focus.
Entity<TextInput> TextInput::make(Window& window, App& app, std::string placeholder) {
  return app.make<TextInput>([&](Context<TextInput>& cx) {
    TextInput t;
    t.placeholder_ = std::move(placeholder);
    auto weak = cx.weak_entity();
    // The subscription is stored in the input itself, so it lasts as long as the input does. The
    // callback takes a weak handle for the same reason as the action listeners.
    t.focus_sub_ = window.on_focus_change(t.focus_, [weak](bool focused, Window&, App& app) {
      weak.update(app, [&](TextInput&, Context<TextInput>& c) {
        c.emit(InputEvent{focused ? InputEvent::Kind::Focus : InputEvent::Kind::Blur});
        c.notify();
      });
    });
    return t;
  });
}

Entity<TextInput> TextInput::make_multiline(Window& window, App& app, std::string placeholder,
                                            MultilineOptions options) {
  auto e = make(window, app, std::move(placeholder));
  // Set before the caller gets the entity, and so before its first render, which chooses the
  // element by this option.
  e.update(app, [&](TextInput& t, Context<TextInput>&) { t.multiline_ = options; });
  return e;
}

// Moves the caret by wrapped rows, not by line breaks, using the last layout. The callers pass -1
// or 1. Before the first layout there are no rows and nothing happens.
void TextInput::move_rows(int delta, bool extend, Context<TextInput>& cx) {
  auto& wrap = geometry_->wrap;
  if (!wrap) return;
  auto at = wrap->place_of(caret());
  // The first row has no row above, so the caret goes to the start of the text. The test must come
  // before the subtraction, whose negative result would become a huge unsigned row.
  if (delta < 0 && at.row == 0) return move_to(0, extend, cx);
  size_t row = static_cast<size_t>(static_cast<long>(at.row) + delta);
  if (row >= wrap->row_count()) return move_to(text_.size(), extend, cx);
  // The target is the offset at the caret's current x. No column is remembered between presses, so
  // passing through a short row loses the original x.
  move_to(wrap->offset_at(row, at.x), extend, cx);
}

// The start of the line by line breaks, even when that line wraps into several rows. A single-line
// input has one line, from 0.
size_t TextInput::line_start(size_t o) const {
  if (!multiline_ || o == 0) return 0;
  // The search starts one byte before the offset, so a break right at the caret is not taken for
  // the one before the line. In "ab\ncd", offset 2 gives 0 and offset 3 gives 3.
  size_t nl = text_.rfind('\n', std::min(o, text_.size()) - 1);
  return nl == std::string::npos ? 0 : nl + 1;
}

size_t TextInput::line_end(size_t o) const {
  if (!multiline_) return text_.size();
  // A break at the offset itself counts, so the end of a line maps to itself. In "ab\ncd", offset
  // 2 stays 2 and offset 3 gives 5, the end of the text.
  size_t nl = text_.find('\n', std::min(o, text_.size()));
  return nl == std::string::npos ? text_.size() : nl;
}

void TextInput::w_focus(Window& w) {
  w.focus(focus_);
}

// Replaces everything and drops selection and composition, whose offsets belong to the old text.
// The caret goes to the end, and Changed is emitted as for typed text.
void TextInput::set_text(std::string text, Context<TextInput>& cx) {
  text_ = std::move(text);
  selection_ = {text_.size(), text_.size()};
  reversed_ = false;
  marked_.reset();
  cx.emit(InputEvent{InputEvent::Kind::Changed});
  cx.notify();
}

// Steps back over one UTF-8 code point. Continuation bytes have the top bits 10 and are skipped,
// so the result never points inside a character of valid text. With "a" followed by a two-byte
// letter, offset 3 gives 1.
size_t TextInput::prev_boundary(size_t o) const {
  if (o == 0) return 0;
  size_t i = std::min(o, text_.size()) - 1;
  while (i > 0 && (static_cast<unsigned char>(text_[i]) & 0xC0) == 0x80) --i;
  return i;
}

// The forward counterpart: skips the lead byte and then the continuation bytes, stopping at the
// end of the text.
size_t TextInput::next_boundary(size_t o) const {
  if (o >= text_.size()) return text_.size();
  size_t i = o + 1;
  while (i < text_.size() && (static_cast<unsigned char>(text_[i]) & 0xC0) == 0x80) ++i;
  return i;
}

// The path for typed and pasted text, deletions and breaks. It replaces the given range, or the
// composition, or the selection, in that order, then puts the caret after the new text and ends
// any composition.
void TextInput::replace(std::optional<TextRange> range, std::string_view t,
                        Context<TextInput>& cx) {
  TextRange r = range ? *range : marked_ ? *marked_ : selection_;
  // A caller's range may date from an older text. The start is limited first, because it is the
  // lower bound for the end: a range of 8 to 12 in a text of 5 bytes becomes 5 to 5, an insertion
  // at the end.
  r.start = std::min(r.start, text_.size());
  r.end = std::clamp(r.end, r.start, text_.size());
  std::string clean;
  if (multiline_) {
    // Line breaks kept, each as one LF.
    clean.reserve(t.size());
    for (size_t i = 0; i < t.size(); ++i) {
      if (t[i] == '\r') {
        clean += '\n';
        // Skips the LF of a CR LF pair, so the pair makes one break. "a\r\nb\rc" becomes
        // "a\nb\nc".
        if (i + 1 < t.size() && t[i + 1] == '\n') ++i;
      } else {
        clean += t[i];
      }
    }
  } else {
    // One line: line breaks typed or pasted become spaces.
    clean = std::string(t);
    // With the CRs erased after this, a CR LF pair leaves one space: "a\r\nb" becomes "a b".
    std::replace(clean.begin(), clean.end(), '\n', ' ');
    std::erase(clean, '\r');
  }
  text_.replace(r.start, r.length(), clean);
  // Counted with the cleaned text, whose length can differ from that of the text passed in.
  selection_ = {r.start + clean.size(), r.start + clean.size()};
  reversed_ = false;
  marked_.reset();
  cx.emit(InputEvent{InputEvent::Kind::Changed});
  cx.notify();
}

// A composition step: puts the provisional text in and marks it. As long as the mark stays, the
// next call without a range replaces this same text, so each step takes the place of the last one.
void TextInput::replace_and_mark(std::optional<TextRange> range, std::string_view t,
                                 std::optional<TextRange> sel, Context<TextInput>& cx) {
  TextRange r = range ? *range : marked_ ? *marked_ : selection_;
  r.start = std::min(r.start, text_.size());
  r.end = std::clamp(r.end, r.start, text_.size());
  text_.replace(r.start, r.length(), t);
  marked_ = TextRange{r.start, r.start + t.size()};
  if (sel)
    selection_ = {r.start + std::min(sel->start, t.size()), r.start + std::min(sel->end, t.size())};
  else
    selection_ = {marked_->end, marked_->end};
  reversed_ = false;
  cx.emit(InputEvent{InputEvent::Kind::Changed});
  cx.notify();
}

// Accepts the composed text as it stands. The text does not change, so only a redraw is asked for
// and no Changed event is sent.
void TextInput::unmark(Context<TextInput>& cx) {
  marked_.reset();
  cx.notify();
}

// Every caret move ends here. With extend, the end that stays is the anchor and the other follows
// the offset; reversed_ tells that the moving end is the start, since the range itself is kept in
// order.
void TextInput::move_to(size_t offset, bool extend, Context<TextInput>& cx) {
  offset = std::min(offset, text_.size());
  if (!extend) {
    selection_ = {offset, offset};
    reversed_ = false;
  } else {
    // From an anchor at 5, extending to 3 gives 3 to 5, reversed. Extending on to 7 takes the
    // anchor from the end, still 5, and gives 5 to 7.
    size_t anchor = reversed_ ? selection_.end : selection_.start;
    if (offset < anchor)
      selection_ = {offset, anchor}, reversed_ = true;
    else
      selection_ = {anchor, offset}, reversed_ = false;
  }
  cx.notify();
}

// Clears reversed_, so a following extension keeps 0 as its anchor and moves the far end.
void TextInput::select_all(Context<TextInput>& cx) {
  selection_ = {0, text_.size()};
  reversed_ = false;
  cx.notify();
}

AnyElement TextInput::render(Window& window, Context<TextInput>& cx) {
  auto weak = cx.weak_entity();
  const kit::Theme& th = kit::theme(cx.app());
  Div d = div();
  // An input takes the width its row gives it, not its placeholder's.
  d.key_context("Input")
      .track_focus(focus_)
      .fill_width()
      .min_w(px(0))
      .flex_row()
      .items_center()
      .px_(px(6))
      .py(px(3))
      .rounded(4)
      .border(1)
      .border_color(focus_.is_focused(window) ? th.accent : th.border)
      .bg(th.background)
      .text_color(th.foreground)
      .cursor(Cursor::Text)
      .on_action<input::Backspace>(
          edit<input::Backspace>(weak,
                                 [](TextInput& in, Context<TextInput>& c, EventContext&) {
                                   // With nothing selected, the character before the caret is
                                   // selected first and then deleted like a selection. At offset 0
                                   // the range stays empty, so the text is left alone and no
                                   // Changed event is sent.
                                   if (in.selection_.length() == 0)
                                     in.selection_.start = in.prev_boundary(in.selection_.start);
                                   if (in.selection_.length() > 0) in.replace(in.selection_, "", c);
                                 }))
      .on_action<input::Delete>(
          edit<input::Delete>(weak,
                              [](TextInput& in, Context<TextInput>& c, EventContext&) {
                                // Same approach as Backspace, with the selection grown forwards;
                                // at the end of the text nothing happens.
                                if (in.selection_.length() == 0)
                                  in.selection_.end = in.next_boundary(in.selection_.end);
                                if (in.selection_.length() > 0) in.replace(in.selection_, "", c);
                              }))
      .on_action<input::Left>(edit<input::Left>(
          weak,
          [](TextInput& in, Context<TextInput>& c, EventContext&) {
            // A selection collapses to its left edge without a further step. Only a bare caret
            // moves by a character.
            size_t to = in.selection_.length() ? in.selection_.start
                                               : in.prev_boundary(in.selection_.start);
            in.move_to(to, false, c);
          }))
      .on_action<input::Right>(edit<input::Right>(
          weak,
          [](TextInput& in, Context<TextInput>& c, EventContext&) {
            size_t to =
                in.selection_.length() ? in.selection_.end : in.next_boundary(in.selection_.end);
            in.move_to(to, false, c);
          }))
      .on_action<input::SelectLeft>(edit<input::SelectLeft>(
          weak, [](TextInput& in, Context<TextInput>& c,
                   EventContext&) { in.move_to(in.prev_boundary(in.caret()), true, c); }))
      .on_action<input::SelectRight>(edit<input::SelectRight>(
          weak, [](TextInput& in, Context<TextInput>& c,
                   EventContext&) { in.move_to(in.next_boundary(in.caret()), true, c); }))
      .on_action<input::Home>(edit<input::Home>(
          weak, [](TextInput& in, Context<TextInput>& c,
                   EventContext&) { in.move_to(in.line_start(in.caret()), false, c); }))
      .on_action<input::End>(edit<input::End>(
          weak, [](TextInput& in, Context<TextInput>& c,
                   EventContext&) { in.move_to(in.line_end(in.caret()), false, c); }))
      .on_action<input::SelectToHome>(edit<input::SelectToHome>(
          weak, [](TextInput& in, Context<TextInput>& c,
                   EventContext&) { in.move_to(in.line_start(in.caret()), true, c); }))
      .on_action<input::SelectToEnd>(edit<input::SelectToEnd>(
          weak, [](TextInput& in, Context<TextInput>& c,
                   EventContext&) { in.move_to(in.line_end(in.caret()), true, c); }))
      .on_action<input::SelectAll>(edit<input::SelectAll>(
          weak, [](TextInput& in, Context<TextInput>& c, EventContext&) { in.select_all(c); }))
      .on_action<input::Copy>(edit<input::Copy>(
          weak,
          [](TextInput& in, Context<TextInput>&, EventContext&) {
            // With nothing selected the clipboard keeps its content.
            if (in.selection_.length())
              write_clipboard(in.text_.substr(in.selection_.start, in.selection_.length()));
          }))
      .on_action<input::Cut>(edit<input::Cut>(
          weak,
          [](TextInput& in, Context<TextInput>& c, EventContext&) {
            if (!in.selection_.length()) return;
            // Copied before the replacement, which removes the text and collapses the selection.
            write_clipboard(in.text_.substr(in.selection_.start, in.selection_.length()));
            in.replace(in.selection_, "", c);
          }))
      .on_action<input::Paste>(
          edit<input::Paste>(weak,
                             [](TextInput& in, Context<TextInput>& c, EventContext&) {
                               // Passing no range lets a paste replace the composition or the
                               // selection. The replacement also adapts line breaks to the kind of
                               // input.
                               if (auto t = read_clipboard()) in.replace(std::nullopt, *t, c);
                             }))
      .on_action<input::Enter>([weak](const input::Enter& a, EventContext& ecx) {
        // A line is broken only when the options ask for it and the action is not secondary. In
        // the other cases the text stays as it is and the owner gets an Enter event carrying the
        // secondary flag.
        weak.update(ecx.app, [&](TextInput& in, Context<TextInput>& c) {
          if (in.multiline_ && in.multiline_->enter_breaks_line && !a.secondary)
            in.replace(std::nullopt, "\n", c);
          else
            c.emit(InputEvent{InputEvent::Kind::Enter, a.secondary});
        });
      })
      .on_action<input::Newline>([weak](const input::Newline&, EventContext& ecx) {
        // Stays false for a single-line input and for a released one. The action then goes on to
        // the container, which may have its own use for it.
        bool taken = false;
        weak.update(ecx.app, [&](TextInput& in, Context<TextInput>& c) {
          if (!in.multiline_) return;
          in.replace(std::nullopt, "\n", c);
          taken = true;
        });
        if (!taken) ecx.propagate();
      })
      .on_action<input::Up>([weak](const input::Up&, EventContext& ecx) {
        // A single-line input has no rows to move between, so the key is left to the container,
        // for example to move through a list.
        bool taken = false;
        weak.update(ecx.app, [&](TextInput& in, Context<TextInput>& c) {
          if (!in.multiline_) return;
          in.move_rows(-1, false, c);
          taken = true;
        });
        // A multi-line input keeps the key even on its first row, where the caret goes to the
        // start of the text.
        if (!taken) ecx.propagate();
      })
      .on_action<input::Down>([weak](const input::Down&, EventContext& ecx) {
        bool taken = false;
        weak.update(ecx.app, [&](TextInput& in, Context<TextInput>& c) {
          if (!in.multiline_) return;
          in.move_rows(1, false, c);
          taken = true;
        });
        if (!taken) ecx.propagate();
      })
      .on_scroll_wheel([weak](const ScrollWheelEvent& e, EventContext& ecx) {
        weak.update(ecx.app, [&](TextInput& in, Context<TextInput>& c) {
          auto g = in.geometry_;
          // The early returns here and below leave the event alone, so a wheel turn over an input
          // with nothing to scroll can still scroll its container.
          if (!in.multiline_ || !g->wrap) return;
          float content = static_cast<float>(g->wrap->row_count()) * g->line_height;
          if (content <= g->bounds.size.height) return;
          // A device that reports lines moves three rows for each one. With a line height of 20, a
          // delta of -1 gives -60, which adds 60 to the scroll.
          float dy = e.in_lines ? e.delta.y * g->line_height * 3 : e.delta.y;
          // The lower limit is 0 and the upper one brings the last row to the bottom. The early
          // return above guarantees that the upper limit is positive.
          g->scroll_y = std::clamp(g->scroll_y - dy, 0.f, content - g->bounds.size.height);
          ecx.stop_propagation();
          // The caret offset is untouched, so the next prepaint keeps this scroll.
          c.notify();
        });
      })
      .on_action<input::Escape>([weak](const input::Escape&, EventContext& ecx) {
        // Cancel a composition or a selection; with nothing to cancel the
        // container gets the escape.
        bool taken = false;
        weak.update(ecx.app, [&](TextInput& in, Context<TextInput>& c) {
          // The composition comes first, and its text is removed, not accepted. A selection is
          // only collapsed to the caret, so one escape cancels one thing.
          if (in.marked_) {
            in.replace(in.marked_, "", c);
            taken = true;
          } else if (in.selection_.length()) {
            in.move_to(in.caret(), false, c);
            taken = true;
          }
        });
        if (!taken) ecx.propagate();
      })
      .on_mouse_down(MouseButton::Left,
                     [weak](const MouseDownEvent& e, EventContext& ecx) {
                       weak.update(ecx.app, [&](TextInput& in, Context<TextInput>& c) {
                         auto g = in.geometry_;
                         // The wrapped rows need both coordinates to find an offset; a single line
                         // needs only x.
                         if (in.multiline_ && g->wrap) {
                           float y = e.position.y - g->bounds.top() + g->scroll_y;
                           // A click or drag start above the rows gives a negative y, which must
                           // be raised to 0 before the conversion to an unsigned row. With a
                           // scroll of 60 and a line height of 20, a click 45 below the top gives
                           // 105 / 20, row 5.
                           size_t row = static_cast<size_t>(std::max(0.f, y / g->line_height));
                           // A click in the empty space below a short text counts as one on the
                           // last row.
                           row = std::min(row, g->wrap->row_count() - 1);
                           size_t at = g->wrap->offset_at(row, e.position.x - g->bounds.left());
                           if (e.click_count >= 2)
                             in.select_all(c);
                           else
                             in.move_to(at, e.modifiers.shift, c);
                           return;
                         }
                         // Before the first layout there is no line to map x to an offset.
                         if (!g->line) return;
                         size_t at =
                             g->line->index_for_x(e.position.x - g->bounds.left() + g->scroll_x);
                         if (e.click_count >= 2)
                           in.select_all(c);
                         else
                           in.move_to(at, e.modifiers.shift, c);
                       });
                     })
      .child(multiline_ ? AnyElement(std::make_unique<InputLines>(weak, cx.app(), window))
                        : AnyElement(std::make_unique<InputText>(weak, cx.app(), window)));
  // Replaces the centring set above, so the rows begin at the top of a multi-line input.
  if (multiline_) d.items(Align::Start);
  return d;
}

// Puts the default keys of inputs into the app's keymap. It is needed once per app, not per input,
// because the bindings are tied to a key context and not to an entity.
void bind_input_keys(App& app) {
  std::vector<KeyBinding> b;
  // The context must be the same string that render passes to key_context, or the keys would not
  // reach the input.
  auto add = [&](const char* keys, const Action& a) { b.push_back(key_binding(keys, a, "Input")); };
  add("backspace", input::Backspace{});
  add("delete", input::Delete{});
  add("left", input::Left{});
  add("right", input::Right{});
  add("shift-left", input::SelectLeft{});
  add("shift-right", input::SelectRight{});
  add("home", input::Home{});
  add("end", input::End{});
  add("shift-home", input::SelectToHome{});
  add("shift-end", input::SelectToEnd{});
  add("secondary-a", input::SelectAll{});
  add("secondary-c", input::Copy{});
  add("secondary-x", input::Cut{});
  add("secondary-v", input::Paste{});
  // Both Enter bindings use one action, and the flag alone tells its handler which was pressed.
  add("enter", input::Enter{false});
  add("secondary-enter", input::Enter{true});
  add("escape", input::Escape{});
  add("up", input::Up{});
  add("down", input::Down{});
  // Bound for both kinds of input, though only a multi-line one breaks the line; the other passes
  // the action on.
  add("shift-enter", input::Newline{});
  app.keymap().add_bindings(std::move(b));
}

}  // namespace desktop::ui
