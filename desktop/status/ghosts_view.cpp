/*
 * Draws a page that lists one machine's ghost shells by folder and cleans up a single shell, a
 * folder's shells or all of them. A scan fills answer_, and render builds the page from it and
 * from the view's other fields. A clean-up takes two round trips: start_cleanup asks for a dry
 * run, apply_dry_run turns the reply into a notice or a confirmation card, and run_cleanup then
 * sends the real request, whose reply goes to apply_cleanup. busy_key_ holds "row:" plus a tty,
 * "folder:" plus a group key, or "all" while a request is out, and start_cleanup does nothing
 * until it is cleared.
 */
#include "desktop/status/ghosts_view.h"

#include <fmt/format.h>

#include <chrono>

#include "desktop/core/net/entity_task.h"
#include "desktop/settings/apply.h"
#include "desktop/sidebar/sidebar_model.h"
#include "desktop/status/status_bar.h"
#include "desktop/ui/clipboard.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/window.h"

namespace desktop::status {

using namespace ui;

namespace {

// Wall-clock milliseconds since the Unix epoch. render_check_line passes this to checked_text
// beside the scan's scannedAt, so a steady clock, which has no fixed epoch, would not do here.
int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Stands in for a task that ended with an empty optional. The three request callbacks turn that
// case into this error, so the apply_ methods only have to tell a value from an error.
base::Error stopped() {
  return base::Error("stopped");
}

// One string names a group everywhere: in collapsed_groups_, in group_bounds_, in element ids and,
// after "folder:", in busy_key_. Shells without a folder share the key "/".
std::string group_key(const FolderGroup& g) {
  return g.no_folder ? "/" : g.folder;
}

// Blends a translucent colour onto the panel and returns the single colour that results.
// danger_button needs this because readable_on has to judge the text against the colour that is
// really seen, not against a tint with alpha.
Hsla over_panel(const theme::Palette& p, Hsla top) {
  return theme::hsla_of(theme::over(theme::rgb_of(p.panel), top));
}

}  // namespace

// A disabled button is only dimmed and loses its pointer and hover style. The click handler is
// added by the caller and is not held back here, which is why start_cleanup checks busy_key_ for
// itself.
Div danger_button(std::string id, std::string label, bool enabled, const theme::Palette& p) {
  Hsla bg = over_panel(p, p.error_text.alpha(0.14f));
  Div b = div();
  b.id(std::move(id))
      .flex_row()
      .flex_shrink_0()
      .items_center()
      .h(px(24))
      .px_(px(10))
      .rounded(6)
      .text_size(rems(0.75f))
      .whitespace_nowrap()
      .bg(bg)
      .text_color(theme::readable_on(p.error_text, p.text, bg))
      .child(text(std::move(label)));
  if (enabled) {
    // The stronger tint gives a different background, so the text colour is worked out again for
    // it instead of reusing the resting one.
    Hsla hover = over_panel(p, p.error_text.alpha(0.22f));
    b.cursor(Cursor::Pointer)
        .hover(StyleRefinement{.background = hover,
                               .text_color = theme::readable_on(p.error_text, p.text, hover)});
  } else {
    b.opacity(0.5f);
  }
  return b;
}

Entity<GhostsView> GhostsView::make(Window& window, App& app, std::string machine,
                                    core::ClientSource client, GhostsViewOptions options) {
  // Read before the update below, so the choice rests on the count from before this opening. With
  // 0, 1 or 2 the explanation starts open; from 3 on it starts as the "What is this?" link.
  uint32_t seen = settings::settings(app).ghost_intro_seen;
  settings::update_settings(app, &core::count_ghost_intro);
  return app.make<GhostsView>([&](Cx& cx) {
    GhostsView v;
    v.machine_ = std::move(machine);
    v.client_ = std::move(client);
    v.options_ = options;
    v.window_handle_ = window.handle();
    v.explain_open_ = seen < 3;
    // The scan needs the finished view as self, and v is still a local here, so the first scan is
    // put off until after the view has been returned.
    cx.defer([](GhostsView& self, Cx& c) { self.scan(c); });
    return v;
  });
}

// Looks the window up by its handle each time, since the callbacks that move the focus get no
// Window. Does nothing if the lookup gives no window or if the handle already has the focus.
void GhostsView::focus_on(const FocusHandle& h, Cx& cx) {
  if (Window* w = cx.app().window(window_handle_))
    if (w->focused() != h.id()) w->focus(h);
}

// One scan at a time: checking_ is set here and cleared in apply_scan, on success and failure
// alike. If a path through apply_scan left it set, "Check again" would do nothing from then on.
void GhostsView::scan(Cx& cx) {
  if (checking_) return;
  checking_ = true;
  cx.notify();
  core::ClientSource client = client_;
  core::run_entity_task(
      cx, [client] { return core::ptys_fetch(client); },
      [](GhostsView& self, std::optional<base::Result<records::PtysAnswer>> r, Cx& c) {
        self.apply_scan(r ? std::move(*r) : std::unexpected(stopped()), c);
      });
}

// A failure leaves answer_ as it was, so an earlier list stays on the page under the error text,
// and stale_ keeps its value too. Only a successful scan replaces the list, drops the error and
// ends the dimming.
void GhostsView::apply_scan(base::Result<records::PtysAnswer> r, Cx& cx) {
  checking_ = false;
  if (r) {
    answer_ = std::move(*r);
    load_error_.reset();
    stale_ = false;
  } else {
    const base::Error& e = r.error();
    // Only an error with no cause is asked for an HTTP status. One that wraps another error gets
    // nullopt, matches neither 403 nor 404, and ends in the general "Couldn't reach" text.
    auto bare = e.cause() ? std::nullopt : core::http_status_of(e);
    if (bare == 403)
      load_error_ = "Only the machine's owner can see its ghost shells.";
    else if (bare == 404)
      load_error_ = "This machine's qv does not list ghost shells. `qv upgrade` there.";
    else
      load_error_ = fmt::format("Couldn't reach {}: {}", machine_, e.text());
  }
  cx.notify();
}

// First half of a clean-up. The target may be one ghost, a folder group or CleanAll; target_ttys
// resolves it against the current answer_, and an empty result ends the call before any state
// changes. The key is copied into busy_key_ because the callback below takes the original by move.
void GhostsView::start_cleanup(CleanTarget target, std::string key, Cx& cx) {
  if (busy_key_) return;
  std::vector<std::string> ttys = target_ttys(target, answer_);
  if (ttys.empty()) return;
  busy_key_ = key;
  notice_.reset();
  cx.notify();
  core::ClientSource client = client_;
  // The last argument, false, makes this the dry run; run_cleanup makes the same call with true.
  // The callback carries target and key along, as apply_dry_run needs both to word the summary and
  // fill the confirmation.
  core::run_entity_task(
      cx, [client, ttys] { return core::ptys_clean(client, ttys, false); },
      [target = std::move(target), key = std::move(key)](
          GhostsView& self, std::optional<base::Result<records::CleanAnswer>> r, Cx& c) {
        self.apply_dry_run(target, key, r ? std::move(*r) : std::unexpected(stopped()), c);
      });
}

// The request is over whatever the outcome, so busy_key_ is cleared first. Three ways on: an error
// becomes a warning notice, a plain text becomes a notice followed by a new scan, and a
// CleanConfirm opens the card.
void GhostsView::apply_dry_run(CleanTarget target, std::string key,
                               base::Result<records::CleanAnswer> r, Cx& cx) {
  busy_key_.reset();
  if (!r) {
    notice_ = Notice{
        fmt::format("Couldn't ask {} what it would clean up: {}", machine_, r.error().text()),
        std::nullopt, true};
    cx.notify();
    return;
  }
  auto summary = ghost_cleanup_summary(target, *r, machine_);
  if (auto* text = std::get_if<std::string>(&summary)) {
    notice_ = Notice{*text, std::nullopt, false};
    cx.notify();
    // A text in place of a confirmation means there is nothing to confirm, so the list is fetched
    // again to bring the page up to date.
    scan(cx);
    return;
  }
  confirm_ = std::get<CleanConfirm>(std::move(summary));
  // Nothing is busy while the card is open, so the confirmation keeps the key. run_cleanup puts it
  // back into busy_key_, and the same row, folder or "all" shows as busy again.
  confirm_->key = std::move(key);
  // The card's key handler hangs on confirm_focus, so the focus has to move there for Escape to
  // reach it.
  focus_on(confirm_focus, cx);
  cx.notify();
}

// Second half of a clean-up, called by the card's button. The confirmation is moved out and
// cleared before the request starts, so the card closes at once and a second call finds nothing to
// run.
void GhostsView::run_cleanup(Cx& cx) {
  if (!confirm_) return;
  CleanConfirm c = std::move(*confirm_);
  confirm_.reset();
  focus_on(focus, cx);
  busy_key_ = c.key;
  cx.notify();
  core::ClientSource client = client_;
  // Sends the ttys stored in the confirmation and does not read answer_ again, since a scan may
  // have replaced that list while the card was open.
  std::vector<std::string> ttys = std::move(c.ttys);
  core::run_entity_task(
      cx, [client, ttys] { return core::ptys_clean(client, ttys, true); },
      [](GhostsView& self, std::optional<base::Result<records::CleanAnswer>> r, Cx& cc) {
        self.apply_cleanup(r ? std::move(*r) : std::unexpected(stopped()), cc);
      });
}

void GhostsView::apply_cleanup(base::Result<records::CleanAnswer> r, Cx& cx) {
  busy_key_.reset();
  if (!r) {
    // The kinds differ in what is known about the machine. For NotReached and BareStatus the
    // notice says nothing was cleaned up and the list stands as it is. For Other the outcome is
    // unknown, so the list can no longer be relied on.
    switch (clean_error_kind(r.error())) {
      case CleanErrorKind::NotReached:
        notice_ = Notice{fmt::format("Couldn't reach {}. Nothing was cleaned up.", machine_),
                         std::nullopt, true};
        break;
      case CleanErrorKind::BareStatus:
        notice_ = Notice{fmt::format("{} cleaned up nothing: {}", machine_, r.error().text()),
                         std::nullopt, true};
        break;
      case CleanErrorKind::Other:
        notice_ = Notice{fmt::format("{} didn't answer. Some may have been cleaned up; the list "
                                     "refreshes when it does.",
                                     machine_),
                         std::nullopt, true};
        // Dims the groups until a fresh list arrives. The flag is cleared by a successful scan or
        // by a later clean-up whose reply brings its own list.
        stale_ = true;
        cx.notify();
        scan(cx);
        return;
    }
    cx.notify();
    return;
  }
  // The result text and the stuck ttys are both read from the reply before r->after is moved out
  // of it below.
  CleanResult text = clean_result_text(*r);
  auto stuck = stuck_ttys_of(*r);
  // Any stuck tty makes this a warning, and the timer below leaves warnings standing. With none,
  // it is a plain notice that the timer removes.
  notice_ = Notice{std::move(text.text), std::move(text.detail), !stuck.empty()};
  // Replaces the whole set, so a tty that was stuck last time but is not in this reply loses its
  // "Didn't stop" mark and its "Try again" label.
  stuck_ttys_ = std::set<std::string>(stuck.begin(), stuck.end());
  // When the reply brings the list as it is after the clean-up, that list is used directly and
  // saves a scan.
  if (r->after) {
    answer_ = std::move(*r->after);
    stale_ = false;
  } else {
    scan(cx);
  }
  // Emitted after answer_ has been updated above, so listeners get the terminal counts that came
  // with the reply's list if there was one. Without an answer the event carries nullopt.
  cx.emit(GhostsPtys{answer_ ? answer_->ptys : std::nullopt});
  // A plain notice goes after a while; whatever notice shows then counts.
  notice_timer_ = cx.timer(options_.notice_life, [](GhostsView& self, Cx& c) {
    if (self.notice_ && !self.notice_->warning) {
      self.notice_.reset();
      c.notify();
    }
  });
  cx.notify();
}

void GhostsView::cancel_confirm(Cx& cx) {
  confirm_.reset();
  focus_on(focus, cx);
  cx.notify();
}

// The map holds only groups that have been toggled; until then a group is folded exactly when it
// has no folder. So the first click on the "/" group finds no entry, takes folded as true, stores
// false and opens it.
void GhostsView::toggle_group(const std::string& key, bool no_folder, Cx& cx) {
  auto it = collapsed_groups_.find(key);
  bool folded = it != collapsed_groups_.end() ? it->second : no_folder;
  collapsed_groups_[key] = !folded;
  cx.notify();
}

void GhostsView::toggle_row(const std::string& tty, Cx& cx) {
  // erase returns how many entries it removed: 1 means the row was open and is now closed, 0 means
  // it was closed and is inserted.
  if (!open_rows_.erase(tty)) open_rows_.insert(tty);
  cx.notify();
}

// Must use the same default as toggle_group. If the two differed, the first click on an untouched
// group would store the state already shown and seem to do nothing.
bool GhostsView::group_folded(const std::string& key, bool no_folder) const {
  auto it = collapsed_groups_.find(key);
  return it != collapsed_groups_.end() ? it->second : no_folder;
}

void GhostsView::open_explanation(Cx& cx) {
  explain_open_ = true;
  cx.notify();
}

namespace {

using Weak = WeakEntity<GhostsView>;

// Turns a function on the view into a click handler. The event and its context are not passed on,
// so buttons that must call stop_propagation write their own lambda.
template <class F>
auto on_view(Weak weak, F f) {
  return [weak, f](const ClickEvent&, EventContext& ecx) {
    weak.update(ecx.app, [&](GhostsView& v, GhostsView::Cx& c) { f(v, c); });
  };
}

AnyElement tip(App& app, const std::string& t) {
  return kit::tooltip_text(app, t);
}

Div link_button(std::string id, std::string label, const theme::Palette& p) {
  Div d = div();
  d.id(std::move(id))
      .px_(rems(0.25f))
      .rounded(4)
      .text_color(p.muted_text)
      .cursor(Cursor::Pointer)
      .whitespace_nowrap()
      .hover(StyleRefinement{.background = p.hover, .text_color = p.text})
      .child(text(std::move(label)));
  return d;
}

AnyElement ghost_row(const GhostsView& v, Weak weak, const records::Ghost& g, bool group_busy,
                     const theme::Palette& p, const std::string& mono) {
  const std::string& tty = g.tty;
  // A row is dimmed by its own clean-up or by one that covers its group. Its button is stricter:
  // it is disabled while any clean-up at all is under way.
  bool busy = group_busy || v.busy_key() == "row:" + tty;
  bool open = v.open_rows().count(tty) != 0;
  bool stuck = v.stuck_ttys().count(tty) != 0;
  std::string age = row_age_text(g.ageSec);
  std::string started = start_time_text(g.startedAt);

  Div line = div();
  line.id("ghost-row-" + tty)
      .group("ghost-" + tty)
      .flex_row()
      .items_center()
      .h(px(28))
      .px_(px(8))
      .gap(px(8))
      .rounded(4)
      .cursor(Cursor::Pointer)
      .text_size(rems(0.75f))
      .hover(StyleRefinement{.background = p.hover})
      .on_click(on_view(weak, [tty](GhostsView& x, GhostsView::Cx& c) { x.toggle_row(tty, c); }));
  if (open) line.bg(p.selection);
  line.child(div()
                 .flex_1()
                 .min_w(px(60))
                 .truncate()
                 .whitespace_nowrap()
                 .font_family(mono)
                 .text_color(p.text)
                 .child(text(command_label(g.argv))));
  // The label stands for one process, so the mark counts the others: procs of 4 shows "+3", and 1
  // shows no mark.
  if (g.procs > 1)
    line.child(div()
                   .flex_shrink_0()
                   .text_color(p.faint_text)
                   .child(text(fmt::format("+{}", g.procs - 1))));
  if (stuck) line.child(div().flex_shrink_0().text_color(p.error_text).child(text("Didn't stop")));
  line.child(div()
                 .flex_shrink_0()
                 .w(px(64))
                 .truncate()
                 .whitespace_nowrap()
                 .font_family(mono)
                 .text_color(p.faint_text)
                 .child(text(tty)));
  Div age_el = div();
  age_el.id("ghost-age-" + tty)
      .flex_shrink_0()
      .min_w(px(34))
      .text_align(TextAlign::Right)
      .text_color(p.muted_text)
      .child(text(age));
  if (!started.empty()) age_el.tooltip([started](Window&, App& app) { return tip(app, started); });
  line.child(std::move(age_el));
  Div clean =
      danger_button("ghost-clean-" + tty, stuck ? "Try again" : "Clean up", !v.busy_key(), p);
  // g refers into the view's answer, which a scan can replace before the click comes, so the
  // handler owns a copy.
  records::Ghost copy = g;
  clean.on_click([weak, copy](const ClickEvent&, EventContext& ecx) {
    // The button sits inside the line, whose own click opens or closes the row. Without this,
    // cleaning up would toggle the details as well.
    ecx.stop_propagation();
    weak.update(ecx.app, [&](GhostsView& x, GhostsView::Cx& c) {
      x.start_cleanup(copy, "row:" + copy.tty, c);
    });
  });
  // The name must match the group() set on the line. An open row and a stuck one show the button
  // all the time; the others show it on hover.
  if (!open && !stuck) clean.visible_on_group_hover("ghost-" + tty);
  // The slot has a fixed width, so the tty and age columns line up whether the button says "Clean
  // up" or "Try again".
  line.child(
      div().flex_row().flex_shrink_0().w(px(76)).justify(Justify::End).child(std::move(clean)));

  Div row = div();
  row.flex_col();
  if (busy) row.opacity(0.45f);
  row.child(std::move(line));
  if (open) {
    // An empty cwd and "/" both count as no folder; the row then says so and gets no "Copy path"
    // link.
    bool has_folder = !(g.cwd.empty() || g.cwd == "/");
    std::string pids;
    // Joins with single spaces and none in front: 12 and 15 become "12 15".
    for (size_t i = 0; i < g.pids.size(); ++i) pids += (i ? " " : "") + std::to_string(g.pids[i]);
    std::string when = started.empty() ? age : fmt::format("started {} ({} ago)", started, age);
    Div folder = div();
    folder.flex_row()
        .items_center()
        .gap(rems(0.5f))
        .child(div().font_family(mono).child(text(has_folder ? g.cwd : "No folder (/)")));
    if (has_folder)
      folder.child(
          link_button("ghost-copy-" + tty, "Copy path", p)
              .on_click([cwd = g.cwd](const ClickEvent&, EventContext&) { write_clipboard(cwd); }));
    row.child(
        div()
            .id("ghost-details-" + tty)
            .flex_col()
            .gap(rems(0.25f))
            .pl(px(34))
            .pr(px(8))
            .pb(rems(0.5f))
            .text_size(rems(0.75f))
            .text_color(p.muted_text)
            .child(div().font_family(mono).text_color(p.text).child(text(g.argv)))
            .child(div().font_family(mono).child(text(fmt::format("{} · pids {}", when, pids))))
            .child(std::move(folder)));
  }
  return row;
}

// Any level other than "warn" or "critical" gets the plain text colour. The lead joins the text to
// what stands before it: with "· ", an approximate 120 and a max of 511 it reads "· PTY about 120
// of 511".
Div ptys_text(const records::Ptys& t, std::string_view lead, const theme::Palette& p) {
  Hsla c = t.level == "warn" ? p.warning_text : t.level == "critical" ? p.error_text : p.text;
  std::string used = t.approx ? fmt::format("about {}", t.used) : std::to_string(t.used);
  Div d = div();
  d.id("ghost-ptys").text_color(c).child(text(fmt::format("{}PTY {} of {}", lead, used, t.max)));
  return d;
}

AnyElement notice_layer(const Notice& n, const theme::Palette& p) {
  Div card = div();
  card.id("ghost-notice")
      .flex_col()
      .max_w(px(560))
      .py(rems(0.5f))
      .px_(rems(0.75f))
      .rounded(6)
      .border(1)
      .border_color(p.border)
      .bg(p.panel)
      .shadow(BoxShadow{rgba(0x0000001a), {0, 4}, 6, -1})
      .shadow(BoxShadow{rgba(0x0000001a), {0, 2}, 4, -2})
      .text_size(rems(0.75f))
      .child(div()
                 .id("ghost-notice-text")
                 .text_color(n.warning ? p.error_text : p.text)
                 .child(text(n.text)));
  if (n.detail)
    card.child(div().id("ghost-notice-detail").text_color(p.muted_text).child(text(*n.detail)));
  // The strip spans the full width at the bottom, and the card is centred inside it.
  return div().absolute().left(px(0)).right(px(0)).bottom(px(16)).flex_row().justify_center().child(
      std::move(card));
}

AnyElement confirm_layer(const CleanConfirm& c, Weak weak, const GhostsView& v,
                         const theme::Palette& p) {
  // The event type is left open because this one handler serves both the Cancel button's click and
  // the scrim's mouse-down.
  auto cancel = [weak](const auto&, EventContext& ecx) {
    weak.update(ecx.app, [](GhostsView& x, GhostsView::Cx& cc) { x.cancel_confirm(cc); });
  };
  Div card = raised_card("ghost-confirm", p);
  card.w(px(440))
      .p(rems(1))
      .flex_col()
      .gap(rems(0.75f))
      .track_focus(v.confirm_focus)
      .on_mouse_down(MouseButton::Left,
                     [](const MouseDownEvent&, EventContext& e) { e.stop_propagation(); })
      .on_key_down([weak](const KeyDownEvent& e, EventContext& ecx) {
        const std::string& k = e.keystroke.key;
        // Enter and space cancel just as Escape does, so no key handled here starts a clean-up;
        // that takes a click on the button. Other keys pass through untouched.
        if (k != "escape" && k != "enter" && k != "space") return;
        ecx.stop_propagation();
        weak.update(ecx.app, [](GhostsView& x, GhostsView::Cx& cc) { x.cancel_confirm(cc); });
      })
      .child(div()
                 .id("ghost-confirm-title")
                 .text_size(rems(0.875f))
                 .text_color(p.text)
                 .child(text(c.title)))
      .child(div()
                 .id("ghost-confirm-detail")
                 .text_size(rems(0.75f))
                 .text_color(p.muted_text)
                 .child(text(c.detail)));
  card.child(div()
                 .flex_row()
                 .justify(Justify::End)
                 .gap(rems(0.5f))
                 .child(div()
                            .id("ghost-cancel")
                            .flex_row()
                            .items_center()
                            .h(px(24))
                            .px_(px(10))
                            .rounded(6)
                            .border(1)
                            .border_color(p.border)
                            .text_size(rems(0.75f))
                            .text_color(p.text)
                            .cursor(Cursor::Pointer)
                            .hover(StyleRefinement{.background = p.hover})
                            .on_click(cancel)
                            .child(text("Cancel")))
                 .child(danger_button("ghost-run", c.button, true, p)
                            .on_click(on_view(weak, [](GhostsView& x, GhostsView::Cx& cc) {
                              x.run_cleanup(cc);
                            }))));
  return div()
      .id("ghost-scrim")
      .absolute()
      .inset(px(0))
      .flex()
      .items_center()
      .justify_center()
      .bg(rgba(0x00000059))
      .on_mouse_down(MouseButton::Left, cancel)
      .child(std::move(card));
}

}  // namespace

AnyElement GhostsView::render(Window&, Cx& cx) {
  App& app = cx.app();
  theme::Palette p = theme::app_palette(app);
  std::string mono = settings::settings(app).font_family;
  auto weak = cx.weak_entity();

  Div col = div();
  col.id("ghosts")
      .track_bounds(page_bounds_)
      .flex_col()
      .h_full()
      .w_full()
      .max_w(px(860))
      .p(rems(1.25f))
      .gap(rems(0.75f))
      .overflow_y_scroll();
  col.child(render_header(p, cx));
  if (load_error_)
    col.child(div()
                  .id("ghost-load-error")
                  .text_size(rems(0.875f))
                  .text_color(p.warning_text)
                  .child(text(*load_error_)));
  // Without an answer there is either the error above or "Looking…", not both. With one, the
  // status and the groups are drawn even when an error is shown.
  if (!answer_) {
    if (!load_error_)
      col.child(div()
                    .id("ghost-looking")
                    .text_size(rems(0.875f))
                    .text_color(p.muted_text)
                    .child(text("Looking\u2026")));
  } else {
    col.child(render_status_line(*answer_, p, cx));
    col.child(render_check_line(*answer_, p, cx));
    if (answer_->ghosts) col.child(render_groups(*answer_->ghosts, p, mono, cx));
  }

  Div root = div();
  root.id("ghosts-view")
      .relative_pos()
      .size_full()
      .bg(p.panel)
      .track_focus(focus)
      .flex_row()
      .justify_center()
      .child(std::move(col));
  // Both layers hang on root rather than on the scrolling column, so they keep their place while
  // the list scrolls.
  if (notice_) root.child(notice_layer(*notice_, p));
  if (confirm_ && answer_) root.child(confirm_layer(*confirm_, weak, *this, p));
  return root;
}

// The title and the explanation, or the link that opens it.
Div GhostsView::render_header(const theme::Palette& p, Cx& cx) {
  auto weak = cx.weak_entity();
  Div header = div();
  header.flex_col().gap(rems(0.25f));
  header.child(div()
                   .id("ghost-title")
                   .text_size(rems(1.125f))
                   .text_color(p.text)
                   .child(text(fmt::format("Ghost shells · {}", machine_))));
  if (explain_open_) {
    // Fills the gap in "this computer's {} terminals". When the number is not known or is 0, the
    // word "limited" takes its place and the sentence still reads well.
    std::string count = answer_ && answer_->ptys && answer_->ptys->max != 0
                            ? std::to_string(answer_->ptys->max)
                            : "limited";
    header.child(div()
                     .id("ghost-explain")
                     .max_w(px(640))
                     .text_size(rems(0.75f))
                     .text_color(p.muted_text)
                     .child(text(fmt::format(
                         "Shells qv started for windows that are gone. Nothing can type into them "
                         "any more, but each still holds one of this computer's {} terminals; "
                         "when they run out, new windows can't open.",
                         count))));
  } else {
    header.child(div()
                     .id("ghost-what")
                     .text_size(rems(0.75f))
                     .text_color(p.muted_text)
                     .cursor(Cursor::Pointer)
                     .hover(StyleRefinement{.text_color = p.text})
                     .on_click(on_view(weak, [](GhostsView& x, Cx& c) { x.open_explanation(c); }))
                     .child(text("What is this?")));
  }
  return header;
}

// How many ghosts the scan found, the terminals in use, and the clean-up of
// them all.
Div GhostsView::render_status_line(const records::PtysAnswer& a, const theme::Palette& p, Cx& cx) {
  auto weak = cx.weak_entity();
  Div status = div();
  status.id("ghost-status").flex_row().items_center().gap(rems(0.5f)).text_size(rems(0.875f));
  // Missing ghosts means the check itself failed on the machine, which is not the same as an empty
  // list. The first gets the error text, the second the no_ghosts_text line.
  if (!a.ghosts) {
    status.child(div()
                     .id("ghost-status-text")
                     .text_color(p.error_text)
                     .child(text("Couldn't check for ghost shells.")));
    if (a.ptys) status.child(ptys_text(*a.ptys, "", p));
  } else if (!a.ghosts->ttys.empty()) {
    // Terminals and processes are counted apart and each has its own plural: one tty with three
    // processes reads "1 ghost shell · 3 processes".
    size_t n = a.ghosts->ttys.size();
    uint32_t shells = a.ghosts->shells;
    status.child(div()
                     .id("ghost-status-text")
                     .text_color(p.text)
                     .child(text(fmt::format("{} ghost shell{} · {} process{}", n,
                                             n == 1 ? "" : "s", shells, shells == 1 ? "" : "es"))));
    if (a.ptys) status.child(ptys_text(*a.ptys, "· ", p));
    // An empty stretching element that pushes the button to the far end of the line.
    status.child(div().flex_1());
    status.child(
        danger_button("ghost-clean-all",
                      busy_key_ == "all" ? "Cleaning up\u2026" : fmt::format("Clean up all {}", n),
                      !busy_key_, p)
            .on_click(on_view(
                weak, [](GhostsView& x, Cx& c) { x.start_cleanup(CleanAll{}, "all", c); })));
  } else {
    status.child(
        div().id("ghost-status-text").text_color(p.text).child(text(no_ghosts_text(a.ptys))));
  }
  return status;
}

// When the scan ran, and the link that runs it again.
Div GhostsView::render_check_line(const records::PtysAnswer& a, const theme::Palette& p, Cx& cx) {
  auto weak = cx.weak_entity();
  Div check = div();
  check.id("ghost-check")
      .flex_row()
      .items_center()
      .gap(rems(0.5f))
      .text_size(rems(0.75f))
      .text_color(p.faint_text);
  if (a.ghosts)
    if (auto when = checked_text(a.ghosts->scannedAt, now_ms()))
      check.child(div().id("ghost-checked").child(text(*when)));
  // The link stays clickable during a scan; scan returns at once while checking_ is set.
  check.child(link_button("ghost-again", checking_ ? "Checking\u2026" : "Check again", p)
                  .on_click(on_view(weak, [](GhostsView& x, Cx& c) { x.scan(c); })));
  return check;
}

// The ghosts by folder.
Div GhostsView::render_groups(const records::GhostList& ghosts, const theme::Palette& p,
                              const std::string& mono, Cx& cx) {
  Div groups = div();
  groups.id("ghost-groups").flex_col().gap(rems(0.25f));
  if (stale_) groups.opacity(0.5f);
  // Worked out once from the whole list, so that every group's title is made against the same home
  // folder.
  std::string home = home_folder_of(ghosts.ttys);
  for (auto& g : group_ghosts_by_folder(ghosts.ttys))
    groups.child(render_group(g, home, p, mono, cx));
  return groups;
}

// One folder's group: its head, and its rows unless folded; a group far out
// of view is its room alone.
Div GhostsView::render_group(const FolderGroup& g, const std::string& home, const theme::Palette& p,
                             const std::string& mono, Cx& cx) {
  auto weak = cx.weak_entity();
  std::string key = group_key(g);
  // The record outlives a single render, so this pass can read the bounds that track_bounds stored
  // in an earlier one. It is made the first time a key turns up.
  auto& seen = group_bounds_[key];
  if (!seen) seen = std::make_shared<BoundsRecord>();
  Div block = div();
  block.flex_col().flex_shrink_0().track_bounds(seen);
  if (sidebar::far_out_of_view(seen->bounds, page_bounds_->bounds)) {
    // Keeps the last measured height, so the groups below stay where they are and the scroll
    // length does not change when the rows are left out.
    block.h(px(seen->bounds.size.height));
    return block;
  }
  bool folded = group_folded(key, g.no_folder);
  bool busy = busy_key_ == "folder:" + key;
  block.child(render_group_head(g, key, folded, busy, home, p, cx));
  if (!folded) {
    Div rows = div();
    rows.flex_col().pl(px(18));
    // Cleaning up everything dims these rows too, though the group's own button keeps its usual
    // label, which follows busy alone.
    bool group_busy = busy || busy_key_ == "all";
    for (const auto& s : g.shells) rows.child(ghost_row(*this, weak, s, group_busy, p, mono));
    block.child(std::move(rows));
  }
  return block;
}

// A group's head: the fold mark, the folder, the count and ages, the
// group's clean-up.
Div GhostsView::render_group_head(const FolderGroup& g, const std::string& key, bool folded,
                                  bool busy, const std::string& home, const theme::Palette& p,
                                  Cx& cx) {
  auto weak = cx.weak_entity();
  bool no_folder = g.no_folder;
  Div head = div();
  head.id("ghost-group-" + key)
      .flex_row()
      .items_center()
      .h(px(28))
      .px_(rems(0.25f))
      .gap(rems(0.5f))
      .rounded(4)
      .cursor(Cursor::Pointer)
      .hover(StyleRefinement{.background = p.hover})
      .on_click(on_view(
          weak, [key, no_folder](GhostsView& x, Cx& c) { x.toggle_group(key, no_folder, c); }));
  head.child(div()
                 .w(px(10))
                 .flex_shrink_0()
                 .text_size(rems(0.75f))
                 .text_color(p.muted_text)
                 .child(text(folded ? "\u203a" : "\u2304")));
  head.child(div()
                 .flex_shrink_0()
                 .text_size(rems(0.875f))
                 .text_color(p.text)
                 .child(text(group_title(g, home))));
  if (std::string sub = group_subtitle(g, home, 48); !sub.empty())
    head.child(div()
                   .min_w(px(20))
                   .truncate()
                   .whitespace_nowrap()
                   .text_size(rems(0.75f))
                   .text_color(p.faint_text)
                   .child(text(sub)));
  head.child(div()
                 .flex_shrink_0()
                 .text_size(rems(0.75f))
                 .text_color(p.muted_text)
                 .child(text(fmt::format("{} · {}", g.shells.size(), age_range_text(g.shells)))));
  head.child(div().flex_1());
  // The groups are built anew for each render and are gone after the loop in render_groups, so the
  // click handler needs a copy of its own.
  FolderGroup copy = g;
  head.child(danger_button("ghost-clean-group-" + key,
                           busy ? "Cleaning up\u2026" : fmt::format("Clean up {}", g.shells.size()),
                           !busy_key_, p)
                 .on_click([weak, copy, key](const ClickEvent&, EventContext& ecx) {
                   // Keeps the click from reaching the head, which would fold or unfold the group.
                   ecx.stop_propagation();
                   weak.update(ecx.app, [&](GhostsView& x, Cx& c) {
                     x.start_cleanup(copy, "folder:" + key, c);
                   });
                 }));
  return head;
}

}  // namespace desktop::status
