// The restore question: asked of this machine's share once per run of the
// program while a window starts, offered on the card, answered through the
// share that kept the snapshot, and settled by going on with the start (or
// with the next machine's question). Everything here runs on the UI thread;
// the requests run on the network runtime and come back through the
// window's weak handle, so a closed window drops their answers.
#include "desktop/workspace/restore_prompt.h"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>

#include "base/log.h"
#include "desktop/core/share/restore_calls.h"
#include "desktop/core/share/share_calls.h"
#include "desktop/ui/app.h"
#include "desktop/ui/window.h"
#include "desktop/workspace/net_task.h"
#include "desktop/workspace/window_cards.h"
#include "desktop/workspace/window_share.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

namespace {

constexpr const char* kLog = "quorvel_terminal::workspace::restore_prompt";

// The flag sits behind a shared_ptr because an atomic can be neither copied nor moved, while this
// struct is handed to set_global by value. Copies of the struct share the one flag.
struct RestoreAsked {
  std::shared_ptr<std::atomic<bool>> flag = std::make_shared<std::atomic<bool>>(false);
};

// A client source that holds its client already: this machine's share.
terminal::Connector ready_client(core::ShareClient client) {
  // The closure owns a copy of the client and co_return copies it again, so the connector can be
  // called more than once. The bool argument is ignored: there is no connection to open. The
  // coroutine reads its capture from the closure, so the closure has to outlive the awaitable it
  // returns.
  return [client](bool) -> boost::asio::awaitable<base::Result<core::ShareClient>> {
    co_return client;
  };
}

// Parameters are taken by value so that the coroutine frame owns them across its suspensions. That
// also keeps the source's closure alive while the awaitable it made is still running.
boost::asio::awaitable<records::RestoreAnswer> answer_task(terminal::Connector source,
                                                           std::string action, std::string id) {
  auto open = source(false);
  base::Result<core::ShareClient> client = co_await std::move(open);
  // A connection that fails turns into the Error alternative of the answer and nothing is sent, so
  // the callbacks treat it like a request that failed.
  if (!client) co_return client.error();
  auto op = core::send_restore_answer(std::move(*client), std::move(action), std::move(id));
  co_return co_await std::move(op);
}

}  // namespace

// Calling this is itself the claim: the flag becomes true whatever the caller then does, so a call
// made just to look uses up the question for this run.
bool exchange_restore_asked(ui::App& app) {
  if (!app.has_global<RestoreAsked>()) app.set_global(RestoreAsked{});
  return app.global<RestoreAsked>().flag->exchange(true);
}

std::optional<std::string> snapshot_date(int64_t unix_ms) {
  if (unix_ms <= 0) return std::nullopt;
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Integer division drops the milliseconds, so 1 to 999 give second 0 and still yield a date,
  // unlike 0 itself.
  std::time_t t = static_cast<std::time_t>(unix_ms / 1000);
  std::tm tm{};
  // localtime_r gives null when the year does not fit in a tm. The month check guards the index
  // into kMonths below.
  if (!localtime_r(&t, &tm) || tm.tm_mon < 0 || tm.tm_mon > 11) return std::nullopt;
  // The day is not padded but the time is: tm_mon 2, tm_mday 5, tm_hour 14 and tm_min 7 give "Mar
  // 5, 14:07".
  return fmt::format("{} {}, {:02}:{:02}", kMonths[tm.tm_mon], tm.tm_mday, tm.tm_hour, tm.tm_min);
}

std::string agents_text(const records::PendingInfo& info) {
  std::string out;
  for (const auto& [kind, n] : info.agents) {
    if (n == 0) continue;
    // The separator depends on the text so far and not on the position, so a skipped zero leaves
    // no stray comma: claude 0 and gemini 1 give "1 gemini".
    if (!out.empty()) out += ", ";
    out += fmt::format("{} {}", n, kind);
  }
  return out.empty() ? "none" : out;
}

std::optional<std::string> on_restore_text(const records::PendingInfo& info) {
  // Widened to 64 bits before the addition, so that two large narrower counts cannot wrap round to
  // 0 and hide the line.
  if (uint64_t{info.resumes} + info.typed == 0) return std::nullopt;
  std::string out = fmt::format("{} resumed", info.resumes);
  if (info.typed != 0) out += fmt::format(", {} typed at the prompt", info.typed);
  return out;
}

