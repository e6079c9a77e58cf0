// The window's frame: the root with the window's actions, the title bar
// holding the tab strip, the active tab's split tree of panes (or the empty
// state), and the divider drags.
#include <fmt/format.h>

#include "desktop/theme/actions.h"
#include "desktop/theme/palette.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/window.h"
#include "desktop/workspace/strip_view.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

namespace {

using namespace ui;
namespace ws = theme::workspace;

std::string path_text(const std::vector<size_t>& path) {
  std::string out;
  for (size_t i = 0; i < path.size(); ++i) {
    if (i) out += ".";
    out += std::to_string(path[i]);
  }
  return out;
}

struct TreeCx {
  Workspace& w;
  Window& window;
  Workspace::Cx& cx;
  const theme::Palette& p;
  size_t tab;
};

AnyElement render_node(TreeCx& t, const PaneTree& node, std::vector<size_t>& path);

AnyElement render_leaf(TreeCx& t, uint32_t id) {
  Tab& tab = t.w.tabs[t.tab];
  TermPane* pane = nullptr;
  for (auto& p : tab.panes)
    if (p.id == id) pane = &p;
  Div box = div();
  box.id(fmt::format("pane-{}", id)).flex_col().size_full().min_w(px(0)).min_h(px(0));
  if (!pane) return box;
  if (t.w.ui_mode && !pane->local_shell) box.child(render_pane_bar(t.w, *pane, t.window, t.cx));
  box.child(div()
                .id(fmt::format("pane-body-{}", id))
                .flex_1()
                .min_h(px(0))
                .min_w(px(0))
                .overflow_hidden()
                .child(t.window.render_view(pane->terminal)));
  return box;
}

AnyElement render_split(TreeCx& t, const PaneSplit& split, std::vector<size_t>& path) {
  std::string key = split_key(t.tab, path);
  auto& bounds = t.w.split_bounds[key];
  if (!bounds) bounds = std::make_shared<BoundsRecord>();
  Div box = div();
  box.id(fmt::format("split-{}-{}", t.tab, path_text(path)))
      .flex()
      .size_full()
      .min_w(px(0))
      .min_h(px(0))
      .track_bounds(bounds);
  if (split.column)
    box.flex_col();
  else
    box.flex_row();
  auto weak = t.cx.weak_entity();
  size_t tab = t.tab;
  for (size_t i = 0; i < split.kids.size(); ++i) {
    if (i > 0) {
      Div divider = div();
      bool column = split.column;
      divider.id(fmt::format("divider-{}-{}-{}", t.tab, path_text(path), i))
          .flex_shrink_0()
          .bg(t.p.border)
          .cursor(column ? Cursor::ResizeRow : Cursor::ResizeColumn)
          .on_mouse_down(MouseButton::Left,
                         [weak, tab, path, i, column](const MouseDownEvent& e, EventContext& ecx) {
                           ecx.stop_propagation();
                           weak.update(ecx.app, [&](Workspace& w, Workspace::Cx& c) {
                             if (tab >= w.tabs.size()) return;
                             const PaneSplit* s = split_at(w.tabs[tab].layout, path);
                             if (!s) return;
                             w.drag = DividerDrag{tab, path, i - 1, s->sizes,
                                                  column ? e.position.y : e.position.x};
                             c.notify();
                           });
                         });
      if (column)
        divider.h(px(4)).w_full();
      else
        divider.w(px(4)).h_full();
      box.child(std::move(divider));
    }
    float share = i < split.sizes.size() ? split.sizes[i] : 0.f;
    path.push_back(i);
    box.child(div()
                  .flex_grow(std::max(share, 0.f))
                  .flex_shrink(1)
                  .flex_basis(px(0))
                  .min_w(px(0))
                  .min_h(px(0))
                  .overflow_hidden()
                  .child(render_node(t, split.kids[i], path)));
    path.pop_back();
  }
  return box;
}

AnyElement render_node(TreeCx& t, const PaneTree& node, std::vector<size_t>& path) {
  if (const auto* leaf = std::get_if<PaneLeaf>(&node.v)) return render_leaf(t, leaf->id);
  return render_split(t, std::get<PaneSplit>(node.v), path);
}

std::string empty_text(const LocalShareState& s) {
  if (const auto* l = std::get_if<ShareLooking>(&s)) return l->text;
  if (const auto* st = std::get_if<ShareStopped>(&s)) return st->reason;
  return "Pick a session on the left, or make a new one.";
}

template <class A, class F>
void bind_action(Div& root, WeakEntity<Workspace> weak, F f) {
  root.on_action<A>([weak, f](const A&, EventContext& ecx) {
    weak.update(ecx.app, [&](Workspace& w, Workspace::Cx& c) { f(w, c); });
  });
}

void bind_actions(Div& root, Workspace::Cx& cx, Window* win) {
  auto weak = cx.weak_entity();
  using C = Workspace::Cx;
  bind_action<ws::SplitViewRight>(root, weak,
                                  [](Workspace& w, C& c) { w.split_pane(false, {}, c); });
  bind_action<ws::SplitViewDown>(root, weak, [](Workspace& w, C& c) { w.split_pane(true, {}, c); });
  bind_action<ws::NextView>(root, weak, [](Workspace& w, C& c) { w.cycle_pane(1, c); });
  bind_action<ws::PrevView>(root, weak, [](Workspace& w, C& c) { w.cycle_pane(-1, c); });
  bind_action<ws::EqualizeViews>(root, weak, [](Workspace& w, C& c) { w.equalize_views(c); });
  bind_action<ws::NextTab>(root, weak, [](Workspace& w, C& c) { w.step_tab(1, c); });
  bind_action<ws::PrevTab>(root, weak, [](Workspace& w, C& c) { w.step_tab(-1, c); });
  bind_action<ws::MoveTabLeft>(root, weak, [](Workspace& w, C& c) {
    if (w.active && *w.active > 0) w.move_tab(*w.active, *w.active - 1, c);
  });
  bind_action<ws::MoveTabRight>(root, weak, [](Workspace& w, C& c) {
    if (w.active && *w.active + 1 < w.tabs.size()) w.move_tab(*w.active, *w.active + 1, c);
  });
  bind_action<ws::CloseTab>(root, weak, [](Workspace& w, C& c) {
    if (!w.active) return;
    Tab* t = w.active_term_tab();
    // A focused local shell ends, whatever else the tab holds.
    if (TermPane* p = w.focused_pane(); p && p->local_shell)
      w.close_active_tab_pane(p->id, c);
    else if (!t || t->panes.size() < 2)
      w.close_tab(*w.active, c);
    else
      w.close_active_tab_pane(w.focused_pane()->id, c);
  });
  bind_action<ws::CloseWindow>(root, weak, [](Workspace& w, C& c) { w.close_window(c); });
  bind_action<ws::ReopenTab>(root, weak, [](Workspace& w, C& c) { w.reopen_tab(c); });
  bind_action<ws::OpenSettings>(root, weak, [](Workspace& w, C& c) { w.open_settings(c); });
  bind_action<ws::NewSession>(root, weak, [](Workspace& w, C& c) {
    auto focused = w.focused_pane_target();
    w.new_session(focused ? focused->first : SavedTarget{LocalTarget{}}, c);
  });
  bind_action<ws::NewShell>(root, weak, [](Workspace& w, C& c) { w.new_shell(c); });
  bind_action<ws::NextWindow>(root, weak,
                              [](Workspace& w, C& c) { w.send_pane_action("next-window", {}, c); });
  bind_action<ws::PrevWindow>(root, weak,
                              [](Workspace& w, C& c) { w.send_pane_action("prev-window", {}, c); });
  bind_action<ws::NewWindow>(root, weak,
                             [](Workspace& w, C& c) { w.send_pane_action("new-window", {}, c); });
  bind_action<ws::NextPane>(root, weak,
                            [](Workspace& w, C& c) { w.send_pane_action("next-pane", {}, c); });
  bind_action<ws::SplitRight>(root, weak,
                              [](Workspace& w, C& c) { w.send_pane_action("split-right", {}, c); });
  bind_action<ws::SplitDown>(root, weak,
                             [](Workspace& w, C& c) { w.send_pane_action("split-down", {}, c); });
  bind_action<ws::Zoom>(root, weak, [](Workspace& w, C& c) { w.send_pane_action("zoom", {}, c); });
  auto go = [](int n) {
    return [n](Workspace& w, C& c) { w.send_pane_action("goto-window", records::Json(n), c); };
  };
  bind_action<ws::Goto1>(root, weak, go(0));
  bind_action<ws::Goto2>(root, weak, go(1));
  bind_action<ws::Goto3>(root, weak, go(2));
  bind_action<ws::Goto4>(root, weak, go(3));
  bind_action<ws::Goto5>(root, weak, go(4));
  bind_action<ws::Goto6>(root, weak, go(5));
  bind_action<ws::Goto7>(root, weak, go(6));
  bind_action<ws::Goto8>(root, weak, go(7));
  bind_action<ws::Goto9>(root, weak, go(8));
  bind_action<ws::ResizeLeft>(root, weak, [](Workspace& w, C& c) { w.resize_focused_pane(0, c); });
  bind_action<ws::ResizeRight>(root, weak, [](Workspace& w, C& c) { w.resize_focused_pane(1, c); });
  bind_action<ws::ResizeUp>(root, weak, [](Workspace& w, C& c) { w.resize_focused_pane(2, c); });
  bind_action<ws::ResizeDown>(root, weak, [](Workspace& w, C& c) { w.resize_focused_pane(3, c); });
  bind_action<ws::PaneLeft>(root, weak, [](Workspace& w, C& c) { w.select_local_pane("-L", c); });
  bind_action<ws::PaneRight>(root, weak, [](Workspace& w, C& c) { w.select_local_pane("-R", c); });
  bind_action<ws::PaneUp>(root, weak, [](Workspace& w, C& c) { w.select_local_pane("-U", c); });
  bind_action<ws::PaneDown>(root, weak, [](Workspace& w, C& c) { w.select_local_pane("-D", c); });
  bind_action<ws::ToggleMode>(root, weak, [](Workspace& w, C& c) {
    w.ui_mode = !w.ui_mode;
    w.refresh_tab_windows(c);
    w.refresh_pane_layout(c);
    c.notify();
  });
  root.on_action<ws::Minimize>([win](const ws::Minimize&, EventContext&) { win->minimize(); })
      .on_action<ws::ZoomWindow>([win](const ws::ZoomWindow&, EventContext&) { win->zoom(); })
      .on_action<ws::FullScreen>(
          [win](const ws::FullScreen&, EventContext&) { win->toggle_fullscreen(); });
}

}  // namespace

