// The turn operations that hook events and screens share; private to the
// state machine (machine.cpp, machine_hooks.cpp). Each changes the machine
// and appends its effects.
#pragma once

#include "qv/watch/machine.h"

namespace qv::watch::turns {

// A new turn; the held reports are dropped unsent, or released first.
void start(PaneMachine& m, Effects& fx, Source src, const Moment& t, bool dropHeld);
// The held turn goes on (only with a held turn); its reports are dropped.
void reopen(PaneMachine& m, Effects& fx, Source src, const Moment& t);
// The main agent stopped while subagents run: "working" in the phase
// "subagents"; the delegation is held for its report.
void delegate(PaneMachine& m, Effects& fx, Source src, const Moment& t);
// The turn ends in `result` ("done", "error" or "idle"); its report is held,
// except for finishes by timeout, interrupt or replay.
void finish(PaneMachine& m, Effects& fx, State result, Source src, const Moment& t);
// The main agent works again in a delegated turn.
void takeBack(PaneMachine& m, Source src);

// Holding the turn reports until the agent is quiet.
void hold(PaneMachine& m, Effects& fx);
void release(PaneMachine& m, Effects& fx);
void drop(PaneMachine& m, Effects& fx);

}  // namespace qv::watch::turns
