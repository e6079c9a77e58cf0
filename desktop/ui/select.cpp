#include "desktop/ui/select.h"

#include <algorithm>

#include "desktop/ui/kit.h"
#include "desktop/ui/list_keys.h"
#include "desktop/ui/window.h"

namespace desktop::ui {

namespace {

constexpr float kButtonHeight = 26;
constexpr float kListGap = 2;

}  // namespace

Entity<Select> Select::make(App& app, std::string id, std::vector<std::string> items,
                            std::optional<size_t> selected) {
  Select s;
  s.id_ = std::move(id);
  s.items_ = std::move(items);
  if (selected && *selected < s.items_.size()) s.selected_ = selected;
  return app.make_value(std::move(s));
}

void Select::confirm(size_t index, Context<Select>& cx) {
  open_ = false;
  highlighted_.reset();
  std::optional<std::string> item;
  if (index < items_.size()) {
    selected_ = index;
    item = items_[index];
  }
  cx.notify();
  cx.emit(SelectConfirmed{std::move(item)});
}

void Select::set_selected(std::optional<size_t> index, Context<Select>& cx) {
  if (index && *index >= items_.size()) index.reset();
  if (index == selected_) return;
  selected_ = index;
  cx.notify();
}

void Select::set_open(bool open, Context<Select>& cx) {
  if (open_ == open) return;
  open_ = open;
  highlighted_.reset();
  if (open && !items_.empty()) {
    highlighted_ = selected_.value_or(0);
    list_scroll_->scroll_to_child = *highlighted_;
    list_scroll_->child_to_top = false;
  }
  cx.notify();
}

void Select::move_highlight(long delta, Context<Select>& cx) {
  if (items_.empty()) return;
  long last = static_cast<long>(items_.size()) - 1;
  long at = highlighted_ ? static_cast<long>(*highlighted_) + delta : (delta < 0 ? last : 0);
  highlighted_ = static_cast<size_t>(std::clamp(at, 0L, last));
  list_scroll_->scroll_to_child = *highlighted_;
  list_scroll_->child_to_top = false;
  cx.notify();
}

bool Select::on_key(const KeyDownEvent& e, Context<Select>& cx) {
  const Modifiers& m = e.keystroke.modifiers;
  if (m.ctrl || m.alt || m.platform) return false;
  const std::string& k = e.keystroke.key;
  const bool typed = keys_.types(e);
  if (!open_) {
    // Shut, the arrows, Enter and Space open it; typing opens it and looks.
    if (!typed && k != "down" && k != "up" && k != "enter" && k != "space") return false;
    set_open(true, cx);
    if (!typed) return true;
  } else if (k == "escape") {
    set_open(false, cx);
    return true;
  } else if (k == "tab") {
    set_open(false, cx);
    return false;  // the focus still moves on
  }
  auto out = keys_.key(e, items_, highlighted_);
  switch (out.did) {
    case ListKeys::Did::Nothing:
      return false;
    case ListKeys::Did::Picked:
      if (out.highlight)
        confirm(*out.highlight, cx);
      else
        set_open(false, cx);
      return true;
    case ListKeys::Did::Moved:
      break;
  }
  highlighted_ = out.highlight;
  if (highlighted_) {
    list_scroll_->scroll_to_child = *highlighted_;
    list_scroll_->child_to_top = false;
  }
  cx.notify();
  return true;
}

AnyElement Select::render(Window& window, Context<Select>& cx) {
  const kit::Theme& th = kit::theme(window.app());
  auto weak = cx.weak_entity();
  std::string shown = selected_ ? items_[*selected_] : "";
  Div button = div();
  button.id(id_)
      .flex_row()
      .items_center()
      .justify_between()
      .h(px(kButtonHeight))
      .px_(px(8))
      .rounded(4)
      .border(1)
      .border_color(open_ ? th.accent : th.border)
      .bg(th.secondary)
      .text_color(th.foreground)
      .text_size(px(13))
      .cursor(Cursor::Pointer)
      .hover(StyleRefinement{.background = th.list_hover})
      .on_click([weak](const ClickEvent&, EventContext& ecx) {
        weak.update(ecx.app, [](Select& s, Context<Select>& c) { s.set_open(!s.open_, c); });
      })
      .child(div().flex_1().overflow_hidden().truncate().child(text(std::move(shown))))
      .child(text("\u25be"));
  Div root = div();
  // The root holds the focus, so that a press on the button or in the list
  // keeps the keys here.
  root.relative_pos().flex_col().track_focus(focus_).track_bounds(bounds_).capture_key_down(
      [weak](const KeyDownEvent& e, EventContext& ecx) {
        bool taken = false;
        weak.update(ecx.app, [&](Select& s, Context<Select>& c) { taken = s.on_key(e, c); });
        if (taken) ecx.stop_propagation();
      });
  if (width > 0) {
    root.w(px(width));
  } else {
    root.w_full();
  }
  root.child(std::move(button));
  if (open_) {
    // Closed by a press anywhere but on the select or its list (the list's
    // events pass through the root).
    root.on_mouse_down_out([weak](const MouseDownEvent&, EventContext& ecx) {
      weak.update(ecx.app, [](Select& s, Context<Select>& c) { s.set_open(false, c); });
    });
    float list_width = width > 0 ? width : bounds_->bounds.size.width;
    Div list = div();
    list.id(id_ + "-list")
        .w(px(std::max(list_width, 80.f)))
        .max_h(px(240))
        .overflow_y_scroll()
        .track_scroll(list_scroll_)
        .flex_col()
        .py(px(4))
        .rounded(4)
        .border(1)
        .border_color(th.border)
        .bg(th.popover)
        .shadow(BoxShadow{rgba(0x00000040), {0, 4}, 12, 0})
        .block_mouse();
    for (size_t i = 0; i < items_.size(); ++i) {
      Div row = div();
      row.id(id_ + "-item-" + std::to_string(i))
          .px_(px(8))
          .py(px(3))
          .text_size(px(13))
          .text_color(th.foreground)
          .cursor(Cursor::Pointer)
          .hover(StyleRefinement{.background = th.list_hover})
          .on_click([weak, i](const ClickEvent&, EventContext& ecx) {
            weak.update(ecx.app, [i](Select& s, Context<Select>& c) { s.confirm(i, c); });
          })
          .child(text(items_[i]));
      if (items_in_their_font) row.font_family(items_[i]);
      if (highlighted_ == i)
        row.bg(th.list_hover);
      else if (selected_ == i)
        row.bg(th.selection);
      list.child(std::move(row));
    }
    root.child(AnyElement(
        deferred(std::move(list)).id(id_ + "-popup").offset({0, kButtonHeight + kListGap})));
  }
  return root;
}

}  // namespace desktop::ui
