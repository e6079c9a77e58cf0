// Terminal output and screen captures: what schedules a capture, how a
// capture moves a pane's prompt, state and turn, the hold of turn reports
// until the screen is quiet, and the tick.
#include "qv/watch/screens.h"

#include <algorithm>

#include "qv/watch/capture.h"
#include "qv/watch/pane_book.h"
#include "qv/watch/pane_state.h"

namespace qv::watch {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

namespace {

milliseconds since(TimePoint now, TimePoint then) {
  return std::chrono::duration_cast<milliseconds>(now - then);
}

bool samePrompt(const PromptState& pr, const Parsed& p) {
  return pr.fingerprint == p.Fingerprint || Same(pr.parsed ? &*pr.parsed : nullptr, &p);
}

}  // namespace

// ---- output ----

PaneScreens::PaneScreens(PaneBook& book, PanePrompts& prompts, std::function<void()> listSoon)
    : book_(book),
      prompts_(prompts),
      listSoon_(std::move(listSoon)),
      quietTurn_(book.opts().QuietTurn),
      quietHold_(book.opts().QuietHold) {}

void PaneScreens::Output(const std::string& pane, std::string_view bytes) {
  prompts_.printed(pane);
  Hold l(book_.lock());
  PaneRecord* found = book_.pane(l, pane);
  if (!found) {
    listSoon_();
    return;
  }
  PaneRecord& ps = *found;
  PaneOutput& out = outputs_(l)[pane];
  const Moment t = book_.moment();
  const TimePoint now = t.now;
  out.lastOutput = now;
  ++out.printed;
  ScanResult r = out.osc.scan(bytes);

  bool changed = false;
  for (auto& rep : r.reports) {
    if (!rep.id.empty()) continue;
    Effects fx = step(ps.m, StatusReport{rep.report, ps.command}, t);
    book_.perform(l, ps, fx);
    changed = fx.changed || changed;
  }
  if (changed) book_.publish(l, ps);

  bool attention = r.bell || !r.notifications.empty();
  if (attention && ps.m.agent.empty() && !ps.notified) {
    ps.notified = true;
    book_.publish(l, ps);
  }
  if (ps.m.agent.empty() && !ps.notified) return;
  if (attention) {
    scheduleCapture(l, ps, 100ms);
    return;
  }
  if (!out.pendingSince) out.pendingSince = now;
  auto rest = 1000ms - since(now, *out.pendingSince);
  scheduleCapture(l, ps, std::clamp<milliseconds>(rest, 0ms, 400ms));
}

uint64_t PaneScreens::Printed(const std::string& pane) {
  Hold l(book_.lock());
  auto it = outputs_(l).find(pane);
  return it == outputs_(l).end() ? 0 : it->second.printed;
}

void PaneScreens::OutputGap(const std::string& pane) {
  Hold l(book_.lock());
  if (auto it = outputs_(l).find(pane); it != outputs_(l).end()) it->second.osc = OscScanner();
}

void PaneScreens::scheduleCapture(const Locked&, PaneRecord& ps, milliseconds delay) {
  std::string id = ps.id;
  book_.timers().schedule("cap:" + id, delay, [this, id] {
    {
      Hold l(book_.lock());
      if (!book_.pane(l, id)) return;
      if (auto it = outputs_(l).find(id); it != outputs_(l).end()) it->second.pendingSince.reset();
    }
    captureNow(id);
  });
}

void PaneScreens::forget(const Locked& l, const std::string& pane) {
  outputs_(l).erase(pane);
}

// ---- captures ----

void PaneScreens::captureNow(const std::string& pane) {
  if (auto screen = CaptureScreen(book_, pane)) analyze(pane, *screen);
}

void PaneScreens::analyze(const std::string& pane, const std::string& screen) {
  std::string title, agent;
  {
    Hold l(book_.lock());
    const PaneRecord* ps = book_.pane(l, pane);
    if (!ps) return;
    title = ps->title;
    agent = ps->m.agent;
  }
  std::optional<Parsed> parsed = ParseScreen(screen, agent);
  ScreenSigns signs = readScreen(screen, title, agent);

  Hold l(book_.lock());
  PaneRecord* found = book_.pane(l, pane);
  if (!found) return;
  PaneRecord& ps = *found;
  PaneOutput& out = outputs_(l)[pane];
  const Moment t = book_.moment();
  const TimePoint now = t.now;
  ps.lastCapture = now;
  auto pr = ps.prompt;
  if (pr && pr->status == PromptStatus::answering) return;
  const bool drawing = out.lastOutput && since(now, *out.lastOutput) < 400ms;
  const bool open = pr && pr->status == PromptStatus::open;

  if (parsed) {
    step(ps.m, ScreenRead{signs, true, open, quietTurn_}, t);
    if (open && samePrompt(*pr, *parsed)) {
      // The same prompt, perhaps with the cursor moved: keep its keys current.
      if (pr->prompt.options.size() == parsed->Options.size())
        for (size_t i = 0; i < parsed->Options.size(); ++i)
          pr->prompt.options[i].Keys = parsed->Options[i].Keys;
      pr->parsed = parsed;
      pr->fingerprint = parsed->Fingerprint;
      pr->goneAt.reset();
      out.unsettled.reset();
      return;
    }
    if (ps.m.agent.empty() && !ps.notified) return;
    if (drawing) {
      if (!out.unsettled) out.unsettled = now;
      if (since(now, *out.unsettled) < 2s) {
        scheduleCapture(l, ps, 450ms);
        return;
      }
    }
    out.unsettled.reset();
    if (open) pr->replacedBy = Quoted(*parsed);
    prompts_.end(l, ps, PromptEnd::answeredDesk);
    if (!prompts_.revive(l, ps, *parsed)) prompts_.open(l, ps, *parsed);
    book_.publish(l, ps);
    return;
  }

  bool changed = false;
  // The question of before a restart is not on the screen: it was answered
  // while no share watched, and the agent went on.
  if (std::exchange(ps.keptPrompt, std::nullopt) && !open && ps.m.state == State::waiting) {
    book_.perform(l, ps, step(ps.m, PromptLeft{PromptEnd::answeredDesk, true}, t));
    changed = true;
  }
  if (open) {
    if (!pr->goneAt) pr->goneAt = now;
    milliseconds gone = since(now, *pr->goneAt);
    if (gone < 3s) {
      scheduleCapture(l, ps, 3s - gone + 50ms);
      return;
    }
    if (drawing && !signs.busy && gone < 15s) {
      scheduleCapture(l, ps, 450ms);
      return;
    }
    Effects fx = step(ps.m, PromptLeft{PromptEnd::answeredDesk, true}, t);
    book_.perform(l, ps, fx);
    changed = true;
  }
  Effects fx = step(ps.m, ScreenRead{signs, false, ps.promptOpen(), quietTurn_}, t);
  book_.perform(l, ps, fx);
  if (fx.changed || changed) book_.publish(l, ps);
}

// ---- holds ----

void PaneScreens::holdTick(const std::string& pane) {
  std::string title, agent;
  {
    Hold l(book_.lock());
    const PaneRecord* ps = book_.pane(l, pane);
    if (!ps || (!ps->m.held && !ps->m.heldDel)) return;
    title = ps->title;
    agent = ps->m.agent;
  }
  auto screen = CaptureScreen(book_, pane);
  const bool busy = screen && readScreen(*screen, title, agent).busy;

  Hold l(book_.lock());
  PaneRecord* found = book_.pane(l, pane);
  if (!found) return;
  PaneRecord& ps = *found;
  book_.perform(l, ps, step(ps.m, HoldCheck{busy, quietHold_}, book_.moment()));
}

}  // namespace qv::watch
