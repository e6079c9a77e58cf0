// A terminal tab's panes as tabs.json keeps them: the split tree of its
// panes, each leaf a session on its machine. The machines' targets and the
// JSON pieces of the window's files come from desktop/records, under the
// workspace's own names.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "desktop/records/saved_fields.h"
#include "desktop/records/saved_target.h"
#include "desktop/workspace/session_follow.h"

namespace desktop::workspace {

using records::append_json_string;
using records::debug_quoted;
using records::float_json;
using records::fmt_tab_target;
using records::is_local;
using records::LocalTarget;
using records::RemoteTarget;
using records::SavedTarget;

struct SavedNode;
struct SavedLeaf {
  SavedTarget target;
  std::string session;
  bool focused = false;
  // The session's id where the share gave one ("sessionId" and "created"):
  // a session renamed while the program was closed is found by it.
  SessionIdentity identity;
  friend bool operator==(const SavedLeaf&, const SavedLeaf&) = default;
};
struct SavedSplit {
  bool row = true;  // kids side by side
  std::vector<float> sizes;
  std::vector<SavedNode> kids;
  friend bool operator==(const SavedSplit&, const SavedSplit&) = default;
};
struct SavedNode {
  std::variant<SavedLeaf, SavedSplit> v;
  friend bool operator==(const SavedNode&, const SavedNode&) = default;
};

struct SavedTermTab {
  SavedNode root;
  friend bool operator==(const SavedTermTab&, const SavedTermTab&) = default;
};

}  // namespace desktop::workspace
