// Network work for a workspace: the body runs on the network runtime and
// its value comes back as an update of the workspace on the UI thread; a
// value whose window (or application) is gone is dropped.
#pragma once

#include <memory>
#include <optional>

#include "desktop/core/local/mux.h"
#include "desktop/core/net/entity_task.h"
#include "desktop/workspace/part_reach.h"
#include "desktop/workspace/window_share.h"
#include "desktop/workspace/workspace.h"

namespace desktop::workspace {

// tmux on this machine's share's own server: the socket its version answer
// names; none before the share is found.
std::optional<core::MuxTarget> share_mux(const core::LocalShare* here);
std::optional<core::MuxTarget> share_mux(const LocalShareState& s);

template <class Body, class Done>
void run_net_task(Workspace::Cx& cx, Body body, Done done) {
  core::run_entity_task(cx, std::move(body), std::move(done));
}

// The same for a part of the window (part_reach.h): `done(face, value, cx)`
// with the part's interface in the window, found again by `reach`.
template <class Face, class Body, class Done>
void run_part_task(Workspace::Cx& cx, PartReach<Face> reach, Body body, Done done) {
  run_net_task(cx, std::move(body),
               [reach, done = std::move(done)](Workspace& w, auto v, Workspace::Cx& c) mutable {
                 done(reach(w), std::move(v), c);
               });
}

// `f(face, answer, cx)` when a dialog's answer arrives, while the window
// lives.
template <class Face, class R, class F>
ui::Task part_await(Workspace::Cx& cx, PartReach<Face> reach, ui::OneShot<R> answer, F f) {
  return cx.await(std::move(answer), [reach, f = std::move(f)](Workspace& w, std::optional<R> v,
                                                               Workspace::Cx& c) mutable {
    f(reach(w), std::move(v), c);
  });
}

// `f(face, cx)` once after `wait`, while the window lives.
template <class Face, class F>
ui::Task part_timer(Workspace::Cx& cx, PartReach<Face> reach, std::chrono::milliseconds wait, F f) {
  return cx.timer(
      wait, [reach, f = std::move(f)](Workspace& w, Workspace::Cx& c) mutable { f(reach(w), c); });
}

}  // namespace desktop::workspace
