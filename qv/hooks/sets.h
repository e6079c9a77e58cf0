// The hook sets of the agents that read their hooks from a "hooks" object in
// a JSON settings file: Claude Code, Gemini CLI and Qwen Code.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "qv/hooks/doc.h"
#include "qv/hooks/hooks.h"

namespace qv::hooks {

// Each agent's events, in the order their handlers are written.
const std::vector<std::string>& claudeEvents();
const std::vector<std::string>& geminiEvents();
const std::vector<std::string>& qwenEvents();

struct SettingsSet {
  std::string file;
  std::vector<std::string> events;
  std::string command;
  std::string timeout;  // the literal number written as new handlers' timeout
  int version = 0;
  std::map<int, std::vector<std::string>> versions;

  std::pair<Result, base::Status> install(const Env& env) const;
  std::pair<Result, base::Status> uninstall(const Env& env) const;
  std::pair<SetInfo, base::Status> info(const Env& env) const;
  base::Result<std::vector<std::string>> status(const Env& env) const;
};

SettingsSet claudeSet(const Env& env);
SettingsSet geminiSet(const Env& env);
SettingsSet qwenSet(const Env& env);

// The document's "hooks" object; created at the end when asked and missing;
// none (nullptr) when missing and not asked; an error when it is not an object.
base::Result<Value*> hooksObject(Object& doc, bool create);

std::pair<Result, base::Status> InstallClaude(const Env& env);
std::pair<Result, base::Status> InstallGemini(const Env& env);
std::pair<Result, base::Status> InstallQwen(const Env& env);
std::pair<Result, base::Status> UninstallClaude(const Env& env);
std::pair<Result, base::Status> UninstallGemini(const Env& env);
std::pair<Result, base::Status> UninstallQwen(const Env& env);
std::pair<SetInfo, base::Status> ClaudeInfo(const Env& env);
std::pair<SetInfo, base::Status> GeminiInfo(const Env& env);
std::pair<SetInfo, base::Status> QwenInfo(const Env& env);
// The events of Claude's required set that hold a handler of qv's.
base::Result<std::vector<std::string>> ClaudeStatus(const Env& env);

}  // namespace qv::hooks
