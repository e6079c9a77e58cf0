#include "qv/hooks/codex.h"

#include <re2/re2.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/crypto.h"
#include "base/fs.h"
#include "qv/hooks/given_back.h"
#include "qv/hooks/prefs.h"
#include "qv/hooks/settings.h"
#include "qv/hooks/toml.h"

namespace qv::hooks {

// Built on first use: most runs of qv never install hooks.
const std::vector<CodexEvent>& codexEventNames() {
  static const std::vector<CodexEvent> events = {
      {"SessionStart", "session_start", 10}, {"UserPromptSubmit", "user_prompt_submit", 10},
      {"PreToolUse", "pre_tool_use", 10},    {"PermissionRequest", "permission_request", 10},
      {"PostToolUse", "post_tool_use", 10},  {"SubagentStart", "subagent_start", 10},
      {"SubagentStop", "subagent_stop", 10}, {"Stop", "stop", 10},
      {"Interrupt", "interrupt", 3},         {"SessionEnd", "session_end", 3},
      {"PreCompact", "pre_compact", 0},      {"PostCompact", "post_compact", 0},
  };
  return events;
}

const std::vector<std::string>& codexEvents() {
  static const std::vector<std::string> events = {
      "SessionStart",  "UserPromptSubmit", "PreToolUse", "PermissionRequest", "PostToolUse",
      "SubagentStart", "SubagentStop",     "Stop",       "Interrupt",         "SessionEnd"};
  return events;
}

const CodexEvent* codexEvent(std::string_view name) {
  for (auto& e : codexEventNames())
    if (e.name == name) return &e;
  return nullptr;
}

namespace {

bool wanted(const std::string& key) {
  const auto& events = codexEvents();
  return std::find(events.begin(), events.end(), key) != events.end();
}

int timeoutOf(const std::string& event) {
  return event == "Interrupt" || event == "SessionEnd" ? 3 : 10;
}

Value newHandler(const std::string& event, const std::string& command) {
  Value h = Value::Object();
  h.set("type", Value::String("command"));
  h.set("command", Value::String(command));
  h.set("timeout", Value::Number(std::to_string(timeoutOf(event))));
  return h;
}

// Walks one event's groups: `keep` says for each handler of ours whether it
// stays (and may change it). A group that had handlers and has none left
// goes. Answers whether anything was dropped; the member goes when no group
// is left.
template <class Keep>
bool pruneEvent(Value& hooks, size_t index, Keep keep, bool& removeMember) {
  removeMember = false;
  Member& m = hooks.members[index];
  if (!m.val.is_array()) return false;
  bool dropped = false;
  std::vector<Value> groups;
  for (auto& g : m.val.items) {
    Value* hs = groupHandlers(g);
    if (!hs) {
      groups.push_back(g);
      continue;
    }
    std::vector<Value> kept;
    bool lost = false;
    for (auto& h : hs->items) {
      if (!ourVersion(h).ours || keep(h)) {
        kept.push_back(h);
      } else {
        lost = true;
      }
    }
    if (!lost) {
      groups.push_back(g);
      continue;
    }
    dropped = true;
    if (kept.empty()) continue;
    Value copy = g;
    copy.set("hooks", Value::Array(std::move(kept)));
    groups.push_back(std::move(copy));
  }
  if (!dropped) return false;
  if (groups.empty()) {
    removeMember = true;
  } else {
    m.val.items = std::move(groups);
  }
  return true;
}

void eraseMembers(Value& obj, const std::vector<size_t>& gone) {
  for (auto it = gone.rbegin(); it != gone.rend(); ++it)
    obj.members.erase(obj.members.begin() + static_cast<std::ptrdiff_t>(*it));
}

const std::string& notifyExpr() {
  static const std::string e =
      R"re(qv(?:\.exe)?", "hook", "codex"(?:, "--hv", "([0-9]{1,4})")?\])re";
  return e;
}

}  // namespace

std::string codexQuote(const std::string& path) {
  return quoteCommand(path);
}

std::string codexHookCommand(const Env& env) {
  return codexQuote(env.Qv) + " hook codex --hv " + std::to_string(kCodexVersion);
}

