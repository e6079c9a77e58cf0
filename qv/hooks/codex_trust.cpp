// The trust tables of Codex's config.toml: one "[hooks.state.<key>]" table
// with the digest of each hook entry qv installed, so that Codex runs it.
#include <re2/re2.h>

#include "base/fs.h"
#include "qv/hooks/codex.h"
#include "qv/hooks/settings.h"
#include "qv/hooks/toml.h"

namespace qv::hooks {

std::string trustBlock(const std::string& key, const std::string& digest) {
  return "[hooks.state." + tomlQuote(key) + "]\ntrusted_hash = " + tomlQuote(digest);
}

std::string hookStateKey(std::string_view line) {
  static const RE2 re(R"re(^\s*\[\s*hooks\.state\.("(?:[^"\\]|\\.)*"|'[^']*')\s*\]\s*(?:#.*)?$)re");
  std::string key;
  if (!RE2::FullMatch(line, re, &key)) return {};
  if (key.front() == '\'') return key.substr(1, key.size() - 2);
  return tomlUnquote(std::string_view(key).substr(1, key.size() - 2)).value_or("");
}

std::pair<std::string, bool> removeTrust(std::string_view text, const std::set<std::string>& keys) {
  auto lines = splitLines(text);
  std::vector<std::string> kept;
  bool changed = false;
  bool dropping = false;
  for (auto& line : lines) {
    if (isTableHeader(line)) {
      std::string key = hookStateKey(line);
      dropping = !key.empty() && keys.count(key) > 0;
      changed = changed || dropping;
    }
    if (!dropping) kept.push_back(line);
  }
  return {joinLines(kept), changed};
}

std::pair<CodexTrustWritten, base::Status> writeCodexTrust(const std::vector<CodexEntry>& places,
                                                           const std::vector<std::string>& recorded,
                                                           const Env& env) {
  CodexTrustWritten out;
  const std::string file = env.CodexConfig();
  out.result.File = file;
  out.keys = recorded;
  auto read = base::read_file(file);
  bool existed = static_cast<bool>(read);
  if (!read && base::exists(file)) return {out, std::unexpected(read.error())};
  const std::string text = read.value_or("");

  std::set<std::string> drop(recorded.begin(), recorded.end());
  std::vector<std::string> keys, tables;
  const std::string command = codexHookCommand(env);
  const std::string source = env.codexKeySource();
  for (auto& p : places) {
    const CodexEvent* e = codexEvent(p.event);
    if (!e) continue;
    std::string key =
        source + ":" + e->snake + ":" + std::to_string(p.group) + ":" + std::to_string(p.handler);
    drop.insert(key);
    keys.push_back(key);
    int timeout = e->timeout ? e->timeout : 10;
    tables.push_back(trustBlock(key, codexHookHash(p.event, command, timeout)));
  }

  std::string next = removeTrust(text, drop).first;
  while (!next.empty() && next.back() == '\n') next.pop_back();
  if (!tables.empty()) {
    if (!next.empty()) next += "\n\n";
    for (size_t i = 0; i < tables.size(); ++i) next += (i ? "\n\n" : "") + tables[i];
  }
  if (!next.empty()) next += "\n";
  if (next == text) {
    out.keys = keys;
    return {out, {}};
  }
  if (existed) {
    auto b = backup(file, text, env);
    if (!b) return {out, std::unexpected(b.error())};
    out.result.Backup = *b;
  }
  out.result.Changed = true;
  out.keys = keys;
  return {out, writeKeepingMode(file, next)};
}

}  // namespace qv::hooks
