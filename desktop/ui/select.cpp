#include "desktop/ui/select.h"

#include "desktop/ui/kit.h"
#include "desktop/ui/window.h"

namespace desktop::ui {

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
  std::optional<std::string> item;
  if (index < items_.size()) {
    selected_ = index;
    item = items_[index];
  }
  cx.notify();
  cx.emit(SelectConfirmed{std::move(item)});
}

void Select::set_open(bool open, Context<Select>& cx) {
  if (open_ == open) return;
  open_ = open;
  cx.notify();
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
      .h(px(26))
      .px_(px(8))
      .rounded(4)
      .border(1)
      .border_color(th.border)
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
  root.relative_pos().flex_col();
  if (width > 0) {
    root.w(px(width));
  } else {
    root.w_full();
  }
  root.child(std::move(button));
  if (open_) {
    Div list = div();
    list.id(id_ + "-list")
        .absolute()
        .top(px(28))
        .left(px(0))
        .w_full()
        .max_h(px(240))
        .overflow_y_scroll()
        .flex_col()
        .py(px(4))
        .rounded(4)
        .border(1)
        .border_color(th.border)
        .bg(th.popover)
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
      if (selected_ == i) row.bg(th.selection);
      list.child(std::move(row));
    }
    root.child(std::move(list));
  }
  return root;
}

}  // namespace desktop::ui
