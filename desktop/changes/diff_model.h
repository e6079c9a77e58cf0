// The Diff tab's state apart from drawing: a worker's changes as loaded, the
// question put to a reading agent and where it stands, the pick's outcome,
// and the texts and line classes the page draws. No element code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "desktop/records/json_value.h"
#include "desktop/records/orch.h"

namespace desktop::changes {

inline constexpr size_t kDiffLineLimit = 20000;

// A question in flight or answered. Each carries the number of the
// question, so a watch started for an earlier one never settles it.
struct AskSending {
  uint64_t question = 0;
};
struct AskDelivering {
  uint64_t question = 0;
  records::Asked asked;
  bool open_reader = false;
};
struct AskTyped {
  records::Asked asked;
  bool open_reader = false;
};
struct AskFailed {
  std::string text;
};
using AskState = std::variant<AskSending, AskDelivering, AskTyped, AskFailed>;
bool ask_in_flight(const std::optional<AskState>& state);

struct MergeNotice {
  bool is_error = false;
  std::string text;
  friend bool operator==(const MergeNotice&, const MergeNotice&) = default;
};

// One load: the changes, whether the share takes questions about
// worktrees, and the worktree list's entry for this worker.
struct WorkerLoad {
  records::WorkerChanges changes;
  bool can_ask = false;
  std::optional<records::Tree> entry;
};

// The first tree whose id is the wanted one; with none wanted, the first
// whose id is empty or whose pane is the given one.
std::optional<records::Tree> find_tree_entry(const std::vector<records::Tree>& trees,
                                             const std::string& wanted, const std::string& pane);

// The load's failure: a 404 says the worker has no worktree (or an older
// qv), anything else "Could not read its changes: …".
std::string load_error_text(const base::Error& error);
// A failed question: a bare 404 means this qv cannot ask.
std::string ask_error_text(const base::Error& error);
// "Merged into main (3 commits)." and, for a fan, the closed others.
MergeNotice pick_notice(const records::Json& answer, bool fan);

// Lines of a text at line feeds (a CR before one dropped, none after a
// final line feed).
std::vector<std::string_view> split_lines(std::string_view text);

enum class DiffLineClass { FileHeader, HunkHeader, Added, Removed, Context };
DiffLineClass classify_diff_line(std::string_view line);

// The hint under the question box, and the status line of a question.
std::string ask_hint(const std::string& reader_pane, const std::string& agent);
std::string ask_status_text(const AskState& state);

// The label of the merge button and its tooltip.
std::string pick_label(bool merging, bool fan);
std::string pick_tooltip(bool fan);
// A fan member's line: its stat (or "no changes"), "… · not committed".
std::string member_stat_line(const records::FanMember& member);

}  // namespace desktop::changes
