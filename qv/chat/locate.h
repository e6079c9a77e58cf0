// Finding the transcript file of a pane's conversation: the path the agent's
// hooks reported when it is still there, else a search of the agents' own
// folders (Claude's projects, Codex's dated session folders).
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace qv::chat {

using TimePoint = std::chrono::system_clock::time_point;

struct Source {
  std::string Agent;      // "claude" and "codex" are located; others only by Path
  std::string SessionID;  // the conversation id the agent resumes by
  std::string Path;       // a transcript path the hooks reported; may be stale
  std::string Cwd;
  TimePoint Since;  // zero when unset
  std::vector<std::string> ClaudeDirs;
  std::string CodexHome;
  TimePoint Submitted, Stopped;
};

// The transcript of the conversation, or empty.
std::string Locate(const Source& s);
// The transcript of one Claude subagent beside its parent's, or empty.
std::string LocateSubagent(const std::string& transcript, const std::string& id);

bool usable(const std::string& path);
std::vector<std::string> defaultClaudeDirs();
std::string codexHome(const Source& s);
std::vector<std::string> codexRollouts(const std::string& home,
                                       const std::function<bool(const std::string&)>& accept);
std::string locateCodex(const Source& s);
std::string codexCwd(const std::string& path);

}  // namespace qv::chat
