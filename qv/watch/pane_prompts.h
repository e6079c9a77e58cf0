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
#include <map>
#include <memory>
#include <string>

#include "qv/watch/answer.h"
#include "qv/watch/lock.h"

namespace qv::watch {

class PaneBook;
class PaneScreens;
class PaneRestore;
struct PaneRecord;
struct PromptState;
struct Parsed;
enum class PromptEnd;

class PanePrompts {
 public:
  PanePrompts(PaneBook& book, PaneScreens& screens, PaneRestore& restore);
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
  // A new id of 24 hex digits, for a prompt or a gate.
  static std::string newID();

 private:
  // One answer in progress, step by step (answer.cpp).
  class Answering;

  PaneBook& book_;
  PaneScreens& screens_;  // captures and the output signal for answers
  PaneRestore& restore_;  // the questions an earlier share served
  Guarded<std::map<std::string, std::shared_ptr<PromptState>>> prompts_;
};

}  // namespace qv::watch
