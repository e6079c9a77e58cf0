#include "desktop/records/replies.h"

namespace desktop::records {

base::Result<VersionReply> parse_version_reply(std::string_view body) { return parse<VersionReply>(body); }
base::Result<std::vector<SessionInfo>> parse_sessions_reply(std::string_view body) {
  return parse<std::vector<SessionInfo>>(body);
}
base::Result<std::vector<WindowInfo>> parse_windows_reply(std::string_view body) {
  return parse<std::vector<WindowInfo>>(body);
}
base::Result<std::vector<PaneRow>> parse_pane_rows_reply(std::string_view body) {
  return parse<std::vector<PaneRow>>(body);
}
base::Result<PaneHistory> parse_pane_history(std::string_view body) { return parse<PaneHistory>(body); }
base::Result<Agents> parse_agents_reply(std::string_view body) { return parse<Agents>(body); }
base::Result<Graph> parse_graph_reply(std::string_view body) { return parse<Graph>(body); }
base::Result<GraphSessionsReply> parse_graph_sessions_reply(std::string_view body) {
  return parse<GraphSessionsReply>(body);
}
base::Result<ClosePreview> parse_close_preview(std::string_view body) { return parse<ClosePreview>(body); }
base::Result<TokenReply> parse_token_reply(std::string_view body) { return parse<TokenReply>(body); }
base::Result<ErrorReply> parse_error_reply(std::string_view body) { return parse<ErrorReply>(body); }
base::Result<ReleaseFeed> parse_changelog_feed(std::string_view body) { return parse<ReleaseFeed>(body); }
base::Result<AgentRecord> parse_agent_record(std::string_view body) { return parse<AgentRecord>(body); }

}  // namespace desktop::records
