// A pane's prompt: opened from a screen, ended, and brought back when it
// only flickered off the screen.
#include "base/random.h"
#include "base/runes.h"
#include "qv/watch/pane_book.h"
#include "qv/watch/pane_prompts.h"
#include "qv/watch/pane_state.h"

namespace qv::watch {

using namespace std::chrono_literals;

PanePrompts::PanePrompts(PaneBook& book, PaneRestore& restore,
                         std::function<void(const std::string& pane)> reread)
    : book_(book), restore_(restore), reread_(std::move(reread)) {}

std::string PanePrompts::newID() {
  return base::random_hex(12);
}

// Takes the time once, so the creation time, the age of the permission and the state step agree.
// ps.prompt is overwritten without ending what it held, so an earlier prompt has to go through end
// first if it is to be reported as cleared.
void PanePrompts::open(const Locked& l, PaneRecord& ps, const Parsed& parsed) {
  const Moment t = book_.moment();
  const TimePoint now = t.now;
  auto pr = std::make_shared<PromptState>();
  Prompt& p = pr->prompt;
  p.id = newID();
  p.createdAt = unixMs(now);
  // The question an earlier share served, seen again: the same prompt.
  if (auto kept = std::exchange(ps.keptPrompt, std::nullopt);
      kept && kept->fingerprint == parsed.Fingerprint && !prompts_(l).count(kept->id)) {
    // The old creation time comes along with the id, so prune and the movedOn test in revive count
    // from the first showing. The exchange has emptied keptPrompt even on a mismatch: it gets one
    // chance.
    p.id = kept->id;
    p.createdAt = kept->createdAt;
  }
  p.kind = parsed.Kind;
  p.title = parsed.Title;
  p.question = parsed.Question;
  p.detail = parsed.Detail;
  p.options = parsed.Options;
  p.allowText = parsed.AllowText;
  p.agent = ps.m.agent.empty() ? "other" : ps.m.agent;
  pr->pane = ps.id;
  pr->fingerprint = parsed.Fingerprint;
  pr->parsed = parsed;
  pr->status = PromptStatus::open;

  // A permission noted 60 seconds ago or more is taken to belong to an earlier question. Its
  // summary goes above the detail unless the detail already contains it.
  if (ps.m.permAt && now - *ps.m.permAt < 60s) {
    p.tool = ps.m.permTool;
    std::string summary(base::runes::trim(ps.m.permSummary));
    if (!summary.empty() && p.detail.find(summary) == std::string::npos)
      p.detail = p.detail.empty() ? summary : summary + "\n" + p.detail;
    // Cut to 3999 characters so that the ellipsis brings the total to 4000.
    if (base::runes::count(p.detail) > 4000)
      p.detail = std::string(base::runes::prefix(p.detail, 3999)) + "…";
  }
  // Runs after the permission step because its tool name has to win.
  if (auto qs = askFor(ps.ask, &parsed, now); !qs.empty()) {
    p.questions = std::move(qs);
    p.tool = "AskUserQuestion";
  }

  // The pane and the map share one object, so what end changes through ps.prompt is also seen by a
  // lookup by id.
  ps.prompt = pr;
  prompts_(l)[p.id] = pr;
  step(ps.m, PromptOpened{}, t);
  if (book_.sink()) book_.sink()->PromptOpened(book_.viewOf(l, ps, now), ojson(p));
}

// A second call does nothing, so the first reason stands and the sink hears of it once. The ended
// prompt stays in the map, where revive needs it, until prune drops it.
void PanePrompts::end(const Locked& l, PaneRecord& ps, PromptEnd reason) {
  auto pr = ps.prompt;
  if (!pr || pr->ended()) return;
  pr->status = PromptStatus::ended;
  pr->reason = reason;
  pr->endedAt = book_.now();
  pr->goneAt.reset();
  if (reason == PromptEnd::answeredDesk) lastDesk_(l)[ps.id] = pr;
  if (book_.sink())
    book_.sink()->PromptCleared(book_.viewOf(l, ps, book_.now()), pr->prompt.id,
                                std::string(text(reason)));
}

// All the checks come before the first write, so a refusal leaves the prompt as it was. A revived
// prompt is no longer ended and can't be revived again until it ends anew.
bool PanePrompts::revive(const Locked& l, PaneRecord& ps, const Parsed& parsed) {
  auto desk = lastDesk_(l).find(ps.id);
  if (desk == lastDesk_(l).end()) return false;
  auto pr = desk->second;
  const Moment t = book_.moment();
  const TimePoint now = t.now;
  if (!pr || !pr->ended() || pr->reason != PromptEnd::answeredDesk || !pr->endedAt) return false;
  if (now - *pr->endedAt > 30s) return false;
  // The agent moved on (a Stop, a new prompt) after the question was asked:
  // the question was answered, even when the screen showed that only later,
  // and the same question asked again is a new one.
  if (ps.movedOn && unixMs(*ps.movedOn) >= pr->prompt.createdAt) return false;
  if (!Same(pr->parsed ? &*pr->parsed : nullptr, &parsed)) return false;
  auto it = prompts_(l).find(pr->prompt.id);
  // prune may have dropped the prompt while lastDesk_ still held it; then its id no longer leads
  // to this object.
  if (it == prompts_(l).end() || it->second != pr) return false;

  pr->status = PromptStatus::open;
  pr->reason.reset();
  pr->endedAt.reset();
  pr->replacedBy.clear();
  pr->parsed = parsed;
  pr->fingerprint = parsed.Fingerprint;
  pr->goneAt.reset();
  // Keys can depend on the marked row: with row 2 marked, row 10 takes eight Downs, with row 3
  // marked, seven. They are copied by index, hence the equal counts.
  if (pr->prompt.options.size() == parsed.Options.size())
    for (size_t i = 0; i < parsed.Options.size(); ++i)
      pr->prompt.options[i].Keys = parsed.Options[i].Keys;
  ps.prompt = pr;
  step(ps.m, PromptOpened{}, t);
  if (book_.sink()) book_.sink()->PromptOpened(book_.viewOf(l, ps, now), ojson(pr->prompt));
  return true;
}

void PanePrompts::forget(const Locked& l, const std::string& pane) {
  lastDesk_(l).erase(pane);
}

void PanePrompts::prune(const Locked& l, int64_t nowMs) {
  std::erase_if(prompts_(l), [&](const auto& kv) {
    // Age runs from creation, not from the end: a prompt opened 26 hours ago and ended just now
    // goes at the next call, while an open one stays at any age.
    return kv.second->ended() && nowMs - kv.second->prompt.createdAt > 25 * 3600 * 1000LL;
  });
}

}  // namespace qv::watch
