// One parse operation per reply the desktop reads: the whole body in, the
// record (or list) out, or the reader's failure with its line and column.
// The calls that make the requests own the status check.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/wire/error.h"
#include "desktop/records/agent_record.h"
#include "desktop/records/agents.h"
#include "desktop/records/chat.h"
#include "desktop/records/ci.h"
#include "desktop/records/ci_board.h"
#include "desktop/records/close_preview.h"
#include "desktop/records/docs.h"
#include "desktop/records/git.h"
#include "desktop/records/graph.h"
#include "desktop/records/machine.h"
#include "desktop/records/metrics.h"
#include "desktop/records/orch.h"
#include "desktop/records/panes.h"
#include "desktop/records/ptys.h"
#include "desktop/records/releases.h"
#include "desktop/records/sessions.h"
#include "desktop/records/transfer.h"
#include "desktop/records/upgrade.h"
#include "desktop/records/usage.h"
#include "desktop/records/version.h"

namespace desktop::records {

// Small replies that only wrap one value.
struct TokenReply {
  // Stays empty when the body has no `token`, since the field is declared as defaulted. Such a
  // body still parses, so a caller has to check for the empty text itself.
  std::string token;
};
template <>
struct Decl<TokenReply> {
  // The name shown in failures, as in "expected struct T"; it is independent of the C++ type's
  // name, and changing it changes the message.
  static constexpr std::string_view name = "T";
  static constexpr auto fields = record_fields(defaulted("token", &TokenReply::token));
};

// Declared with the share's (base/wire/error.h).
using ErrorReply = base::wire::ErrorAnswer;

// The list comes wrapped in an object under `sessions`, unlike the replies that are bare arrays.
struct GraphSessionsReply {
  // Empty both when the reply holds an empty list and when it has no `sessions` at all.
  std::vector<GraphSummary> sessions;
  // Compares the lists element by element and in order, so GraphSummary must have an operator== of
  // its own.
  friend bool operator==(const GraphSessionsReply&, const GraphSessionsReply&) = default;
};
template <>
struct Decl<GraphSessionsReply> {
  // Failures call this record "List", not by its C++ name.
  static constexpr std::string_view name = "List";
  static constexpr auto fields =
      record_fields(defaulted("sessions", &GraphSessionsReply::sessions));
};

// The refusal body of a machine rename on the control plane.
struct ControlProblem {
  // The refusal's text. It is empty when the body has no `error`, so a caller that shows it needs
  // words of its own for that case.
  std::string error;
};
template <>
struct Decl<ControlProblem> {
  static constexpr std::string_view name = "Problem";
  // Defaulted, so that a refusal without this key still reads as a ControlProblem and not as a
  // second failure on top of the first.
  static constexpr auto fields = record_fields(defaulted("error", &ControlProblem::error));
};

// The control plane's answer to opening a machine.
struct Location {
  // Where to go next. A record that parsed has had this key in its body, though its text may still
  // be empty.
  std::string location;
};
template <>
struct Decl<Location> {
  static constexpr std::string_view name = "Location";
  // Required, unlike the fields of the other small records here: an answer without a location is
  // of no use, so it is a failure at the parse and not an empty text found later.
  static constexpr auto fields = record_fields(required("location", &Location::location));
};

// These functions look only at the body. They are given no HTTP status, so an error body handed to
// the wrong one may still parse, with every defaulted field at its default; check the status first
// and then choose the function.
base::Result<VersionReply> parse_version_reply(std::string_view body);
base::Result<std::vector<SessionInfo>> parse_sessions_reply(std::string_view body);
base::Result<std::vector<WindowInfo>> parse_windows_reply(std::string_view body);
// Rows of type PaneRow; parse_panes_reply further down gives PaneInfo, a different record, so the
// two are not interchangeable.
base::Result<std::vector<PaneRow>> parse_pane_rows_reply(std::string_view body);
base::Result<PaneHistory> parse_pane_history(std::string_view body);
base::Result<Agents> parse_agents_reply(std::string_view body);
base::Result<Graph> parse_graph_reply(std::string_view body);
base::Result<GraphSessionsReply> parse_graph_sessions_reply(std::string_view body);
base::Result<ClosePreview> parse_close_preview(std::string_view body);
base::Result<TokenReply> parse_token_reply(std::string_view body);
// ErrorReply is the type the share itself uses, so a change to its keys affects both ends.
base::Result<ErrorReply> parse_error_reply(std::string_view body);
base::Result<ReleaseFeed> parse_changelog_feed(std::string_view body);
base::Result<AgentRecord> parse_agent_record(std::string_view body);

base::Result<std::vector<PaneInfo>> parse_panes_reply(std::string_view body);
base::Result<Tunnel> parse_tunnel_reply(std::string_view body);
base::Result<UsageReport> parse_usage_reply(std::string_view body);
base::Result<Guard> parse_usage_guard_reply(std::string_view body);
base::Result<Metrics> parse_metrics_reply(std::string_view body);
base::Result<HealthReply> parse_health_reply(std::string_view body);
base::Result<PtysAnswer> parse_ptys_reply(std::string_view body);
base::Result<CleanAnswer> parse_ptys_clean_reply(std::string_view body);
base::Result<UpgradeStatus> parse_upgrade_status_reply(std::string_view body);
base::Result<DocList> parse_doc_list_reply(std::string_view body);
base::Result<DocLinks> parse_doc_links_reply(std::string_view body);
base::Result<DocMeta> parse_doc_meta_reply(std::string_view body);
base::Result<Doc> parse_doc_reply(std::string_view body);
// The result is a DocConflictReply, not a Doc or DocMeta as for the other document replies.
base::Result<DocConflictReply> parse_doc_save_reply(std::string_view body);
base::Result<Uploaded> parse_uploaded_reply(std::string_view body);
base::Result<UploadLimitReply> parse_upload_limit_reply(std::string_view body);
base::Result<ChatSnapshot> parse_chat_snapshot(std::string_view body);
base::Result<BlockReply> parse_chat_block_reply(std::string_view body);
// One frame at a time, as an `event` and its `data`; splitting a stream into frames is left to the
// caller.
base::Result<ChatFrame> parse_chat_stream_frame(std::string_view body);
base::Result<TreesReply> parse_trees_reply(std::string_view body);
base::Result<WorkerChanges> parse_worker_changes(std::string_view body);
base::Result<AskStageReply> parse_ask_stage_reply(std::string_view body);
base::Result<Asked> parse_asked_reply(std::string_view body);
// The same record as parse_error_reply, under a name of its own for refused asks.
base::Result<ErrorReply> parse_orch_ask_error(std::string_view body);
base::Result<AboutReply> parse_about_reply(std::string_view body);
base::Result<Adopted> parse_adopted_reply(std::string_view body);
// Gives every machine in the body; shortening a long list is a separate step, cut_machine_list.
base::Result<std::vector<Machine>> parse_machines_reply(std::string_view body);
base::Result<Machine> parse_machine_reply(std::string_view body);
// For the control plane's refusals. It reads a ControlProblem, which is a different type from the
// share's ErrorReply.
base::Result<ControlProblem> parse_control_problem(std::string_view body);
base::Result<Location> parse_location_reply(std::string_view body);
base::Result<Nudge> parse_nudge(std::string_view body);
// Any key is accepted, as the keys are data and not field names. The map is sorted by key, so the
// order in the body is lost.
base::Result<std::map<std::string, std::string>> parse_compose_drafts(std::string_view body);

}  // namespace desktop::records
