/*
 * Shows the conversation of one agent or subagent and lets the user message, stop or answer the
 * agent. start() begins the loops that feed it: live_round streams updates or polls pages into
 * model_, and agents_round refreshes agent_. Requests run as coroutines through on_net, whose
 * callbacks change the state on the UI thread and call notify, after which render draws the view
 * afresh from that state. Clicks hold the view weakly and call its action methods. A sent message
 * stands in queue_ until apply_update finds that still_queued no longer holds for it.
 */
#include "desktop/chat/chat_view.h"

#include <algorithm>
#include <ctime>

#include "desktop/core/net/entity_task.h"
#include "desktop/core/net/log.h"
#include "desktop/core/share/share_calls.h"
#include "desktop/theme/palette.h"
#include "desktop/theme/tooltips.h"
#include "desktop/ui/kit.h"
#include "desktop/ui/markdown.h"
#include "desktop/ui/window.h"

namespace desktop::chat {

namespace {

using boost::asio::awaitable;
using ui::div;
using ui::px;
using ui::rems;
using ui::text;

// Runs `body` on the network runtime; `done(view, value, cx)` on the UI
// thread while the view lives.
template <class Body, class Done>
void on_net(ChatView::Cx& cx, Body body, Done done) {
  // The value reaches `done` in an optional that is empty when the task ended without an answer,
  // so a callback tests the optional first and the Result inside it second.
  core::run_entity_task(cx, std::move(body), std::move(done));
}

// Passes false for renew: these single requests take the client the connector gives them, and
// asking for a renewed one is left to the stream in live_round.
awaitable<base::Result<core::ShareClient>> connect(ShareConnector c) {
  auto op = c(false);
  co_return co_await std::move(op);
}

// The poll calls this without `before`, load_earlier with the model's. The parameters are values,
// so the coroutine's frame owns them while it is suspended; references could dangle by the time it
// goes on.
awaitable<base::Result<records::ChatSnapshot>> fetch_page(ShareConnector c, core::ChatTarget t,
                                                          std::optional<int64_t> before) {
  auto op = connect(std::move(c));
  base::Result<core::ShareClient> client = co_await std::move(op);
  if (!client) co_return std::unexpected(client.error());
  auto page = get_chat_page(*client, std::move(t), kPageTail, before);
  co_return co_await std::move(page);
}

awaitable<base::Result<records::ChatBlock>> fetch_block(ShareConnector c, core::ChatTarget t,
                                                        std::string id, size_t i) {
  auto op = connect(std::move(c));
  base::Result<core::ShareClient> client = co_await std::move(op);
  if (!client) co_return std::unexpected(client.error());
  auto block = get_chat_block(*client, std::move(t), std::move(id), i);
  co_return co_await std::move(block);
}

awaitable<base::Result<std::vector<records::AgentPane>>> fetch_agents(ShareConnector c) {
  auto op = connect(std::move(c));
  base::Result<core::ShareClient> client = co_await std::move(op);
  if (!client) co_return std::unexpected(client.error());
  auto agents = core::get_agents(*client);
  co_return co_await std::move(agents);
}

// `force` is true only for a text the user confirmed with the Replace button of the replace card;
// an ordinary send and Send again pass false.
awaitable<base::Result<SendReply>> send(ShareConnector c, std::string pane, std::string text,
                                        bool force) {
  auto op = connect(std::move(c));
  base::Result<core::ShareClient> client = co_await std::move(op);
  if (!client) co_return std::unexpected(client.error());
  auto sent = post_chat_send(*client, std::move(pane), std::move(text), force);
  co_return co_await std::move(sent);
}

awaitable<base::Status> stop(ShareConnector c, std::string pane) {
  auto op = connect(std::move(c));
  base::Result<core::ShareClient> client = co_await std::move(op);
  if (!client) co_return std::unexpected(client.error());
  auto stopped = post_chat_stop(*client, std::move(pane));
  co_return co_await std::move(stopped);
}

awaitable<base::Status> answer(ShareConnector c, std::string id, PromptAnswer a) {
  auto op = connect(std::move(c));
  base::Result<core::ShareClient> client = co_await std::move(op);
  if (!client) co_return std::unexpected(client.error());
  auto answered = post_prompt_answer(*client, std::move(id), std::move(a));
  co_return co_await std::move(answered);
}

// The colours of the view by role.
struct Colors {
  ui::Hsla background, surface, hover, bubble, border, text, secondary, muted, accent, success,
      warning, error;
  std::string mono;
};

// The render methods call this anew for each frame, so a change of theme needs nothing reset here.
// The hover and bubble roles share one palette colour.
Colors colors(ui::App& app) {
  theme::Palette p = theme::app_palette(app);
  Colors c;
  c.background = p.background;
  c.surface = p.panel;
  c.hover = p.hover;
  c.bubble = p.hover;
  c.border = p.border;
  c.text = p.text;
  c.secondary = p.muted_text;
  c.muted = p.faint_text;
  c.accent = p.accent;
  c.success = p.success;
  c.warning = p.warning_text;
  c.error = p.error_text;
  c.mono = ui::kit::theme(app).mono_font_family;
  return c;
}

ui::Hsla tone_color(const Colors& c, Tone t) {
  switch (t) {
    case Tone::Accent:
      return c.accent;
    case Tone::Success:
      return c.success;
    case Tone::Warning:
      return c.warning;
    case Tone::Error:
      return c.error;
    case Tone::Muted:
      // Muted leaves the switch for the shared return below, which also covers a value outside the
      // enum. Without a default case the compiler can warn when a new Tone has no colour.
      break;
  }
  return c.muted;
}

// Plain text, one text element a line: outputs, diffs and bubbles are never
// read as markup.
ui::Div plain(std::string_view s) {
  ui::Div d = std::move(div().flex_col());
  size_t at = 0;
  while (true) {
    size_t nl = s.find('\n', at);
    std::string line(s.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at));
    // An empty line is drawn as a space so that it still takes up a line: "a", an empty line and
    // "b" give three elements. An empty string gives one element, and a newline at the very end
    // adds a blank one.
    d.child(text(line.empty() ? " " : line));
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  return d;
}

ui::Div small(std::string s, ui::Hsla color) {
  return std::move(div().text_size(rems(0.75)).text_color(color).child(text(std::move(s))));
}

// Program output and code: small monospace text on the surface colour.
ui::Div output_box(std::string_view s, const Colors& c, ui::Hsla color) {
  return std::move(div()
                       .px_(rems(0.5))
                       .py(rems(0.25))
                       .rounded(6)
                       .bg(c.surface)
                       .font_family(c.mono)
                       .text_size(rems(0.75))
                       .text_color(color)
                       .child(plain(s)));
}

ui::Div code_box(std::string s, const Colors& c, ui::Hsla color) {
  return std::move(output_box(s, c, color).ml(rems(1.5)));
}

// Takes milliseconds since the epoch and gives local hours and minutes: 90000 becomes 90 seconds,
// which is 00:01 where local time is UTC. The result is empty when localtime_r cannot convert the
// time, and callers put it into their text as it is.
std::string clock_text(int64_t ms) {
  std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  if (!::localtime_r(&t, &tm)) return {};
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d:%02d", tm.tm_hour, tm.tm_min);
  return buf;
}

}  // namespace

// --- construction and tasks ---------------------------------------------

ui::Entity<ChatView> ChatView::make_agent(ui::Window& window, ui::App& app, ShareConnector client,
                                          std::string pane, std::optional<records::AgentPane> agent,
                                          ChatViewOptions options) {
  auto input = ui::TextInput::make_multiline(
      window, app, "Message the agent \u00b7 Enter sends, Shift+Enter for a new line",
      ui::MultilineOptions{.min_rows = 1, .max_rows = 8});
  auto e = app.make<ChatView>([&](Cx& cx) {
    ChatView v;
    v.input_ = input;
    v.pane_ = std::move(pane);
    v.agent_ = std::move(agent);
    v.client_ = std::move(client);
    v.can_send_ = options.can_send;
    v.options_ = options;
    // An Enter with `secondary` set is not a send. A change of the text only repaints, but it
    // must: render_box picks Stop or Send, and render_question words its options, by what is typed
    // at that moment.
    v.subscriptions_.push_back(
        cx.subscribe<ui::InputEvent>(input, [](ChatView& self, const ui::InputEvent& ev, Cx& c) {
          if (ev.kind == ui::InputEvent::Kind::Enter && !ev.secondary)
            self.send_message(std::nullopt, false, c);
          else if (ev.kind == ui::InputEvent::Kind::Changed)
            c.notify();
        }));
    return v;
  });
  // The `v` in the lambda above is a local that is returned into the entity, so the loops are
  // started here, on the view in its final place.
  e.update(app, [&](ChatView& v, Cx& cx) { v.start(window, cx); });
  return e;
}

ui::Entity<ChatView> ChatView::make_subagent(ui::Window& window, ui::App& app,
                                             ShareConnector client, std::string pane,
                                             std::string subagent, ChatViewOptions options) {
  // A view of a subagent is read only: can_send_ stays false and render leaves the message box
  // out. The input is made all the same, so that typed() and focus_message_box() have an entity to
  // work on.
  auto input = ui::TextInput::make(window, app);
  auto e = app.make<ChatView>([&](Cx&) {
    ChatView v;
    v.input_ = input;
    v.pane_ = std::move(pane);
    v.subagent_ = std::move(subagent);
    v.client_ = std::move(client);
    v.can_send_ = false;
    v.options_ = options;
    return v;
  });
  e.update(app, [&](ChatView& v, Cx& cx) { v.start(window, cx); });
  return e;
}

void ChatView::start(ui::Window& window, Cx& cx) {
  window_ = window.handle();
  // The stream's socket goes with the view.
  cx.on_release([](ChatView& v, ui::App&) {
    // Dropping stream_ would not be enough: the reader shares ownership of the queue and would
    // read on. close() runs the queue's gone callback, which aborts the socket.
    if (v.stream_) v.stream_->close();
  });
  live_round(cx);
  // make_subagent sets no agent_, and without one working() goes by model_.turn, so a subagent's
  // view does not poll the agents.
  if (!subagent_) agents_round(cx);
}

// One turn of the live loop. It opens a stream or fetches one page, and the callbacks set
// live_wait_, whose timer calls this again. While a stream is open the loop rests; drain_stream
// takes it up once the stream has ended.
void ChatView::live_round(Cx& cx) {
  ++rounds_;
  core::ChatTarget target{pane_, subagent_};
  if (options_.live_stream) {
    // The body below runs on the network runtime, so it gets copies of what it needs and does not
    // touch the view.
    ShareConnector c = client_;
    bool renew = renew_;
    size_t limit = options_.queue_limit;
    on_net(
        cx, [c, target, renew, limit] { return open_chat_stream(c, target, renew, limit); },
        [](ChatView& v, std::optional<base::Result<std::shared_ptr<ChatUpdateQueue>>> r, Cx& c) {
          if (!r) return v.stream_down(c);  // ended without an answer: no log line
          v.stream_opened(std::move(*r), c);
        });
    return;
  }
  ShareConnector c = client_;
  on_net(
      cx, [c, target] { return fetch_page(c, target, std::nullopt); },
      [](ChatView& v, std::optional<base::Result<records::ChatSnapshot>> r, Cx& c) {
        v.page_polled(std::move(r), c);
      });
}

void ChatView::stream_opened(base::Result<std::shared_ptr<ChatUpdateQueue>> result, Cx& cx) {
  if (!result) {
    // The address and the error carry no credential: it goes in a header.
    core::log(core::LogLevel::Info, "quorvel_terminal::chat",
              "chat stream: " + result.error().text());
    // Set only when the connect came back with an error, not when it ended without an answer or
    // when an open stream ended later. The next live_round hands it to the connector.
    renew_ = true;
    return stream_down(cx);
  }
  stream_ = std::move(*result);
  // Live says that the socket is open, not that anything has been read: paging_row goes on showing
  // its loading text until model_.loaded is set.
  load_state_ = {LoadState::Kind::Live, {}};
  cx.notify();
  auto weak = cx.weak_entity();
  ui::App* app = &cx.app();
  // `app` is a raw pointer that the posted step uses later, when the app may be gone. The token is
  // therefore tested before the pointer is touched.
  std::weak_ptr<bool> app_alive = app->alive_token();
  auto fg = app->foreground();
  // Weak, because the waker is stored inside this very queue: a shared pointer in it would make
  // the queue keep itself alive until close().
  std::weak_ptr<ChatUpdateQueue> queue = stream_;
  stream_->set_waker([weak, app, app_alive, fg, queue] {
    // The waker may run on the reader's thread, so all it does is post; the view is reached from
    // the posted step on the UI thread.
    fg->post([weak, app, app_alive, queue] {
      if (app_alive.expired()) return;
      app->update([&](ui::App& a) {
        weak.update(a, [&](ChatView& v, Cx& c) {
          // A posted wake can run after its stream was dropped or replaced. A different stream
          // fails this test, and when both sides are null drain_stream returns at its first line.
          if (v.stream_ == queue.lock()) v.drain_stream(c);
        });
      });
    });
  });
}

void ChatView::drain_stream(Cx& cx) {
  if (!stream_) return;
  // take() comes before finished(), which is true only for an empty queue, so the last updates are
  // applied before the end is acted on. A push that lands between the two calls keeps finished()
  // false and sends a wake of its own.
  auto updates = stream_->take();
  for (auto& u : updates) {
    // An update proves that the stream works, so the next break starts again from the shortest
    // wait. Opening the socket does not reset it: a share that accepts and drops at once would
    // otherwise be dialled at full pace.
    backoff_ = 1;
    apply_chat_update(model_, std::move(u));
  }
  // The updates went straight into the model above. This empty Append prunes queue_ and repaints
  // once for the whole batch instead of once for each update.
  if (!updates.empty()) apply_update(core::ChatUpdate{core::ChatUpdate::Append{}}, cx);
  if (stream_->finished()) {
    stream_->close();
    stream_.reset();
    stream_down(cx);
  }
}

void ChatView::stream_down(Cx& cx) {
  // model_ is left as it is, so the messages already read stay on screen while the status line
  // shows this text.
  load_state_ = {LoadState::Kind::Failed, "Reconnecting\u2026"};
  cx.notify();
  auto wait =
      std::chrono::milliseconds(static_cast<int64_t>(backoff_ * 1000 * options_.backoff_scale));
  // Moved on only after the wait was worked out from the present value: with backoff_ at 1 and a
  // scale of 1 this retry waits 1000 ms, and the next value counts for the retry after it.
  backoff_ = next_backoff(backoff_);
  live_wait_ = cx.timer(wait, [](ChatView& v, Cx& c) { v.live_round(c); });
}

void ChatView::page_polled(std::optional<base::Result<records::ChatSnapshot>> result, Cx& cx) {
  // An empty result means the fetch ended without an answer: state and model stay as they were and
  // only the next poll is set.
  if (result) {
    if (!*result) {
      load_state_ = {LoadState::Kind::Failed, chat_error_text(result->error())};
      cx.notify();
    } else {
      // True for the first page as well as after a failure, since both start from a state other
      // than Loaded. An unchanged page then still has to repaint, or the status line would keep
      // the old failure.
      bool was_failed = load_state_.kind != LoadState::Kind::Loaded;
      load_state_ = {LoadState::Kind::Loaded, {}};
      // Most polls of an idle agent may bring the page already shown; skipping it saves both the
      // rebuild of the model and the repaint.
      if (!page_unchanged(model_, **result))
        apply_update(core::ChatUpdate{core::ChatUpdate::Snapshot{std::move(**result)}}, cx);
      else if (was_failed)
        cx.notify();
    }
  }
  // Set on each path through this method, failures included, so polling never stops by itself. It
  // keeps one pace: the backoff belongs to the stream.
  live_wait_ = cx.timer(options_.poll, [](ChatView& v, Cx& c) { v.live_round(c); });
}

void ChatView::agents_round(Cx& cx) {
  ui::Window* w = cx.app().window(window_);
  if (!w) return;  // the window is gone: the poll ends
  auto again = [](ChatView& v, Cx& c) {
    v.tasks_.push_back(c.timer(v.options_.poll, [](ChatView& v2, Cx& c2) { v2.agents_round(c2); }));
  };
  // An inactive window fetches nothing but keeps its timer, so the polling takes up again within
  // one options_.poll after the window becomes active.
  if (!w->is_active()) return again(*this, cx);
  ShareConnector c = client_;
  on_net(
      cx, [c] { return fetch_agents(c); },
      [again](ChatView& v, std::optional<base::Result<std::vector<records::AgentPane>>> r,
              Cx& cx2) {
        if (r && *r) {
          // Stays empty when the list has no pane with this id, and set_agent then clears agent_.
          // A failed fetch does not come this far and keeps the agent last known.
          std::optional<records::AgentPane> mine;
          for (auto& p : **r)
            if (p.id == v.pane_) mine = p;
          v.set_agent(std::move(mine), cx2);
        }
        // Keep the task list to the pending wait only.
        std::erase_if(v.tasks_, [](const ui::Task& t) { return !t.pending(); });
        again(v, cx2);
      });
}

// --- model ------------------------------------------------------------------

void ChatView::apply_update(core::ChatUpdate update, Cx& cx) {
  apply_chat_update(model_, std::move(update));
  // Runs after the model has changed, because still_queued compares each entry with the new
  // messages. In the other order an entry would stay beside its delivered message until the next
  // update.
  std::erase_if(queue_, [&](const QueuedMessage& q) { return !still_queued(model_, q); });
  cx.notify();
}

void ChatView::set_agent(std::optional<records::AgentPane> agent, Cx& cx) {
  // The agents are polled again and again, and an answer that changes nothing must not repaint the
  // view.
  if (same_agent(agent_, agent)) return;
  agent_ = std::move(agent);
  cx.notify();
}

void ChatView::toggle_expanded(const std::string& key, Cx& cx) {
  // erase returns the number of keys it removed, so 0 means the key was not there and it is added.
  // The one set serves several kinds of fold, kept apart by prefixes such as "call:", "full:",
  // "think:", "run:" and "out:"; a new kind needs a prefix of its own.
  if (!expanded_.erase(key)) expanded_.insert(key);
  cx.notify();
}

void ChatView::focus_message_box(ui::Window& window, Cx& cx) {
  input_.update(cx.app(), [&](ui::TextInput& t, ui::Context<ui::TextInput>&) { t.focus(window); });
}

// The text is trimmed, so a box that holds only spaces counts as empty for the buttons, for the
// options of a question and for sending.
std::string ChatView::typed(ui::App& app) const {
  return trim_unicode(input_.read(app).text());
}

bool ChatView::working() const {
  // A known agent's state decides alone, even when the turn in the model says otherwise; the turn
  // is asked only when there is no agent_.
  if (agent_) return agent_->state == "working";
  return model_.turn && model_.turn->state == "working";
}

// --- actions ------------------------------------------------------------------

void ChatView::send_message(std::optional<std::string> given, bool replace, Cx& cx) {
  // Send again and Replace hand their text in. Such a text must leave the box alone, where the
  // user may have typed something else since.
  bool from_box = !given.has_value();
  std::string text = from_box ? typed(cx.app()) : *given;
  auto clear_box = [&] {
    input_.update(cx.app(),
                  [](ui::TextInput& t, ui::Context<ui::TextInput>& c) { t.set_text("", c); });
  };
  if (text.empty()) {
    // Only blanks can have been typed here. They are cleared away and nothing is sent.
    if (from_box) clear_box();
    return;
  }
  // Both this test and the one for an open question return before the box is cleared, so what the
  // user typed is still there after the refusal.
  if (!can_send_) {
    note_ =
        "This machine's qv cannot type into the agent from here. Run `qv upgrade` there, or "
        "type in the terminal.";
    return cx.notify();
  }
  if (agent_ && agent_->prompt) {
    note_ = "Answer the question above first.";
    return cx.notify();
  }
  // Only a text taken from the box empties it: newer typing stays.
  if (from_box) clear_box();
  pending_replace_.reset();
  note_.reset();
  // Takes the column back to its end, where the bubble of the new message is drawn, even if the
  // user had scrolled up.
  follow_ = true;
  QueuedMessage q;
  q.state = {QueueState::Kind::Sending, std::nullopt, {}};
  q.text = text;
  // Records where the conversation stood when the text was sent. It stays unset when there are no
  // messages yet.
  if (!model_.messages.empty()) q.anchor = model_.messages.back().id;
  q.local_id = next_local_id_++;
  // Copied before q is moved away. The callback finds the entry by this id, since positions and
  // iterators in queue_ may change while the request is under way.
  uint64_t id = q.local_id;
  queue_.push_back(std::move(q));
  cx.notify();
  ShareConnector c = client_;
  std::string pane = pane_;
  on_net(
      cx, [c, pane, text, replace] { return send(c, pane, text, replace); },
      [id, text](ChatView& v, std::optional<base::Result<SendReply>> r, Cx& c2) {
        // The entry may be gone by now, dismissed by the user or pruned by apply_update, so each
        // use of `it` below tests it first. The rest of the outcome is handled either way.
        auto it = std::find_if(v.queue_.begin(), v.queue_.end(),
                               [&](auto& q) { return q.local_id == id; });
        if (!r) {
          if (it != v.queue_.end())
            it->state = {QueueState::Kind::NotSent, std::nullopt, "stopped"};
        } else {
          // The outcome is either a new state for the entry or a refusal. A refused message leaves
          // the queue, and its text goes to the replace card or towards the box.
          auto outcome = state_after_send(*r, &chat_error_text);
          if (auto* state = std::get_if<QueueState>(&outcome)) {
            if (it != v.queue_.end()) it->state = *state;
          } else {
            auto& refused = std::get<core::ChatSendAnswer::Refused>(outcome);
            if (it != v.queue_.end()) v.queue_.erase(it);
            // The text is held beside what is typed at the computer until the user decides:
            // Replace sends it again with force, Cancel puts it into the box.
            if (refused.reason == "busy-input") {
              v.pending_replace_ = std::pair{text, refused.typed};
            } else {
              // The text goes back only into an empty box, so newer typing is not overwritten.
              // This reads the raw text and not typed(), so even a single space counts as typing.
              if (v.input_.read(c2.app()).text().empty())
                v.input_.update(c2.app(), [&](ui::TextInput& t, ui::Context<ui::TextInput>& ic) {
                  t.set_text(text, ic);
                });
              v.note_ = send_refusal_text(refused.reason);
            }
          }
        }
        // The empty Append brings no messages; it is here to check the queue again and to repaint,
        // whatever the outcome was.
        v.apply_update(core::ChatUpdate{core::ChatUpdate::Append{}}, c2);
      });
}

void ChatView::stop_agent(Cx& cx) {
  // Disables Stop and the answer buttons while the request runs. The callback clears it first, for
  // an empty result too, or the buttons would stay dead.
  busy_ = true;
  cx.notify();
  ShareConnector c = client_;
  std::string pane = pane_;
  on_net(
      cx, [c, pane] { return stop(c, pane); },
      [](ChatView& v, std::optional<base::Status> r, Cx& c2) {
        v.busy_ = false;
        if (r && !*r) v.note_ = "Could not stop it: " + send_refusal_text(r->error().text());
        c2.notify();
      });
}

void ChatView::answer_prompt(std::string prompt_id, PromptAnswer a, Cx& cx) {
  // Drops a second click that comes before the first answer has returned. The flag is shared with
  // stop_agent, so a stop under way holds answers back as well.
  if (busy_) return;
  busy_ = true;
  cx.notify();
  ShareConnector c = client_;
  // Remembers whether the box was part of the answer. The box is emptied only in that case and
  // only after success; a failure leaves both the text and the question as they were.
  bool with_text = a.text.has_value();
  on_net(
      cx, [c, prompt_id, a] { return answer(c, prompt_id, a); },
      [with_text](ChatView& v, std::optional<base::Status> r, Cx& c2) {
        v.busy_ = false;
        if (r && !*r) {
          v.note_ = r->error().text();
        } else if (r) {
          if (with_text)
            v.input_.update(c2.app(), [](ui::TextInput& t, ui::Context<ui::TextInput>& ic) {
              t.set_text("", ic);
            });
          // Takes the question off the screen at once instead of leaving it up until the next
          // agents_round. That round then sets whatever the agent reports.
          if (v.agent_) v.agent_->prompt.reset();
        }
        c2.notify();
      });
}

// The callback names the block again by message id and index. It keeps no pointer into model_,
// which may have been changed by an update while the fetch was under way.
void ChatView::fetch_full_block(std::string message_id, size_t index, Cx& cx) {
  ShareConnector c = client_;
  core::ChatTarget target{pane_, subagent_};
  on_net(
      cx, [c, target, message_id, index] { return fetch_block(c, target, message_id, index); },
      [message_id, index](ChatView& v, std::optional<base::Result<records::ChatBlock>> r, Cx& c2) {
        if (!r) return;
        if (!*r)
          v.note_ = "Could not read it whole: " + chat_error_text(r->error());
        else
          replace_chat_block(v.model_, message_id, index, std::move(**r));
        c2.notify();
      });
}

void ChatView::load_earlier(Cx& cx) {
  // One request at a time: a second click while a page is on its way would ask for the same
  // `before` again and put the same messages in front twice.
  if (!model_.before || !model_.has_more || loading_earlier_) return;
  loading_earlier_ = true;
  cx.notify();
  ShareConnector c = client_;
  core::ChatTarget target{pane_, subagent_};
  std::optional<int64_t> before = model_.before;
  on_net(
      cx, [c, target, before] { return fetch_page(c, target, before); },
      [](ChatView& v, std::optional<base::Result<records::ChatSnapshot>> r, Cx& c2) {
        // Cleared before the result is looked at, so that after a failure, or a fetch that ended
        // without an answer, the row can be clicked again.
        v.loading_earlier_ = false;
        if (r && !*r)
          v.note_ = "Could not read earlier messages: " + chat_error_text(r->error());
        else if (r)
          prepend_earlier_messages(v.model_, std::move(**r));
        c2.notify();
      });
}

// --- drawing ------------------------------------------------------------------

namespace {

// A click that updates the view while it lives.
template <class F>
std::function<void(ui::EventContext&)> on_view(ui::WeakEntity<ChatView> weak, F f) {
  return [weak, f](ui::EventContext& e) {
    weak.update(e.app, [&](ChatView& v, ChatView::Cx& c) { f(v, c); });
  };
}

// Does for a click listener what on_view does for a plain event callback. The functions passed in
// capture ids, keys and texts by value, since a click comes after the render whose rows and
// references they were made from.
template <class F>
ui::EventListener<ui::ClickEvent> click(ui::WeakEntity<ChatView> weak, F f) {
  return [weak, f](const ui::ClickEvent&, ui::EventContext& e) {
    weak.update(e.app, [&](ChatView& v, ChatView::Cx& c) { f(v, c); });
  };
}

ui::Div link(std::string id, std::string label, ui::Hsla color) {
  return std::move(div()
                       .id(std::move(id))
                       .text_size(rems(0.75))
                       .text_color(color)
                       .cursor(ui::Cursor::Pointer)
                       .child(text(std::move(label))));
}

ui::AnyElement show_all_link(const records::ChatBlock& b, const std::string& message_id,
                             size_t index, const Colors& c, ui::WeakEntity<ChatView> weak) {
  // A block that is not clipped gives an empty div, so callers can add the result without a test
  // of their own.
  if (!b.clipped) return std::move(div());
  std::string label =
      b.size > 0 ? "Show all \u00b7 " + std::to_string(b.size) + " characters" : "Show all";
  return std::move(link("all-" + message_id + "-" + std::to_string(index), label, c.accent)
                       .on_click(click(weak, [message_id, index](ChatView& v, ChatView::Cx& cx) {
                         v.fetch_full_block(message_id, index, cx);
                       })));
}

ui::AnyElement tool_card(const records::ChatMessage& m, const records::ChatBlock& call,
                         const ToolResultRef* result, bool working, const Colors& c,
                         const std::set<std::string>& expanded, ui::WeakEntity<ChatView> weak) {
  // Made from the ids of message and call, not from a row number, so an open card stays open when
  // earlier messages are put in front or the rows are built anew.
  std::string key = "call:" + m.id + ":" + call.callId;
  bool open = expanded.contains(key);
  // A call without a result is not a failure: it keeps the normal colours, and its header ends in
  // an ellipsis while the agent is working.
  bool failed = result && result->result->isError;
  std::string label =
      m.subagent ? m.subagent->type + " \u00b7 " + m.subagent->description : call.summary;
  ui::Div card = std::move(div().flex_col().gap(rems(0.25)));
  card.child(
      div()
          .id(key)
          .flex_row()
          .items_center()
          .gap(rems(0.5))
          .px_(rems(0.5))
          .py(rems(0.125))
          .rounded(6)
          .hover(ui::StyleRefinement{.background = c.hover})
          .cursor(ui::Cursor::Pointer)
          .text_size(rems(0.75))
          // The summary in full, which the header cuts to its width.
          .tooltip(theme::long_tip(label))
          .on_click(
              click(weak, [key](ChatView& v, ChatView::Cx& cx) { v.toggle_expanded(key, cx); }))
          .child(div()
                     .w(px(14))
                     .flex_shrink_0()
                     .text_color(failed ? c.error : c.muted)
                     .child(text(std::string(tool_glyph(call.name)))))
          .child(div().text_color(failed ? c.error : c.text).child(text(call.name)))
          .child(div()
                     .flex_1()
                     .min_w(px(0))
                     .truncate()
                     .font_family(c.mono)
                     .text_color(c.secondary)
                     .child(text(label)))
          .child(div().text_color(c.muted).child(text(working && !result ? " \u2026" : ""))));
  if (open && call.input) card.child(code_box(tool_input_text(*call.input), c, c.secondary));
  if (open && result) {
    const auto& r = *result->result;
    std::string full = "full:" + result->message_id + ":" + std::to_string(result->block_index);
    bool whole = expanded.contains(full);
    Head h = whole ? Head{r.output, 1} : head_lines(r.output, 60);
    if (!h.head.empty()) card.child(code_box(h.head, c, r.isError ? c.error : c.secondary));
    if (!whole && h.total > 60)
      card.child(link(full, std::to_string(h.total - 60) + " more lines", c.accent)
                     .pl(rems(0.5))
                     .on_click(click(weak, [full](ChatView& v, ChatView::Cx& cx) {
                       v.toggle_expanded(full, cx);
                     })));
    card.child(show_all_link(r, result->message_id, result->block_index, c, weak));
  }
  // Diffs show in a closed card too, with 12 passed to diff_rows as against 240 in an open one,
  // while the input and the output above need the card open.
  if (result)
    for (const records::ChatBlock* d : result->diffs) {
      DiffLines lines = diff_rows(*d, open ? 240 : 12);
      ui::Div box = std::move(div()
                                  .id("diff")
                                  .flex_col()
                                  .ml(rems(1.5))
                                  .px_(rems(0.5))
                                  .py(rems(0.25))
                                  .rounded(6)
                                  .bg(c.surface)
                                  .text_size(rems(0.75))
                                  .font_family(c.mono));
      for (const auto& row : lines.rows)
        box.child(div()
                      .flex_row()
                      .gap(rems(0.5))
                      .child(div().w(px(32)).flex_shrink_0().text_color(c.muted).child(
                          text(std::to_string(row.number))))
                      .child(div()
                                 .whitespace_nowrap()
                                 .text_color(row.kind == '+'   ? c.success
                                             : row.kind == '-' ? c.error
                                                               : c.secondary)
                                 .child(text(row.line))));
      if (lines.hidden > 0) box.child(small(std::to_string(lines.hidden) + " more lines", c.muted));
      card.child(
          div().flex_col().child(small(d->path, c.muted).ml(rems(1.5))).child(std::move(box)));
    }
  return card;
}

// The row over the conversation: loading, the way to earlier messages, or
// its start.
ui::AnyElement paging_row(const core::ChatModel& model, bool loading_earlier, const Colors& c,
                          ui::WeakEntity<ChatView> weak) {
  // Tested first, since before the first load neither has_more nor an empty message list says
  // anything about the conversation. A loaded model with no messages and nothing more to read
  // falls through to an empty element.
  if (!model.loaded)
    return div()
        .text_size(rems(0.875))
        .text_color(c.muted)
        .child(text("Loading the conversation\u2026"));
  if (model.has_more)
    return div()
        .id("more")
        .w_full()
        .text_align(ui::TextAlign::Center)
        .text_size(rems(0.75))
        .text_color(c.secondary)
        .px_(rems(0.5))
        .py(rems(0.125))
        .rounded(6)
        .cursor(ui::Cursor::Pointer)
        .hover(ui::StyleRefinement{.background = c.hover})
        .on_click(click(weak, [](ChatView& v, ChatView::Cx& cx2) { v.load_earlier(cx2); }))
        .child(text(loading_earlier ? "Loading\u2026" : "Earlier messages"));
  if (!model.messages.empty())
    return div()
        .w_full()
        .text_align(ui::TextAlign::Center)
        .text_size(rems(0.75))
        .text_color(c.muted)
        .child(text("The start of the conversation"));
  return ui::AnyElement();
}

// What every row of one render reads.
struct RowInputs {
  // The references point to locals of render_column and to members of the view, so a RowInputs
  // must not outlive that call. Click handlers copy `weak` and their keys out of it.
  const Colors& c;
  ColumnWidths widths;
  int64_t now;
  const std::set<std::string>& expanded;
  const std::unordered_map<std::string, ToolResultRef>& results;
  bool working_now;
  const std::string& pane;
  ui::MarkdownMemo& markdown;
  ui::WeakEntity<ChatView> weak;
};

ui::AnyElement time_row(const ChatRow& row, const RowInputs& in) {
  return div()
      .w_full()
      .text_align(ui::TextAlign::Center)
      .pt(rems(0.5))
      .text_size(rems(0.75))
      .text_color(in.c.muted)
      .child(text(relative_time_text(row.ts, in.now)));
}

// The user's message as a bubble on the right: its text and how many
// pictures it carried.
ui::AnyElement user_bubble(const records::ChatMessage& m, const RowInputs& in) {
  const Colors& c = in.c;
  std::string body;
  size_t images = 0;
  for (const auto& b : m.blocks) {
    // Text blocks are joined by one newline, so "a" and "b" make two lines and no newline stands
    // at either end. Blocks of other types than text and image are left out of the bubble.
    if (b.type == "text") body += (body.empty() ? "" : "\n") + b.text;
    if (b.type == "image") ++images;
  }
  ui::Div bubble = std::move(div()
                                 .id("bubble-" + m.id)
                                 .flex_col()
                                 .max_w(px(in.widths.bubble))
                                 .px_(rems(0.75))
                                 .py(rems(0.5))
                                 .rounded(8)
                                 .bg(c.bubble)
                                 .text_size(rems(0.875))
                                 .text_color(c.text));
  if (!body.empty()) bubble.child(plain(body));
  if (images > 0)
    bubble.child(
        small(images == 1 ? "\u25a3 image" : "\u25a3 " + std::to_string(images) + " images",
              c.secondary));
  return div().flex_row().w_full().justify(ui::Justify::End).child(std::move(bubble));
}

// The agent's answer, as markdown.
ui::AnyElement answer_text(const records::ChatMessage& m, size_t block, const RowInputs& in) {
  const Colors& c = in.c;
  const auto& b = m.blocks[block];
  ui::MarkdownStyle md;
  // An answer whose message carries an error has its whole text in the error colour; links and
  // code keep their own.
  md.text = m.error ? c.error : c.text;
  md.muted = c.secondary;
  md.link = c.accent;
  md.code_background = c.surface;
  md.border = c.border;
  md.mono_family = c.mono;
  md.font_size = 14;
  return div()
      .id("chat-" + in.pane + "-" + m.id + "-" + std::to_string(block))
      .flex_col()
      .w(px(in.widths.column))
      .max_w(ui::relative(1))
      .text_size(rems(0.875))
      .child(in.markdown.element(b.text, md))
      .child(show_all_link(b, m.id, block, c, in.weak));
}

// The agent's thinking, folded until opened.
ui::AnyElement thinking_row(const records::ChatMessage& m, size_t block, const RowInputs& in) {
  const Colors& c = in.c;
  auto weak = in.weak;
  // The block index is part of the key because one message can hold several thinking blocks, and
  // each folds by itself.
  std::string key = "think:" + m.id + ":" + std::to_string(block);
  bool open = in.expanded.contains(key);
  ui::Div box = std::move(div().flex_col().gap(rems(0.25)));
  box.child(link(key, open ? "\u25be Thinking" : "\u25b8 Thinking", c.muted)
                .hover(ui::StyleRefinement{.text_color = c.secondary})
                .on_click(click(
                    weak, [key](ChatView& v, ChatView::Cx& cx2) { v.toggle_expanded(key, cx2); })));
  if (open) box.child(small(m.blocks[block].text, c.secondary).pl(rems(0.75)));
  return box;
}

// A run of tool calls, the earlier ones of a long run folded.
ui::AnyElement tool_run(const ChatRow& row, const RowInputs& in) {
  const Colors& c = in.c;
  auto weak = in.weak;
  size_t n = row.tools.size();
  // The run is named by its first call, which stays the same while new calls join at the end, so
  // an opened run stays open as it grows. row.tools must not be empty.
  std::string key = "run:" + row.tools[0].first->blocks[row.tools[0].second].callId;
  // A run of 10 calls hides the first 4 and shows the last 6; one of 6 or fewer hides none. The
  // test also keeps the unsigned n - 6 from wrapping round for short runs.
  size_t hidden = in.expanded.contains(key) ? 0 : (n >= 6 ? n - 6 : 0);
  ui::Div box = std::move(div().flex_col().gap(rems(0.125)));
  if (hidden > 0)
    box.child(link(key, "\u25b8 " + std::to_string(hidden) + " earlier tool calls", c.muted)
                  .hover(ui::StyleRefinement{.text_color = c.secondary})
                  .on_click(click(weak, [key](ChatView& v, ChatView::Cx& cx2) {
                    v.toggle_expanded(key, cx2);
                  })));
  for (size_t i = hidden; i < n; ++i) {
    const auto& [msg, index] = row.tools[i];
    const auto& call = msg->blocks[index];
    // A call and its result are separate blocks, joined by callId. A call that is not in the map
    // has no result so far, and tool_card gets a null pointer for it.
    auto it = in.results.find(call.callId);
    const ToolResultRef* ref = it == in.results.end() ? nullptr : &it->second;
    box.child(tool_card(*msg, call, ref, in.working_now, c, in.expanded, weak));
  }
  return box;
}

// A command the user ran, as a chip on the right.
ui::AnyElement command_chip(const records::ChatBlock& b, const RowInputs& in) {
  const Colors& c = in.c;
  return div()
      .flex_row()
      .w_full()
      .justify(ui::Justify::End)
      .child(div()
                 .px_(rems(0.5))
                 .py(rems(0.125))
                 .rounded(6)
                 .border(1)
                 .border_color(c.border)
                 .text_size(rems(0.75))
                 .font_family(c.mono)
                 .text_color(c.secondary)
                 .child(text(command_text(b))));
}

// A command's output: its head, the rest behind a link.
ui::AnyElement output_row(const records::ChatMessage& m, size_t block, const RowInputs& in) {
  const Colors& c = in.c;
  auto weak = in.weak;
  const auto& b = m.blocks[block];
  std::string key = "out:" + m.id + ":" + std::to_string(block);
  bool open = in.expanded.contains(key);
  // Of 30 lines a folded output shows 12 and a link for 18 more. An open one takes the whole text,
  // and its total of 1 is not read.
  Head h = open ? Head{b.text, 1} : head_lines(b.text, 12);
  ui::Div box = std::move(div().flex_col());
  box.child(output_box(h.head, c, b.isError ? c.error : c.secondary));
  if (!open && h.total > 12)
    box.child(link(key, std::to_string(h.total - 12) + " more lines", c.accent)
                  .on_click(click(weak, [key](ChatView& v, ChatView::Cx& cx2) {
                    v.toggle_expanded(key, cx2);
                  })));
  box.child(show_all_link(b, m.id, block, c, weak));
  return box;
}

// A notice between rules.
ui::AnyElement notice_row(const std::string& notice, const RowInputs& in) {
  const Colors& c = in.c;
  return div()
      .flex_row()
      .items_center()
      .gap(rems(0.5))
      .child(div().flex_1().h(px(1)).bg(c.border))
      .child(small(notice, c.muted))
      .child(div().flex_1().h(px(1)).bg(c.border));
}

ui::AnyElement result_row(const records::ChatBlock& b, const RowInputs& in) {
  const Colors& c = in.c;
  // Shows the head alone: this row has no link and no key in the expanded set.
  return output_box(head_lines(b.output, 12).head, c, b.isError ? c.error : c.secondary);
}

// One row of the conversation, drawn as its kind is.
ui::AnyElement chat_row(const ChatRow& row, const RowInputs& in) {
  // May be null for Time, Tools and Notice rows, which do not read it. The other kinds dereference
  // it, so a row of such a kind needs its message set.
  const records::ChatMessage* m = row.message;
  switch (row.kind) {
    case ChatRow::Kind::Time:
      return time_row(row, in);
    case ChatRow::Kind::User:
      return user_bubble(*m, in);
    case ChatRow::Kind::Text:
      return answer_text(*m, row.block, in);
    case ChatRow::Kind::Thinking:
      return thinking_row(*m, row.block, in);
    case ChatRow::Kind::Tools:
      return tool_run(row, in);
    case ChatRow::Kind::Command:
      return command_chip(m->blocks[row.block], in);
    case ChatRow::Kind::Output:
      return output_row(*m, row.block, in);
    case ChatRow::Kind::Notice:
      return notice_row(row.notice, in);
    case ChatRow::Kind::Result:
      return result_row(m->blocks[row.block], in);
  }
  // Reached only with a value outside the enum, since each case returns. Leaving out a default
  // lets the compiler point to a new kind that is not drawn.
  return ui::AnyElement();
}

}  // namespace

// What the steps of one column render read.
struct ChatView::Paint {
  // Borrowed from the frame of render_column, so a Paint is good only for the calls made during
  // that render.
  const Colors& c;
  ColumnWidths widths;
  ui::WeakEntity<ChatView> weak;
};

ui::AnyElement ChatView::render_column(ui::Window& window, Cx& cx, bool working_now) {
  Colors c = colors(cx.app());
  auto weak = cx.weak_entity();
  ColumnWidths widths = column_widths(scroll_->viewport.size.width);
  // The rows hold pointers to messages, so model_.messages must not change until the last row of
  // this render is drawn.
  ChatRows built = build_rows(model_.messages);
  ui::Div col = std::move(div().flex_col().w_full().px_(rems(1)).py(rems(0.75)).gap(rems(0.5)));
  col.child(paging_row(model_, loading_earlier_, c, weak));
  // Read once, so that the time rows of one frame all measure from the same moment.
  int64_t now = now_ms();
  // Only the newest rows are built: a long conversation costs a frame of
  // its end, and earlier rows come in steps as the user goes up.
  size_t first_row = built.rows.size() > shown_rows_ ? built.rows.size() - shown_rows_ : 0;
  // With 500 rows and shown_rows_ at 200, rows 0 to 299 are left out and this link stands in their
  // place.
  if (first_row > 0)
    col.child(std::move(link("chat-earlier-rows", "\u25b4 Show earlier rows", c.secondary)
                            .w_full()
                            .text_align(ui::TextAlign::Center)
                            .on_click(click(weak, [](ChatView& v, Cx& cx2) {
                              v.shown_rows_ += kRowStep;
                              // While following, the next render would move to the end, away from
                              // the rows the user has just asked for.
                              v.follow_ = false;
                              cx2.notify();
                            }))));
  RowInputs in{c, widths, now, expanded_, built.results, working_now, pane_, markdown_, weak};
  for (size_t ri = first_row; ri < built.rows.size(); ++ri) col.child(chat_row(built.rows[ri], in));
  Paint f{c, widths, weak};
  // Messages on their way and then the open question come after the last row, so a column that
  // follows its end has them in view.
  for (const QueuedMessage& q : queue_) col.child(render_queued(q, f));
  if (agent_ && agent_->prompt) col.child(render_question(*agent_->prompt, f, cx));
  // Follow the newest message: the layout clamps the offset to the end.
  if (follow_) scroll_->offset.y = 1e9f;
  (void)window;
  return std::move(
      div()
          .id("chat-scroll-" + pane_)
          .flex_1()
          .min_h(px(0))
          .overflow_y_scroll()
          .track_scroll(scroll_)
          .on_scroll_wheel([weak](const ui::ScrollWheelEvent& e, ui::EventContext& ecx) {
            weak.update(ecx.app, [&](ChatView& v, Cx& cx2) {
              // A wheel that reports lines is converted at 20 pixels a line, so the limits below
              // can be compared in pixels for both kinds of device.
              float dy = e.in_lines ? e.delta.y * 20 : e.delta.y;
              if (dy > 0) {
                // Going up ends the following, or the next render would throw the user back to the
                // end. From an offset of 250 a dy of 60 leads to 190, which is within 200 of the
                // top, so one more step of rows is added.
                v.follow_ = false;
                // Near the top: the next step of earlier rows.
                if (v.scroll_->offset.y - dy <= 200) v.shown_rows_ += kRowStep;
              } else {
                float moved = v.scroll_->offset.y - dy;  // where this wheel takes it
                // Coming back to within 24 pixels of the end takes up the following again: with a
                // max_offset.y of 1000, a move to 980 does so and one to 970 does not.
                if (moved >= v.scroll_->max_offset.y - 24) v.follow_ = true;
              }
              cx2.notify();
            });
          })
          .child(std::move(col)));
}

// A message still on its way: its text in a dashed bubble, its state, and
// Send again or Dismiss.
ui::AnyElement ChatView::render_queued(const QueuedMessage& q, const Paint& f) {
  const Colors& c = f.c;
  auto weak = f.weak;
  uint64_t id = q.local_id;
  ui::Div status = std::move(div().flex_row().gap(rems(0.5)).text_size(rems(0.75)));
  ui::Hsla tone = q.state.kind == QueueState::Kind::NotConfirmed ? c.warning
                  : q.state.kind == QueueState::Kind::Queued     ? c.secondary
                  : q.state.kind == QueueState::Kind::NotSent    ? c.error
                                                                 : c.muted;
  status.child(div()
                   .id("queued-state-" + std::to_string(id))
                   .text_color(tone)
                   .child(text(queue_state_text(q.state))));
  if (q.state.kind == QueueState::Kind::NotSent) {
    // The handler needs its own copy: q is an entry of queue_, and the click erases that entry
    // before it sends the text.
    std::string again_text = q.text;
    status.child(link("again-" + std::to_string(id), "Send again", c.accent)
                     .on_click(click(weak, [id, again_text](ChatView& v, Cx& cx2) {
                       // The failed entry goes first, because send_message adds a new one with a
                       // new id and the same text would otherwise show twice.
                       std::erase_if(v.queue_, [&](auto& e) { return e.local_id == id; });
                       v.send_message(again_text, false, cx2);
                     })));
  }
  status.child(link("dismiss-" + std::to_string(id), "Dismiss", c.muted)
                   .hover(ui::StyleRefinement{.text_color = c.secondary})
                   .on_click(click(weak, [id](ChatView& v, Cx& cx2) {
                     // Takes only the bubble away. A send still under way is not cancelled, and
                     // its callback copes with an entry that is no longer there.
                     std::erase_if(v.queue_, [&](auto& e) { return e.local_id == id; });
                     cx2.notify();
                   })));
  return div()
      .id("queued-" + std::to_string(id))
      .flex_col()
      .items(ui::Align::End)
      .gap(rems(0.125))
      .child(div()
                 .max_w(px(f.widths.bubble))
                 .px_(rems(0.75))
                 .py(rems(0.5))
                 .rounded(8)
                 .border(1)
                 .border_dashed()
                 .border_color(c.border)
                 .text_size(rems(0.875))
                 .text_color(c.text)
                 .child(plain(q.text)))
      .child(std::move(status));
}

// The open question: its text and detail, and a button per option (or
// the way to the terminal when it asks several).
ui::AnyElement ChatView::render_question(const records::Prompt& p, const Paint& f, Cx& cx) {
  const Colors& c = f.c;
  auto weak = f.weak;
  std::string now_typed = typed(cx.app());
  ui::App& app = cx.app();
  ui::Div card = std::move(div()
                               .id("question")
                               .flex_col()
                               .gap(rems(0.5))
                               .p(rems(0.75))
                               .rounded(8)
                               .border(1)
                               .border_color(c.warning)
                               .bg(c.surface));
  card.child(small(
      "Waiting for you \u00b7 " + (p.title.empty() ? std::string("The agent is asking") : p.title),
      c.warning));
  if (!p.question.empty())
    card.child(div().text_size(rems(0.875)).text_color(c.text).child(plain(p.question)));
  if (!p.detail.empty()) card.child(code_box(head_lines(p.detail, 20).head, c, c.secondary));
  // A PromptAnswer holds one option index and one text, which cannot answer several questions; two
  // or more go to the terminal.
  if (p.questions.size() < 2) {
    ui::Div options = std::move(div().flex_row().flex_wrap().gap(rems(0.5)));
    for (size_t i = 0; i < p.options.size(); ++i) {
      const auto& o = p.options[i];
      // An option that takes input sends what is in the box along and says so on its button. With
      // nothing typed the label is plain and the answer carries no text. Typing repaints, which
      // keeps label and answer in step.
      bool with_typed = o.input && !now_typed.empty();
      std::string label =
          std::to_string(i + 1) + ". " + (with_typed ? o.label + " (with what's typed)" : o.label);
      // The answer counts options from 0 while the label counts from 1: the button "1." sends
      // index 0.
      PromptAnswer a{i, with_typed ? std::optional<std::string>(now_typed) : std::nullopt};
      std::string pid = p.id;
      options.child(ui::kit::small_button(
          app, "opt-" + p.id + "-" + std::to_string(i), label,
          i == 0 ? ui::kit::ButtonStyle::Primary : ui::kit::ButtonStyle::Default, busy_,
          on_view(weak, [pid, a](ChatView& v, Cx& cx2) { v.answer_prompt(pid, a, cx2); })));
    }
    card.child(std::move(options));
    if (p.options.empty() && p.allowText) {
      card.child(small("Type the answer below, then:", c.secondary));
      std::string pid = p.id;
      card.child(ui::kit::small_button(app, "answer-text", "Answer", ui::kit::ButtonStyle::Primary,
                                       now_typed.empty() || busy_,
                                       on_view(weak, [pid](ChatView& v, Cx& cx2) {
                                         // Read at the moment of the click instead of captured at
                                         // render time. The answer has no option index, only this
                                         // text.
                                         std::string t = v.typed(cx2.app());
                                         v.answer_prompt(pid, PromptAnswer{std::nullopt, t}, cx2);
                                       })));
    }
  } else {
    card.child(
        small(std::to_string(p.questions.size()) + " questions: answer them in the terminal.",
              c.secondary));
    // The view does not open the terminal itself: it emits OpenTerminal and leaves the rest to
    // whoever has subscribed.
    card.child(ui::kit::small_button(
        app, "answer-term", "Open terminal", ui::kit::ButtonStyle::Default, false,
        on_view(weak, [](ChatView&, Cx& cx2) { cx2.emit(OpenTerminal{}); })));
  }
  return card;
}

ui::AnyElement ChatView::render_empty(Cx& cx) {
  Colors c = colors(cx.app());
  const std::string& u = model_.unavailable;
  bool sub = subagent_.has_value();
  std::string title, body;
  bool button = !sub;
  // The order of these two tests matters: the second one does not ask about `sub`, as it can be
  // reached only for a subagent.
  if (u == "no-transcript" && !sub) {
    title = "No conversation yet";
    body =
        "qv has not found this agent's transcript. It turns up once the agent's hooks report it "
        "(qv hooks install).";
  } else if (u == "no-transcript") {
    title = "No conversation to show";
    body =
        "Claude Code has not kept this subagent's conversation. What it did shows in its "
        "parent's conversation and terminal.";
  } else if (u == "moved") {
    title = "The conversation moved";
    body = "Another pane (" + model_.moved_to + ") has it now.";
  } else if (u == "no-agent") {
    title = "No agent here";
    body = "Nothing runs in this pane that qv knows as an agent.";
  } else if (u == "unsupported-agent") {
    title = "No chat for this agent";
    body = "qv reads Claude Code's and Codex's conversations; this is " +
           (model_.agent.empty() ? std::string("another") : model_.agent) + ".";
  } else {
    title = "No chat";
    // A reason this code does not know is shown as it came, so the user still sees something to go
    // by.
    body = u;
  }
  auto weak = cx.weak_entity();
  ui::Div d =
      std::move(div()
                    .id("chat-empty")
                    .size_full()
                    .flex_col()
                    .items_center()
                    .justify_center()
                    .gap(rems(0.5))
                    .bg(c.background)
                    .child(div().id("chat-empty-title").text_color(c.text).child(text(title)))
                    .child(div()
                               .w(px(420))
                               .max_w(ui::relative(1))
                               .text_align(ui::TextAlign::Center)
                               .text_size(rems(0.875))
                               .text_color(c.secondary)
                               .child(text(body))));
  if (button)
    d.child(ui::kit::small_button(
        cx.app(), "open-term", "Open terminal", ui::kit::ButtonStyle::Default, false,
        on_view(weak, [](ChatView&, Cx& cx2) { cx2.emit(OpenTerminal{}); })));
  return d;
}

ui::AnyElement ChatView::render_status(Cx& cx) {
  Colors c = colors(cx.app());
  std::optional<std::string> failure;
  if (load_state_.kind == LoadState::Kind::Failed) failure = load_state_.failure;
  StateWord w = state_word(agent_, model_.turn, failure, now_ms());
  // At most one pending tick: the elapsed time moves once a second.
  if (w.working && !tick_.pending()) {
    // The tick does nothing but repaint. That repaint comes through here and starts the next one,
    // so the chain ends by itself once the state is no longer a working one.
    ++ticks_started_;
    tick_ = cx.timer(std::chrono::seconds(1), [](ChatView&, Cx& c2) { c2.notify(); });
  }
  // Without an agent_, or with one that has no name, the name from the model stands in.
  std::string label = agent_ && !agent_->agent.empty() ? agent_->agent : model_.agent;
  std::string source =
      subagent_ ? "subagent of " + pane_ + " \u00b7 read only" : label + " \u00b7 " + pane_;
  ui::Hsla tone = tone_color(c, w.tone);
  return std::move(div()
                       .id("chat-status")
                       .flex_row()
                       .items_center()
                       .gap(rems(0.5))
                       .px_(rems(1))
                       .py(rems(0.25))
                       .border_t(1)
                       .border_color(c.border)
                       .text_size(rems(0.75))
                       .child(div().w(px(7)).h(px(7)).rounded(4).bg(tone))
                       .child(div().id("chat-state").text_color(tone).child(text(w.text)))
                       .child(div().flex_1().min_w(px(0)).truncate().text_color(c.muted).child(
                           text(agent_ ? agent_->title : "")))
                       .child(div().text_color(c.muted).child(text(source))));
}

ui::AnyElement ChatView::render_box(ui::Window& window, Cx& cx, bool working_now) {
  Colors c = colors(cx.app());
  auto weak = cx.weak_entity();
  ui::App& app = cx.app();
  std::string now_typed = typed(app);
  ui::Div area =
      std::move(div().flex_col().gap(rems(0.25)).px_(rems(1)).pt(rems(0.25)).pb(rems(0.75)));
  if (pending_replace_) {
    // The handler gets its own copy, because it resets pending_replace_ before it sends the text.
    std::string t = pending_replace_->first;
    area.child(div()
                   .id("replace-card")
                   .flex_col()
                   .gap(rems(0.25))
                   .p(rems(0.5))
                   .rounded(6)
                   .border(1)
                   .border_color(c.warning)
                   .child(small("Replace what's typed at the computer?", c.text))
                   .child(small(pending_replace_->second, c.secondary))
                   .child(div()
                              .flex_row()
                              .gap(rems(0.5))
                              .child(ui::kit::small_button(app, "replace", "Replace",
                                                           ui::kit::ButtonStyle::Primary, false,
                                                           on_view(weak,
                                                                   [t](ChatView& v, Cx& cx2) {
                                                                     v.pending_replace_.reset();
                                                                     v.send_message(t, true, cx2);
                                                                   })))
                              .child(ui::kit::small_button(
                                  app, "keep", "Cancel", ui::kit::ButtonStyle::Ghost, false,
                                  on_view(weak, [](ChatView& v, Cx& cx2) {
                                    // A moved-from optional still counts as set, so the reset()
                                    // after this is needed to take the card off the screen. The
                                    // held text then goes back into the box.
                                    auto held = std::move(v.pending_replace_);
                                    v.pending_replace_.reset();
                                    if (held)
                                      v.input_.update(
                                          cx2.app(),
                                          [&](ui::TextInput& in, ui::Context<ui::TextInput>& ic) {
                                            in.set_text(held->first, ic);
                                          });
                                    cx2.notify();
                                  })))));
  }
  if (note_)
    area.child(div()
                   .id("note")
                   .text_size(rems(0.75))
                   .text_color(c.warning)
                   .cursor(ui::Cursor::Pointer)
                   .on_click(click(weak,
                                   [](ChatView& v, Cx& cx2) {
                                     v.note_.reset();
                                     cx2.notify();
                                   }))
                   .child(text(*note_)));
  // An open question holds back sending: Send is drawn but disabled, Stop is not offered, and
  // send_message refuses an Enter for the same reason.
  bool asking = agent_ && agent_->prompt;
  ui::AnyElement button;
  // Stop takes the place of Send only while the box is empty. As soon as something is typed Send
  // comes back, so a message can go out while the agent is still working.
  if (!asking && working_now && now_typed.empty()) {
    button = ui::kit::small_button(app, "stop", "Stop", ui::kit::ButtonStyle::Danger,
                                   busy_ || !can_send_,
                                   on_view(weak, [](ChatView& v, Cx& cx2) { v.stop_agent(cx2); }));
  } else {
    button = ui::kit::small_button(
        app, "send", "Send", ui::kit::ButtonStyle::Primary, asking || now_typed.empty(),
        on_view(weak, [](ChatView& v, Cx& cx2) { v.send_message(std::nullopt, false, cx2); }));
  }
  area.child(div()
                 .flex_row()
                 .items(ui::Align::End)
                 .gap(rems(0.5))
                 .child(div()
                            .id("chat-input")
                            .flex_col()
                            .flex_1()
                            .min_w(px(0))
                            .child(window.render_view(input_)))
                 .child(std::move(button)));
  return area;
}

ui::AnyElement ChatView::render(ui::Window& window, Cx& cx) {
  Colors c = colors(cx.app());
  // These reasons leave nothing to show and replace the whole view. "not-recording" still has the
  // messages read so far, so it gets a banner over the usual layout. Before the first load the
  // usual layout is drawn with its loading row.
  if (model_.loaded && !model_.unavailable.empty() && model_.unavailable != "not-recording")
    return render_empty(cx);
  // Asked once and passed on, so the tool cards and the Stop button of one frame agree.
  bool working_now = working();
  ui::Div root = std::move(div()
                               .id("chat")
                               .size_full()
                               .flex_col()
                               .bg(c.background)
                               .text_color(c.text)
                               .line_height(ui::relative(1.45f)));
  if (model_.loaded && model_.unavailable == "not-recording") {
    // The time is named only when `since` is set and above 0; otherwise the sentence does without
    // it.
    std::string s = model_.since && *model_.since > 0
                        ? "Not recording since " + clock_text(*model_.since) +
                              " \u2014 this agent stopped writing its conversation, so nothing "
                              "after that can be shown."
                        : "Not recording \u2014 this agent stopped writing its conversation, so "
                          "nothing after that can be shown.";
    if (!model_.cause.empty()) s += " (" + model_.cause + ")";
    ui::Hsla tint = c.warning;
    // The banner's background is the warning colour at 12 percent of its own opacity, so the text
    // in the full colour stands out on it.
    tint.a *= 0.12f;
    root.child(div()
                   .id("chat-not-recording")
                   .flex_shrink_0()
                   .px_(px(12))
                   .py(px(6))
                   .bg(tint)
                   .text_size(rems(0.75))
                   .text_color(c.warning)
                   .truncate()
                   .tooltip(theme::long_tip(s))
                   .child(text(s)));
  }
  root.child(render_column(window, cx, working_now));
  root.child(render_status(cx));
  if (!subagent_) root.child(render_box(window, cx, working_now));
  return root;
}

}  // namespace desktop::chat
