/*
 * Turns the bodies of replies into records by handing each one to the generic parse<T>, so that
 * callers choose a reply by function name and need not know its type. The rules for keys, defaults
 * and failures come from the Decl of each T, not from here. Two functions take an already parsed
 * Content instead of text. The last two work on machines after parsing: one shortens a list in
 * place and reports what it cut, the other decides whether a machine counts as up.
 */
#include "desktop/records/replies.h"

namespace desktop::records {

// The return type names the record and parse<T> does the work; the other text readers below have
// the same form. A change to what a reply accepts belongs in the record's Decl.
base::Result<VersionReply> parse_version_reply(std::string_view body) {
  return parse<VersionReply>(body);
}
// The body is a bare JSON array here, not an object holding a list; compare
// parse_graph_sessions_reply, whose list sits under a key.
base::Result<std::vector<SessionInfo>> parse_sessions_reply(std::string_view body) {
  return parse<std::vector<SessionInfo>>(body);
}
base::Result<std::vector<WindowInfo>> parse_windows_reply(std::string_view body) {
  return parse<std::vector<WindowInfo>>(body);
}
base::Result<std::vector<PaneRow>> parse_pane_rows_reply(std::string_view body) {
  return parse<std::vector<PaneRow>>(body);
}
base::Result<PaneHistory> parse_pane_history(std::string_view body) {
  return parse<PaneHistory>(body);
}
base::Result<Agents> parse_agents_reply(std::string_view body) {
  return parse<Agents>(body);
}
base::Result<Graph> parse_graph_reply(std::string_view body) {
  return parse<Graph>(body);
}
base::Result<GraphSessionsReply> parse_graph_sessions_reply(std::string_view body) {
  return parse<GraphSessionsReply>(body);
}
base::Result<ClosePreview> parse_close_preview(std::string_view body) {
  return parse<ClosePreview>(body);
}
base::Result<TokenReply> parse_token_reply(std::string_view body) {
  return parse<TokenReply>(body);
}
base::Result<ErrorReply> parse_error_reply(std::string_view body) {
  return parse<ErrorReply>(body);
}
base::Result<ReleaseFeed> parse_changelog_feed(std::string_view body) {
  return parse<ReleaseFeed>(body);
}
base::Result<AgentRecord> parse_agent_record(std::string_view body) {
  return parse<AgentRecord>(body);
}

base::Result<std::vector<PaneInfo>> parse_panes_reply(std::string_view body) {
  return parse<std::vector<PaneInfo>>(body);
}
base::Result<Tunnel> parse_tunnel_reply(std::string_view body) {
  return parse<Tunnel>(body);
}
base::Result<UsageReport> parse_usage_reply(std::string_view body) {
  return parse<UsageReport>(body);
}
base::Result<Guard> parse_usage_guard_reply(std::string_view body) {
  return parse<Guard>(body);
}
base::Result<Metrics> parse_metrics_reply(std::string_view body) {
  return parse<Metrics>(body);
}
base::Result<HealthReply> parse_health_reply(std::string_view body) {
  return parse<HealthReply>(body);
}
base::Result<PtysAnswer> parse_ptys_reply(std::string_view body) {
  return parse<PtysAnswer>(body);
}
base::Result<CleanAnswer> parse_ptys_clean_reply(std::string_view body) {
  return parse<CleanAnswer>(body);
}
base::Result<UpgradeStatus> parse_upgrade_status_reply(std::string_view body) {
  return parse<UpgradeStatus>(body);
}
base::Result<DocList> parse_doc_list_reply(std::string_view body) {
  return parse<DocList>(body);
}
base::Result<DocLinks> parse_doc_links_reply(std::string_view body) {
  return parse<DocLinks>(body);
}
base::Result<DocMeta> parse_doc_meta_reply(std::string_view body) {
  return parse<DocMeta>(body);
}
base::Result<Doc> parse_doc_reply(std::string_view body) {
  return parse<Doc>(body);
}
base::Result<DocConflictReply> parse_doc_save_reply(std::string_view body) {
  return parse<DocConflictReply>(body);
}
base::Result<Uploaded> parse_uploaded_reply(std::string_view body) {
  return parse<Uploaded>(body);
}
base::Result<UploadLimitReply> parse_upload_limit_reply(std::string_view body) {
  return parse<UploadLimitReply>(body);
}
base::Result<ChatSnapshot> parse_chat_snapshot(std::string_view body) {
  return parse<ChatSnapshot>(body);
}
base::Result<BlockReply> parse_chat_block_reply(std::string_view body) {
  return parse<BlockReply>(body);
}
base::Result<ChatFrame> parse_chat_stream_frame(std::string_view body) {
  return parse<ChatFrame>(body);
}
base::Result<TreesReply> parse_trees_reply(std::string_view body) {
  return parse<TreesReply>(body);
}
base::Result<WorkerChanges> parse_worker_changes(std::string_view body) {
  return parse<WorkerChanges>(body);
}
base::Result<AskStageReply> parse_ask_stage_reply(std::string_view body) {
  return parse<AskStageReply>(body);
}
base::Result<Asked> parse_asked_reply(std::string_view body) {
  return parse<Asked>(body);
}
// Reads the same record as parse_error_reply; only the name differs.
base::Result<ErrorReply> parse_orch_ask_error(std::string_view body) {
  return parse<ErrorReply>(body);
}
base::Result<AboutReply> parse_about_reply(std::string_view body) {
  return parse<AboutReply>(body);
}
base::Result<Adopted> parse_adopted_reply(std::string_view body) {
  return parse<Adopted>(body);
}
base::Result<std::vector<Machine>> parse_machines_reply(std::string_view body) {
  return parse<std::vector<Machine>>(body);
}
base::Result<Machine> parse_machine_reply(std::string_view body) {
  return parse<Machine>(body);
}
base::Result<ControlProblem> parse_control_problem(std::string_view body) {
  return parse<ControlProblem>(body);
}
base::Result<Location> parse_location_reply(std::string_view body) {
  return parse<Location>(body);
}
base::Result<Nudge> parse_nudge(std::string_view body) {
  return parse<Nudge>(body);
}
// A plain map, not a record: the keys are data, so no Decl lists them.
base::Result<std::map<std::string, std::string>> parse_compose_drafts(std::string_view body) {
  return parse<std::map<std::string, std::string>>(body);
}

base::Result<GitDiff> parse_git_diff_reply(std::string_view body) {
  return parse<GitDiff>(body);
}
base::Result<GitStatus> parse_git_status_reply(std::string_view body) {
  return parse<GitStatus>(body);
}
base::Result<RunReply> parse_ci_run_reply(std::string_view body) {
  return parse<RunReply>(body);
}
base::Result<CiOpened> parse_ci_opened_reply(std::string_view body) {
  return parse<CiOpened>(body);
}
// For a value that was already read into a Content, as part of something larger; a failure has no
// line and column to give.
base::Result<CiRun> read_ci_run_buffered(const Content& value) {
  return parse_buffered<CiRun>(value);
}
base::Result<CiBoard> parse_ci_board_reply(std::string_view body) {
  return parse<CiBoard>(body);
}
base::Result<CiBoards> parse_ci_boards_reply(std::string_view body) {
  return parse<CiBoards>(body);
}
base::Result<CiWorkflow> read_ci_workflow_buffered(const Content& value) {
  return parse_buffered<CiWorkflow>(value);
}

// Shortens the list and each machine's own session list to kRunningListMax, keeping the front of
// each. The result tells how many were left out, so the caller can still give the full numbers.
// parse_machines_reply does not do this itself.
MachineListCut cut_machine_list(std::vector<Machine>& list) {
  MachineListCut cut;
  if (list.size() > kRunningListMax) {
    // Counted before the resize, which loses the old size. With a limit of 100, a list of 130
    // gives 30; a list of exactly 100 is left alone.
    cut.machines = list.size() - kRunningListMax;
    list.resize(kRunningListMax);
  }
  // Runs after the outer cut, so sessions of machines that were dropped are not counted in
  // `cut.sessions`.
  for (auto& m : list)
    if (m.sessions.size() > kRunningListMax) {
      // Only shortened machines get an entry, so a slug that is absent means nothing was cut.
      // Entries are keyed by slug: if two machines had the same one, the later count would replace
      // the earlier.
      cut.sessions[m.slug] = m.sessions.size() - kRunningListMax;
      m.sessions.resize(kRunningListMax);
      // resize() keeps the capacity; this asks for the memory of the dropped sessions back.
      m.sessions.shrink_to_fit();
    }
  // Done last and even when nothing was cut, which also gives back spare capacity left from
  // building the list.
  list.shrink_to_fit();
  return cut;
}

// Up means the state is exactly "online" and the tunnel is not "down". A tunnel with any other
// text, the empty one included, does not count against the machine.
bool is_up(const Machine& m) {
  std::string_view state = m.status.state;
  // `online` is only a fallback for a machine without a state. With an empty state and `online`
  // true it is taken as "online"; with the state "offline" the flag is ignored, even when true.
  if (state.empty()) state = m.online ? "online" : "";
  return state == "online" && m.status.tunnel != "down";
}

}  // namespace desktop::records
