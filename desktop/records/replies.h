// One parse operation per reply the desktop reads: the whole body in, the
// record (or list) out, or the reader's failure with its line and column.
// The calls that make the requests own the status check.
#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/error.h"
#include "desktop/records/agent_record.h"
#include "desktop/records/agents.h"
#include "desktop/records/close_preview.h"
#include "desktop/records/graph.h"
#include "desktop/records/panes.h"
#include "desktop/records/releases.h"
#include "desktop/records/sessions.h"
#include "desktop/records/version.h"

namespace desktop::records {

// Small replies that only wrap one value.
struct TokenReply {
  std::string token;
};
template <>
struct Decl<TokenReply> {
  static constexpr std::string_view name = "T";
  static constexpr auto fields = std::tuple{defaulted("token", &TokenReply::token)};
};

struct ErrorReply {
  std::string error;
};
template <>
struct Decl<ErrorReply> {
  static constexpr std::string_view name = "E";
  static constexpr auto fields = std::tuple{defaulted("error", &ErrorReply::error)};
};

struct GraphSessionsReply {
  std::vector<GraphSummary> sessions;
};
template <>
struct Decl<GraphSessionsReply> {
  static constexpr std::string_view name = "List";
  static constexpr auto fields = std::tuple{defaulted("sessions", &GraphSessionsReply::sessions)};
};

base::Result<VersionReply> parse_version_reply(std::string_view body);
base::Result<std::vector<SessionInfo>> parse_sessions_reply(std::string_view body);
base::Result<std::vector<WindowInfo>> parse_windows_reply(std::string_view body);
base::Result<std::vector<PaneRow>> parse_pane_rows_reply(std::string_view body);
base::Result<PaneHistory> parse_pane_history(std::string_view body);
base::Result<Agents> parse_agents_reply(std::string_view body);
base::Result<Graph> parse_graph_reply(std::string_view body);
base::Result<GraphSessionsReply> parse_graph_sessions_reply(std::string_view body);
base::Result<ClosePreview> parse_close_preview(std::string_view body);
base::Result<TokenReply> parse_token_reply(std::string_view body);
base::Result<ErrorReply> parse_error_reply(std::string_view body);
base::Result<ReleaseFeed> parse_changelog_feed(std::string_view body);
base::Result<AgentRecord> parse_agent_record(std::string_view body);

}  // namespace desktop::records