std::string quoted_names(const std::vector<std::string>& names) {
  std::string out = "[";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += "\"" + names[i] + "\"";
  }
  return out + "]";
}

void WindowCards::check_restore(core::LocalShare share, WorkspaceCx& cx) {
  // The client and the version are copied out first, because the share is moved into the box
  // below. The callback moves it out of the box again, so it may run at most once.
  core::ShareClient client = core::loopback_client(share.record);
  records::VersionReply version = share.version;
  auto box = std::make_shared<core::LocalShare>(std::move(share));
  run_part_task(
      cx, reach_,
      [client, version] {
        return core::ask_pending_restore(client, version, core::kRestoringWait);
      },
      [box](CardsWindow& back, std::optional<base::Result<records::PendingRestore>> v,
            WorkspaceCx& c) {
        back.window_cards().on_restore_check(back, std::move(*box), std::move(v), c);
      });
}

void WindowCards::on_restore_check(CardsWindow& win, core::LocalShare share,
                                   std::optional<base::Result<records::PendingRestore>> answer,
                                   WorkspaceCx& cx) {
  // Two layers: the outer optional is empty when the task ended without a result, the inner Result
  // holds the request's error. Only the error is logged, but both let the start go on, so a failed
  // question does not hold the window up.
  if (answer && !*answer)
    base::log::warn(kLog, "restore: could not ask qv about a pending restore: {}",
                    answer->error().text());
  // Still restoring after the wait, and naming nothing: nothing waits.
  if (!answer || !*answer || !(*answer)->pending) {
    win.finish_start(std::move(share), std::nullopt, cx);
    cx.notify();
    return;
  }
  records::PendingInfo info = std::move(*(*answer)->pending);
  base::log::info(kLog, "restore: snapshot {} waits ({} sessions, {} windows)", info.id,
                  info.sessions.size(), info.windows);
  // From here the prompt owns the share, and the start is held until the prompt is settled. Code
  // that takes a PromptLocal prompt off the card has to pass its machine on to
  // settle_restore_prompt or show the prompt again, or finish_start is not reached.
  show_restore_prompt(win, RestorePrompt{std::move(info), PromptLocal{std::move(share)}}, cx);
  cx.notify();
}

void WindowCards::show_restore_prompt(CardsWindow& win, RestorePrompt prompt, WorkspaceCx& cx) {
  if (std::holds_alternative<PromptLocal>(prompt.machine))
    win.this_share().show_looking("sessions from before are waiting to be restored");
  show_restore_in(win.live_window(cx.app()), std::move(prompt), cx);
}

// Leaves the slot's text alone, so it also suits prompts about other machines. The window may be
// null; the card is then shown without taking the focus.
void WindowCards::show_restore_in(ui::Window* window, RestorePrompt prompt, WorkspaceCx& cx) {
  show_restore(std::move(prompt));
  // Enter reaches the card.
  if (window && !restore_focus_.is_focused(*window)) window->focus(restore_focus_);
  cx.notify();
}

namespace {

// The answer's request: its client source (another machine's through the
// window's connector of it).
terminal::Connector source_of(const CardsWindow& win, const PromptMachine& machine) {
  // The start's own prompt talks straight to the share it holds. The other two go through the
  // window's connectors, and PromptHere falls through to the one for the local target.
  if (const auto* local = std::get_if<PromptLocal>(&machine))
    return ready_client(core::loopback_client(local->share.record));
  if (const auto* remote = std::get_if<PromptRemote>(&machine))
    return win.options_connector(remote->target);
  return win.options_connector(LocalTarget{});
}

}  // namespace

