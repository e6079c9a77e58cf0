// The panes' prompts: opened from a screen's reading, ended, brought back
// when one only flickered off the screen, and answered from the share by
// typing keys (answer.cpp).
//
// Lock rules: the prompts are guarded by the watcher's record lock and
// reached only with its proof, so a prompt and the pane that shows it change
// under one hold. An answer takes the prompt's own lock before the record's
// and holds the record's once at most in each of its steps; keys are typed,
// screens captured and waits made without it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "qv/watch/answer.h"
#include "qv/watch/lock.h"
#include "qv/watch/output_signal.h"

namespace qv::watch {

class PaneBook;
class PaneRestore;
struct PaneRecord;
struct PromptState;
struct Parsed;
enum class PromptEnd;

class PanePrompts {
 public:
  // `reread` has a pane's screen read afresh and what it shows taken in
  // (the screens' ask, handed down by whoever made both); an answer asks
  // it once its keys are typed, from a timer.
  PanePrompts(PaneBook& book, PaneRestore& restore,
              std::function<void(const std::string& pane)> reread);
  PanePrompts(const PanePrompts&) = delete;
  PanePrompts& operator=(const PanePrompts&) = delete;

  // Answers a prompt with an option, a text or both, or an ask-tool form
  // with one answer per question: typed into its pane on the caller's
  // thread, bounded (answer.cpp), and what came of it.
  AnswerResult Answer(const std::string& id, const PromptAnswer& a);

  // For the watcher's parts, with its lock held: a new prompt for what the
  // pane's screen shows; the pane's prompt ended; the prompt answered at
  // the desk a moment ago taken up again when the screen shows it again
  // (whether it was); the prompts ended more than 25 h ago dropped.
  void open(const Locked& l, PaneRecord& ps, const Parsed& parsed);
  void end(const Locked& l, PaneRecord& ps, PromptEnd reason);
  bool revive(const Locked& l, PaneRecord& ps, const Parsed& parsed);
  void prune(const Locked& l, int64_t nowMs);
  // The pane's record goes: what the prompts keep of the pane goes too.
  void forget(const Locked& l, const std::string& pane);
  // A chunk of the pane's output came: an answer waiting for it wakes.
  void printed(const std::string& pane) { printed_.Note(pane); }
  // A new id of 24 hex digits, for a prompt or a gate.
  static std::string newID();

 private:
  // One answer in progress, step by step (answer.cpp).
  class Answering;

  PaneBook& book_;
  PaneRestore& restore_;  // the questions an earlier share served
  const std::function<void(const std::string&)> reread_;
  // Wakes an answer that waits for its pane to print; its own lock is taken
  // before the record's.
  OutputSignal printed_;
  Guarded<std::map<std::string, std::shared_ptr<PromptState>>> prompts_;
  // By pane id: the pane's last prompt answered at the desk, which the
  // screen may show again a moment later (`revive`).
  Guarded<std::map<std::string, std::shared_ptr<PromptState>>> lastDesk_;
};

}  // namespace qv::watch
