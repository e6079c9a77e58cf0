// The watcher's pieces, made together: the shared book first, then each
// piece with the book and the pieces it calls (a piece may name one made
// after it, which it calls only once all are made). They carry out what the
// book asks of its neighbours (PaneLinks). Private to the watcher.
#pragma once

#include "qv/watch/conversations.h"
#include "qv/watch/gate_book.h"
#include "qv/watch/hook_intake.h"
#include "qv/watch/pane_book.h"
#include "qv/watch/pane_prompts.h"
#include "qv/watch/pane_restore.h"
#include "qv/watch/screens.h"
#include "qv/watch/watch_loop.h"

namespace qv::watch {

struct WatchParts final : PaneLinks {
  explicit WatchParts(Options opts);
  // Stops the timers (whose functions reach the pieces) while all live,
  // and closes the subscribers' queues.
  ~WatchParts() override;

  ojson gatePrompt(const Locked& l, const PaneRecord& ps) const override;
  void perform(const Locked& l, PaneRecord& ps, const Effects& fx) override;
  void changed() override;
  void forgotten(const Locked& l, const std::string& pane) override;

  // In this order, which their destruction reverses: the pane state file's
  // writer ends before the gates its panes show go.
  PaneBook book;
  WatchLoop loop;
  HookIntake hooks;
  GateBook gates;
  PaneRestore restore;
  PanePrompts prompts;
  PaneScreens screens;
  PaneConversations conversations;
};

}  // namespace qv::watch