std::string codexHookHash(const std::string& event, const std::string& command, int timeout) {
  const CodexEvent* e = codexEvent(event);
  std::string j = "{\"event_name\":";
  writeString(j, e ? e->snake : event);
  j += ",\"hooks\":[{\"async\":false,\"command\":";
  writeString(j, command);
  j += ",\"timeout\":" + std::to_string(timeout) + ",\"type\":\"command\"}]}";
  return "sha256:" + base::sha256_hex(j);
}

base::Result<Value*> codexHooksObject(Object& root, bool create) {
  if (Value* h = root.get("hooks")) {
    if (h->is_object()) return h;
    return base::fail("\"hooks\" in Codex's hooks.json is not an object; it was left alone");
  }
  if (!create) return nullptr;
  root.members.push_back({"hooks", Value::Object()});
  return &root.members.back().val;
}

std::pair<CodexInstalled, base::Status> installCodexHooks(const Env& env) {
  CodexInstalled out;
  const std::string file = env.CodexHooksFile();
  out.result.File = file;
  auto loaded = loadSettings(file);
  if (!loaded) return {out, std::unexpected(loaded.error())};
  // What this install makes: the containers (beside an earlier install's)
  // and the file itself; the uninstall takes away those alone.
  Prefs prefs = ReadPrefs(env);
  const MadeIn* before = prefs.madeIn(file);
  MadeIn made{file, madeContainers(loaded->doc, codexEvents(), before ? &before->Made : nullptr)};
  auto madeHooks = [&] { return std::ranges::count(made.Made, "hooks") > 0; };
  made.Created = !loaded->raw || (before && before->Created) ||
                 (!before && madeHooks() && loaded->doc.members.size() == 1);

  auto hooksOr = codexHooksObject(loaded->doc, true);
  if (!hooksOr) return {out, std::unexpected(hooksOr.error())};
  Value& hooks = **hooksOr;
  for (auto& ev : codexEvents())
    if (Value* v = hooks.get(ev); v && !v->is_array())
      return {out, base::fail("\"hooks." + ev +
                              "\" in Codex's hooks.json is not a list; it was left alone")};

  const std::string command = codexHookCommand(env);
  std::set<std::string> done;
  std::vector<size_t> gone;
  for (size_t i = 0; i < hooks.members.size(); ++i) {
    const std::string key = hooks.members[i].key;
    bool remove = false;
    pruneEvent(
        hooks, i,
        [&](Value& h) {
          if (!wanted(key) || done.count(key)) return false;
          done.insert(key);
          h.set("command", Value::String(command));
          h.set("timeout", Value::Number(std::to_string(timeoutOf(key))));
          return true;
        },
        remove);
    if (remove) gone.push_back(i);
  }
  eraseMembers(hooks, gone);
  for (auto& ev : codexEvents()) {
    if (done.count(ev)) continue;
    Value group = Value::Object();
    group.set("hooks", Value::Array({newHandler(ev, command)}));
    if (Value* list = hooks.get(ev)) {
      list->items.push_back(std::move(group));
    } else {
      hooks.members.push_back({ev, Value::Array({std::move(group)})});
    }
  }
  auto [r, st] = saveSettings(file, loaded->doc, loaded->raw, env);
  out.result = r;
  if (!st) return {out, st};
  out.entries = codexEntries(hooks);
  NoteInstall(made, before, loaded->raw.has_value(), r);
  std::erase_if(prefs.Made, [&](const MadeIn& m) { return m.File == file; });
  prefs.Made.push_back(std::move(made));
  return {out, writePrefs(prefs, env)};
}

std::vector<CodexEntry> codexEntries(const Value& hooks) {
  std::vector<CodexEntry> out;
  for (auto& m : hooks.members) {
    if (!codexEvent(m.key) || !m.val.is_array()) continue;
    bool found = false;
    for (size_t g = 0; g < m.val.items.size() && !found; ++g) {
      const Value* hs = groupHandlers(m.val.items[g]);
      if (!hs) continue;
      for (size_t h = 0; h < hs->items.size() && !found; ++h) {
        if (!ourVersion(hs->items[h]).ours) continue;
        out.push_back({m.key, static_cast<int>(g), static_cast<int>(h)});
        found = true;
      }
    }
  }
  return out;
}

