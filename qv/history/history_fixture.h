// Claude Code and Codex data folders written by tests: conversations as the
// agents store them, with the modification times the test gives.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/testing/testing.h"
#include "qv/history/history.h"

namespace qv::history::testing {

inline std::string claudeUser(const std::string& id, const std::string& cwd,
                              const nlohmann::json& content, nlohmann::json extra = {}) {
  nlohmann::json j = {{"type", "user"},
                      {"sessionId", id},
                      {"cwd", cwd},
                      {"timestamp", "2026-01-02T03:04:05.250Z"},
                      {"message", {{"role", "user"}, {"content", content}}}};
  if (extra.is_object()) j.update(extra);
  return j.dump();
}

inline std::string claudeAssistant(const std::string& id) {
  return nlohmann::json{{"type", "assistant"},
                        {"sessionId", id},
                        {"message", {{"role", "assistant"}, {"content", "ok"}}}}
      .dump();
}

inline std::string codexMeta(const std::string& id, const std::string& cwd,
                             nlohmann::json extra = {}) {
  nlohmann::json payload = {{"id", id}, {"cwd", cwd}, {"timestamp", "2026-01-02T03:04:05Z"}};
  if (extra.is_object()) payload.update(extra);
  return nlohmann::json{
      {"timestamp", "2026-01-02T03:04:05Z"}, {"type", "session_meta"}, {"payload", payload}}
      .dump();
}

inline std::string codexMessage(const std::string& role, const std::string& text) {
  return nlohmann::json{
      {"type", "response_item"},
      {"payload",
       {{"type", "message"},
        {"role", role},
        {"content", {{{"type", role == "user" ? "input_text" : "output_text"}, {"text", text}}}}}}}
      .dump();
}

// The two data folders under a temporary folder.
struct AgentData {
  base::testing::TempDir root;
  std::string claude() const { return root.path() + "/claude"; }
  std::string codex() const { return root.path() + "/codex"; }

  // Writes the lines (each followed by a line feed unless `partial` says the
  // last one is still being written) and sets the modification time.
  static void write(const std::string& path, const std::vector<std::string>& lines, int64_t mod,
                    bool partial = false) {
    base::make_dirs(base::dirname(path), 0700);
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
      text += lines[i];
      if (!(partial && i + 1 == lines.size())) text += "\n";
    }
    ASSERT_TRUE(base::write_file(path, text, 0600));
    touch(path, mod);
  }
  static void append(const std::string& path, const std::string& text, int64_t mod) {
    auto old = base::read_file(path).value_or("");
    ASSERT_TRUE(base::write_file(path, old + text, 0600));
    touch(path, mod);
  }
  static void touch(const std::string& path, int64_t mod) {
    timespec ts[2] = {{mod, 0}, {mod, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), ts, 0), 0);
  }
  std::string claudeFile(const std::string& folder, const std::string& id) const {
    return claude() + "/projects/" + encodeProject(folder) + "/" + id + ".jsonl";
  }
  std::string codexFile(const std::string& name) const {
    return codex() + "/sessions/2026/01/02/rollout-" + name + ".jsonl";
  }
};

}  // namespace qv::history::testing
