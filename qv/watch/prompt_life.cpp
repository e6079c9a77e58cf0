// A pane's prompt: opened from a screen, ended, and brought back when it
// only flickered off the screen.
#include "base/random.h"
#include "base/runes.h"
#include "qv/watch/pane_state.h"

namespace qv::watch {

using namespace std::chrono_literals;

std::string Watcher::newID() {
  return base::random_hex(12);
}

void Watcher::openPromptLocked(paneState& ps, const Parsed& parsed) {
  TimePoint now = opts_.Now();
  auto pr = std::make_shared<promptState>();
  Prompt& p = pr->prompt;
  p.id = newID();
  p.kind = parsed.Kind;
  p.title = parsed.Title;
  p.question = parsed.Question;
  p.detail = parsed.Detail;
  p.options = parsed.Options;
  p.allowText = parsed.AllowText;
  p.createdAt = unixMs(now);
  p.agent = ps.p.agent.empty() ? "other" : ps.p.agent;
  pr->pane = ps.p.id;
  pr->fingerprint = parsed.Fingerprint;
  pr->parsed = parsed;
  pr->status = "open";

  if (ps.permAt && now - *ps.permAt < 60s) {
    p.tool = ps.permTool;
    std::string summary(base::runes::trim(ps.permSummary));
    if (!summary.empty() && p.detail.find(summary) == std::string::npos)
      p.detail = p.detail.empty() ? summary : summary + "\n" + p.detail;
    if (base::runes::count(p.detail) > 4000)
      p.detail = std::string(base::runes::prefix(p.detail, 3999)) + "…";
  }
  if (auto qs = askFor(ps.ask, &parsed, now); !qs.empty()) {
    p.questions = std::move(qs);
    p.tool = "AskUserQuestion";
  }

  ps.prompt = pr;
  prompts_[p.id] = pr;
  if (!ps.turnStart) ps.turnStart = now;
  ps.setState("waiting", "screen", unixMs(now));
  if (opts_.sink) opts_.sink->PromptOpened(viewOf(ps, now), ojson(p));
}

void Watcher::endPromptLocked(paneState& ps, const std::string& reason) {
  auto pr = ps.prompt;
  if (!pr || pr->status == "ended") return;
  pr->status = "ended";
  pr->reason = reason;
  pr->endedAt = opts_.Now();
  pr->goneAt.reset();
  if (reason == "answered-desk") ps.lastDesk = pr;
  if (opts_.sink) opts_.sink->PromptCleared(viewOf(ps, opts_.Now()), pr->prompt.id, reason);
}

bool Watcher::reviveLocked(paneState& ps, const Parsed& parsed) {
  auto pr = ps.lastDesk;
  TimePoint now = opts_.Now();
  if (!pr || pr->status != "ended" || pr->reason != "answered-desk" || !pr->endedAt) return false;
  if (now - *pr->endedAt > 30s) return false;
  if (ps.movedOn && !(*ps.movedOn < *pr->endedAt)) return false;
  if (!Same(pr->parsed ? &*pr->parsed : nullptr, &parsed)) return false;
  auto it = prompts_.find(pr->prompt.id);
  if (it == prompts_.end() || it->second != pr) return false;

  pr->status = "open";
  pr->reason.clear();
  pr->endedAt.reset();
  pr->parsed = parsed;
  pr->fingerprint = parsed.Fingerprint;
  pr->goneAt.reset();
  if (pr->prompt.options.size() == parsed.Options.size())
    for (size_t i = 0; i < parsed.Options.size(); ++i)
      pr->prompt.options[i].Keys = parsed.Options[i].Keys;
  ps.prompt = pr;
  if (!ps.turnStart) ps.turnStart = now;
  ps.setState("waiting", "screen", unixMs(now));
  if (opts_.sink) opts_.sink->PromptOpened(viewOf(ps, now), ojson(pr->prompt));
  return true;
}

}  // namespace qv::watch