std::pair<Result, base::Status> removeCodexHooks(const Env& env) {
  Result r;
  const std::string file = env.CodexHooksFile();
  r.File = file;
  if (!base::exists(file)) return {r, {}};
  auto loaded = loadSettings(file);
  if (!loaded) return {r, std::unexpected(loaded.error())};
  auto hooksOr = codexHooksObject(loaded->doc, false);
  if (!hooksOr) return {r, std::unexpected(hooksOr.error())};
  if (!*hooksOr) return {r, {}};
  Value& hooks = **hooksOr;
  // A file an install of this qv wrote: the containers it made go once
  // empty, and the file when it made it and nothing else is left; the
  // user's stay as they were. Without a record (an older qv installed),
  // every container left empty goes, and the file with the last of them.
  Prefs prefs = ReadPrefs(env);
  const MadeIn* record = prefs.madeIn(file);
  auto ours = [&](const std::string& container) {
    return !record || std::ranges::count(record->Made, container) > 0;
  };
  bool any = false;
  std::vector<size_t> gone;
  for (size_t i = 0; i < hooks.members.size(); ++i) {
    bool remove = false;
    any = pruneEvent(
              hooks, i, [](Value&) { return false; }, remove) ||
          any;
    if (!remove) continue;
    if (ours(hooks.members[i].key))
      gone.push_back(i);
    else
      hooks.members[i].val.items.clear();  // the user's list, empty as it was
  }
  auto forget = [&](std::pair<Result, base::Status> done) {
    if (!done.second || !record) return done;
    std::erase_if(prefs.Made, [&](const MadeIn& m) { return m.File == file; });
    if (auto w = writePrefs(prefs, env); !w) done.second = w;
    return done;
  };
  if (!any) return forget({r, {}});
  eraseMembers(hooks, gone);
  const bool emptied = hooks.members.empty();
  if (emptied && ours("hooks")) loaded->doc.del("hooks");  // `hooks` is gone with it
  if (record)
    if (auto back = GiveBack(file, loaded->doc, loaded->raw, *record)) return forget(*back);
  const bool fileGoes = loaded->doc.members.empty() && (record ? record->Created : emptied);
  if (!fileGoes) return forget(saveSettings(file, loaded->doc, loaded->raw, env));
  auto b = backup(file, loaded->raw.value_or(""), env);
  if (!b) return {r, std::unexpected(b.error())};
  r.Backup = *b;
  r.Changed = true;
  if (::unlink(file.c_str()) != 0 && errno != ENOENT)
    return {r, base::fail(base::sys_error(errno, "removing " + file))};
  return forget({r, {}});
}

CodexHooksFound codexHooksInfo(const Env& env) {
  CodexHooksFound out;
  auto loaded = loadSettings(env.CodexHooksFile());
  if (!loaded) return out;
  auto hooksOr = codexHooksObject(loaded->doc, false);
  if (!hooksOr || !*hooksOr) return out;
  for (auto& m : (*hooksOr)->members) {
    if (!m.val.is_array()) continue;
    for (auto& g : m.val.items) {
      const Value* hs = groupHandlers(g);
      if (!hs) continue;
      for (auto& h : hs->items) {
        auto v = ourVersion(h);
        if (!v.ours) continue;
        out.events.insert(m.key);
        if (out.version == 0 || v.version < out.version) out.version = v.version;
      }
    }
  }
  return out;
}

CodexLine codexLineVersion(std::string_view line) {
  static const RE2 re(notifyExpr());
  std::string digits;
  if (!RE2::PartialMatch(line, re, &digits)) return {};
  int v = digits.empty() ? 0 : std::stoi(digits);
  return {true, v == 0 ? 1 : v};
}

int topLevelNotify(const std::vector<std::string>& lines) {
  static const RE2 re(R"(^\s*notify\s*=)");
  for (size_t i = 0; i < lines.size(); ++i) {
    if (isTableHeader(lines[i])) return -1;
    if (RE2::PartialMatch(lines[i], re)) return static_cast<int>(i);
  }
  return -1;
}

std::pair<Result, base::Status> uninstallCodexNotify(const Env& env) {
  Result r;
  const std::string file = env.CodexConfig();
  r.File = file;
  auto text = base::read_file(file);
  if (!text) {
    if (!base::exists(file)) return {r, {}};
    return {r, std::unexpected(text.error())};
  }
  auto lines = splitLines(*text);
  int at = topLevelNotify(lines);
  if (at < 0 || !codexLineVersion(lines[static_cast<size_t>(at)]).ours) return {r, {}};
  lines.erase(lines.begin() + at);
  auto b = backup(file, *text, env);
  if (!b) return {r, std::unexpected(b.error())};
  r.Backup = *b;
  r.Changed = true;
  return {r, writeKeepingMode(file, joinLines(lines))};
}