void WindowCards::restore_sessions_now(CardsWindow& win, WorkspaceCx& cx) {
  // False means that no answer may be sent now, as when one is already under way. The dereference
  // of restore() below relies on this check.
  if (!begin_restore_answer()) return;
  const RestorePrompt& prompt = *restore();
  terminal::Connector source = source_of(win, prompt.machine);
  if (std::holds_alternative<PromptLocal>(prompt.machine))
    win.this_share().show_looking("restoring sessions\u2026");
  cx.notify();
  // The lambda copies the source and the id, so the request does not depend on the card's prompt,
  // which can change or go while it runs.
  run_part_task(
      cx, reach_, [source, id = prompt.info.id] { return answer_task(source, "restore", id); },
      [](CardsWindow& back, std::optional<records::RestoreAnswer> v, WorkspaceCx& c) {
        back.window_cards().on_restore_done(back, std::move(v), c);
      });
}

void WindowCards::decline_restore(CardsWindow& win, WorkspaceCx& cx) {
  // Same guard and same request path as restoring. The difference lies in the result: a failed
  // decline still settles the prompt, while a failed restore leaves it on the card.
  if (!begin_restore_answer()) return;
  const RestorePrompt& prompt = *restore();
  terminal::Connector source = source_of(win, prompt.machine);
  if (std::holds_alternative<PromptLocal>(prompt.machine))
    win.this_share().show_looking("starting fresh\u2026");
  cx.notify();
  run_part_task(
      cx, reach_, [source, id = prompt.info.id] { return answer_task(source, "decline", id); },
      [](CardsWindow& back, std::optional<records::RestoreAnswer> v, WorkspaceCx& c) {
        back.window_cards().on_restore_declined(back, std::move(v), c);
      });
}

void WindowCards::on_restore_done(CardsWindow& win, std::optional<records::RestoreAnswer> answer,
                                  WorkspaceCx& cx) {
  if (!answer) {
    set_restore_status(PromptFailed{"the restore stopped"});
  } else if (auto* done = std::get_if<records::RestoreDone>(&*answer)) {
    base::log::info(kLog,
                    "restore: put back {} (left alone {}): {} windows, {} agents resumed, {} at "
                    "their prompt",
                    quoted_names(done->sessions), quoted_names(done->skipped), done->windows,
                    done->resumed, done->waiting);
    // Empty when the prompt has already left the card; there is then nothing to settle.
    if (std::optional<RestorePrompt> taken = take_restore()) {
      std::optional<std::string> session;
      // Opens the first session put back, or else the first one left alone: sessions [] and
      // skipped ["main"] open main. With both empty, session stays unset and this machine's start
      // makes a new one.
      if (!done->sessions.empty())
        session = done->sessions.front();
      else if (!done->skipped.empty())
        session = done->skipped.front();
      settle_restore_prompt(win, std::move(taken->machine), std::move(session), cx);
    }
  } else if (auto* conflict = std::get_if<records::RestoreConflict>(&*answer)) {
    replace_restore_prompt(win, std::move(conflict->pending), cx);
  } else {
    const base::Error& e = std::get<base::Error>(*answer);
    base::log::warn(kLog, "restore: {}", e.text());
    if (const RestorePrompt* shown = restore()) {
      // Read before set_restore_status, since shown points into the card's own state.
      bool local = std::holds_alternative<PromptLocal>(shown->machine);
      set_restore_status(PromptFailed{e.text()});
      if (local) win.this_share().show_looking("the restore did not finish");
    }
  }
  cx.notify();
}

void WindowCards::on_restore_declined(CardsWindow& win,
                                      std::optional<records::RestoreAnswer> answer,
                                      WorkspaceCx& cx) {
  if (answer) {
    // Only a conflict that names another snapshot asks again. A conflict without one, a success,
    // an error and a missing result all reach take_restore below and settle.
    if (auto* conflict = std::get_if<records::RestoreConflict>(&*answer);
        conflict && conflict->pending) {
      replace_restore_prompt(win, std::move(conflict->pending), cx);
      cx.notify();
      return;
    }
    // The snapshot then stays on the share; the start goes on all the same.
    if (const auto* e = std::get_if<base::Error>(&*answer))
      base::log::warn(kLog, "restore: could not start fresh: {}", e->text());
  }
  if (std::optional<RestorePrompt> taken = take_restore())
    settle_restore_prompt(win, std::move(taken->machine), std::nullopt, cx);
  cx.notify();
}

