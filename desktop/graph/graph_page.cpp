// The graph page: header, status rows, the viewport with its canvas and
// cards, and beside it the details panel or the run history.
#include "desktop/graph/graph_page.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <ctime>

#include "desktop/graph/graph_canvas.h"
#include "desktop/graph/graph_view.h"
#include "desktop/theme/actions.h"
#include "desktop/theme/agent_marks.h"
#include "desktop/theme/palette.h"
#include "desktop/theme/tooltips.h"
#include "desktop/ui/window.h"

namespace desktop::graph {

namespace {

using ui::AnyElement;
using ui::Div;
using ui::div;
using ui::Hsla;
using ui::px;
using ui::rems;
using ui::text;

// Lays a thin veil over the page background, white in a dark theme and black in a light one. The
// two strengths are separate arguments because callers want a different contrast in each theme.
Hsla over(const theme::Palette& p, float dark_alpha, float light_alpha) {
  Hsla top = p.dark ? Hsla{0, 0, 1, dark_alpha} : Hsla{0, 0, 0, light_alpha};
  return ui::blend_over(p.background, top);
}

// Counts two state words as work. "waiting" is not among them, so render_card names it separately
// where it gives both the same coloured border.
bool working(std::string_view s) {
  return s == "working" || s == "running";
}

// The zero minimum width lets the element shrink below the width of its text inside a flex row.
// Without it a long text would push its neighbours aside instead of being cut.
Div one_line(std::string s) {
  Div d = div();
  d.truncate().min_w(px(0)).child(text(std::move(s)));
  return d;
}

// Builds the plain label first and then adds to it or replaces it. A pane on a named remote
// machine drops agent and window for "session · machine". A local pane gains its session key only
// when all sessions are shown, as in "main · claude · window 3".
std::string kind_label(const GraphNode& n, bool all_sessions, const std::string& session_key) {
  std::string k;
  if (n.kind == "subagent")
    k = fmt::format("subagent \u00b7 {}", n.agent);
  else if (n.kind == "teammate")
    k = "teammate (in-process)";
  else if (n.kind == "pane")
    k = fmt::format("{} \u00b7 window {}", n.agent, n.window.value_or(0));
  else
    k = n.kind;
  if (n.kind == "pane" && !n.remoteMachineName.empty())
    k = fmt::format("{} \u00b7 {}", n.session, n.remoteMachineName);
  else if (n.kind == "pane" && all_sessions)
    k = fmt::format("{} \u00b7 {}", session_key, k);
  return k;
}

// Returns a prefix that already ends in its separator, or nothing, so callers can put the label
// straight after it. A finished worker gets a check mark in place of the word. Only a pane is
// prefixed as a teammate, since kind_label already says so for the in-process kind.
std::string role_prefix(const GraphNode& n) {
  if (n.role == "lead") return "lead \u00b7 ";
  if (n.role == "worker") return n.done ? "\u2713 " : "worker \u00b7 ";
  if (n.role == "teammate" && n.kind == "pane") return "teammate \u00b7 ";
  if (n.role == "coordinator") return "coordinator \u00b7 ";
  return "";
}

// Half the size as radius makes the square a circle, and refusing to shrink keeps it round beside
// a long title.
Div state_dot(Hsla c, float size) {
  Div d = div();
  d.w(px(size)).h(px(size)).rounded(size / 2).bg(c).flex_shrink(0);
  return d;
}

}  // namespace

// lay_out_frame has to run before the page is built because it may change zoom_ and pan_, which
// the cards, the canvas and the zoom box read from the view. With no graph yet the frame stays
// empty and GraphPage::render stops at its reading text.
ui::AnyElement GraphView::render(ui::Window& window, Cx& cx) {
  auto p = theme::app_palette(cx.app());
  Frame f;
  if (graph_) f = lay_out_frame(p);
  return GraphPage(*this).render(f, p, window, cx);
}

// The frame of this render: where each card goes, kept for the pointer's
// hit tests; a fit still due is taken once the viewport's size is known.
Frame GraphView::lay_out_frame(const theme::Palette& p) {
  // The alpha factors 0.8, 0.7 and 0.6 appear again in the second call below and in the header's
  // legend. Change them together, or the legend's swatches no longer match the lines.
  Frame f = compute_frame(*graph_, opt_.window, positions_, zoom_, pan_, caps(),
                          {p.worker.alpha(p.worker.a * 0.8f), p.team.alpha(p.team.a * 0.7f),
                           p.subagent.alpha(p.subagent.a * 0.6f)});
  // Both maps are emptied first so that a card that has left the scope can no longer be hit. The
  // points are kept in layout units, without zoom or pan, so whoever tests a pointer against them
  // must convert one or the other.
  placed_points_.clear();
  card_heights_.clear();
  for (const auto& [id, pt] : f.points) {
    placed_points_[id] = {pt.x, pt.y};
    card_heights_[id] = pt.height;
  }
  // This is the size recorded when the viewport was last laid out, so it can be empty on the first
  // frame. fit_view then returns nothing, fit_pending_ stays set, and the canvas asks for another
  // frame once it learns the real size.
  ui::Size vp = canvas_bounds_->bounds.size;
  if (fit_pending_) {
    if (auto fit = fit_view(f.points, vp)) {
      zoom_ = fit->zoom;
      pan_ = fit->pan;
      fit_pending_ = false;
      // The edge lines are held in screen units and were made with the old zoom and pan, so the
      // frame has to be computed again. The card points are in layout units, which is why the two
      // maps filled above are not rebuilt.
      f = compute_frame(*graph_, opt_.window, positions_, zoom_, pan_, caps(),
                        {p.worker.alpha(p.worker.a * 0.8f), p.team.alpha(p.team.a * 0.7f),
                         p.subagent.alpha(p.subagent.a * 0.6f)});
    }
  }
  return f;
}

// Stacks the page from top to bottom: header, note, role field, error, then the graph. A load
// error does not end the method, so a graph that was read earlier stays on show beneath the
// message.
ui::AnyElement GraphPage::render(const Frame& f, const theme::Palette& p, ui::Window& window,
                                 Cx& cx) {
  Div page = render_page(p, cx);
  page.child(render_header(f, p, cx));
  page.child(render_note(p, cx));
  page.child(render_role_field(p, window, cx));
  if (v_.load_error_)
    page.child(div()
                   .id("graph-error")
                   .px_(rems(1.25f))
                   .py(rems(0.5f))
                   .text_size(rems(0.75f))
                   .text_color(p.error_text)
                   .child(text(*v_.load_error_)));
  // Everything past this return may rely on v_.graph_ being set. render_card, for one, reads its
  // edges without a check. The header is built before this point and therefore tests for the graph
  // itself.
  if (!v_.graph_) {
    page.child(div()
                   .p(rems(1.5f))
                   .text_size(rems(0.875f))
                   .text_color(p.muted_text)
                   .child(text("Reading the graph\u2026")));
    return page;
  }
  page.child(render_empty_note(f, p));
  Div body = div();
  // The zero minimum height lets the row be smaller than its content, so the viewport clips and
  // the side panel scrolls inside the page instead of stretching it.
  body.flex_row().flex_grow(1).min_h(px(0)).child(render_viewport(f, p, cx));
  body.child(render_side_panel(f, p, window, cx));
  page.child(std::move(body));
  return page;
}

// The page itself, with the zoom keys and the drag that goes on outside the
// viewport.
ui::Div GraphPage::render_page(const theme::Palette& p, Cx& cx) {
  // The handlers hold a weak handle to the view, as do those in the methods below, so an element
  // that still exists does not keep the view alive.
  auto weak = cx.weak_entity();
  Div page = div();
  page.id("graph-page")
      .key_context("Graph")
      .track_focus(v_.focus_)
      .size_full()
      .flex_col()
      .bg(p.background)
      .text_color(p.text)
      .on_action<theme::graph::ZoomIn>([weak](const auto&, ui::EventContext& e) {
        // The steps 1.25 and 0.8 are reciprocals, so one step in and one step out return to the
        // same zoom unless a bound cut one of them: 1 × 1.25 × 0.8 = 1.
        weak.update(e.app, [](GraphView& v, Cx& c) { v.zoom_by(1.25f, c); });
      })
      .on_action<theme::graph::ZoomOut>([weak](const auto&, ui::EventContext& e) {
        weak.update(e.app, [](GraphView& v, Cx& c) { v.zoom_by(0.8f, c); });
      })
      .on_action<theme::graph::FitView>([weak](const auto&, ui::EventContext& e) {
        weak.update(e.app, [](GraphView& v, Cx& c) { v.fit(c); });
      })
      .on_mouse_move_anywhere([weak](const ui::MouseMoveEvent& m, ui::EventContext& e) {
        weak.update(e.app, [&](GraphView& v, Cx& c) {
          // Mouse moves arrive here wherever the pointer is, so this test drops those that belong
          // to no drag. Despite its name, drag_card receives the moves of a background pan as well
          // as those of a card.
          if (v.pan_drag_ || v.pressed_) v.drag_card(m.position, c);
        });
      })
      .on_mouse_up_anywhere([weak](const ui::MouseUpEvent& m, ui::EventContext& e) {
        // Releasing another button in the middle of a drag must not end it. Each left release does
        // reach drop_card, even when nothing was pressed on this page, so that method has to cope
        // with there being no drag.
        if (m.button != ui::MouseButton::Left) return;
        weak.update(e.app, [](GraphView& v, Cx& c) { v.drop_card(c); });
      });
  return page;
}

// The last action's note and its close button.
ui::AnyElement GraphPage::render_note(const theme::Palette& p, Cx& cx) {
  // An empty element takes the note's place, which lets the page add its parts in a fixed order
  // without asking which of them exist.
  if (!v_.note_) return AnyElement();
  auto weak = cx.weak_entity();
  return div()
      .flex_row()
      .items_center()
      .gap(rems(0.5f))
      .px_(rems(1.25f))
      .py(rems(0.5f))
      .text_size(rems(0.75f))
      .child(one_line(v_.note_->text)
                 .id("graph-note")
                 .flex_grow(1)
                 .text_color(v_.note_->ok ? p.muted_text : p.error_text))
      .child(div()
                 .id("graph-flash-close")
                 .cursor(ui::Cursor::Pointer)
                 .text_color(p.muted_text)
                 .hover({.text_color = p.text})
                 .child(text("\u2715"))
                 .on_click([weak](const ui::ClickEvent&, ui::EventContext& e) {
                   weak.update(e.app, [](GraphView& v, Cx& c) {
                     // Clearing the note changes state only. The notify after it is what gets the
                     // page drawn again without the row.
                     v.note_.reset();
                     c.notify();
                   });
                 }));
}

// The field a card's role is typed in, while one is open.
ui::AnyElement GraphPage::render_role_field(const theme::Palette& p, ui::Window& window, Cx& cx) {
  // The input is a view of its own held by role_editor_, so the typed text and the cursor outlive
  // the elements, which are built anew on each render.
  if (!v_.role_editor_) return AnyElement();
  auto weak = cx.weak_entity();
  return div()
      .px_(rems(1.25f))
      .pb(rems(0.5f))
      .max_w(px(560))
      .child(div()
                 .id("graph-role-field")
                 .h(px(24))
                 .w_full()
                 .px_(px(6))
                 .rounded(4)
                 .border(1)
                 .border_color(p.accent)
                 .bg(p.background)
                 .on_action<ui::input::Escape>([weak](const auto&, ui::EventContext& e) {
                   // Escape goes through commit_role too, with no value in place of a text, so
                   // that method is where the editor is closed in this case and where "no value"
                   // must be told apart from an empty role.
                   weak.update(e.app, [](GraphView& v, Cx& c) { v.commit_role(std::nullopt, c); });
                 })
                 .child(window.render_view(v_.role_editor_->input)));
}

// Why the graph has nothing to join, when it has not.
ui::AnyElement GraphPage::render_empty_note(const Frame& f, const theme::Palette& p) const {
  std::optional<std::string> empty;
  // The node test comes first because a scope without nodes has no edges either, and the second
  // text would then mislead. The window is asked before the session since a page narrowed to a
  // window also has a session. With neither set, the text speaks of the whole machine.
  if (f.scoped.nodes.empty())
    empty = v_.opt_.window             ? "No agent runs in this window right now."
            : !v_.opt_.session.empty() ? "No agent runs in this session right now."
                                       : "No agent runs on this machine right now.";
  else if (f.scoped.edges.empty())
    empty =
        "Nothing is delegated here right now. Workers started with qv worker, Claude agent teams "
        "(in tmux mode) and the subagents an agent starts show up joined to their agent as they "
        "run.";
  if (!empty) return AnyElement();
  return div()
      .id("graph-empty")
      .px_(rems(1.25f))
      .py(rems(0.5f))
      .text_size(rems(0.75f))
      .text_color(p.muted_text)
      .child(text(*empty));
}

// The viewport: canvas, cards (the dragged one last), zoom box.
ui::AnyElement GraphPage::render_viewport(const Frame& f, const theme::Palette& p, Cx& cx) {
  auto weak = cx.weak_entity();
  Div viewport = div();
  // A zero basis with growth gives the viewport whatever width the side panel leaves. Clipping
  // cuts off the cards that reach over its edge. The tracked bounds feed the culling below and the
  // fit in lay_out_frame, both of which see the size of an earlier layout.
  viewport.id("graph-viewport")
      .relative_pos()
      .flex_grow(1)
      .flex_basis(px(0))
      .min_w(px(0))
      .h_full()
      .overflow_hidden()
      .track_bounds(v_.canvas_bounds_)
      .cursor(v_.pan_drag_ ? ui::Cursor::Grab : ui::Cursor::Arrow)
      .on_scroll_wheel([weak](const ui::ScrollWheelEvent& w, ui::EventContext& e) {
        weak.update(e.app, [&](GraphView& v, Cx& c) { v.wheel(w, c); });
      })
      .on_mouse_down(
          ui::MouseButton::Left, [weak](const ui::MouseDownEvent& m, ui::EventContext& e) {
            weak.update(e.app, [&](GraphView& v, Cx&) { v.press_background(m.position); });
          });
  // Children are painted in the order they are added: the canvas first so that it lies under the
  // cards, and the zoom box last so that no card covers it.
  viewport.child(render_canvas(f, p, cx));
  std::optional<std::string> dragged_id;
  // A press alone does not raise a card. Only once dragging_ is set does the pressed card go to
  // the end of the paint order and skip the culling.
  if (v_.dragging_ && v_.pressed_) dragged_id = v_.pressed_->id;
  // Only the cards that reach into the viewport become elements (the
  // dragged one always): a large graph costs what is on screen.
  const ui::Size view_size = v_.canvas_bounds_->bounds.size;
  // Before the first layout the size is zero and would cull nearly every card, so until it is
  // known they are all built.
  const bool known = view_size.width > 0 && view_size.height > 0;
  for (size_t n : paint_order(f.scoped, dragged_id)) {
    const GraphNode& node = *f.scoped.nodes[n];
    auto pt = f.points.find(node.id);
    if (pt == f.points.end()) continue;
    if (known && node.id != dragged_id) {
      // Turns the layout point into viewport units and compares the card's edges with the
      // viewport. At zoom 0.5 and pan -600, a card at x 900 starts at -150 and ends at -150 + 110
      // = -40, so it is skipped.
      float x = pt->second.x * v_.zoom_ + v_.pan_.x, y = pt->second.y * v_.zoom_ + v_.pan_.y;
      float margin = 32 * std::max(v_.zoom_, 0.6f);  // the drop pill above a card
      // The margin counts only at the bottom: a card just below the viewport is still built
      // because its pill, which sits above it, may be in view.
      if (x > view_size.width || y - margin > view_size.height || x + kCardWidth * v_.zoom_ < 0 ||
          y + pt->second.height * v_.zoom_ < 0)
        continue;
    }
    // n is the index in the scope, not the place in the paint order, so a card's element ids stay
    // the same when dragging moves it to the end.
    viewport.child(render_card(n, node, f, p, cx.app(), cx));
  }
  viewport.child(render_zoom_box(p, cx));
  return viewport;
}

// The canvas under the cards: the grid and the lines between cards.
ui::AnyElement GraphPage::render_canvas(const Frame& f, const theme::Palette& p, Cx& cx) {
  auto weak = cx.weak_entity();
  // Taken while rendering, so that the paint closure can compare it with the bounds it is really
  // given.
  ui::Size painted = v_.canvas_bounds_->bounds.size;
  ui::App* app = &cx.app();
  bool fit_due = v_.fit_pending_;
  // The closure takes copies of the lines, zoom and pan because it runs at paint time, when the
  // frame passed in here may be gone.
  return div().absolute().inset(px(0)).child(
      ui::canvas([lines = f.lines, z = v_.zoom_, pn = v_.pan_,
                  grid = p.muted_text.alpha(p.muted_text.a * 0.35f), painted, fit_due, weak,
                  app](const ui::Bounds& b, ui::PaintContext& pc) {
        paint_graph_canvas(b, pc, lines, z, pn, grid);
        // The fit needs the real size: one more frame once it is known.
        if (fit_due && !(b.size == painted) && pc.window())
          pc.window()->on_next_frame([weak](ui::Window&, ui::App& a) {
            // Only a notify is needed, since the next render takes the fit in lay_out_frame. On a
            // first frame the recorded size may be 0 × 0 while the paint gets 1000 × 600, so one
            // more frame is asked for. Once the sizes agree the requests stop, which keeps a graph
            // with no card to fit from redrawing without end.
            weak.update(a, [](GraphView&, Cx& c) { c.notify(); });
          });
        (void)app;
      }).size(ui::full(), ui::full()));
}

// The zoom box in the viewport's corner.
ui::AnyElement GraphPage::render_zoom_box(const theme::Palette& p, Cx& cx) {
  auto weak = cx.weak_entity();
  // One builder serves all three buttons. A step of 0, which would make no sense as a factor,
  // stands for the fit, and other values are passed to zoom_by. The steps are the same as those of
  // the keys in render_page.
  auto zoom_button = [&](const char* id, const char* label, const char* tip, float step) {
    Div b = div();
    b.id(id)
        .w(px(26))
        .h(px(24))
        .flex_row()
        .items_center()
        .justify_center()
        .text_size(rems(0.875f))
        .text_color(p.muted_text)
        .hover({.background = p.hover, .text_color = p.text})
        .cursor(ui::Cursor::Pointer)
        .tooltip(theme::tip(tip))
        .child(text(label))
        .on_click([weak, step](const ui::ClickEvent&, ui::EventContext& e) {
          weak.update(e.app, [&](GraphView& v, Cx& c) {
            if (step == 0)
              v.fit(c);
            else
              v.zoom_by(step, c);
          });
        });
    return b;
  };
  return div()
      .absolute()
      .left(px(12))
      .bottom(px(12))
      .flex_row()
      .items_center()
      .rounded(6)
      .border(1)
      .border_color(p.border)
      .bg(p.panel)
      .child(zoom_button("graph-zoom-out", "\u2212", "Zoom out (Ctrl+-, or Ctrl and scroll)", 0.8f))
      .child(div()
                 .id("graph-zoom-level")
                 .w(px(44))
                 .text_align(ui::TextAlign::Center)
                 .text_size(rems(0.75f))
                 .text_color(p.muted_text)
                 .child(text(fmt::format("{:.0f}%", v_.zoom_ * 100))))
      .child(zoom_button("graph-zoom-in", "+", "Zoom in (Ctrl+=, or Ctrl and scroll)", 1.25f))
      .child(div().w(px(1)).h(px(16)).bg(p.border))
      .child(zoom_button("graph-fit", "\u2922", "Everything in view (Ctrl+0)", 0));
}

// Beside the viewport: the run history, or the selected card's details.
ui::AnyElement GraphPage::render_side_panel(const Frame& f, const theme::Palette& p,
                                            ui::Window& window, Cx& cx) {
  // An open history hides the details but leaves selected_ alone, so the details come back when
  // the history is closed if the selection still stands.
  if (v_.show_history_) return render_history(f, p, cx);
  if (!v_.selected_) return AnyElement();
  // The selected id is looked up among the nodes in scope in each render. If that node has ended
  // or lies outside the window, no panel is drawn, and it reappears if the node returns while
  // still selected.
  auto it = std::find_if(f.scoped.nodes.begin(), f.scoped.nodes.end(),
                         [&](const GraphNode* n) { return n->id == *v_.selected_; });
  if (it == f.scoped.nodes.end()) return AnyElement();
  return render_details(**it, f, p, window, cx);
}

ui::AnyElement GraphPage::render_header(const Frame& f, const theme::Palette& p, Cx& cx) {
  auto weak = cx.weak_entity();
  Div h = div();
  h.id("graph-header")
      .flex_row()
      .items_center()
      .gap(rems(0.75f))
      .px_(rems(1.25f))
      .py(rems(0.75f))
      .border_b(1)
      .border_color(p.border);
  h.child(
      div()
          .id("graph-title")
          .text_size(rems(1))
          .child(text(v_.opt_.session.empty() ? fmt::format("Agents \u00b7 {}", v_.opt_.machine)
                                              : fmt::format("Agents \u00b7 {} \u203a {}",
                                                            v_.opt_.machine, v_.opt_.session))));
  // Returns the chip unfinished so the caller can add a click handler. The window chip gets none,
  // as it only names the scope already in force. An active chip has a fixed background and no
  // hover colour.
  auto chip = [&](const char* id, std::string label, bool active) {
    Div c = div();
    c.id(id)
        .px_(rems(0.5f))
        .py(rems(0.125f))
        .rounded(4)
        .text_size(rems(0.75f))
        .cursor(ui::Cursor::Pointer);
    if (active)
      c.bg(p.selection).text_color(p.text);
    else
      c.text_color(p.muted_text).hover({.background = p.hover, .text_color = p.text});
    c.child(text(std::move(label)));
    return c;
  };
  // The chips lead from a window out to its session and on to all sessions. A page without a
  // session already shows everything, so it has none of them.
  if (!v_.opt_.session.empty()) {
    Div chips = div();
    chips.flex_row().gap(rems(0.125f)).p(rems(0.125f)).border(1).border_color(p.border).rounded(6);
    if (v_.opt_.window) {
      std::string name;
      // The graph may still be unread here. The name is taken from the first node of this window
      // whose window name is more than blanks and tabs, and if there is none the chip shows just
      // the number.
      if (v_.graph_)
        for (const auto& n : v_.graph_->nodes)
          if (n.window == v_.opt_.window &&
              n.windowName.find_first_not_of(" \t") != std::string::npos) {
            name = n.windowName;
            break;
          }
      chips.child(chip("graph-scope-window",
                       name.empty() ? fmt::format("Window {}", *v_.opt_.window)
                                    : fmt::format("Window {} \u00b7 {}", *v_.opt_.window, name),
                       true));
    }
    chips.child(chip("graph-scope-session", "This session", !v_.opt_.window)
                    .on_click([weak](const ui::ClickEvent&, ui::EventContext& e) {
                      weak.update(e.app, [](GraphView& v, Cx& c) { v.this_session(c); });
                    }));
    // The view does not widen itself to all sessions. It emits an event and leaves the change to
    // whoever listens, whereas "This session" is handled by the view's own this_session.
    chips.child(chip("graph-scope-all", "All sessions", false)
                    .on_click([weak](const ui::ClickEvent&, ui::EventContext& e) {
                      weak.update(
                          e.app, [](GraphView& v, Cx& c) { v.emit(events::ShowAllSessions{}, c); });
                    }));
    h.child(std::move(chips));
  }
  // The counts are those of the scope, so faded cards are included and nodes outside the window
  // are not. The plural is dropped for exactly one, as in "1 agent, 0 handoffs".
  h.child(div()
              .id("graph-counts")
              .text_size(rems(0.75f))
              .text_color(p.muted_text)
              .child(text(fmt::format("{} agent{}, {} handoff{}", f.scoped.nodes.size(),
                                      f.scoped.nodes.size() == 1 ? "" : "s", f.scoped.edges.size(),
                                      f.scoped.edges.size() == 1 ? "" : "s"))));
  if (f.working > 0) {
    Hsla c = theme::agent_state_color("working", cx.app());
    h.child(div()
                .flex_row()
                .items_center()
                .gap(rems(0.375f))
                .text_size(rems(0.75f))
                .text_color(c)
                .child(state_dot(c, 7))
                .child(text(fmt::format("{} working", f.working))));
  }
  // This growing, empty element takes up the free width and so pushes the reset button, the legend
  // and the history toggle to the right.
  h.child(div().flex_grow(1));
  // positions_ holds the places that override the automatic layout, so the button shows only while
  // there is something to reset.
  if (!v_.positions_.empty())
    h.child(div()
                .id("graph-reset")
                .px_(rems(0.375f))
                .rounded(4)
                .text_size(rems(0.75f))
                .text_color(p.muted_text)
                .hover({.background = p.hover, .text_color = p.text})
                .cursor(ui::Cursor::Pointer)
                .child(text("Reset layout"))
                .on_click([weak](const ui::ClickEvent&, ui::EventContext& e) {
                  weak.update(e.app, [](GraphView& v, Cx& c) { v.reset_layout(c); });
                }));
  auto legend = [&](Hsla c, const char* label) {
    Div d = div();
    d.flex_row()
        .items_center()
        .gap(rems(0.25f))
        .child(div().w(px(14)).h(px(2)).bg(c))
        .child(text(label));
    return d;
  };
  h.child(div()
              .flex_row()
              .gap(rems(0.75f))
              .text_size(rems(0.75f))
              .text_color(p.muted_text)
              .child(legend(p.worker.alpha(p.worker.a * 0.8f), "qv worker"))
              .child(legend(p.team.alpha(p.team.a * 0.7f), "team"))
              .child(legend(p.subagent.alpha(p.subagent.a * 0.6f), "subagent")));
  Div hist = div();
  hist.id("graph-history-toggle")
      .px_(rems(0.5f))
      .py(rems(0.125f))
      .rounded(4)
      .border(1)
      .border_color(p.border)
      .text_size(rems(0.75f))
      .cursor(ui::Cursor::Pointer)
      .tooltip(theme::tip("What the runs here handed to whom, and when (qv orch history)"))
      .child(text("History"))
      .on_click([weak](const ui::ClickEvent&, ui::EventContext& e) {
        weak.update(e.app, [](GraphView& v, Cx& c) { v.toggle_history(c); });
      });
  // The colours are set last because they depend on whether the history is open, when the toggle
  // looks like an active chip.
  if (v_.show_history_)
    hist.bg(p.selection).text_color(p.text);
  else
    hist.text_color(p.muted_text).hover({.background = p.hover, .text_color = p.text});
  h.child(std::move(hist));
  return h;
}

// Needs a point for the node, since at() throws when there is none, and needs v_.graph_ to be set.
// render_viewport skips nodes without a point, and render returns early without a graph.
ui::AnyElement GraphPage::render_card(size_t n, const GraphNode& node, const Frame& f,
                                      const theme::Palette& p, ui::App& app, Cx& cx) {
  auto weak = cx.weak_entity();
  const CardPoint& pt = f.points.at(node.id);
  const float z = v_.zoom_;
  const std::string id = node.id;
  Hsla state_color = theme::agent_state_color(node.state, app);
  bool is_drop = v_.drop_target_ == node.id;
  // With no verdict on the drop yet, the target counts as allowed and takes the accent colour. The
  // tip then has no text.
  bool allowed = !v_.drop_tip_ || v_.drop_tip_->ok;
  bool highlighted = v_.selected_ == node.id || v_.clicked_ == node.id;
  Div card = div();
  // Layout units become screen units as x × zoom + pan: at zoom 0.5 and pan 10, a card at x 268
  // starts at 144 and is 110 wide. The padding, corners and gaps scale as well, but the border
  // does not. The group name is what the release button's hover refers to.
  card.id(fmt::format("graph-node-{}", n))
      .group(fmt::format("graph-card-{}", n))
      .absolute()
      .left(px(pt.x * z + v_.pan_.x))
      .top(px(pt.y * z + v_.pan_.y))
      .w(px(kCardWidth * z))
      .h(px(pt.height * z))
      .p(px(8 * z))
      .rounded(8 * z)
      .border(1)
      .cursor(ui::Cursor::Pointer)
      .flex_col()
      .justify_center()
      .gap(px(2 * z));
  Hsla base_bg = over(p, 0.04f, 0.03f);
  // Exactly one of these looks applies, in order of urgency: drop target, selected or clicked,
  // working or waiting, then plain. A busy card that is selected therefore loses its coloured
  // border, though its dot and state text keep the colour.
  if (is_drop) {
    Hsla c = allowed ? p.accent : p.error;
    card.bg(ui::blend_over(base_bg, c.alpha(c.a * (allowed ? 0.16f : 0.10f))))
        .border(2)
        .border_color(c);
    // The pill hangs 24 units above the card, scaled but never by less than 0.6, because its text
    // stays at 11 pixels. The margin of 32 in render_viewport uses the same scale and must stay
    // large enough to cover it.
    card.child(div()
                   .id("graph-drop-tip")
                   .absolute()
                   .top(px(-24 * std::max(z, 0.6f)))
                   .left(px(0))
                   .px_(rems(0.5f))
                   .py(rems(0.125f))
                   .rounded(4)
                   .bg(c)
                   .text_size(px(11))
                   .whitespace_nowrap()
                   .text_color(allowed ? p.background : Hsla{0, 0, 1, 1})
                   .child(text(v_.drop_tip_ ? v_.drop_tip_->text : "")));
  } else if (highlighted) {
    // The theme's strength is used as an alpha, so it is first held between 0 and 1.
    float s = std::clamp(p.sidebar_hover_strength, 0.0f, 1.0f);
    card.bg(over(p, s, s))
        .border(2)
        .border_color(p.dark ? Hsla{0, 0, 1, 0.38f} : Hsla{0, 0, 0, 0.32f});
  } else if (working(node.state) || node.state == "waiting") {
    card.bg(base_bg)
        .border(2)
        .border_color(state_color)
        .hover({.background = over(p, 0.075f, 0.055f)});
  } else {
    card.bg(base_bg)
        .border_color(p.dark ? Hsla{0, 0, 1, 0.18f} : Hsla{0, 0, 0, 0.16f})
        .hover({.background = over(p, 0.075f, 0.055f)});
  }
  // Dragging wins over fading, so a faded card becomes clearer while it is moved: 0.7 instead of
  // 0.55.
  if (v_.dragging_ && v_.pressed_ && v_.pressed_->id == node.id)
    card.opacity(0.7f);
  else if (f.scoped.faded.contains(node.id))
    card.opacity(0.55f);

  const bool all = v_.opt_.session.empty();
  const std::string kind = kind_label(node, all, v_.session_of(node.id));
  Div header = div();
  header.flex_row().items_center().gap(px(6 * z));
  // The dot never gets smaller than 4 pixels, so the state can still be seen when zoomed far out.
  // A second, slightly smaller dot in the accent colour marks a card from another machine.
  header.child(state_dot(state_color, std::max(8 * z, 4.0f)));
  if (!node.remoteMachine.empty())
    header.child(state_dot(p.accent.alpha(p.accent.a * 0.8f), std::max(8 * z, 4.0f) * 0.8f));
  std::string title =
      node.remoteMachine.empty()
          ? role_prefix(node) + node.label
          : fmt::format("{} \u00b7 {}{}", node.remoteMachineName, role_prefix(node), node.label);
  // Below zoom 0.55 the title stands alone on the card, so it is set larger: 18 × 0.5 gives 9
  // pixels where 13 × 0.5 would give 6.5. The floor of 6 takes over at the lowest zooms.
  header.child(one_line(std::move(title))
                   .id(fmt::format("graph-title-{}", n))
                   .flex_grow(1)
                   .text_size(px(std::max((z >= 0.55f ? 13 : 18) * z, 6.0f)))
                   .text_color(highlighted ? theme::panel_palette(p).text : p.text));
  // The team field holds one of several types, and get_if gives null for any but a lead, so other
  // nodes show no team size.
  if (auto* lead = std::get_if<records::TeamLead>(&node.team))
    header.child(div()
                     .flex_shrink(0)
                     .text_size(px(std::max(10 * z, 6.0f)))
                     .text_color(p.team)
                     .child(text(fmt::format("team of {}", lead->members))));
  card.child(std::move(header));

  // The lines below the title are left out when their text would be too small to read. The card
  // keeps its scaled height, so ports and edges do not move as the zoom crosses this limit.
  if (z >= 0.55f) {
    const float small = std::max(11 * z, 6.0f);
    // The same CardInfo is what the layout uses to work out card heights. An optional line added
    // here without being counted there would not fit into the card.
    auto info = f.infos.find(node.id);
    if (info != f.infos.end() && info->second.role_line) {
      Div role = one_line(*info->second.role_line);
      role.id(fmt::format("graph-role-{}", n))
          .text_size(px(small))
          .line_height(px(std::max(13 * z, 7.0f)))
          .text_color(p.muted_text);
      if (info->second.placeholder) role.italic();
      // The whole role, which the card cuts to one line.
      if (!info->second.placeholder) role.tooltip(theme::long_tip(node.about));
      // Only the placeholder opens the editor, and only if the role may be edited. The id and the
      // label are copied because the click comes later, when the node referred to here may have
      // been replaced.
      if (info->second.placeholder && info->second.role_editable) {
        std::string lbl = node.label;
        role.hover({.text_color = p.text})
            .on_click([weak, id, lbl](const ui::ClickEvent&, ui::EventContext& e) {
              // Without this the click would go on to the card and select it as well.
              e.stop_propagation();
              weak.update(e.app,
                          [&](GraphView& v, Cx& c) { v.edit_node_role(id, lbl, "", e.window, c); });
            });
      }
      card.child(std::move(role));
    }
    if (info != f.infos.end() && info->second.brief_line) {
      Div brief = one_line(*info->second.brief_line);
      brief.id(fmt::format("graph-brief-{}", n)).text_size(px(small)).text_color(p.muted_text);
      // The answered brief in full, which the card cuts to its first line.
      if (node.briefState == "answered") brief.tooltip(theme::long_tip(node.brief));
      card.child(std::move(brief));
    }
    // Picks one line by what tells most: the pane that the parent field refers to, then the
    // summary of finished work, then the current detail, and last the kind.
    std::string sub = is_pane_reference(node.parent)
                          ? "\u21b3 " + core::session_display_name(node.parent)
                      : (node.done && !node.summary.empty()) ? node.summary
                      : !node.detail.empty()                 ? node.detail
                                                             : kind;
    card.child(one_line(std::move(sub)).text_size(px(small)).text_color(p.muted_text));
    Div footer = div();
    footer.flex_row().gap(px(8 * z)).text_size(px(small));
    // The state and the age keep their words whole; the kind gives way.
    footer.child(div()
                     .flex_shrink_0()
                     .whitespace_nowrap()
                     .text_color(state_color)
                     .child(text(theme::agent_state_label(node.state))));
    // A subagent's age counts from its start, any other node's from the time in its since field.
    footer.child(div()
                     .flex_shrink_0()
                     .whitespace_nowrap()
                     .text_color(p.muted_text)
                     .child(text(age_text(node.kind == "subagent" ? node.startedAt : node.since))));
    // The kind is added only beside a detail. For a node without one, the line above falls back to
    // the kind itself when it has nothing better, and it would then appear twice.
    if (!node.detail.empty()) footer.child(one_line(kind).text_color(p.muted_text));
    card.child(std::move(footer));
  }
  // Ports.
  const float port = std::max(8 * z, 4.0f);
  // Incoming edges meet the middle of the top border and outgoing ones leave from the middle of
  // the bottom border. The offset of half a port centres the circle on the border: at zoom 1 it is
  // 8 wide, at left 106 and top -4.
  if (f.targets.contains(node.id))
    card.child(div()
                   .absolute()
                   .left(px(kCardWidth * z / 2 - port / 2))
                   .top(px(-port / 2))
                   .w(px(port))
                   .h(px(port))
                   .rounded(port / 2)
                   .bg(p.background)
                   .border(1)
                   .border_color(p.muted_text));
  if (f.sources.contains(node.id))
    card.child(div()
                   .absolute()
                   .left(px(kCardWidth * z / 2 - port / 2))
                   .bottom(px(-port / 2))
                   .w(px(port))
                   .h(px(port))
                   .rounded(port / 2)
                   .bg(p.background)
                   .border(1)
                   .border_color(p.muted_text));
  // Release.
  bool pane_dragged = v_.dragging_ && v_.pressed_ && v_.graph_ &&
                      find_node(*v_.graph_, v_.pressed_->id) &&
                      find_node(*v_.graph_, v_.pressed_->id)->kind == "pane";
  // Notes whether any orch edge leads into this node and whether at least one of them comes from
  // this machine. A sender that is not found in the graph counts as local. The whole graph is
  // searched, not the scope, so a coordinator outside the window still counts.
  bool orch_child = false, coordinator_here = false;
  for (const auto& e : v_.graph_->edges)
    if (e.kind == "orch" && e.to == node.id) {
      orch_child = true;
      const GraphNode* from = find_node(*v_.graph_, e.from);
      if (!from || from->remoteMachine.empty()) coordinator_here = true;
    }
  // Offers the release when the caps permit it and the node is somebody's worker, either by its
  // parent field or by an orch edge. A node on another machine also needs a coordinator here. The
  // button stays away while any pane is dragged, so it does not get in the way of a drop.
  if (v_.caps().adopt && !pane_dragged && (is_pane_reference(node.parent) || orch_child) &&
      (node.remoteMachine.empty() || coordinator_here)) {
    card.child(div()
                   .id(fmt::format("graph-release-{}", n))
                   .visible_on_group_hover(fmt::format("graph-card-{}", n))
                   .absolute()
                   .top(px(4 * z))
                   .right(px(4 * z))
                   .px_(px(5 * z))
                   .rounded(4)
                   .border(1)
                   .border_color(p.border)
                   .bg(p.panel)
                   .text_size(px(std::max(10 * z, 6.0f)))
                   .text_color(p.muted_text)
                   .hover({.text_color = p.text})
                   .cursor(ui::Cursor::Pointer)
                   .tooltip(theme::tip("Let it go: no one's worker; its pane keeps running"))
                   .child(text("Release"))
                   .on_click([weak, id](const ui::ClickEvent&, ui::EventContext& e) {
                     // Stops the click from also reaching the card, which would select the node
                     // that is being released.
                     e.stop_propagation();
                     weak.update(e.app, [&](GraphView& v, Cx& c) { v.release_node(id, c); });
                   }));
  }
  // The press only records the card and where it was taken. The moves and the release are handled
  // in render_page, so a drag goes on when the pointer leaves the card.
  card.on_mouse_down(
      ui::MouseButton::Left, [weak, id](const ui::MouseDownEvent& m, ui::EventContext& e) {
        weak.update(e.app, [&](GraphView& v, Cx& c) { v.press_card(id, m.position, c); });
      });
  card.on_click([weak, id](const ui::ClickEvent& ev, ui::EventContext& e) {
    // A click made by keyboard has no mouse release to read modifiers from, so it counts as one
    // without Alt.
    bool alt = !ev.keyboard && ev.up.modifiers.alt;
    weak.update(e.app, [&](GraphView& v, Cx& c) { v.click_card(id, alt, c); });
  });
  return card;
}

ui::AnyElement GraphPage::render_details(const GraphNode& node, const Frame& f,
                                         const theme::Palette& p, ui::Window& window, Cx& cx) {
  auto weak = cx.weak_entity();
  // Searches the scope only, so a parent outside it is treated as missing and ends the chain.
  auto find = [&](std::string_view id) -> const GraphNode* {
    for (const GraphNode* n : f.scoped.nodes)
      if (n->id == id) return n;
    return nullptr;
  };
  // The chain of ancestors, each once: a loop in the parents ends it.
  std::vector<const GraphNode*> chain;
  // The walk starts at the parent, not at the node. With A and B as each other's parent, the
  // details of A collect B and then A, and stop when B comes round again.
  const GraphNode* parent = find(node.parent);
  for (const GraphNode* cur = parent; cur;) {
    if (std::find(chain.begin(), chain.end(), cur) != chain.end()) break;
    chain.push_back(cur);
    cur = find(cur->parent);
  }
  // Collected from the nearest ancestor outwards, then turned round so that the trail reads from
  // the outermost one down and its last entry is the direct parent.
  std::reverse(chain.begin(), chain.end());
  // Finds the nearest ancestor that is a pane, whose terminal can be opened for a node that has
  // none. For a subagent started by another subagent the walk passes the first parent and stops at
  // the pane above it. It needs its own guard against loops, which may contain no pane at all.
  const GraphNode* owner = nullptr;
  {
    std::vector<const GraphNode*> seen;
    for (const GraphNode* cur = parent; cur;) {
      if (std::find(seen.begin(), seen.end(), cur) != seen.end()) break;
      seen.push_back(cur);
      if (cur->kind == "pane") {
        owner = cur;
        break;
      }
      cur = find(cur->parent);
    }
  }
  Div col = div();
  col.flex_col().p(rems(1)).gap(rems(0.5f));
  if (!chain.empty()) {
    Div trail = div();
    trail.flex_row().items_center().gap(rems(0.25f)).text_size(rems(0.75f));
    for (size_t i = 0; i < chain.size(); ++i) {
      // Only the direct parent gets the arrow, the accent border and the tooltip, but a click on
      // any entry selects that ancestor.
      bool last = i + 1 == chain.size();
      std::string aid = chain[i]->id;
      Div item = div();
      item.id(fmt::format("graph-trail-{}", i))
          .px_(rems(0.375f))
          .py(rems(0.125f))
          .rounded(4)
          .cursor(ui::Cursor::Pointer)
          .hover({.background = p.hover});
      if (last)
        item.text_color(p.accent)
            .border(1)
            .border_color(p.accent)
            .tooltip(theme::tip("Back to this agent's conversation"))
            .child(text("\u2190 " + chain[i]->label));
      else
        item.text_color(p.muted_text).child(text(chain[i]->label));
      item.on_click([weak, aid](const ui::ClickEvent&, ui::EventContext& e) {
        weak.update(e.app, [&](GraphView& v, Cx& c) { v.select_node(aid, c); });
      });
      trail.child(std::move(item)).child(div().text_color(p.muted_text).child(text("\u203a")));
    }
    trail.child(one_line(node.label).text_color(p.text));
    col.child(std::move(trail));
  }
  // The badge.
  std::optional<std::pair<std::string, Hsla>> badge;
  // Looks among the scoped edges for one of this kind that ends at the node, or starts from it
  // when `to` is false.
  auto has_edge = [&](std::string_view kind, bool to) {
    return std::any_of(f.scoped.edges.begin(), f.scoped.edges.end(), [&](const GraphEdge* e) {
      return e->kind == kind && (to ? e->to : e->from) == node.id;
    });
  };
  if (node.kind == "pane") {
    auto* lead = std::get_if<records::TeamLead>(&node.team);
    // The first match decides. Being handed work by a team comes before having a parent, and
    // having a parent comes before coordinating, so a coordinator that is itself a worker is
    // badged WORKER. A lead shows its team size here only if it has a parent.
    if (has_edge("team", true))
      badge = {{"TEAMMATE", p.team}};
    else if (!node.parent.empty() && !lead)
      badge = {{"WORKER", p.worker}};
    else if (!node.parent.empty() && lead)
      badge = {{fmt::format("team of {}", lead->members), p.team}};
    else if (node.role == "coordinator" || has_edge("orch", false))
      badge = {{"COORDINATOR", p.coordinator}};
    else
      badge = {{"AGENT", p.muted_text}};
  } else if (node.kind == "subagent") {
    badge = {{"SUBAGENT", p.subagent}};
  } else if (node.kind == "teammate") {
    badge = {{"TEAMMATE", p.team}};
  }
  Div title = div();
  title.flex_row().items_center().gap(rems(0.5f));
  if (badge)
    title.child(div()
                    .id("graph-details-badge")
                    .px_(rems(0.375f))
                    .rounded(4)
                    .border(1)
                    .border_color(badge->second)
                    .text_color(badge->second)
                    .text_size(px(10))
                    .child(text(badge->first)));
  title.child(one_line(node.label).text_size(rems(0.875f)));
  col.child(std::move(title));
  // The fixed width of the key column lines up the values of separate rows.
  auto row = [&](const char* key, std::string value) {
    Div d = div();
    d.flex_row()
        .gap(rems(0.5f))
        .text_size(rems(0.75f))
        .child(div().w(px(70)).text_color(p.muted_text).child(text(key)))
        .child(div().text_color(p.text).child(text(std::move(value))));
    return d;
  };
  col.child(row("kind", node.kind));
  col.child(row("state", theme::agent_state_label(node.state)));
  // Names the parent by its label if it is in scope. If it is not, but the field refers to a pane,
  // the session's display name stands in. Otherwise the row is left out.
  std::string in = parent                           ? parent->label
                   : is_pane_reference(node.parent) ? core::session_display_name(node.parent)
                                                    : "";
  if (!in.empty()) col.child(row("in", in));
  // A start of 0 is taken as unknown, and the row is omitted instead of showing an absurd age.
  if (node.startedAt > 0) col.child(row("started", age_text(node.startedAt) + " ago"));
  if (!node.detail.empty())
    col.child(div().text_size(rems(0.75f)).text_color(p.muted_text).child(text(node.detail)));
  // The view may hold a chat that belongs to another node, so the ids are compared. The result
  // decides three things below: whether the subagent hint appears, how wide the panel is, and
  // whether the chat is added.
  const bool chat_shown = v_.node_chat_ && v_.node_chat_->id == node.id;
  if (node.kind == "subagent" && !chat_shown)
    col.child(
        div()
            .text_size(rems(0.75f))
            .text_color(p.muted_text)
            .child(text("A subagent has no terminal of its own: it runs inside its parent's. Its "
                        "own conversation "
                        "shows here when the qv on that machine reads it (`qv upgrade` there).")));
  Div buttons = div();
  buttons.flex_row().items_center().gap(rems(0.5f)).pt(rems(0.25f));
  // Returns the button without a handler for the caller to complete. An accent-coloured button
  // also gets an accent border, and other bordered ones the neutral one.
  auto button = [&](const char* id, std::string label, Hsla color, bool bordered) {
    Div b = div();
    b.id(id)
        .px_(rems(0.75f))
        .py(rems(0.25f))
        .text_size(rems(0.75f))
        .cursor(ui::Cursor::Pointer)
        .text_color(color);
    if (bordered)
      b.border(1)
          .border_color(color == p.accent ? p.accent : p.border)
          .rounded(6)
          .hover({.background = p.hover});
    b.child(text(std::move(label)));
    return b;
  };
  const std::string id = node.id;
  // A pane without a window has no terminal to go to, so it gets no button. The window number is
  // copied out here because the handler runs later and must not depend on the node still existing.
  if (node.kind == "pane" && node.window) {
    int64_t w = *node.window;
    std::string session = v_.session_of(id);
    buttons.child(
        button("graph-open-own", "Open its terminal", p.text, true)
            .on_click([weak, id, w, session](const ui::ClickEvent& ev, ui::EventContext& e) {
              bool alt = !ev.keyboard && ev.up.modifiers.alt;
              weak.update(e.app, [&](GraphView& v, Cx& c) {
                v.close_details();
                v.emit(events::OpenTerminal{session, id, w, alt}, c);
                c.notify();
              });
            }));
  }
  // Offered only for a pane on this machine that has a worktree. The event carries just the id, so
  // the listener has to find the worktree itself.
  if (node.kind == "pane" && !node.worktree.empty() && node.remoteMachine.empty())
    buttons.child(
        button("graph-changes",
               node.fan.empty() ? "Changes" : fmt::format("Changes \u00b7 fan {}", node.fan),
               p.accent, true)
            .tooltip(theme::tip("What it changed in its worktree, to compare and merge"))
            .on_click([weak, id](const ui::ClickEvent&, ui::EventContext& e) {
              weak.update(e.app,
                          [&](GraphView& v, Cx& c) { v.emit(events::OpenWorkerChanges{id}, c); });
            }));
  // Only nodes that are not panes come here, as a pane has its own button above. The owner's
  // fields are copied one by one, since the owner pointer is good for this render only and the
  // click comes later.
  if (node.kind != "pane" && owner && owner->window) {
    std::string oid = owner->id, omachine = owner->remoteMachine, osession = owner->session;
    int64_t ow = *owner->window;
    std::string session = v_.session_of(id);
    buttons.child(button("graph-open-parent", "Open the parent's terminal", p.text, true)
                      .on_click([=](const ui::ClickEvent& ev, ui::EventContext& e) {
                        bool alt = !ev.keyboard && ev.up.modifiers.alt;
                        weak.update(e.app, [&](GraphView& v, Cx& c) {
                          v.close_details();
                          // A parent on another machine is reached by machine, session and window,
                          // without the Alt choice. A local one opens like any other terminal,
                          // with the session looked up from the node's own id.
                          if (!omachine.empty())
                            v.emit(events::GotoMachineWindow{omachine, osession, ow}, c);
                          else
                            v.emit(events::OpenTerminal{session, oid, ow, alt}, c);
                          c.notify();
                        });
                      }));
  }
  buttons.child(button("graph-details-close", "Close", p.muted_text, false)
                    .hover({.text_color = p.text})
                    .on_click([weak](const ui::ClickEvent&, ui::EventContext& e) {
                      weak.update(e.app, [](GraphView& v, Cx& c) {
                        v.close_details();
                        c.notify();
                      });
                    }));
  col.child(std::move(buttons));
  Div panel = div();
  // The panel widens from 300 to 560 to make room for the conversation, and the viewport gives up
  // the difference.
  panel.id("graph-details")
      .h_full()
      .w(px(chat_shown ? 560 : 300))
      .flex_col()
      .border_l(1)
      .border_color(p.border)
      .bg(p.panel)
      .child(std::move(col));
  // The chat takes all the height below the details, and the zero minimum height lets it scroll
  // within that space.
  if (chat_shown)
    panel.child(div()
                    .id("graph-details-chat")
                    .flex_grow(1)
                    .min_h(px(0))
                    .flex()
                    .border_t(1)
                    .border_color(p.border)
                    .child(ui::AnyElement(window.render_view(v_.node_chat_->view))));
  return panel;
}

ui::AnyElement GraphPage::render_history(const Frame& f, const theme::Palette& p, Cx& cx) {
  auto weak = cx.weak_entity();
  // Null while the history is loading or has failed, so each use below has to check it or follow
  // from a check.
  const auto* loaded = std::get_if<core::HistoryLoaded>(&v_.history_);
  std::string runs;
  // The runs are named even before the history has loaded. run_label then gets an empty map of
  // objectives and has to make do with the run itself.
  for (const auto& r : v_.history_runs_) {
    if (!runs.empty()) runs += ", ";
    runs += run_label(loaded ? loaded->objectives : std::map<std::string, std::string>{}, r);
  }
  Div col = div();
  col.id("graph-history")
      .w(px(340))
      .h_full()
      .flex_col()
      .border_l(1)
      .border_color(p.border)
      .bg(p.panel);
  col.child(div()
                .flex_row()
                .items_center()
                .gap(rems(0.5f))
                .px_(rems(0.75f))
                .py(rems(0.5f))
                .border_b(1)
                .border_color(p.border)
                .child(div().text_size(rems(0.875f)).child(text("History")))
                .child(one_line(runs)
                           .id("graph-history-runs")
                           .flex_grow(1)
                           .text_size(rems(0.75f))
                           .text_color(p.muted_text))
                .child(div()
                           .id("graph-history-close")
                           .text_size(rems(0.75f))
                           .text_color(p.muted_text)
                           .cursor(ui::Cursor::Pointer)
                           .child(text("\u2715"))
                           .on_click([weak](const ui::ClickEvent&, ui::EventContext& e) {
                             weak.update(e.app, [](GraphView& v, Cx& c) { v.toggle_history(c); });
                           })));
  // Kept outside the block because the empty state further down also needs it to say whose events
  // are missing.
  std::string focus_label = v_.history_focus_ ? v_.label(*v_.history_focus_) : "";
  if (v_.history_focus_) {
    Div bar = div();
    bar.flex_row()
        .items_center()
        .gap(rems(0.5f))
        .px_(rems(0.75f))
        .py(rems(0.375f))
        .text_size(rems(0.75f))
        .border_b(1)
        .border_color(p.border);
    bar.child(one_line("Only " + focus_label).id("graph-history-only").flex_grow(1));
    const GraphNode* fnode = nullptr;
    // The focused node may no longer be in scope. The bar then still shows its label and "Show
    // all", but no way to its terminal.
    for (const GraphNode* n : f.scoped.nodes)
      if (n->id == *v_.history_focus_) {
        fnode = n;
        break;
      }
    // Only a local pane with a window can be opened from here, since the event sent below carries
    // no machine.
    if (fnode && fnode->kind == "pane" && fnode->remoteMachine.empty() && fnode->window) {
      std::string fid = fnode->id, session = v_.session_of(fnode->id);
      int64_t w = *fnode->window;
      bar.child(div()
                    .id("graph-history-open")
                    .text_color(p.muted_text)
                    .cursor(ui::Cursor::Pointer)
                    .child(text("Terminal"))
                    .on_click([=](const ui::ClickEvent& ev, ui::EventContext& e) {
                      bool alt = !ev.keyboard && ev.up.modifiers.alt;
                      weak.update(e.app, [&](GraphView& v, Cx& c) {
                        v.emit(events::OpenTerminal{session, fid, w, alt}, c);
                      });
                    }));
    }
    bar.child(div()
                  .id("graph-history-all")
                  .text_color(p.muted_text)
                  .cursor(ui::Cursor::Pointer)
                  .child(text("Show all"))
                  .on_click([weak](const ui::ClickEvent&, ui::EventContext& e) {
                    weak.update(e.app, [](GraphView& v, Cx& c) {
                      v.history_focus_.reset();
                      c.notify();
                    });
                  }));
    col.child(std::move(bar));
  } else if (loaded && !loaded->entries.empty()) {
    // The hint makes sense only when there are events to narrow down, so it is not shown over an
    // empty or unread history.
    col.child(div()
                  .px_(rems(0.75f))
                  .py(rems(0.25f))
                  .text_size(rems(0.75f))
                  .text_color(p.muted_text)
                  .child(text("Pick a card to see only its events.")));
  }
  // The view owns the scroll handle, so the list keeps its place although its elements are rebuilt
  // on each render. Growth with a zero minimum height gives the list a bounded height to scroll
  // in.
  Div list = div();
  list.id("graph-history-list")
      .flex_col()
      .flex_grow(1)
      .min_h(px(0))
      .overflow_y_scroll()
      .track_scroll(v_.history_scroll_);
  std::vector<const OrchEvent*> listed;
  // The list holds pointers into the loaded entries, so it must not be kept beyond this render.
  if (loaded) listed = run_history_events(loaded->entries, v_.history_focus_);
  // The else branch uses `loaded` without testing it, so history_empty_state must return a text
  // whenever the history is not loaded, as well as when nothing is listed.
  if (auto empty = history_empty_state(v_.history_, !v_.history_runs_.empty(), listed.size(),
                                       v_.history_share_, focus_label)) {
    list.child(div()
                   .id("graph-history-state")
                   .px_(rems(0.75f))
                   .py(rems(0.5f))
                   .text_size(rems(0.75f))
                   .text_color(empty->tone == Tone::Danger ? p.error_text : p.muted_text)
                   .child(text(empty->text)));
  } else {
    // The names are gathered from all entries and not just the listed ones, so a party is named
    // the same way with and without a focus.
    Names names = party_names(loaded->entries);
    Names machines;
    for (const auto& r : v_.agent_rows_) machines[r.machine] = r.display_name;
    // Read once for the whole list, so the times of all rows are worked out against the same
    // moment.
    std::time_t now = std::time(nullptr);
    for (size_t i = 0; i < listed.size(); ++i) {
      const OrchEvent& e = *listed[i];
      RowAction action = row_action(e);
      // history_expanded_ holds a single event id, so opening one row closes the one before it.
      // The action is tested too, which keeps a row that opens a document from ever showing as
      // expanded.
      bool expanded = action.kind == RowAction::Kind::ToggleLine && v_.history_expanded_ == e.id;
      KindWord kw = kind_word(e);
      Hsla kc = kw.tone == KindTone::Danger    ? p.error_text
                : kw.tone == KindTone::Success ? p.success
                                               : p.muted_text;
      std::string lt = line_text(e, now);
      Div r = div();
      r.id(fmt::format("graph-history-row-{}", i))
          .flex_col()
          .gap(rems(0.125f))
          .px_(rems(0.75f))
          .py(rems(0.375f))
          .border_b(1)
          .border_color(p.border)
          .text_size(rems(0.75f));
      r.child(div()
                  .flex_row()
                  .gap(rems(0.5f))
                  .child(div().text_color(p.muted_text).child(text(time_text(e.ts, now))))
                  .child(one_line(party_text(e, names, machines)).flex_grow(1)));
      Div second = div();
      second.flex_row().gap(rems(0.5f)).child(div().text_color(kc).child(text(kw.text)));
      if (!e.why.empty()) second.child(one_line(e.why).text_color(p.error_text));
      // The line's text appears in one place at a time: cut short beside the kind while the row is
      // closed, or whole on its own below once it is expanded.
      if (!lt.empty() && !expanded) second.child(one_line(lt).text_color(p.muted_text));
      r.child(std::move(second));
      if (expanded) r.child(div().text_color(p.muted_text).child(text(lt)));
      // Rows without an action get no pointer, hover or handler, so nothing about them suggests
      // that a click would do something.
      if (action.kind != RowAction::Kind::NoAction) {
        r.cursor(ui::Cursor::Pointer).hover({.background = p.hover});
        if (auto tip = row_tooltip(action, expanded)) r.tooltip(theme::tip(*tip));
        std::string eid = e.id;
        // The action and the id are copied because the history may have been loaded again by the
        // time of the click, and `e` refers into the entries of this render.
        r.on_click([weak, action, eid](const ui::ClickEvent&, ui::EventContext& ec) {
          weak.update(ec.app, [&](GraphView& v, Cx& c) {
            switch (action.kind) {
              case RowAction::Kind::OpenDoc:
                v.emit(events::OpenDocument{action.doc, action.sha256, action.location}, c);
                break;
              case RowAction::Kind::OpenCopy:
                // For a copy only the location is filled in, so the receiver has to open it by
                // that alone, without a document name or a checksum.
                v.emit(events::OpenDocument{"", "", action.location}, c);
                break;
              case RowAction::Kind::ToggleLine:
                // A second click on the open row closes it. This case needs its own notify, since
                // it changes only the view's state and emits no event.
                if (v.history_expanded_ == eid)
                  v.history_expanded_.reset();
                else
                  v.history_expanded_ = eid;
                c.notify();
                break;
              case RowAction::Kind::NoAction:
                break;
            }
          });
        });
      }
      list.child(std::move(r));
    }
  }
  col.child(std::move(list));
  return col;
}

}  // namespace desktop::graph
