// Answers from the phone or the desktop: checked against the screen, typed
// into the pane step by step, confirmed by the screen afterwards.
//
// An answer runs on the thread of its request, which waits for its result,
// and is bounded: at most four screen readings 300 ms apart, the key steps
// typed `pause` apart under one deadline (the steps times the pause, and
// 5 s), then at most 2 s of readings for the confirmation. A written answer
// of up to 4,000 characters types a step per line and one between lines,
// 150 ms apart; an ask-tool form of up to 8 questions of up to 9 options a
// few steps per question, 1 s apart.
#include "qv/watch/answer.h"

#include <thread>

#include "qv/watch/capture.h"
#include "qv/watch/pane_book.h"
#include "qv/watch/pane_prompts.h"
#include "qv/watch/pane_state.h"

namespace qv::watch {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

namespace {

bool sameReading(const std::string& fingerprint, const std::optional<Parsed>& parsed,
                 const Parsed& p) {
  return fingerprint == p.Fingerprint || Same(parsed ? &*parsed : nullptr, &p);
}

void takeScreen(PromptState& pr, const Parsed& p) {
  pr.parsed = p;
  pr.fingerprint = p.Fingerprint;
  pr.goneAt.reset();
  if (pr.prompt.options.size() == p.Options.size())
    for (size_t i = 0; i < p.Options.size(); ++i) pr.prompt.options[i].Keys = p.Options[i].Keys;
}

AnswerResult outcome(AnswerOutcome o) {
  return {.outcome = o};
}

}  // namespace

// One answer in progress. Each step takes the watcher's lock once at most;
// the prompt's own lock is held from the claim to the end, taken before the
// watcher's.
class PanePrompts::Answering {
 public:
  using StepFn = std::function<std::optional<std::vector<KeyStep>>(const Prompt&)>;

  Answering(PanePrompts& p, std::string id, std::string key, StepFn stepsOf, milliseconds pause)
      : p_(p),
        id_(std::move(id)),
        key_(std::move(key)),
        stepsOf_(std::move(stepsOf)),
        pause_(pause) {}

  AnswerResult run() {
    if (auto refused = find()) return *refused;
    // Answers to one prompt run one after the other.
    std::lock_guard answering(pr_->mu);
    if (auto refused = claim()) return *refused;
    if (!stepsOf_(copy_)) return outcome(AnswerOutcome::bad);
    // The screen is read again when the pane prints, at the latest after the
    // pause the loop would have made; from here to the confirmation.
    OutputSignal::Watch printed(p_.printed_, pane_);
    if (auto refused = start(readScreen(printed))) return *refused;
    if (!type()) return typingFailed();
    return finish(confirm(printed));
  }

 private:
  // The prompt of the id; a refusal when there is none.
  std::optional<AnswerResult> find() {
    Hold l(p_.book_.lock());
    auto it = p_.prompts_(l).find(id_);
    if (it == p_.prompts_(l).end()) {
      // A question of the share before a restart that is no longer asked.
      if (p_.restore_.served(l, id_)) return outcome(AnswerOutcome::stale);
      return outcome(AnswerOutcome::unknown);
    }
    pr_ = it->second;
    return std::nullopt;
  }

  // The prompt as it stands once earlier answers are through; a refusal
  // when it ended meanwhile.
  std::optional<AnswerResult> claim() {
    Hold l(p_.book_.lock());
    if (pr_->ended()) {
      if (pr_->reason == PromptEnd::answeredPhone && pr_->answer == key_)
        return AnswerResult{.outcome = AnswerOutcome::already, .id = id_};
      // Another question took its place on the screen: nobody answered it.
      if (!pr_->replacedBy.empty())
        return AnswerResult{.outcome = AnswerOutcome::readsOther, .question = pr_->replacedBy};
      return AnswerResult{.outcome = AnswerOutcome::ended,
                          .reason = pr_->reason ? std::string(text(*pr_->reason)) : ""};
    }
    copy_ = pr_->prompt;
    pane_ = pr_->pane;
    return std::nullopt;
  }

  std::optional<Parsed> readScreen(OutputSignal::Watch& printed) {
    std::optional<Parsed> found;
    for (int i = 0; i < 4 && !found; ++i) {
      if (i > 0) printed.Wait(300ms);
      if (auto screen = CaptureScreen(p_.book_, pane_)) found = ParseScreen(*screen, copy_.agent);
    }
    return found;
  }

