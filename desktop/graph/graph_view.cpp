/*
 * Keeps the state of the graph tab and changes it in answer to timers, pointer events and network
 * replies. A refresh pass reads the share's graph, which is merged with the agent rows the
 * workspace hands in, and the result is replaced only when it differs, so an idle graph is not
 * repainted. Requests go through one helper that runs the work on the network runtime and brings
 * the answer back to the view, if view and window still exist. A pointer gesture is a press, then
 * drags, then a drop, then perhaps a click, and the later steps rely on what the earlier ones left
 * behind. What the share can do is read from its version answer; until that comes, adopting, roles
 * and conversations stay off.
 */
#include "desktop/graph/graph_view.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "desktop/core/net/spawn.h"
#include "desktop/graph/graph_canvas.h"
#include "desktop/sidebar/list_helpers.h"
#include "desktop/theme/actions.h"
#include "desktop/theme/agent_marks.h"
#include "desktop/theme/palette.h"
#include "desktop/ui/window.h"

namespace desktop::graph {

namespace {

// How long after opening the role field a lost focus is taken back instead of closing the field.
constexpr auto kRoleGrace = std::chrono::milliseconds(400);

}  // namespace

std::string age_text(int64_t start_ms) {
  return age_text(start_ms, std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count());
}

// Units are cut, not rounded: 59999 ms is "59 s", 60000 ms is "1 min", and 90 minutes is "1 h".
std::string age_text(int64_t start_ms, int64_t now_ms) {
  if (start_ms <= 0) return "";
  int64_t d = std::max<int64_t>(now_ms - start_ms, 0);
  int64_t s = std::max<int64_t>(d / 1000, 0);
  if (d < 60000) return fmt::format("{} s", s);
  if (d < 3600000) return fmt::format("{} min", s / 60);
  return fmt::format("{} h", s / 3600);
}

// Starts body on the network runtime and hands its result to done on the UI thread, with an empty
// optional when the task ended without one. The body must own its inputs, since the view may be
// gone while it runs.
template <class Body, class Done>
void GraphView::run(Body body, Done done, Cx& cx) {
  using T = typename core::detail::awaitable_value<std::invoke_result_t<Body&>>::type;
  auto receiver = core::spawn_on_net_runtime(std::move(body));
  auto weak = cx.weak_entity();
  ui::App* app = &cx.app();
  std::weak_ptr<bool> app_alive = app->alive_token();
  auto fg = app->foreground();
  uint64_t handle = window_handle_;
  std::move(receiver).deliver(fg, [weak, app, app_alive, handle, done](std::optional<T> v) mutable {
    // The token is tested first because app is a plain pointer: it may be used only while the
    // token lives.
    if (app_alive.expired() || !app->window(handle)) return;  // the window is gone: dropped
    app->update([&](ui::App& a) {
      weak.update(a, [&](GraphView& view, Cx& c) { done(view, std::move(v), c); });
    });
  });
}

ui::Entity<GraphView> GraphView::make(ui::Window& window, ui::App& app, Options options) {
  return app.make<GraphView>([&](Cx& cx) {
    GraphView v;
    v.opt_ = std::move(options);
    if (v.opt_.session.empty()) v.opt_.window.reset();
    // Set before the first run() below, which copies the handle; with 0 in its place the answer
    // would be looked up against the wrong window.
    v.window_handle_ = window.handle();
    v.tab_key_ = graph_tab_key(v.opt_.machine, v.opt_.session);
    auto file = read_graph_json(v.opt_.graph_json);
    if (auto it = file.find(v.tab_key_); it != file.end()) v.positions_ = it->second;
    ClientSource client = v.opt_.client;
    v.run([client] { return graph_version_task(client); },
          [](GraphView& self, std::optional<base::Result<records::VersionReply>> answer, Cx& c) {
            // A failed version request leaves share_version_ empty, so caps() keeps offering
            // nothing; the graph itself is still read.
            if (!answer || !*answer) return;
            self.share_version_ = std::move(**answer);
            c.notify();
          },
          cx);
    // Deferred because v is still a local value here; the pass needs the view in its entity.
    cx.defer([](GraphView& self, Cx& c) { self.refresh_pass(true, c); });
    v.history_task_ = cx.interval(v.opt_.history_tick, [](GraphView& self, Cx& c) {
      ui::Window* w = c.app().window(self.window_handle_);
      if (!w) return self.history_task_.cancel();  // the window closed: the tick ends
      // A window in the background skips the fetch but keeps the tick, so the history catches up
      // once it is active again.
      if (w->is_active()) self.fetch_graph_history(c);
    });
    return v;
  });
}

// One turn of the refresh loop. The next turn is scheduled only after the answer is applied, so
// two reads never overlap and a slow share is asked less often. An inactive window skips the read
// but stays in the loop; the first pass runs regardless, so a tab opened in the background still
// gets its graph.
void GraphView::refresh_pass(bool first, Cx& cx) {
  ui::Window* w = cx.app().window(window_handle_);
  if (!w) return;  // the window closed: the loop ends
  if (!(first || w->is_active())) return schedule_refresh(cx);
  ClientSource client = opt_.client;
  std::string session = opt_.session;
  run([client, session] { return fetch_tab_graph(client, session); },
      [](GraphView& self, std::optional<base::Result<GraphAnswer>> answer, Cx& c) {
        // A task that ended without an answer is treated as a failed read, so the loop goes on.
        self.apply_graph_answer(
            answer ? std::move(*answer)
                   : base::Result<GraphAnswer>(std::unexpected(base::Error("stopped"))),
            c);
        self.schedule_refresh(c);
      },
      cx);
}

void GraphView::schedule_refresh(Cx& cx) {
  auto period = opt_.session.empty() ? opt_.refresh_all : opt_.refresh_session;
  refresh_task_ = cx.timer(period, [](GraphView& self, Cx& c) { self.refresh_pass(false, c); });
}

void GraphView::emit(GraphViewEvent e, Cx& cx) {
  cx.emit(std::move(e));
}

// Without a version answer every capability stays at its default. A role needs adoption as well as
// adoptBrief, since the role field follows an adoption.
Caps GraphView::caps() const {
  Caps c;
  if (!share_version_) return c;
  c.adopt = share_version_->adopt != 0;
  c.role = c.adopt && share_version_->adoptBrief != 0;
  c.remote_workers = share_version_->remoteWorkers != 0;
  return c;
}

std::string GraphView::session_of(std::string_view id) const {
  return node_session(graph_ ? &*graph_ : nullptr, node_sessions_, opt_.session, id);
}

void GraphView::set_graph_data(std::string machine, std::vector<core::MachineAgents> rows, Cx& cx) {
  if (machine == rows_machine_ && rows == agent_rows_) return;
  rows_machine_ = std::move(machine);
  agent_rows_ = std::move(rows);
  rebuild_graph(cx);
}

// Derives graph_ from the share's graph and the agent rows, and must run after either changes. An
// equal result changes nothing, so neither the repaint nor the rebuild count moves.
void GraphView::rebuild_graph(Cx& cx) {
  if (!share_graph_) {
    if (!graph_) return;
    if (graph_->nodes.empty()) fit_pending_ = true;
    graph_.reset();
    cx.notify();
    return;
  }
  records::Graph build = build_agent_graph(*share_graph_, rows_machine_, agent_rows_);
  if (graph_ && *graph_ == build) return;
  // Fitting is asked for only when the first cards appear; later rebuilds leave the user's zoom
  // and pan alone.
  if (!graph_ || graph_->nodes.empty()) fit_pending_ = true;
  graph_ = std::move(build);
  ++rebuilds_;
  cx.notify();
}

// A failed read keeps the last graph and only sets the error beside it, so a short outage does not
// empty the page.
void GraphView::apply_graph_answer(base::Result<GraphAnswer> answer, Cx& cx) {
  if (!answer) {
    load_error_ = core::http_status_of(answer.error()) == 404
                      ? "This machine's qv does not report the agent graph yet. `qv upgrade` there."
                      : fmt::format("Could not read the graph: {}", answer.error().text());
    cx.notify();
    return;
  }
  bool had_error = load_error_.has_value();
  load_error_.reset();
  // Compared with the share's own last answer, not with graph_, which has the other machines' rows
  // merged in and could differ every time.
  if (!share_graph_ || !(*share_graph_ == answer->graph)) {
    share_graph_ = std::move(answer->graph);
    node_sessions_ = std::move(answer->node_sessions);
    rebuild_graph(cx);
  }
  // An unchanged graph causes no repaint by itself, so the old error would stay on screen.
  if (had_error) cx.notify();
}

void GraphView::zoom_by(float step, Cx& cx) {
  auto f = graph::zoom_step(zoom_, pan_, step, canvas_bounds_->bounds.size);
  zoom_ = f.zoom;
  pan_ = f.pan;
  cx.notify();
}

// Only marks the fit as due; it is done at the next layout, when the card places and the canvas
// size are known.
void GraphView::fit(Cx& cx) {
  fit_pending_ = true;
  cx.notify();
}

void GraphView::wheel(const ui::ScrollWheelEvent& e, Cx& cx) {
  ui::Point d = e.delta;
  // Line steps become pixels at 20 each, so 3 lines move as far as 60 pixels.
  if (e.in_lines) d = {d.x * 20, d.y * 20};
  bool ctrl = e.modifiers.ctrl || e.modifiers.platform;
  // From window to canvas coordinates, the ones pan_ is measured in.
  ui::Point p = e.position - canvas_bounds_->bounds.origin;
  auto f = graph::wheel(zoom_, pan_, d, ctrl, p);
  zoom_ = f.zoom;
  pan_ = f.pan;
  cx.notify();
}

void GraphView::press_card(const std::string& id, ui::Point pointer, Cx&) {
  // Cleared here and not in drop_card, so the click that follows a drop can still tell that it
  // ended a drag.
  dragging_ = false;
  auto stored = positions_.find(id);
  auto placed = placed_points_.find(id);
  // The drag starts from the user's stored place, else from where the layout last put the card.
  // Whether it was stored is kept too, for drop_card to undo the move.
  ui::Point card = stored != positions_.end()       ? stored->second
                   : placed != placed_points_.end() ? placed->second
                                                    : ui::Point{};
  pressed_ = Pressed{id, pointer, card, stored != positions_.end()};
}

void GraphView::press_background(ui::Point pointer) {
  // A press on a card wins over the background, so one gesture never moves both.
  if (pressed_) return;
  pan_drag_ = PanDrag{pointer, pan_};
}

void GraphView::drag_card(ui::Point pointer, Cx& cx) {
  if (pan_drag_) {
    // Reckoned from the start of the drag, not from the last event, so no error adds up: pressed
    // at 100 with pan 30, a pointer at 140 gives pan 70.
    pan_ = pointer - pan_drag_->pointer + pan_drag_->pan;
    cx.notify();
    return;
  }
  if (!pressed_) return;
  ui::Point d = pointer - pressed_->pointer;
  if (!dragging_) {
    // Small jitter remains a click: a move of 2 and 1 is ignored, 3 and 1 makes 4 and starts the
    // drag.
    if (std::abs(d.x) + std::abs(d.y) < 4) return;
    dragging_ = true;
  }
  // Screen distance is divided by the zoom to get graph distance: at zoom 0.5, a card at 100
  // dragged by 40 pixels goes to 180. Places never go below 0.
  positions_[pressed_->id] = {std::max(0.0f, pressed_->card.x + d.x / zoom_),
                              std::max(0.0f, pressed_->card.y + d.y / zoom_)};
  std::optional<std::string> candidate;
  const GraphNode* dragged = graph_ ? find_node(*graph_, pressed_->id) : nullptr;
  Caps c = caps();
  // A target is looked for only when the share can adopt and the dragged card is a pane; a pane of
  // another machine also needs remote_workers. Any other drag just moves the card.
  if (share_version_ && dragged && dragged->kind == "pane" && c.adopt &&
      (dragged->remoteMachine.empty() || c.remote_workers)) {
    // Undoes origin, pan and zoom, in that order: pointer 340, origin 100, pan 40 and zoom 2 give
    // 100 in the graph.
    ui::Point g = (pointer - canvas_bounds_->bounds.origin - pan_);
    g = {g.x / zoom_, g.y / zoom_};
    // Cards are tried in order of id, so where two panes overlap the lower id is the target. A
    // card that is no pane does not end the search.
    for (const auto& [id, pt] : placed_points_) {
      if (id == pressed_->id) continue;
      float h = card_heights_.contains(id) ? card_heights_[id] : kBaseHeight;
      if (g.x < pt.x || g.x > pt.x + kCardWidth || g.y < pt.y || g.y > pt.y + h) continue;
      const GraphNode* n = find_node(*graph_, id);
      if (n && n->kind == "pane") {
        candidate = id;
        break;
      }
    }
  }
  if (!candidate) {
    drop_target_.reset();
    drop_tip_.reset();
  } else if (candidate != drop_target_) {
    drop_target_ = candidate;
    drop_tip_ = graph::drop_tip(*graph_, pressed_->id, *candidate);
  }
  cx.notify();
}

// Ends a pan or a card drag. A card let go on empty ground keeps its new place; one let go on a
// pane goes back to where it was, as that drag meant an adoption and not a move.
void GraphView::drop_card(Cx& cx) {
  pan_drag_.reset();
  if (!pressed_) return;
  Pressed p = std::move(*pressed_);
  pressed_.reset();
  // The pointer hardly moved: nothing to place or save, and click_card handles the rest.
  if (!dragging_) {
    cx.notify();
    return;
  }
  auto tip = std::move(drop_tip_);
  auto target = std::move(drop_target_);
  drop_tip_.reset();
  drop_target_.reset();
  if (target) {
    // A card with no stored place loses its entry, so the layout places it again instead of
    // pinning it.
    if (p.stored)
      positions_[p.id] = p.card;
    else
      positions_.erase(p.id);
    if (tip && tip->ok) {
      role_editor_.reset();
      std::string la = label(p.id), lb = label(*target);
      note_ = Note{fmt::format("Making {} a worker of {}, and telling both\u2026", la, lb), true};
      ClientSource client = opt_.client;
      std::string coord = *target, worker = p.id;
      run([client, coord, worker] { return graph_adopt_task(client, coord, worker); },
          [la, lb, worker](GraphView& self, std::optional<base::Result<records::Adopted>> a,
                           Cx& c) {
            auto answer = core::or_stopped(std::move(a));
            if (!answer) {
              self.note_ =
                  Note{fmt::format("{} was not adopted: {}", la, answer.error().text()), false};
            } else {
              // Drops everything up to the first slash: "box/%3" becomes "%3", and "%3" stays
              // whole.
              std::string pane =
                  worker.substr(worker.find('/') == std::string::npos ? 0 : worker.find('/') + 1);
              self.note_ = Note{agent_busy_note(*answer, la, lb, pane), true};
              // The role is asked for only once the adoption succeeded, and only if the share can
              // store one.
              if (self.caps().role) {
                if (ui::Window* w = c.app().window(self.window_handle_))
                  self.edit_node_role(worker, la, "", *w, c);
              }
            }
            c.notify();
          },
          cx);
    } else if (tip) {
      note_ = Note{fmt::format("Not adopted: {}.", tip->text), false};
    }
  }
  save_graph_json(opt_.graph_json, tab_key_, positions_);
  cx.notify();
}

void GraphView::click_card(const std::string& id, bool alt, Cx& cx) {
  // This click is the end of a drag, not a wish to open the card.
  if (dragging_) return;
  clicked_ = id;
  // With the history shown, a click picks the card to focus on and a second click clears it; no
  // terminal opens.
  if (show_history_) {
    if (history_focus_ == id)
      history_focus_.reset();
    else
      history_focus_ = id;
    cx.notify();
    return;
  }
  const GraphNode* n = graph_ ? find_node(*graph_, id) : nullptr;
  if (!n) return;
  // A pane with a window is opened: on another machine through that machine's tab, here as a
  // terminal. Everything else shows its details.
  if (n->kind == "pane" && n->window) {
    close_details();
    if (!n->remoteMachine.empty())
      emit(events::GotoMachineWindow{n->remoteMachine, n->session, *n->window}, cx);
    else
      emit(events::OpenTerminal{session_of(id), id, *n->window, alt}, cx);
    cx.notify();
    return;
  }
  // Copied, since n points into graph_, which a rebuild replaces.
  GraphNode node = *n;
  select_graph_node(node, cx);
  cx.notify();
}

void GraphView::close_details() {
  selected_.reset();
  node_chat_.reset();
}

// Shows the details of a node, for a pane too, where click_card would open its terminal.
void GraphView::select_node(const std::string& id, Cx& cx) {
  const GraphNode* found = graph_ ? find_node(*graph_, id) : nullptr;
  if (!found) return;
  GraphNode node = *found;
  if (node.kind != "pane") {
    select_graph_node(node, cx);
    cx.notify();
    return;
  }
  selected_ = node.id;
  // A conversation already open for this node is kept, so selecting it again does not start it
  // over.
  if (!node_chat_ || node_chat_->id != node.id) {
    node_chat_.reset();
    ui::Window* w = cx.app().window(window_handle_);
    // Only panes of this share have a readable conversation here; chat of 1 allows reading, above
    // 1 also sending.
    if (node.remoteMachine.empty() && share_version_ && share_version_->chat != 0 && w) {
      chat::ChatViewOptions o;
      o.can_send = share_version_->chat > 1;
      o.live_stream = share_version_->streamWs != 0;
      node_chat_ = NodeChat{
          node.id, chat::ChatView::make_agent(*w, cx.app(), opt_.client, node.id, std::nullopt, o)};
    }
  }
  cx.notify();
}

// Leaves the repaint to its callers. A conversation is opened only for a subagent whose id is its
// parent's id, a slash and a rest: with parent "%1", "%1/ab" is read as "ab", while "%1/" has no
// rest and opens none.
void GraphView::select_graph_node(const GraphNode& node, Cx& cx) {
  selected_ = node.id;
  if (node_chat_ && node_chat_->id == node.id) return;
  node_chat_.reset();
  std::string prefix = node.parent + "/";
  ui::Window* w = cx.app().window(window_handle_);
  if (node.remoteMachine.empty() && share_version_ && share_version_->chatSubagents != 0 &&
      node.kind == "subagent" && !node.parent.empty() && node.id.starts_with(prefix) &&
      node.id.size() > prefix.size() && w) {
    chat::ChatViewOptions o;
    o.live_stream = share_version_->streamWs != 0;
    node_chat_ =
        NodeChat{node.id, chat::ChatView::make_subagent(*w, cx.app(), opt_.client, node.parent,
                                                        node.id.substr(prefix.size()), o)};
  }
}

void GraphView::release_node(const std::string& id, Cx& cx) {
  const GraphNode* n = graph_ ? find_node(*graph_, id) : nullptr;
  // The coordinator is a pane elsewhere, so this share is not asked; the event passes the release
  // on.
  if (n && n->kind == "pane" && is_pane_reference(n->parent)) {
    emit(events::ReleaseElsewhere{n->parent, id}, cx);
    return;
  }
  std::string l = label(id);
  note_ = Note{fmt::format("Letting {} go\u2026", l), true};
  ClientSource client = opt_.client;
  run([client, id] { return graph_release_task(client, id); },
      [l](GraphView& self, std::optional<base::Result<records::Adopted>> a, Cx& c) {
        auto answer = core::or_stopped(std::move(a));
        self.note_ =
            answer ? Note{fmt::format("{} is no one's worker now.", l), true}
                   : Note{fmt::format("{} was not let go: {}", l, answer.error().text()), false};
        c.notify();
      },
      cx);
  cx.notify();
}

// Replaces a role field that is already open, dropping its text unsaved.
void GraphView::edit_node_role(std::string id, std::string lbl, std::string initial,
                               ui::Window& window, Cx& cx) {
  role_editor_.reset();
  auto input = ui::TextInput::make(
      window, cx.app(), fmt::format("Role for {} \u2014 Enter to save, Esc to skip", lbl));
  if (!initial.empty())
    input.update(cx.app(),
                 [&](ui::TextInput& t, ui::Context<ui::TextInput>& c) { t.set_text(initial, c); });
  RoleEditor ed{
      std::move(id), std::move(lbl), initial, std::chrono::steady_clock::now(), input, {}};
  ed.subscription =
      cx.subscribe<ui::InputEvent>(input, [](GraphView& self, const ui::InputEvent& e, Cx& c) {
        // Saving or skipping closes the editor first, so the blur that may follow finds none and
        // does nothing.
        if (!self.role_editor_) return;
        auto& ed = *self.role_editor_;
        if (e.kind == ui::InputEvent::Kind::Enter) {
          std::string typed = ed.input.read(c.app()).text();
          self.commit_role(sidebar::shorten_to_120(typed, ed.initial), c);
        } else if (e.kind == ui::InputEvent::Kind::Blur) {
          auto since = std::chrono::steady_clock::now() - ed.opened;
          // A blur at 150 ms takes the focus back, as the field has only just opened; one at 900
          // ms closes it without saving.
          if (since < kRoleGrace) {
            if (ui::Window* w = c.app().window(self.window_handle_))
              ed.input.read(c.app()).focus_handle().focus(*w);
            return;
          }
          self.commit_role(std::nullopt, c);
        }
      });
  input.read(cx.app()).focus_handle().focus(window);
  role_editor_ = std::move(ed);
  cx.notify();
}

// Closes the role field and, given a text, sends it. No text means skipped; an empty text is still
// sent, and an empty answer is reported as having no role.
void GraphView::commit_role(std::optional<std::string> text, Cx& cx) {
  if (!role_editor_) return;
  RoleEditor ed = std::move(*role_editor_);
  // Closed before the request starts, so a second Enter or a blur cannot send the role twice.
  role_editor_.reset();
  cx.notify();
  if (!text) return;
  std::string l = ed.label, role = *text;
  note_ = Note{fmt::format("Setting {}'s role\u2026", l), true};
  ClientSource client = opt_.client;
  std::string id = ed.id;
  run([client, id, role] { return graph_about_task(client, id, role); },
      [l](GraphView& self, std::optional<base::Result<std::string>> a, Cx& c) {
        auto answer = core::or_stopped(std::move(a));
        if (!answer)
          self.note_ =
              Note{fmt::format("{}'s role was not set: {}", l, answer.error().text()), false};
        else if (answer->empty())
          self.note_ = Note{fmt::format("{} has no role now", l), true};
        else
          self.note_ = Note{fmt::format("{}: {}", l, *answer), true};
        c.notify();
      },
      cx);
}

void GraphView::toggle_history(Cx& cx) {
  show_history_ = !show_history_;
  history_focus_.reset();
  if (show_history_) {
    close_details();
    fetch_graph_history(cx);
  }
  cx.notify();
}

void GraphView::fetch_graph_history(Cx& cx) {
  // Both the toggle and the tick call this; the loading flag keeps a second request from starting
  // while one is out, and without a graph there are no runs to ask for.
  if (!show_history_ || history_loading_ || !graph_) return;
  std::vector<std::string> runs = local_run_ids(graph_->nodes);
  // unique drops only neighbours, hence the sort: b, a, b becomes a, b.
  std::stable_sort(runs.begin(), runs.end());
  runs.erase(std::unique(runs.begin(), runs.end()), runs.end());
  history_runs_ = runs;
  history_loading_ = true;
  ClientSource client = opt_.client;
  bool local = opt_.local_share;
  core::QvFinder qv = opt_.qv;
  run([runs, client, local, qv] { return graph_history_task(runs, client, local, qv); },
      [](GraphView& self, std::optional<HistoryAnswer> a, Cx& c) {
        // Cleared before the early return below; left set, it would block every later fetch.
        self.history_loading_ = false;
        HistoryAnswer answer =
            a ? std::move(*a)
              : HistoryAnswer{core::HistoryFailed{"stopped", std::nullopt}, std::nullopt};
        if (answer.state == self.history_ && answer.share == self.history_share_) return;
        self.history_ = std::move(answer.state);
        self.history_share_ = std::move(answer.share);
        c.notify();
      },
      cx);
}

// Forgets the stored places on disk as well, so the next tab with this key also starts from the
// automatic layout.
void GraphView::reset_layout(Cx& cx) {
  positions_.clear();
  save_graph_json(opt_.graph_json, tab_key_, positions_);
  fit_pending_ = true;
  cx.notify();
}

void GraphView::point_at_window(std::optional<int64_t> window, Cx& cx) {
  // A tab on every session has no window scope, so a given window is ignored.
  if (opt_.session.empty()) window.reset();
  // An unchanged target neither disturbs the user's zoom nor sends an event.
  if (window == opt_.window) return;
  opt_.window = window;
  fit_pending_ = true;
  emit(events::TargetChanged{window}, cx);
  cx.notify();
}

// Widens the scope from one window to its whole session; it does nothing when the tab is already
// that wide.
void GraphView::this_session(Cx& cx) {
  if (opt_.session.empty() || !opt_.window) return;
  opt_.window.reset();
  fit_pending_ = true;
  emit(events::TargetChanged{std::nullopt}, cx);
  cx.notify();
}

}  // namespace desktop::graph
