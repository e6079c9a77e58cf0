/*
 * Loads a worker's changes, draws them as a page, and carries questions and merges to the share. A
 * load, a question and a pick each start a task whose completion calls an apply method; that
 * method changes the view's state and asks for a redraw, and render reads the state without
 * fetching. Loads and questions carry rising numbers, so a late answer can be told from the
 * current one and dropped. A question moves from AskSending either straight to AskTyped or
 * AskFailed, or through AskDelivering while a timed watch polls for its stage. The diff's text,
 * lines and rows are replaced together, because the lines point into the text and the rows index
 * the lines.
 */
#include "desktop/changes/diff_view.h"

#include <fmt/format.h>

#include "base/utf8_text.h"
#include "desktop/changes/diff_requests.h"
#include "desktop/core/net/entity_task.h"
#include "desktop/settings/apply.h"
#include "desktop/theme/palette.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/text_input_helpers.h"
#include "desktop/ui/uniform_list.h"
#include "desktop/ui/window.h"

namespace desktop::changes {

namespace {

using ui::div;
using ui::px;
using ui::rems;
using ui::text;

// Rows of the diff block share one height so that only those in view are
// built; a line is drawn up to this many bytes (no row is wider than a
// window anyway, and shaping a 200 KB line every frame is what stalls).
constexpr float kLineHeight = 18;
// A limit in bytes, not characters: drawn_part may stop up to a character earlier, so that the cut
// never splits a UTF-8 sequence.
constexpr size_t kDrawnBytes = 4096;

// Returns a view into `line`, so the caller must copy it or keep the text alive.
std::string_view drawn_part(std::string_view line) {
  if (line.size() <= kDrawnBytes) return line;
  // line[n] is the first byte left out. While it is a continuation byte (10xxxxxx) the cut would
  // fall inside a character, so it moves back to that character's lead byte. With a three-byte
  // character at 4095 to 4097, line[4096] is a continuation byte and line[4095] is not, so 4095
  // bytes are drawn.
  size_t n = kDrawnBytes;
  while (n > 0 && (static_cast<unsigned char>(line[n]) & 0xc0) == 0x80) --n;
  return line.substr(0, n);
}

// A line of the page's own words: a notice, the summary, what it waits for.
ui::Div page_line(std::string id, ui::Hsla color, std::string words) {
  // The builder calls hand back a reference to the temporary Div, so the move carries it into the
  // returned value instead of copying it.
  return std::move(div()
                       .id(std::move(id))
                       .text_size(rems(0.875))
                       .text_color(color)
                       .child(text(std::move(words))));
}

// Turns a method call on the view into a click handler. The handler holds the view weakly, so a
// button that the view itself draws does not keep the view alive.
std::function<void(ui::EventContext&)> press(ui::WeakEntity<DiffView> weak,
                                             std::function<void(DiffView&, DiffView::Cx&)> f) {
  return [weak, f](ui::EventContext& e) {
    weak.update(e.app, [&](DiffView& v, DiffView::Cx& c) { f(v, c); });
  };
}

// Changes ASCII letters alone and needs no locale. Bytes of a multi-byte character are never
// between 'a' and 'z', so UTF-8 text stays valid: "apié" becomes "APIé".
std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Rows `first` to `last` of the diff block: a line each, coloured by its
// kind, or the room above a file header.
std::vector<ui::AnyElement> diff_line_rows(const std::vector<std::optional<size_t>>& rows,
                                           const std::vector<std::string_view>& lines,
                                           const theme::Palette& p, size_t first, size_t last) {
  std::vector<ui::AnyElement> out;
  // Bounded by both `last` and the row count, so a range reaching past the end yields fewer rows,
  // not a read out of bounds.
  for (size_t i = first; i < last && i < rows.size(); ++i) {
    const auto& r = rows[i];
    ui::Div row =
        std::move(div().flex_row().items_center().h(px(kLineHeight)).px_(rems(0.25)).w_full());
    // A row without a line index is the gap above a file header. It keeps the full line height,
    // since the list relies on one height for every row, and it gets no id.
    if (!r) {
      out.push_back(std::move(row));
      continue;
    }
    std::string_view line = lines[*r];
    std::string shown(drawn_part(line));
    // An empty line is drawn as one space so that the row still has text in it.
    if (shown.empty()) shown = " ";
    row.id("diff-line-" + std::to_string(*r)).whitespace_nowrap().overflow_hidden();
    // Classified from the whole line, not from the shortened copy that is drawn.
    switch (classify_diff_line(line)) {
      case DiffLineClass::FileHeader:
        row.font_weight(600).text_color(p.text);
        break;
      case DiffLineClass::HunkHeader:
        row.text_color(p.accent);
        break;
      case DiffLineClass::Added:
        row.text_color(p.success).bg(p.success.alpha(0.08));
        break;
      case DiffLineClass::Removed:
        row.text_color(p.error).bg(p.error.alpha(0.08));
        break;
      case DiffLineClass::Context:
        row.text_color(p.text);
        break;
    }
    row.child(text(std::move(shown)));
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace

// The input is made first because the view both stores it and subscribes to its events. The first
// load starts through update once the entity exists, as its task reports back to that entity.
ui::Entity<DiffView> DiffView::make(ui::Window& window, ui::App& app, std::string label,
                                    ClientSource client, std::string pane) {
  auto input = ui::TextInput::make(
      window, app, "Ask about these changes \u00b7 empty asks for a summary \u00b7 Enter asks");
  auto e = app.make<DiffView>([&](Cx& cx) {
    DiffView v;
    v.machine_label_ = std::move(label);
    v.client_ = std::move(client);
    v.pane_ = std::move(pane);
    v.question_input_ = input;
    // The subscription is stored in the view, so it lasts as long as the view that its handler
    // changes.
    v.subscriptions_.push_back(
        cx.subscribe<ui::InputEvent>(input, [](DiffView& self, const ui::InputEvent& ev, Cx& c) {
          if (ev.kind == ui::InputEvent::Kind::Enter) self.submit_diff_question(c);
        }));
    return v;
  });
  e.update(app, [](DiffView& v, Cx& cx) { v.fetch_orch_trees(cx); });
  return e;
}

// Falls back to the pane's id until a load has brought a name, so the title is never without a
// subject.
std::string DiffView::diff_view_subject() const {
  if (changes_ && !changes_->name.empty()) return changes_->name;
  return pane_;
}

// Every caller gets a fresh number, and raising loads_ is what makes all earlier loads stale;
// nothing is cancelled. If load 1 answers after load 2 was started, 1 no longer equals loads_ and
// its answer is dropped.
uint64_t DiffView::fetch_orch_trees(Cx& cx) {
  // Client and pane are copied here because the task may outlast a change of pane_: the request
  // keeps asking about the pane it was started for.
  ClientSource c = client_;
  std::string pane = pane_;
  const uint64_t load = ++loads_;
  core::run_entity_task(
      cx, [c, pane] { return load_worker_changes(c, pane); },
      [load](DiffView& v, std::optional<base::Result<WorkerLoad>> r, Cx& c2) {
        // An empty optional means that the task ended without a result. It becomes an ordinary
        // error, so the apply method has just one failure path.
        v.apply_load_result(load, r ? std::move(*r) : base::fail("stopped"), c2);
      });
  return load;
}

void DiffView::apply_load_result(uint64_t load, base::Result<WorkerLoad> result, Cx& cx) {
  // Comes before the error check, so a stale load's failure is dropped just like its success.
  if (load != loads_) return;
  if (!result) {
    // A failed load leaves changes_ and the rows as they were: after a failed refresh the page
    // shows the error above the last good content.
    load_error_ = load_error_text(result.error());
    return cx.notify();
  }
  changes_ = std::move(result->changes);
  load_error_.reset();
  can_ask_ = result->can_ask;
  // Without a worktree entry both strings are emptied, so a reader known from an earlier load does
  // not linger in the button and the hint.
  reader_pane_ = result->entry ? result->entry->asker : std::string();
  agent_ = result->entry ? result->entry->agent : std::string();
  // A shared copy of its own, because the lines are views into it and a list still being drawn may
  // need it after the next load has replaced changes_.
  auto kept = std::make_shared<const std::string>(changes_->diff);
  auto lines = split_lines(*kept);
  // Bounds the rows that are kept. changes_->diff still holds the full text that was received.
  if (lines.size() > kDiffLineLimit) lines.resize(kDiffLineLimit);
  std::vector<std::optional<size_t>> rows;
  rows.reserve(lines.size() + 64);
  bool header_before = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    bool header = classify_diff_line(lines[i]) == DiffLineClass::FileHeader;
    // The room above a file header is a row of its own.
    if (header && !header_before) rows.push_back(std::nullopt);
    header_before = header;
    rows.push_back(i);
  }
  // Read before `kept` is moved from, and over the whole text, not just the lines within the
  // limit.
  diff_blank_ = base::is_blank(*kept);
  // Moving the shared pointer does not move the string it owns, so the views in `lines` stay
  // valid.
  diff_text_ = std::move(kept);
  lines_ = std::make_shared<const std::vector<std::string_view>>(std::move(lines));
  rows_ = std::make_shared<const std::vector<std::optional<size_t>>>(std::move(rows));
  cx.notify();
}

// The box is cleared once the question is accepted. When it is refused, for example because
// another is in flight, the typed text stays for a second try. An empty question is passed on too.
void DiffView::submit_diff_question(Cx& cx) {
  std::string q(base::trim_space(question_input_.read(cx.app()).text()));
  if (ask_about_changes(std::move(q), false, cx)) ui::clear_text_input(question_input_, cx.app());
}

// Returns whether the question was taken, not whether it succeeded: the outcome arrives later in
// ask_state_. Refuses until a load has succeeded and said that questions are possible, and while
// an earlier one is in flight.
bool DiffView::ask_about_changes(std::string question, bool open_reader, Cx& cx) {
  if (!can_ask_ || !changes_ || ask_in_flight(ask_state_)) return false;
  // Names the worktree when the share gave one, otherwise the worker's pane.
  std::string target = changes_->tree.empty() ? pane_ : changes_->tree;
  // Numbers are never reused, not even after follow_pane clears the state, so an old answer cannot
  // match a newer question. The state holds n before the task starts, as apply_ask_result compares
  // against it.
  uint64_t n = ++questions_;
  ask_state_ = AskSending{n};
  cx.notify();
  ClientSource c = client_;
  core::run_entity_task(
      cx, [c, target, question] { return send_orch_ask(c, target, question); },
      [n, open_reader](DiffView& v, std::optional<base::Result<records::Asked>> r, Cx& c2) {
        v.apply_ask_result(n, r ? std::move(*r) : base::fail("stopped"), open_reader, c2);
      });
  return true;
}

void DiffView::apply_ask_result(uint64_t question, base::Result<records::Asked> result,
                                bool open_reader, Cx& cx) {
  // Answers for a question that follow_pane dropped settle nothing.
  const auto* sending = ask_state_ ? std::get_if<AskSending>(&*ask_state_) : nullptr;
  if (!sending || sending->question != question) return;
  if (!result)
    ask_state_ = AskFailed{ask_error_text(result.error())};
  else
    store_ask_result(question, std::move(*result), open_reader, cx);
  cx.notify();
}

// Sorts the share's answer into three outcomes. "failed" and "asked" are final; any other stage is
// taken as still being delivered and starts the watch. The reader's pane is stored first, so the
// page names it whatever the outcome.
void DiffView::store_ask_result(uint64_t question, records::Asked asked, bool open_reader, Cx& cx) {
  reader_pane_ = asked.pane;
  if (asked.stage == "failed") {
    ask_state_ = AskFailed{asked.error};
  } else if (asked.stage == "asked") {
    mark_asked(std::move(asked), open_reader, cx);
  } else {
    // Copied before `asked` is moved into the state on the next line, since the watch needs the
    // pane as well.
    std::string pane = asked.pane;
    ask_state_ = AskDelivering{question, std::move(asked), open_reader};
    poll_ask_stage(question, std::move(pane), 1, cx);
  }
}

// Emits the event before `asked` is moved into the state, because the event is built from its
// fields. Both the direct answer and the watch end up here, so a question brings its window
// forward once.
void DiffView::mark_asked(records::Asked asked, bool open_reader, Cx& cx) {
  cx.emit(ShowReaderWindow{asked.session, asked.pane, asked.window});
  ask_state_ = AskTyped{std::move(asked), open_reader};
  cx.notify();
}

// One step of the watch: wait, ask, then either end or call itself with the next attempt. The next
// timer is set after the answer is in, so requests for one question do not overlap. Attempts count
// from 1, so 140 tries at 700 ms make 98 seconds of waiting, plus the time the requests take.
void DiffView::poll_ask_stage(uint64_t question, std::string pane, uint32_t attempt, Cx& cx) {
  if (attempt > poll_tries) {
    polls_.erase(question);
    return give_up_ask(question, cx);
  }
  // Timers are kept by question number, so the watch of a newer question does not replace the
  // timer of an older one still running out.
  polls_[question] = cx.timer(poll_wait, [question, pane, attempt](DiffView& v, Cx& c) {
    ClientSource src = v.client_;
    core::run_entity_task(
        c, [src, pane] { return fetch_ask_stage(src, pane); },
        [question, pane, attempt](DiffView& self,
                                  std::optional<base::Result<records::AskStageReply>> r, Cx& c2) {
          bool ended =
              self.apply_ask_stage(question, r ? std::move(*r) : base::fail("stopped"), c2);
          if (ended)
            self.polls_.erase(question);
          else
            self.poll_ask_stage(question, pane, attempt + 1, c2);
        });
  });
}

bool DiffView::apply_ask_stage(uint64_t question, base::Result<records::AskStageReply> reply,
                               Cx& cx) {
  auto* d = ask_state_ ? std::get_if<AskDelivering>(&*ask_state_) : nullptr;
  // The watch of an earlier question (the pane was changed meanwhile) ends
  // without touching the newer one.
  if (!d || d->question != question) return true;
  // A request that fails is treated like a "failed" stage with the error's text, so one failed
  // poll ends the watch instead of being retried.
  records::AskStageReply stage =
      reply ? std::move(*reply) : records::AskStageReply{"failed", reply.error().text()};
  if (stage.stage == "asked") {
    // Copied out because `d` points into ask_state_, which mark_asked overwrites.
    records::Asked asked = d->asked;
    bool open_reader = d->open_reader;
    mark_asked(std::move(asked), open_reader, cx);
    return true;
  }
  // The one answer that keeps the watch going. Whatever is neither "asked" nor "deliver" ends it
  // as a failure, with a general text when the share gave none.
  if (stage.stage == "deliver") return false;
  ask_state_ = AskFailed{stage.error.empty() ? "The question was not typed." : stage.error};
  cx.notify();
  return true;
}

// Does nothing if the question was already settled or replaced, so a watch that runs out cannot
// overwrite a newer state.
void DiffView::give_up_ask(uint64_t question, Cx& cx) {
  auto* d = ask_state_ ? std::get_if<AskDelivering>(&*ask_state_) : nullptr;
  if (!d || d->question != question) return;
  ask_state_ = AskFailed{"qv did not say the question was typed."};
  cx.notify();
}

// merging_ is set before the task starts and cleared when its result is applied, so a second press
// in between does not send a second pick.
void DiffView::pick_worker(Cx& cx) {
  if (merging_) return;
  merging_ = true;
  // Taken now and carried along with the request, so the notice is worded for what was picked even
  // if a reload has replaced changes_ by then.
  bool fan = changes_ && !changes_->fan.empty();
  ClientSource c = client_;
  std::string pane = pane_;
  core::run_entity_task(
      cx, [c, pane] { return send_orch_pick(c, pane); },
      [fan](DiffView& v, std::optional<base::Result<records::Json>> r, Cx& c2) {
        v.apply_pick_result(r ? std::move(*r) : base::fail("stopped"), fan, c2);
      });
  cx.notify();
}

// Reloads after a failure as well as a success. The notice survives that reload, since
// apply_load_result does not touch it; follow_pane is what clears it.
void DiffView::apply_pick_result(base::Result<records::Json> result, bool fan, Cx& cx) {
  merging_ = false;
  if (!result)
    merge_notice_ = MergeNotice{true, result.error().text()};
  else
    merge_notice_ = pick_notice(*result, fan);
  fetch_orch_trees(cx);
  cx.notify();
}

// Choosing the pane already shown changes nothing, so its notice and question state remain.
// Otherwise pane_ must be set before the fetch, which copies it, and the new load number makes any
// answer for the old pane stale.
void DiffView::follow_pane(std::string pane, Cx& cx) {
  if (pane == pane_) return;
  pane_ = std::move(pane);
  merge_notice_.reset();
  ask_state_.reset();
  fetch_orch_trees(cx);
  cx.notify();
}

ui::AnyElement DiffView::render(ui::Window& window, Cx& cx) {
  theme::Palette p = theme::app_palette(cx.app());
  ui::App& app = cx.app();
  bool in_flight = ask_in_flight(ask_state_);
  bool fan = changes_ && !changes_->fan.empty();

  ui::Div header = render_header(p, in_flight, fan, cx);
  ui::Div page = std::move(div()
                               .id("diff")
                               .track_focus(focus_handle_)
                               .flex_col()
                               .size_full()
                               .p(rems(1.25))
                               .gap(rems(0.75))
                               .bg(p.background)
                               .text_color(p.text)
                               .child(std::move(header)));

  if (can_ask_ && changes_) page.child(render_ask_box(window, p, in_flight, cx));
  if (merge_notice_)
    page.child(page_line("diff-merge-notice", merge_notice_->is_error ? p.error_text : p.success,
                         merge_notice_->text));
  if (load_error_) page.child(page_line("diff-load-error", p.text, *load_error_));
  if (!changes_) {
    if (!load_error_) page.child(page_line("diff-reading", p.text, "Reading\u2026"));
    return page;
  }

  if (!changes_->members.empty()) page.child(render_fan(p, cx));
  if (!changes_->summary.empty()) page.child(page_line("diff-summary", p.text, changes_->summary));
  std::string font = settings::settings(app).font_family;
  if (!base::is_blank(changes_->status)) page.child(render_uncommitted(p, font));
  if (diff_blank_) {
    page.child(page_line("diff-none", p.text, "No changes from where it started."));
    return page;
  }
  page.child(render_diff_block(p, font));
  page.child(div().h(px(8)).flex_shrink_0());
  return page;
}

// The title, the branch and its state, and the buttons: refresh, go to the
// reader, pick.
ui::Div DiffView::render_header(const theme::Palette& p, bool in_flight, bool fan, Cx& cx) {
  ui::App& app = cx.app();
  auto weak = cx.weak_entity();
  ui::Div header = std::move(div()
                                 .id("diff-header")
                                 .flex_row()
                                 .items_center()
                                 .gap(rems(0.75))
                                 .child(div()
                                            .id("diff-title")
                                            .text_size(rems(1.125))
                                            .text_color(p.text)
                                            .child(text("Changes \u00b7 " + diff_view_subject())))
                                 .child(div()
                                            .id("diff-subtitle")
                                            .text_size(rems(0.75))
                                            .text_color(p.muted_text)
                                            .child(text(machine_label_ + " \u00b7 " + pane_))));
  if (changes_) {
    ui::Hsla badge = changes_->done ? p.success : p.accent;
    header
        .child(div()
                   .id("diff-branch")
                   .text_size(rems(0.75))
                   .text_color(p.text)
                   .child(text(changes_->branch + " from " + changes_->base)))
        .child(div()
                   .id("diff-badge")
                   .text_size(rems(0.75))
                   .border(1)
                   .rounded(6)
                   .px_(rems(0.5))
                   .text_color(badge)
                   .border_color(badge)
                   .child(text(changes_->done ? "done" : "working")));
  }
  header.child(div().flex_1());
  header.child(
      ui::kit::small_button(app, "diff-refresh", "Refresh", ui::kit::ButtonStyle::Default, false,
                            press(weak, [](DiffView& v, Cx& c) { v.fetch_orch_trees(c); })));
  // Asks the empty question with open_reader set, so going to the reader takes the same path as
  // any other question, including its refusal while one is in flight.
  if (changes_ && can_ask_ && !reader_pane_.empty()) {
    std::string tip = "An agent is already reading this worktree. Go to its window.";
    header.child(
        ui::kit::small_button(
            app, "diff-reader", "Go to its reader", ui::kit::ButtonStyle::Outlined, in_flight,
            press(weak, [](DiffView& v, Cx& c) { v.ask_about_changes("", true, c); }))
            .tooltip([tip](ui::Window&, ui::App& a) { return ui::kit::tooltip_text(a, tip); }));
  }
  if (changes_) {
    std::string tip = pick_tooltip(fan);
    header.child(
        ui::kit::small_button(app, "diff-pick", pick_label(merging_, fan),
                              ui::kit::ButtonStyle::Primary, false,
                              press(weak, [](DiffView& v, Cx& c) { v.pick_worker(c); }))
            .tooltip([tip](ui::Window&, ui::App& a) { return ui::kit::tooltip_text(a, tip); }));
  }
  return header;
}

// The question box with its button, hint and the last question's state.
ui::Div DiffView::render_ask_box(ui::Window& window, const theme::Palette& p, bool in_flight,
                                 Cx& cx) {
  ui::App& app = cx.app();
  auto weak = cx.weak_entity();
  // In flight takes precedence over a known reader: "Asking…" shows even when the label would
  // otherwise be "Ask there".
  std::string label = in_flight ? "Asking\u2026" : reader_pane_.empty() ? "Ask" : "Ask there";
  ui::Div box = std::move(
      div()
          .id("diff-ask-box")
          .flex_col()
          .gap(rems(0.25))
          .child(div()
                     .flex_row()
                     .items_center()
                     .gap(rems(0.5))
                     .child(div().flex_1().child(window.render_view(question_input_)))
                     .child(ui::kit::small_button(
                         app, "diff-ask", label, ui::kit::ButtonStyle::Primary, in_flight,
                         press(weak, [](DiffView& v, Cx& c) { v.submit_diff_question(c); }))))
          .child(div()
                     .id("diff-ask-hint")
                     .text_size(rems(0.75))
                     .text_color(p.muted_text)
                     .child(text(ask_hint(reader_pane_, agent_)))));
  if (ask_state_)
    box.child(
        div()
            .id("diff-ask-status")
            .text_size(rems(0.75))
            .text_color(std::holds_alternative<AskFailed>(*ask_state_) ? p.error_text : p.text)
            .child(text(ask_status_text(*ask_state_))));
  return box;
}

// A fan's members as chips, the shown one marked; a click shows another.
ui::AnyElement DiffView::render_fan(const theme::Palette& p, Cx& cx) {
  auto weak = cx.weak_entity();
  ui::Div chips = std::move(div().flex_row().flex_wrap().gap(rems(0.5)));
  for (const auto& m : changes_->members) {
    bool current = m.id == pane_;
    // The click handler captures its own copy of the id, as `m` refers into changes_->members,
    // which the next load replaces.
    std::string id = m.id;
    chips.child(
        div()
            .id("fan-" + m.id)
            .flex_col()
            .gap(rems(0.125))
            .border(1)
            .rounded(6)
            .py(rems(0.5))
            .px_(rems(0.75))
            .cursor(ui::Cursor::Pointer)
            .hover(ui::StyleRefinement{.background = p.hover})
            .border_color(current ? p.accent : p.border)
            .when(current, [&](ui::Div& d) { d.bg(p.accent.alpha(0.1)); })
            .on_click([weak, id](const ui::ClickEvent&, ui::EventContext& e) {
              weak.update(e.app, [&](DiffView& v, Cx& c) { v.follow_pane(id, c); });
            })
            .child(
                div()
                    .flex_row()
                    .items_center()
                    .gap(rems(0.5))
                    .child(div().text_size(rems(0.875)).text_color(p.text).child(text(m.name)))
                    .child(div()
                               .text_size(rems(0.75))
                               .text_color(p.muted_text)
                               .child(text(m.agent + " \u00b7 " + m.id)))
                    .child(div().w(px(7)).h(px(7)).rounded(3.5).bg(m.done ? p.success : p.accent)))
            .child(
                div().text_size(rems(0.75)).text_color(p.text).child(text(member_stat_line(m)))));
  }
  return div()
      .id("diff-fan")
      .flex_col()
      .gap(rems(0.25))
      .child(div()
                 .text_size(rems(0.75))
                 .text_color(p.muted_text)
                 .child(text("FAN \u00b7 " + upper(changes_->fan))))
      .child(std::move(chips));
}

// What the worktree holds that is not committed, a line each.
ui::AnyElement DiffView::render_uncommitted(const theme::Palette& p, const std::string& font) {
  ui::Div block =
      std::move(div()
                    .id("diff-uncommitted")
                    .flex_col()
                    .border(1)
                    .border_color(p.border)
                    .rounded(6)
                    .p(rems(0.5))
                    .font_family(font)
                    .text_size(rems(0.75))
                    .child(div().text_color(p.muted_text).child(text("Not committed"))));
  // Each line is a view into changes_->status, so it is copied into a string that the element can
  // own.
  for (auto line : split_lines(changes_->status))
    block.child(div().text_color(p.warning_text).child(text(std::string(line))));
  return block;
}

// The diff itself, only its rows in view built, and a note when it was cut.
ui::AnyElement DiffView::render_diff_block(const theme::Palette& p, const std::string& font) {
  auto rows = rows_;
  auto lines = lines_;
  auto keep = diff_text_;  // the text the lines point into
  // The list calls this with the range it needs, so the closure holds its own shares of rows,
  // lines and text, and a load that swaps the members cannot pull them away. The palette is
  // captured by value because render's is a local.
  auto render_range = [rows, lines, keep, p](size_t first, size_t last) {
    return diff_line_rows(*rows, *lines, p, first, last);
  };
  ui::Div block = std::move(div()
                                .id("diff-block")
                                .flex_col()
                                .flex_1()
                                .min_h(px(0))
                                .border(1)
                                .border_color(p.border)
                                .rounded(6)
                                .p(rems(0.5))
                                .font_family(font)
                                .text_size(rems(0.75))
                                .child(ui::uniform_list("diff-lines", rows->size(), render_range)
                                           .item_height(kLineHeight)
                                           .track_scroll(scroll_)
                                           .flex_grow(1)));
  if (changes_->truncated)
    block.child(div()
                    .id("diff-truncated")
                    .mt(rems(0.5))
                    .text_color(p.muted_text)
                    .child(text("The diff is longer than this: qv worker diff shows all of it.")));
  return block;
}

}  // namespace desktop::changes