  // Checks the screen against the prompt and marks it as being answered,
  // with the key steps of the answer; a refusal when the screen shows
  // another question, none, or the answer does not fit.
  std::optional<AnswerResult> start(const std::optional<Parsed>& found) {
    Hold l(p_.book_.lock());
    const bool match = found && sameReading(pr_->fingerprint, pr_->parsed, *found);
    if (match) takeScreen(*pr_, *found);
    PaneRecord* ps = p_.book_.pane(l, pane_);
    if (found && !match && ps && pr_->status == PromptStatus::open) {
      // A question is on the screen but does not read as this one: nobody
      // answered it, so it stays open for the screen reading to settle.
      return AnswerResult{.outcome = AnswerOutcome::readsOther, .question = Quoted(*found)};
    }
    if (!match || !ps || pr_->status != PromptStatus::open) {
      if (ps) {
        // Answered at the desk meanwhile; with no prompt on the screen the agent works on.
        p_.book_.perform(
            l, *ps, step(ps->m, PromptLeft{PromptEnd::answeredDesk, !found}, p_.book_.moment()));
        p_.book_.publish(l, *ps);
      }
      return outcome(AnswerOutcome::stale);
    }
    pr_->status = PromptStatus::answering;
    steps_ = stepsOf_(pr_->prompt);
    if (!steps_) {
      pr_->status = PromptStatus::open;
      return outcome(AnswerOutcome::bad);
    }
    // While it is being answered, nothing else takes a reading into it.
    fingerprint_ = pr_->fingerprint;
    parsed_ = pr_->parsed;
    return std::nullopt;
  }

  // Every step must reach the pane: an answer typed in part is not an answer.
  bool type() {
    auto ctx = mux::Context::WithTimeout(pause_ * static_cast<int>(steps_->size()) + 5s);
    for (size_t i = 0; i < steps_->size(); ++i) {
      if (i > 0) std::this_thread::sleep_for(pause_);
      if (!p_.book_.tmux()->Run(ctx, sendKeysArgs(pane_, (*steps_)[i]))) return false;
    }
    return true;
  }

  AnswerResult typingFailed() {
    Hold l(p_.book_.lock());
    if (pr_->status == PromptStatus::answering) pr_->status = PromptStatus::open;
    recapture();
    return outcome(AnswerOutcome::typingFailed);
  }

  // Whether the screen moved on from the question within 2 s.
  bool confirm(OutputSignal::Watch& printed) {
    const auto until = std::chrono::steady_clock::now() + 2s;
    while (std::chrono::steady_clock::now() < until) {
      printed.Wait(150ms);
      auto screen = CaptureScreen(p_.book_, pane_);
      if (!screen) return false;
      auto now = ParseScreen(*screen, copy_.agent);
      if (!now || !sameReading(fingerprint_, parsed_, *now)) return true;
    }
    return false;
  }

  AnswerResult finish(bool confirmed) {
    Hold l(p_.book_.lock());
    pr_->status = PromptStatus::open;
    pr_->answer = key_;
    if (PaneRecord* found = p_.book_.pane(l, pane_); found && found->prompt == pr_) {
      PaneRecord& ps = *found;
      p_.book_.perform(l, ps,
                       step(ps.m, PromptLeft{PromptEnd::answeredPhone, true}, p_.book_.moment()));
      p_.book_.publish(l, ps);
    } else {
      pr_->status = PromptStatus::ended;
      pr_->reason = PromptEnd::answeredPhone;
      pr_->endedAt = p_.book_.now();
    }
    recapture();
    return {.outcome = AnswerOutcome::done, .id = id_, .confirmed = confirmed};
  }

  // The screen is read afresh once the answer is through.
  void recapture() {
    p_.book_.timers().schedule("answer:" + pane_, 0ms,
                               [reread = &p_.reread_, pane = pane_] { (*reread)(pane); });
  }

  PanePrompts& p_;
  const std::string id_, key_;
  const StepFn stepsOf_;
  const milliseconds pause_;
  std::shared_ptr<PromptState> pr_;
  Prompt copy_;  // the prompt as claimed
  std::string pane_;
  std::optional<std::vector<KeyStep>> steps_;
  std::string fingerprint_;  // the reading the answer was checked against
  std::optional<Parsed> parsed_;
};

AnswerResult PanePrompts::Answer(const std::string& id, const PromptAnswer& a) {
  if (a.steps) {
    const std::vector<AskAnswer>& answers = *a.steps;
    ojson enc = ojson::array();
    for (const auto& one : answers) enc.push_back(one);
    std::string key = "ask";
    key += '\0';
    key += enc.dump();
    return Answering(
               *this, id, key,
               [&answers](const Prompt& p) -> std::optional<std::vector<KeyStep>> {
                 if (p.questions.empty()) return std::nullopt;
                 return askKeys(p.questions, answers);
               },
               1s)
        .run();
  }
  return Answering(
             *this, id, answerKey(a.option, a.text),
             [&a](const Prompt& p) { return answerKeys(a.option, a.text, p); }, 150ms)
      .run();
}

}  // namespace qv::watch
