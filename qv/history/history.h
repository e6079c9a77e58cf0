// Past Claude Code and Codex conversations on this machine, newest first,
// read from the agents' own session files (never written). A `Lister` parses
// each file once and afterwards reads only the lines appended to it.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/wire/history.h"

namespace qv::history {

struct Env {
  std::string ClaudeDir;
  std::string CodexDir;
  // Whether a transcript (its path and status as opened) may hold a
  // secret, as the share's file routes judge it (a second name of its
  // token): such a file is passed over. Absent: none is.
  std::function<bool(const std::string& path, const struct stat& st)> Withheld;
};

// CLAUDE_CONFIG_DIR else ~/.claude; CODEX_HOME else ~/.codex.
Env DefaultEnv();

// One past conversation, as GET /api/history lists it (base/wire/history.h).
using Session = base::wire::HistorySession;

nlohmann::ordered_json toJSON(const Session& s);

// One session file found.
struct File {
  std::string agent;
  std::string path;
  int64_t size = 0;
  int64_t mod = 0;  // modification time, ns
};

// The cached reading of one file.
struct Parsed {
  int64_t size = 0;
  int64_t mod = 0;
  int64_t off = 0;  // bytes consumed: the end of the last complete line
  Session s;
  std::string custom, generated, prompt;
  bool skip = false;
};

class Lister {
 public:
  explicit Lister(Env env) : env_(std::move(env)) {}

  // Newest first. An empty agent means both, another than "claude" or
  // "codex" none; an empty folder all folders; a limit of 0 or less 50.
  std::vector<Session> List(const std::string& agent, const std::string& folder, int limit);
  std::optional<Session> Find(const std::string& agent, const std::string& id);

  // Entries in the cache (for tests).
  size_t cached();

 private:
  std::optional<Parsed> read(const std::string& agent, const std::string& path, int64_t size,
                             int64_t mod);

  Env env_;
  std::mutex mu_;
  std::map<std::string, Parsed> got_;
};

// "^[0-9A-Za-z][0-9A-Za-z-]{7,63}$"
bool validID(std::string_view id);
// Claude Code's project folder name for a folder.
std::string encodeProject(std::string_view folder);
std::vector<File> claudeFiles(const std::string& dir, const std::string& folder);
std::vector<File> codexFiles(const std::string& dir);
void claudeLine(Parsed& p, std::string_view line);
void codexLine(Parsed& p, std::string_view line);
std::string messageText(const nlohmann::json& raw);
std::string contentText(const nlohmann::json& raw);
// Whether a user turn was written by the agent's harness.
bool harnessTurn(std::string_view text);
// The first non-blank line, white space collapsed, at most 120 characters.
std::string titleLine(std::string_view text);
bool codexOwn(const nlohmann::json& payload);
std::map<std::string, std::string> codexTitles(const std::string& dir);
bool sameDir(std::string_view a, std::string_view b);

}  // namespace qv::history