AnyElement Workspace::render(Window& win, Cx& cx) {
  theme::Palette p = theme::app_palette(cx.app());
  const kit::Theme& th = kit::theme(cx.app());
  auto weak = cx.weak_entity();
  Div root = div();
  root.id("workspace")
      .key_context("Workspace")
      .size_full()
      .flex_col()
      .relative_pos()
      .bg(p.background)
      .text_color(p.text)
      .font_family(th.font_family)
      .text_size(px(th.font_size))
      .on_mouse_move_anywhere([weak](const MouseMoveEvent& e, EventContext& ecx) {
        weak.update(ecx.app, [&](Workspace& w, Cx& c) {
          if (w.drag) w.drag_move(e.position, e.left_pressed, c);
        });
      })
      .on_mouse_up_anywhere([weak](const MouseUpEvent& e, EventContext& ecx) {
        if (e.button != MouseButton::Left) return;
        weak.update(ecx.app, [&](Workspace& w, Cx& c) {
          if (w.drag) w.drag_end(c);
        });
      });
  if (drag) {
    const PaneSplit* s =
        drag->tab < tabs.size() ? split_at(tabs[drag->tab].layout, drag->path) : nullptr;
    root.cursor(s && s->column ? Cursor::ResizeRow : Cursor::ResizeColumn);
  }
  bind_actions(root, cx, &win);
  root.child(kit::title_bar(win, "title-bar", 36, render_tab_strip(*this, win, cx)));

  // Which pane holds the keyboard: the tab follows the user's clicks.
  if (Tab* t = active_term_tab())
    for (const auto& pane : t->panes)
      if (pane.terminal.read(cx.app()).focus_handle.is_focused(win) && t->focused != pane.id) {
        t->focused = pane.id;
        cx.defer([](Workspace& w, Cx&) { w.save_tabs(); });
      }

  Div content = div();
  content.id("workspace-content").flex_1().min_h(px(0)).min_w(px(0)).flex();
  if (Tab* t = active_term_tab()) {
    TreeCx tc{*this, win, cx, p, *active};
    std::vector<size_t> path;
    content.child(render_node(tc, t->layout, path));
  } else if (active && *active < tabs.size() && tabs[*active].settings_view) {
    content.child(ui::AnyElement(win.render_view(*tabs[*active].settings_view)));
  } else {
    content.items_center()
        .justify_center()
        .bg(p.background)
        .child(div()
                   .id("empty-state")
                   .max_w(px(520))
                   .text_size(rems(0.875f))
                   .text_color(p.muted_text)
                   .child(text(empty_text(local_share))));
  }
  root.child(div()
                 .id("workspace-body")
                 .flex_1()
                 .min_h(px(0))
                 .flex_row()
                 .track_focus(focus_handle)
                 .child(div().flex_col().flex_1().min_w(px(0)).child(std::move(content))));

  if (tab_list_open) root.child(render_tab_list(*this, cx));
  if (info_card) {
    // A message over the content; OK takes it away.
    root.child(div()
                   .id("info-card")
                   .absolute()
                   .top(px(56))
                   .left(px(0))
                   .right(px(0))
                   .flex_row()
                   .justify_center()
                   .child(div()
                              .flex_row()
                              .items_center()
                              .gap(px(12))
                              .px_(px(16))
                              .py(px(10))
                              .rounded(6)
                              .border(1)
                              .border_color(p.border)
                              .bg(p.sidebar)
                              .child(text(*info_card))
                              .child(div()
                                         .id("info-card-ok")
                                         .px_(px(10))
                                         .py(px(4))
                                         .rounded(4)
                                         .bg(p.accent)
                                         .cursor(Cursor::Pointer)
                                         .on_click([weak](const ClickEvent&, EventContext& ecx) {
                                           weak.update(ecx.app, [](Workspace& w, Cx& c) {
                                             w.info_card.reset();
                                             c.notify();
                                           });
                                         })
                                         .child(text("OK")))));
  }

  // The keyboard goes to the active tab's pane when nothing (or only the
  // window itself) holds it.
  auto focused = win.focused();
  bool on_root = !focused || *focused == focus_handle.id();
  if (on_root) {
    if (TermPane* pane = focused_pane()) {
      auto h = pane->terminal.read(cx.app()).focus_handle;
      Window* w = &win;
      cx.defer([w, h](Workspace&, Cx&) { w->focus(h); });
    } else if (!focused) {
      Window* w = &win;
      auto h = focus_handle;
      cx.defer([w, h](Workspace&, Cx&) { w->focus(h); });
    }
  }
  return root;
}

void Workspace::drag_move(Point p, bool left_pressed, Cx& cx) {
  if (!drag) return;
  if (!left_pressed) {
    drag_end(cx);
    return;
  }
  auto it = split_bounds.find(split_key(drag->tab, drag->path));
  if (it == split_bounds.end() || drag->tab >= tabs.size()) return;
  PaneSplit* s = split_at(tabs[drag->tab].layout, drag->path);
  bool column = s ? s->column : true;
  const Bounds& box = it->second->bounds;
  float total = column ? box.size.height : box.size.width;
  if (total <= 0) return;
  float delta = ((column ? p.y : p.x) - drag->start) / total;
  if (auto sizes = dragged_sizes(drag->start_sizes, drag->k, delta); sizes && s) s->sizes = *sizes;
  cx.notify();
}

void Workspace::drag_end(Cx& cx) {
  if (!drag) return;
  drag.reset();
  save_tabs();
  cx.notify();
}

}  // namespace desktop::workspace
