#include "qv/hooks/statusline.h"

#include "base/fs.h"
#include "qv/hooks/settings.h"
#include "qv/usage/chains.h"

namespace qv::hooks {

namespace {

std::string stateDir(const Env& env) {
  return env.StateDir.empty() ? base::join(env.Home, ".quorvel") : env.StateDir;
}

bool continuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

// The command as the note shows it: a long one cut at a character boundary
// at most 57 bytes in, and "...".
std::string shortCommand(const std::string& command) {
  if (command.size() <= 60) return command;
  size_t end = 57;
  while (end > 0 && continuation(static_cast<unsigned char>(command[end]))) --end;
  return command.substr(0, end) + "...";
}

}  // namespace

bool isOurStatus(const Value& v) {
  if (!v.is_object()) return false;
  const Value* cmd = v.get("command");
  if (!cmd || !cmd->is_string()) return false;
  std::string_view text = trimmed(cmd->text);
  if (!text.ends_with(" statusline")) return false;
  text.remove_suffix(11);
  return endsWithQvProgram(text);
}

bool StatuslineOn(const Env& env) {
  auto loaded = loadSettings(env.ClaudeSettings());
  if (!loaded) return false;
  const Value* s = loaded->doc.get("statusLine");
  return s && isOurStatus(*s);
}

std::string previousCommand(const Value& v) {
  if (!v.is_object()) return {};
  if (const Value* type = v.get("type"); type && !(type->is_string() && type->text == "command"))
    return {};
  const Value* cmd = v.get("command");
  if (!cmd || !cmd->is_string()) return {};
  return std::string(trimmed(cmd->text));
}

base::Result<Value> parseAny(std::string_view bytes) {
  if (trimmed(bytes).starts_with('{')) return parseDoc(bytes);
  std::string wrapped = "{\"v\":" + std::string(bytes) + "\n}";
  auto doc = parseDoc(wrapped);
  if (!doc) return doc;
  return doc->members.front().val;
}

std::pair<Result, base::Status> InstallStatusline(const Env& env) {
  Result none;
  none.File = env.ClaudeSettings();
  auto loaded = loadSettings(none.File);
  if (!loaded) return {none, std::unexpected(loaded.error())};
  const std::string state = stateDir(env);
  auto chains = usage::ReadChains(state);
  const std::string key = env.ClaudeHome();
  const std::string want = quoteCommand(env.Qv) + " statusline";

  Value* current = loaded->doc.get("statusLine");
  if (current && isOurStatus(*current)) {
    if (current->get("command")->text == want) {
      if (!chains.count(key)) {
        chains[key] = usage::Chain{"null", "", env.now()};
        if (auto w = usage::WriteChains(state, chains); !w) return {none, w};
      }
      return {none, {}};
    }
    // qv moved: only the command changes, the chain stays.
    current->set("command", Value::String(want));
    return saveSettings(none.File, loaded->doc, loaded->raw, env);
  }

  std::string previous = "null";
  std::string command;
  Value installed = Value::Object();
  installed.set("type", Value::String("command"));
  installed.set("command", Value::String(want));
  if (current) {
    previous.clear();
    writeValue(previous, *current, "  ", 0);
    command = previousCommand(*current);
    for (auto& m : current->members)
      if (m.key != "type" && m.key != "command") installed.members.push_back(m);
  }
  // The former line is on disk before the settings change.
  chains[key] = usage::Chain{previous, command, env.now()};
  if (auto w = usage::WriteChains(state, chains); !w) return {none, w};
  loaded->doc.set("statusLine", std::move(installed));
  auto [r, st] = saveSettings(none.File, loaded->doc, loaded->raw, env);
  if (st && !command.empty())
    r.Note = "kept your status line (" + shortCommand(command) + "); qv runs it";
  return {r, st};
}

std::pair<Result, base::Status> UninstallStatusline(const Env& env) {
  Result none;
  none.File = env.ClaudeSettings();
  auto loaded = loadSettings(none.File);
  if (!loaded) return {none, std::unexpected(loaded.error())};
  const std::string state = stateDir(env);
  auto chains = usage::ReadChains(state);
  const std::string key = env.ClaudeHome();
  auto chain = chains.find(key);

  Value* current = loaded->doc.get("statusLine");
  if (!current || !isOurStatus(*current)) {
    if (chain != chains.end()) {
      chains.erase(chain);
      (void)usage::WriteChains(state, chains);
    }
    none.Note = "qv is not Claude's status line";
    return {none, {}};
  }
  bool putBack = false;
  std::string_view previous =
      chain == chains.end() ? std::string_view() : trimmed(chain->second.Previous);
  if (previous.empty() || previous == "null") {
    loaded->doc.del("statusLine");
  } else {
    auto former = parseAny(previous);
    if (!former)
      return {none, base::fail("the status line qv kept in " + usage::ChainsFile(state) +
                               " is not valid JSON; settings.json was left alone")};
    forgetLayout(*former);
    *current = std::move(*former);
    putBack = true;
  }
  auto [r, st] = saveSettings(none.File, loaded->doc, loaded->raw, env);
  if (!st) return {r, st};
  if (chain != chains.end()) {
    chains.erase(chain);
    if (auto w = usage::WriteChains(state, chains); !w) return {r, w};
  }
  if (putBack) r.Note = "put your status line back";
  return {r, {}};
}

}  // namespace qv::hooks
