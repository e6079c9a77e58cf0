// The question a window asks when a share kept a snapshot of its tmux
// sessions from before a restart: restore them, or start fresh. This
// machine's snapshot is asked about while the window starts (once per run
// of the program); the snapshots the checks of tabs find, the account's
// other machines' and this machine's, follow one at a time.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "desktop/core/local/local.h"
#include "desktop/records/restore.h"
#include "desktop/workspace/saved_tabs.h"

namespace desktop::ui {
class App;
}

namespace desktop::workspace {

// Whose snapshot: this machine's while the window starts (with the share it
// starts on), another machine's of the account, or this machine's found
// later by a check of tabs (a reopened tab): asked and settled like another
// machine's, through the window's connector for this machine, leaving the
// start and the slot alone.
struct PromptLocal {
  core::LocalShare share;
};
struct PromptRemote {
  std::string name;  // the machine's display name
  RemoteTarget target;
};
struct PromptHere {};
using PromptMachine = std::variant<PromptLocal, PromptRemote, PromptHere>;

struct PromptIdle {};
struct PromptBusy {};  // an answer is under way: neither choice sends anything
struct PromptFailed {
  std::string text;
};
using PromptStatus = std::variant<PromptIdle, PromptBusy, PromptFailed>;

struct RestorePrompt {
  records::PendingInfo info;
  PromptMachine machine;
  // Set when a newer snapshot took the place of the one first shown.
  std::optional<std::string> note;
  PromptStatus status = PromptIdle{};
};

inline constexpr const char* kNewerSnapshotNote =
    "A newer snapshot took the place of the one shown before.";

// Whether this run of the program has asked a share about a waiting
// snapshot; the first caller gets false. One exchange, so that of windows
// starting at once exactly one asks. Kept by the application (there is one
// per run of the program).
bool exchange_restore_asked(ui::App& app);

// "Mar 5, 14:07" in the local time zone; none for 0 or less, or a time
// that has no date.
std::optional<std::string> snapshot_date(int64_t unix_ms);

// The card's facts: "2 claude, 1 gemini" (kinds with a count, by name;
// "none" without), and the "On restore" line ("0 resumed, 3 typed at the
// prompt"; none when both are 0).
std::string agents_text(const records::PendingInfo& info);
std::optional<std::string> on_restore_text(const records::PendingInfo& info);

// `["a", "b"]`: the names in square brackets, each quoted.
std::string quoted_names(const std::vector<std::string>& names);

}  // namespace desktop::workspace
