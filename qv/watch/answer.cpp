// Answers from the phone or the desktop: checked against the screen, typed
// into the pane step by step, confirmed by the screen afterwards.
#include <thread>

#include "qv/watch/pane_state.h"

namespace qv::watch {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

namespace {

bool samePrompt(const PromptState& pr, const Parsed& p) {
  return pr.fingerprint == p.Fingerprint || Same(pr.parsed ? &*pr.parsed : nullptr, &p);
}

void takeScreen(PromptState& pr, const Parsed& p) {
  pr.parsed = p;
  pr.fingerprint = p.Fingerprint;
  pr.goneAt.reset();
  if (pr.prompt.options.size() == p.Options.size())
    for (size_t i = 0; i < p.Options.size(); ++i) pr.prompt.options[i].Keys = p.Options[i].Keys;
}

std::pair<int, ojson> badAnswer() {
  return {400, ojson{{"error", "bad answer"}}};
}

}  // namespace

std::pair<int, ojson> Watcher::carryOut(const std::string& id, const std::string& key,
                                        const StepFn& stepsOf, milliseconds pause) {
  std::shared_ptr<PromptState> pr;
  {
    Hold l(mu_);
    auto it = prompts_(l).find(id);
    if (it == prompts_(l).end()) {
      // A question of the share before a restart that is no longer asked.
      if (savedPromptIds_(l).count(id)) return {409, ojson{{"error", "stale"}}};
      return {404, ojson{{"error", "no such prompt"}}};
    }
    pr = it->second;
  }
  // Answers to one prompt run one after the other.
  std::lock_guard answering(pr->mu);
  Prompt copy;
  std::string pane;
  {
    Hold l(mu_);
    if (pr->ended()) {
      if (pr->reason == PromptEnd::answeredPhone && pr->answer == key)
        return {200, ojson{{"ok", true}, {"id", id}, {"already", true}}};
      return {409, ojson{{"error", "answered"},
                         {"reason", pr->reason ? std::string(text(*pr->reason)) : ""}}};
    }
    copy = pr->prompt;
    pane = pr->pane;
  }
  if (!stepsOf(copy)) return badAnswer();

  // The screen is read again when the pane prints, at the latest after the
  // pause the loop would have made; from here to the confirmation.
  OutputSignal::Watch printed(outputSignal_, pane);
  std::optional<Parsed> found;
  for (int i = 0; i < 4 && !found; ++i) {
    if (i > 0) printed.Wait(300ms);
    if (auto screen = capture(pane)) found = ParseScreen(*screen, copy.agent);
  }

  std::optional<std::vector<KeyStep>> steps;
  {
    Hold l(mu_);
    const bool match = found && samePrompt(*pr, *found);
    if (match) takeScreen(*pr, *found);
    auto pit = panes_(l).find(pane);
    if (found && !match && pit != panes_(l).end() && pr->status == PromptStatus::open) {
      // A question is on the screen but does not read as this one: nobody
      // answered it, so it stays open for the screen reading to settle.
      return {422, ojson{{"error", "stale"}}};
    }
    if (!match || pit == panes_(l).end() || pr->status != PromptStatus::open) {
      if (pit != panes_(l).end()) {
        // Answered at the desk meanwhile; with no prompt on the screen the agent works on.
        PaneRecord& ps = *pit->second;
        perform(l, ps, step(ps.m, PromptLeft{PromptEnd::answeredDesk, !found}, moment()));
        publish(l, ps);
      }
      return {409, ojson{{"error", "stale"}}};
    }

    pr->status = PromptStatus::answering;
    steps = stepsOf(pr->prompt);
    if (!steps) {
      pr->status = PromptStatus::open;
      return badAnswer();
    }
  }

  // Every step must reach the pane: an answer typed in part is not an answer.
  bool typed = true;
  auto ctx = mux::Context::WithTimeout(pause * static_cast<int>(steps->size()) + 5s);
  for (size_t i = 0; i < steps->size(); ++i) {
    if (i > 0) std::this_thread::sleep_for(pause);
    if (!opts_.tmux->Run(ctx, sendKeysArgs(pane, (*steps)[i]))) {
      typed = false;
      break;
    }
  }
  if (!typed) {
    Hold l(mu_);
    if (pr->status == PromptStatus::answering) pr->status = PromptStatus::open;
    timers_->schedule("answer:" + pane, 0ms, [this, pane] { captureNow(pane); });
    return {502, ojson{{"error", "typing failed"}}};
  }

  bool confirmed = false;
  const auto until = std::chrono::steady_clock::now() + 2s;
  while (std::chrono::steady_clock::now() < until) {
    printed.Wait(150ms);
    auto screen = capture(pane);
    if (!screen) break;
    auto now = ParseScreen(*screen, copy.agent);
    if (!now) {
      confirmed = true;
      break;
    }
    Hold check(mu_);
    if (!samePrompt(*pr, *now)) {
      confirmed = true;
      break;
    }
  }

  Hold l(mu_);
  pr->status = PromptStatus::open;
  pr->answer = key;
  auto pit = panes_(l).find(pane);
  if (pit != panes_(l).end() && pit->second->prompt == pr) {
    PaneRecord& ps = *pit->second;
    perform(l, ps, step(ps.m, PromptLeft{PromptEnd::answeredPhone, true}, moment()));
    publish(l, ps);
  } else {
    pr->status = PromptStatus::ended;
    pr->reason = PromptEnd::answeredPhone;
    pr->endedAt = opts_.Now();
  }
  timers_->schedule("answer:" + pane, 0ms, [this, pane] { captureNow(pane); });
  return {200, ojson{{"ok", true}, {"id", id}, {"confirmed", confirmed}}};
}

std::pair<int, ojson> Watcher::Answer(const std::string& id, std::optional<int> option,
                                      std::optional<std::string> text) {
  return carryOut(
      id, answerKey(option, text), [&](const Prompt& p) { return answerKeys(option, text, p); },
      150ms);
}

std::pair<int, ojson> Watcher::AnswerSteps(const std::string& id,
                                           const std::vector<AskAnswer>& answers) {
  ojson enc = ojson::array();
  for (const auto& a : answers) enc.push_back(a);
  std::string key = "ask";
  key += '\0';
  key += enc.dump();
  return carryOut(
      id, key,
      [&](const Prompt& p) -> std::optional<std::vector<KeyStep>> {
        if (p.questions.empty()) return std::nullopt;
        return askKeys(p.questions, answers);
      },
      1s);
}

std::pair<int, ojson> Watcher::AnswerRequest(const std::string& id, std::string_view body) {
  // Read through a limit: a value that runs past it is cut and fails to decode.
  body = body.substr(0, 64 * 1024);
  auto j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return badAnswer();
  auto present = [&](const char* k) {
    auto it = j.find(k);
    return it != j.end() && !it->is_null();
  };
  if (present("answers")) {
    auto answers = parseAskAnswers(j["answers"]);
    if (!answers || answers->empty()) return badAnswer();
    return AnswerSteps(id, *answers);
  }
  std::optional<int> option;
  std::optional<std::string> text;
  if (present("option")) {
    const auto& v = j["option"];
    if (!v.is_number_integer()) return badAnswer();
    auto n = v.get<int64_t>();
    if (n < INT32_MIN || n > INT32_MAX) return badAnswer();
    option = static_cast<int>(n);
  }
  if (present("text")) {
    if (!j["text"].is_string()) return badAnswer();
    text = j["text"].get<std::string>();
  }
  if (!option && !text) return badAnswer();
  return Answer(id, option, text);
}

}  // namespace qv::watch