namespace {

// config.toml is edited as text: a file that is not TOML is not touched,
// and neither is hooks.json, whose entries it would have to trust.
base::Status codexConfigReadable(const Env& env) {
  const std::string file = env.CodexConfig();
  auto text = base::read_file(file);
  if (!text)
    return base::exists(file) ? base::Status(std::unexpected(text.error())) : base::Status{};
  return tomlReadable(file, *text);
}

}  // namespace

std::pair<Result, base::Status> InstallCodex(const Env& given) {
  const Env env = OneOperation(given);
  if (!env.CodexInstalled) {
    Result r;
    r.File = env.CodexHooksFile();
    r.Note = "Codex is not installed";
    return {r, {}};
  }
  // The trust keys recorded in the preferences name what config.toml holds
  // of ours: nothing else may change either while they are read and written.
  PrefsLock lock(env);
  if (!lock.held()) return {Result{.File = env.CodexHooksFile()}, lock.error()};
  if (auto ok = codexConfigReadable(env); !ok) return {Result{.File = env.CodexConfig()}, ok};
  auto [installed, st] = installCodexHooks(env);
  Result r = installed.result;
  r.wrote(installed.result);
  if (!st) return {r, st};
  auto [trust, tst] = writeCodexTrust(installed.entries, ReadPrefs(env).CodexTrust, env);
  r.wrote(trust.result);
  if (!tst) return {r, tst};
  Prefs p = ReadPrefs(env);
  p.CodexTrust = trust.keys;
  if (auto w = writePrefs(p, env); !w) return {r, w};
  // The notify line of earlier installs handed every turn's messages to qv
  // on its command line; the Stop entry reports the turn's end instead.
  auto [notify, nst] = uninstallCodexNotify(env);
  r.wrote(notify);
  return {r, nst};
}

std::pair<Result, base::Status> UninstallCodex(const Env& given) {
  const Env env = OneOperation(given);
  PrefsLock lock(env);
  if (!lock.held()) return {Result{.File = env.CodexHooksFile()}, lock.error()};
  if (auto ok = codexConfigReadable(env); !ok) return {Result{.File = env.CodexConfig()}, ok};
  auto [removed, st] = removeCodexHooks(env);
  Result r = removed;
  r.wrote(removed);
  if (!st) return {r, st};
  Prefs p = ReadPrefs(env);
  if (!p.CodexTrust.empty()) {
    auto [trust, tst] = writeCodexTrust({}, p.CodexTrust, env);
    r.wrote(trust.result);
    if (!tst) return {r, tst};
    Prefs again = ReadPrefs(env);
    again.CodexTrust.clear();
    if (auto w = writePrefs(again, env); !w) return {r, w};
  }
  auto [notify, nst] = uninstallCodexNotify(env);
  r.wrote(notify);
  return {r, nst};
}

namespace {

// Our notify line in config.toml: whether there is one, and its version.
CodexLine notifyOf(const Env& env, bool& readable) {
  auto text = base::read_file(env.CodexConfig());
  readable = static_cast<bool>(text);
  if (!text) return {};
  auto lines = splitLines(*text);
  int at = topLevelNotify(lines);
  if (at < 0) return {};
  return codexLineVersion(lines[static_cast<size_t>(at)]);
}

}  // namespace

SetInfo CodexInfo(const Env& env) {
  SetInfo si;
  si.Required = kCodexVersion;
  auto found = codexHooksInfo(env);
  if (!found.events.empty()) {
    si.Version = found.version;
    for (auto& ev : codexEvents())
      if (!found.events.count(ev)) si.Missing.push_back(ev);
    si.state = si.Version < kCodexVersion ? "outdated"
               : !si.Missing.empty()      ? "partial"
                                          : "installed";
    return si;
  }
  bool readable = false;
  if (auto line = notifyOf(env, readable); line.ours) {
    si.Version = line.version;
    si.state = line.version < kCodexVersion ? "outdated" : "installed";
  }
  return si;
}

bool CodexStatus(const Env& env) {
  if (!codexHooksInfo(env).events.empty()) return true;
  bool readable = false;
  return notifyOf(env, readable).ours;
}

}  // namespace qv::hooks
