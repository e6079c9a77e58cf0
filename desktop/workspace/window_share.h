// The window's part that owns this machine's share as the window knows it:
// sought (with the progress line shown meanwhile), stopped (with why) or
// found, the share the restore question holds the start on, and whether a
// probe of a stopped share is out. Its flows (window_share.cpp) look for
// the share and start it when the window opens or the sidebar's Start asks
// (the restore question first on a share that keeps snapshots, else the
// window's start goes on), and probe a stopped share on each poll, taking
// it up when it answers again (nothing is started then). What they need of
// the window comes through `ShareWindow`; the other parts read the share
// through their own interfaces (`found_share`), the sidebar and the drawing
// through this face.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "base/error.h"
#include "desktop/core/local/local.h"
#include "desktop/workspace/part_reach.h"
#include "desktop/workspace/window_faces.h"

namespace desktop::workspace {

class WindowCards;
class WindowShare;

// This machine's share: sought (with what is happening), gone (with why),
// or found.
struct ShareLooking {
  std::string text;
};
struct ShareStopped {
  std::string reason;
};
struct ShareFound {
  core::LocalShare share;
};
using LocalShareState = std::variant<ShareLooking, ShareStopped, ShareFound>;

class WindowShare {
 public:
  explicit WindowShare(PartReach<ShareWindow> reach) : reach_(reach) {}

  const LocalShareState& state() const { return state_; }
  // The share once found; the one the restore question holds the start on
  // (none once the start went on).
  const core::LocalShare* found() const {
    const auto* f = std::get_if<ShareFound>(&state_);
    return f ? &f->share : nullptr;
  }
  const core::LocalShare* in_question() const { return in_question_ ? &*in_question_ : nullptr; }
  // Shown as sought with what happens meanwhile; gone with why; found,
  // which ends the restore question's hold.
  void show_looking(std::string text) { state_ = ShareLooking{std::move(text)}; }
  void stop(std::string reason) { state_ = ShareStopped{std::move(reason)}; }
  void set_found(core::LocalShare share);
  // The found share's record and version read again (after its qv updated).
  void refresh_found(records::AgentRecord record, records::VersionReply version);

  // The search: this machine's share found, else started, its progress
  // lines shown while it is sought; its end takes the start on.
  void seek(ShareWindow& win, WorkspaceCx& cx);
  // While the share is stopped: one probe at a time asks whether one
  // answers again, which is then taken up as the search's end.
  void probe_stopped(ShareWindow& win, WorkspaceCx& cx);

 private:
  void take_outcome(ShareWindow& win, std::optional<base::Result<core::LocalShare>> outcome,
                    WorkspaceCx& cx);

  PartReach<ShareWindow> reach_;
  LocalShareState state_ = ShareLooking{"looking for qv\u2026"};
  bool probe_running_ = false;
  std::optional<core::LocalShare> in_question_;
};

}  // namespace desktop::workspace
