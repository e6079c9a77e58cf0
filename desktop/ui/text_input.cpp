#include "desktop/ui/text_input.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "desktop/ui/clipboard.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/layout.h"
#include "desktop/ui/paint.h"
#include "desktop/ui/text_system.h"
#include "desktop/ui/window.h"

namespace desktop::ui {

namespace input {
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
  std::optional<Bounds> bounds_for_range(TextRange r) const override {
    auto e = e_.upgrade();
    if (!e) return std::nullopt;
    auto g = e->read(app_).geometry();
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
  std::optional<Size> measure(std::optional<float> width, std::optional<float>,
                              LayoutContext&) override {
    return Size{width.value_or(100), text_style.line_height_px()};
  }
  void prepaint(Window& w) override {
    w.set_input_handler(focus_id_, std::make_shared<Handler>(e_, *app_));
    std::vector<FontRun> runs;
    if (!text_.empty())
      runs.push_back({text_.size(), text_style.font, text_style.color, std::nullopt, false, false});
    auto line = TextSystem::get().shape_line(text_, text_style.font_size, runs);
    // Keep the caret in view.
    float cx = line->x_for_index(caret_);
    float scroll = geometry_->scroll_x;
    if (cx - scroll > bounds.size.width - 2) scroll = cx - bounds.size.width + 2;
    if (cx - scroll < 0) scroll = cx;
    geometry_->bounds = bounds;
    geometry_->scroll_x = std::max(0.f, scroll);
    geometry_->line = line;
  }
  void paint(PaintContext& cx) override {
    const kit::Theme& th = kit::theme(*app_);
    cx.push_clip(bounds);
    float lh = text_style.line_height_px();
    auto metrics = TextSystem::get().metrics(text_style.font, text_style.font_size);
    float baseline = bounds.top() + (lh - metrics.height) / 2 + metrics.ascent;
    float x0 = bounds.left() - geometry_->scroll_x;
    auto& line = geometry_->line;
    if (text_.empty() && !placeholder_.empty() && !marked_) {
      std::vector<FontRun> runs{
          {placeholder_.size(), text_style.font, th.muted_foreground, std::nullopt, false, false}};
      TextSystem::get()
          .shape_line(placeholder_, text_style.font_size, runs)
          ->paint(cx, {bounds.left(), baseline}, lh);
    } else if (line) {
      if (selection_.length() > 0) {
        float a = line->x_for_index(selection_.start), b = line->x_for_index(selection_.end);
        cx.fill_rect({{x0 + a, bounds.top()}, {b - a, lh}}, th.selection);
      }
      line->paint(cx, {x0, baseline}, lh);
      if (marked_) {
        float a = line->x_for_index(marked_->start), b = line->x_for_index(marked_->end);
        cx.fill_rect({{x0 + a, baseline + 2}, {b - a, 1}}, text_style.color);
      }
    }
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

template <class A>
std::function<void(const A&, EventContext&)> edit(
    WeakEntity<TextInput> weak,
    std::function<void(TextInput&, Context<TextInput>&, EventContext&)> f) {
  return [weak, f](const A&, EventContext& ecx) {
    weak.update(ecx.app, [&](TextInput& in, Context<TextInput>& cx) { f(in, cx, ecx); });
  };
}

}  // namespace

Entity<TextInput> TextInput::make(Window& window, App& app, std::string placeholder) {
  return app.make<TextInput>([&](Context<TextInput>& cx) {
    TextInput t;
    t.placeholder_ = std::move(placeholder);
    auto weak = cx.weak_entity();
    t.focus_sub_ = window.on_focus_change(t.focus_, [weak](bool focused, Window&, App& app) {
      weak.update(app, [&](TextInput&, Context<TextInput>& c) {
        c.emit(InputEvent{focused ? InputEvent::Kind::Focus : InputEvent::Kind::Blur});
        c.notify();
      });
    });
    return t;
  });
}

void TextInput::w_focus(Window& w) {
  w.focus(focus_);
}

void TextInput::set_text(std::string text, Context<TextInput>& cx) {
  text_ = std::move(text);
  selection_ = {text_.size(), text_.size()};
  reversed_ = false;
  marked_.reset();
  cx.emit(InputEvent{InputEvent::Kind::Changed});
  cx.notify();
}

size_t TextInput::prev_boundary(size_t o) const {
  if (o == 0) return 0;
  size_t i = std::min(o, text_.size()) - 1;
  while (i > 0 && (static_cast<unsigned char>(text_[i]) & 0xC0) == 0x80) --i;
  return i;
}

size_t TextInput::next_boundary(size_t o) const {
  if (o >= text_.size()) return text_.size();
  size_t i = o + 1;
  while (i < text_.size() && (static_cast<unsigned char>(text_[i]) & 0xC0) == 0x80) ++i;
  return i;
}

void TextInput::replace(std::optional<TextRange> range, std::string_view t,
                        Context<TextInput>& cx) {
  TextRange r = range ? *range : marked_ ? *marked_ : selection_;
  r.start = std::min(r.start, text_.size());
  r.end = std::clamp(r.end, r.start, text_.size());
  // One line: line breaks typed or pasted become spaces.
  std::string clean(t);
  std::replace(clean.begin(), clean.end(), '\n', ' ');
  std::erase(clean, '\r');
  text_.replace(r.start, r.length(), clean);
  selection_ = {r.start + clean.size(), r.start + clean.size()};
  reversed_ = false;
  marked_.reset();
  cx.emit(InputEvent{InputEvent::Kind::Changed});
  cx.notify();
}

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

void TextInput::unmark(Context<TextInput>& cx) {
  marked_.reset();
  cx.notify();
}

void TextInput::move_to(size_t offset, bool extend, Context<TextInput>& cx) {
  offset = std::min(offset, text_.size());
  if (!extend) {
    selection_ = {offset, offset};
    reversed_ = false;
  } else {
    size_t anchor = reversed_ ? selection_.end : selection_.start;
    if (offset < anchor)
      selection_ = {offset, anchor}, reversed_ = true;
    else
      selection_ = {anchor, offset}, reversed_ = false;
  }
  cx.notify();
}

void TextInput::select_all(Context<TextInput>& cx) {
  selection_ = {0, text_.size()};
  reversed_ = false;
  cx.notify();
}

AnyElement TextInput::render(Window& window, Context<TextInput>& cx) {
  auto weak = cx.weak_entity();
  const kit::Theme& th = kit::theme(cx.app());
  Div d = div();
  d.key_context("Input")
      .track_focus(focus_)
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
                                   if (in.selection_.length() == 0)
                                     in.selection_.start = in.prev_boundary(in.selection_.start);
                                   if (in.selection_.length() > 0) in.replace(in.selection_, "", c);
                                 }))
      .on_action<input::Delete>(
          edit<input::Delete>(weak,
                              [](TextInput& in, Context<TextInput>& c, EventContext&) {
                                if (in.selection_.length() == 0)
                                  in.selection_.end = in.next_boundary(in.selection_.end);
                                if (in.selection_.length() > 0) in.replace(in.selection_, "", c);
                              }))
      .on_action<input::Left>(edit<input::Left>(
          weak,
          [](TextInput& in, Context<TextInput>& c, EventContext&) {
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
          weak,
          [](TextInput& in, Context<TextInput>& c, EventContext&) { in.move_to(0, false, c); }))
      .on_action<input::End>(
          edit<input::End>(weak, [](TextInput& in, Context<TextInput>& c,
                                    EventContext&) { in.move_to(in.text_.size(), false, c); }))
      .on_action<input::SelectToHome>(edit<input::SelectToHome>(
          weak,
          [](TextInput& in, Context<TextInput>& c, EventContext&) { in.move_to(0, true, c); }))
      .on_action<input::SelectToEnd>(edit<input::SelectToEnd>(
          weak, [](TextInput& in, Context<TextInput>& c,
                   EventContext&) { in.move_to(in.text_.size(), true, c); }))
      .on_action<input::SelectAll>(edit<input::SelectAll>(
          weak, [](TextInput& in, Context<TextInput>& c, EventContext&) { in.select_all(c); }))
      .on_action<input::Copy>(edit<input::Copy>(
          weak,
          [](TextInput& in, Context<TextInput>&, EventContext&) {
            if (in.selection_.length())
              write_clipboard(in.text_.substr(in.selection_.start, in.selection_.length()));
          }))
      .on_action<input::Cut>(edit<input::Cut>(
          weak,
          [](TextInput& in, Context<TextInput>& c, EventContext&) {
            if (!in.selection_.length()) return;
            write_clipboard(in.text_.substr(in.selection_.start, in.selection_.length()));
            in.replace(in.selection_, "", c);
          }))
      .on_action<input::Paste>(
          edit<input::Paste>(weak,
                             [](TextInput& in, Context<TextInput>& c, EventContext&) {
                               if (auto t = read_clipboard()) in.replace(std::nullopt, *t, c);
                             }))
      .on_action<input::Enter>([weak](const input::Enter& a, EventContext& ecx) {
        weak.update(ecx.app, [&](TextInput&, Context<TextInput>& c) {
          c.emit(InputEvent{InputEvent::Kind::Enter, a.secondary});
        });
      })
      .on_action<input::Escape>([weak](const input::Escape&, EventContext& ecx) {
        // Cancel a composition or a selection; with nothing to cancel the
        // container gets the escape.
        bool taken = false;
        weak.update(ecx.app, [&](TextInput& in, Context<TextInput>& c) {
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
                         if (!g->line) return;
                         size_t at =
                             g->line->index_for_x(e.position.x - g->bounds.left() + g->scroll_x);
                         if (e.click_count >= 2)
                           in.select_all(c);
                         else
                           in.move_to(at, e.modifiers.shift, c);
                       });
                     })
      .child(AnyElement(std::make_unique<InputText>(weak, cx.app(), window)));
  return d;
}

void bind_input_keys(App& app) {
  std::vector<KeyBinding> b;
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
  add("enter", input::Enter{false});
  add("secondary-enter", input::Enter{true});
  add("escape", input::Escape{});
  app.keymap().add_bindings(std::move(b));
}

}  // namespace desktop::ui