// Expects the prompt to be off the card already: the focus moves back only when restore() is empty
// and the card had the keyboard. The session matters just for PromptLocal, where it is the one to
// open.
void WindowCards::settle_restore_prompt(CardsWindow& win, PromptMachine machine,
                                        std::optional<std::string> session, WorkspaceCx& cx) {
  // The card is gone: the keyboard goes back to the window.
  if (ui::Window* w = win.live_window(cx.app()); w && !restore() && restore_focus_.is_focused(*w))
    w->focus(win.root_focus());
  // Another machine's prompt, or one found later here, holds no start, so settling it just brings
  // up the next queued question.
  if (!std::holds_alternative<PromptLocal>(machine)) {
    if (std::optional<RestorePrompt> next = next_restore())
      show_restore_prompt(win, std::move(*next), cx);
    cx.notify();
    return;
  }
  core::LocalShare share = std::move(std::get<PromptLocal>(machine).share);
  if (session) {
    win.finish_start(std::move(share), std::move(session), cx);
    return;
  }
  win.this_share().show_looking("opening a new session\u2026");
  // Name and client are copied before the share moves into the box that the callback empties.
  std::string name = share.record.session;
  core::ShareClient client = core::loopback_client(share.record);
  auto box = std::make_shared<core::LocalShare>(std::move(share));
  run_part_task(
      cx, reach_, [client, name] { return core::create_session(client, name); },
      [box, name](CardsWindow& back, std::optional<base::Status> made, WorkspaceCx& c) {
        // A failure is logged and no more: finish_start runs whether the session was made, refused
        // or the task gave no result, so the window does not stay stuck on its slot text.
        if (made && !*made)
          base::log::warn(kLog, "restore: could not make {}: {}", name, made->error().text());
        back.finish_start(std::move(*box), std::nullopt, c);
        c.notify();
      });
  cx.notify();
}

void WindowCards::replace_restore_prompt(CardsWindow& win,
                                         std::optional<records::PendingInfo> newer,
                                         WorkspaceCx& cx) {
  std::optional<RestorePrompt> taken = take_restore();
  if (!taken) return;
  // The share has no snapshot waiting any more, so this ends like a fresh start, without a session
  // to open.
  if (!newer) {
    settle_restore_prompt(win, std::move(taken->machine), std::nullopt, cx);
    return;
  }
  // Logged before the old info is overwritten, as the line needs both ids.
  base::log::info(kLog, "restore: snapshot {} waits now instead of {}", newer->id, taken->info.id);
  taken->note = kNewerSnapshotNote;
  taken->info = std::move(*newer);
  // The prompt was busy with the answer that met the conflict. Back to idle, its choices can send
  // again; the machine is kept, and with it the share of a held start.
  taken->status = PromptIdle{};
  show_restore_prompt(win, std::move(*taken), cx);
}

void WindowCards::queue_restore_prompts(
    ui::Window* window, std::vector<std::pair<SavedTarget, records::PendingInfo>> waiting,
    WorkspaceCx& cx) {
  // Whether the shown prompt or a queued one is about the target's machine
  // (this machine's whether asked at the start or later).
  auto asked = [&](const SavedTarget& t) {
    // A remote prompt matches on its target. PromptLocal and PromptHere both stand for this
    // machine, so either one matches a local target.
    auto same = [&](const RestorePrompt& p) {
      if (const auto* r = std::get_if<PromptRemote>(&p.machine))
        return std::get_if<RemoteTarget>(&t) && r->target == std::get<RemoteTarget>(t);
      return is_local(t);
    };
    return restore_asked(same);
  };
  for (auto& [target, info] : waiting) {
    // Checked again for each entry, after the earlier ones were queued, so duplicates within the
    // list drop out too: box, crate, box queues two prompts.
    if (asked(target)) continue;
    if (const auto* remote = std::get_if<RemoteTarget>(&target))
      queue_restore(RestorePrompt{std::move(info), PromptRemote{remote->name, *remote}});
    else
      queue_restore(RestorePrompt{std::move(info), PromptHere{}});
  }
  if (std::optional<RestorePrompt> next = next_restore())
    show_restore_in(window, std::move(*next), cx);
  cx.notify();
}

}  // namespace desktop::workspace
