/*
 * Adds, removes and judges qv's command handlers in the JSON settings of Claude, Gemini and Qwen.
 * SettingsSet does the work for all three; claudeSet, geminiSet and qwenSet give it the file,
 * events, command, timeout and versions. Install and uninstall load the document, change it in
 * place, save it, and then bring the file's MadeIn record in the preferences up to date. That
 * record ties them together: install notes which containers it made, and uninstall goes by it when
 * it decides which emptied ones to remove. ourVersion decides which handlers are qv's; the others
 * are kept.
 */
#include "qv/hooks/sets.h"

#include <algorithm>
#include <climits>
#include <set>

#include "base/fs.h"
#include "qv/hooks/given_back.h"
#include "qv/hooks/prefs.h"
#include "qv/hooks/settings.h"

namespace qv::hooks {

// Built on first use: most runs of qv never install hooks.
const std::vector<std::string>& claudeEvents() {
  // The order matters: claudeSet takes the first twelve as the events of version 1, so PreToolUse
  // and PostToolUse have to stay at the end.
  static const std::vector<std::string> events = {
      "UserPromptSubmit", "Stop",          "StopFailure",  "PermissionRequest", "Notification",
      "SubagentStart",    "SubagentStop",  "SessionStart", "SessionEnd",        "TeammateIdle",
      "TaskCreated",      "TaskCompleted", "PreToolUse",   "PostToolUse"};
  return events;
}
const std::vector<std::string>& geminiEvents() {
  static const std::vector<std::string> events = {"SessionStart", "BeforeAgent", "AfterAgent",
                                                  "Notification", "SessionEnd",  "BeforeTool",
                                                  "AfterTool"};
  return events;
}
const std::vector<std::string>& qwenEvents() {
  static const std::vector<std::string> events = {
      "SessionStart",       "UserPromptSubmit", "Stop",         "StopFailure", "PermissionRequest",
      "Notification",       "SubagentStart",    "SubagentStop", "PreToolUse",  "PostToolUse",
      "PostToolUseFailure", "SessionEnd"};
  return events;
}

namespace {

bool has(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

Value handler(const SettingsSet& s) {
  Value h = Value::Object();
  h.set("type", Value::String("command"));
  h.set("command", Value::String(s.command));
  h.set("timeout", Value::Number(s.timeout));
  return h;
}

// Drops the handlers for which `drop` says so from one event's groups. A
// group left without handlers goes; a group whose list was empty stays. Answers
// whether anything was dropped; `remove_member` is set when no group is left.
template <class Drop>
bool prune_member(Member& m, Drop drop, bool& remove_member) {
  remove_member = false;
  if (!m.val.is_array()) return false;
  bool any = false;
  auto& groups = m.val.items;
  for (size_t gi = 0; gi < groups.size();) {
    Value* hs = groupHandlers(groups[gi]);
    if (!hs) {
      ++gi;
      continue;
    }
    // In place, so that the list keeps the layout the file gave it.
    auto& items = hs->items;
    bool dropped = false;
    for (size_t k = 0; k < items.size();) {
      if (drop(items[k])) {
        // After an erase the next item moves to k, so k goes up only when the item stays.
        items.erase(items.begin() + static_cast<std::ptrdiff_t>(k));
        dropped = true;
      } else {
        ++k;
      }
    }
    if (!dropped) {
      ++gi;
      continue;
    }
    any = true;
    if (items.empty()) {
      groups.erase(groups.begin() + static_cast<std::ptrdiff_t>(gi));
      continue;
    }
    ++gi;
  }
  // A list that held no groups to begin with is not reported, since any is still false.
  remove_member = any && groups.empty();
  return any;
}

}  // namespace

base::Result<Value*> hooksObject(Object& doc, bool create) {
  // An existing member that is not an object is an error, a missing one gives null without create,
  // and a new one goes last in the document. The pointer leads into the document's members and
  // holds only until that list changes.
  if (Value* h = doc.get("hooks")) {
    if (h->is_object()) return h;
    return base::fail("\"hooks\" in settings.json is not an object; it was left alone");
  }
  if (!create) return nullptr;
  doc.members.push_back({"hooks", Value::Object()});
  return &doc.members.back().val;
}

std::pair<Result, base::Status> SettingsSet::install(const Env& env) const {
  Result none;
  none.File = file;
  PrefsLock lock(env);
  if (!lock.held()) return {none, lock.error()};
  auto loaded = loadSettings(file);
  if (!loaded) return {none, std::unexpected(loaded.error())};
  // What this install makes, beside what an earlier one made and still
  // holds qv's handlers alone.
  Prefs prefs = ReadPrefs(env);
  const MadeIn* before = prefs.madeIn(file);
  // Has to run before hooksObject, which adds the hooks object when it is absent; afterwards the
  // document would no longer show what the file had.
  const auto made = madeContainers(loaded->doc, events, before ? &before->Made : nullptr);
  auto hooks = hooksObject(loaded->doc, true);
  if (!hooks) return {none, std::unexpected(hooks.error())};
  Value& h = **hooks;
  // The wanted events are checked before any handler is changed, and nothing has been saved yet,
  // so a refusal leaves the file as it was.
  for (auto& ev : events)
    if (Value* v = h.get(ev); v && !v->is_array())
      return {none,
              base::fail("\"hooks." + ev + "\" in settings.json is not a list; it was left alone")};

  // Events that already have a handler of ours; the wanted ones not in here get a new group below.
  std::set<std::string> done;
  std::vector<size_t> gone;
  for (size_t i = 0; i < h.members.size(); ++i) {
    Member& m = h.members[i];
    bool wanted = has(events, m.key);
    bool remove = false;
    // The drop callback also adopts the first handler of qv's under a wanted event.
    prune_member(
        m,
        [&](Value& handler) {
          if (!ourVersion(handler).ours) return false;
          // The first handler of ours under a wanted event stays in its place and gets the current
          // command; its timeout and other members are left alone. With two of ours under Stop the
          // second is dropped, and under an event no longer wanted they all go.
          if (wanted && !done.count(m.key)) {
            done.insert(m.key);
            for (auto& hm : handler.members)
              if (hm.key == "command") {
                hm.val = Value::String(command);
                break;
              }
            return false;
          }
          return true;
        },
        remove);
    if (remove) gone.push_back(i);
  }
  // From the back, so that the indexes still to come stay right: with 1 and 3 to go, erasing 1
  // first would move 3 to 2.
  for (auto it = gone.rbegin(); it != gone.rend(); ++it) h.members.erase(h.members.begin() + *it);

  for (auto& ev : events) {
    if (done.count(ev)) continue;
    Value list = Value::Array();
    // The new group goes after the ones already there, and set puts the longer list back under the
    // event.
    if (Value* cur = h.get(ev)) list = *cur;
    Value group = Value::Object();
    group.set("hooks", Value::Array({handler(*this)}));
    list.items.push_back(std::move(group));
    h.set(ev, std::move(list));
  }
  auto saved = saveSettings(file, loaded->doc, loaded->raw, env);
  // A failed save stops here, so the preferences don't record an install that did not happen.
  if (!saved.second) return saved;
  MadeIn record{file, made};
  // The before pointer leads into prefs.Made, so it has to be used before erase_if and push_back
  // change that list.
  NoteInstall(record, before, loaded->raw.has_value(), saved.first);
  std::erase_if(prefs.Made, [&](const MadeIn& m) { return m.File == file; });
  prefs.Made.push_back(std::move(record));
  if (auto w = writePrefs(prefs, env); !w) return {saved.first, w};
  return saved;
}

std::pair<Result, base::Status> SettingsSet::uninstall(const Env& env) const {
  Result none;
  none.File = file;
  if (!base::exists(file)) return {none, {}};
  auto loaded = loadSettings(file);
  if (!loaded) return {none, std::unexpected(loaded.error())};
  auto hooks = hooksObject(loaded->doc, false);
  if (!hooks) return {none, std::unexpected(hooks.error())};
  if (!*hooks) return {none, {}};
  PrefsLock lock(env);
  if (!lock.held()) return {none, lock.error()};
  // A file an install of this qv wrote: the containers it made go once
  // empty, the user's stay as they were. Without a record (an older qv
  // installed), every container left empty goes.
  Prefs prefs = ReadPrefs(env);
  const MadeIn* record = prefs.madeIn(file);
  auto ours = [&](const std::string& container) {
    return !record ||
           std::find(record->Made.begin(), record->Made.end(), container) != record->Made.end();
  };
  Value& h = **hooks;
  std::vector<size_t> gone;
  for (size_t i = 0; i < h.members.size(); ++i) {
    bool remove = false;
    prune_member(
        h.members[i], [](const Value& handler) { return ourVersion(handler).ours; }, remove);
    // With a record, an emptied event that it does not name stays behind as an empty list.
    if (remove && ours(h.members[i].key)) gone.push_back(i);
  }
  for (auto it = gone.rbegin(); it != gone.rend(); ++it) h.members.erase(h.members.begin() + *it);
  // The hooks object is looked at last, once the emptied events are out of it.
  if (h.members.empty() && ours("hooks")) loaded->doc.del("hooks");
  std::optional<std::pair<Result, base::Status>> back;
  // GiveBack may answer with a finished result, which then takes the place of the plain save;
  // otherwise the changed document is saved.
  if (record) back = GiveBack(file, loaded->doc, loaded->raw, *record);
  auto saved = back ? *back : saveSettings(file, loaded->doc, loaded->raw, env);
  // With no record there is nothing to strike from the preferences; after a failed save the record
  // is kept for the next try.
  if (!saved.second || !record) return saved;
  std::erase_if(prefs.Made, [&](const MadeIn& m) { return m.File == file; });
  if (auto w = writePrefs(prefs, env); !w) return {saved.first, w};
  return saved;
}

std::pair<SetInfo, base::Status> SettingsSet::info(const Env& env) const {
  SetInfo si;
  si.state = "none";
  si.Required = version;
  auto loaded = loadSettings(file);
  if (!loaded) return {si, std::unexpected(loaded.error())};
  auto hooks = hooksObject(loaded->doc, false);
  // Missing hooks and hooks that are not an object get the same answer here: no error, state none,
  // and every event missing.
  if (!hooks || !*hooks) {
    si.Missing = events;
    return {si, {}};
  }
  std::set<std::string> found;
  bool unversioned = false;
  int lowest = INT_MAX;
  for (auto& m : (*hooks)->members) {
    if (!m.val.is_array()) continue;
    for (auto& g : m.val.items) {
      const Value* hs = groupHandlers(g);
      if (!hs) continue;
      for (auto& hd : hs->items) {
        auto v = ourVersion(hd);
        if (!v.ours) continue;
        found.insert(m.key);
        if (v.version == 0) {
          unversioned = true;
        } else {
          lowest = std::min(lowest, v.version);
        }
      }
    }
  }
  for (auto& ev : events)
    if (!found.count(ev)) si.Missing.push_back(ev);
  if (found.empty()) return {si, {}};
  si.Version = lowest == INT_MAX ? 0 : lowest;
  if (unversioned) {
    // Unversioned handlers count as the highest version whose events are all there.
    int complete = 0;
    for (auto& [ver, evs] : versions) {
      bool all = std::all_of(evs.begin(), evs.end(),
                             [&](const std::string& e) { return found.count(e) > 0; });
      if (all) complete = std::max(complete, ver);
    }
    // Unversioned handlers can only lower a known version. For Claude, when just the first twelve
    // events are found they count as 1, below the required 2, so the set is outdated; with all
    // fourteen they count as 2.
    if (si.Version == 0 || complete < si.Version) si.Version = complete;
  }
  // Age comes before gaps: an old set with missing events is outdated, not partial.
  if (si.Version < version) {
    si.state = "outdated";
  } else if (!si.Missing.empty()) {
    si.state = "partial";
  } else {
    si.state = "installed";
  }
  return {si, {}};
}

// Lists the events with at least one handler of ours, in the set's own order and whatever their
// version. A file without a usable hooks object gives an empty list.
base::Result<std::vector<std::string>> SettingsSet::status(const Env& env) const {
  auto loaded = loadSettings(file);
  if (!loaded) return std::unexpected(loaded.error());
  std::vector<std::string> out;
  auto hooks = hooksObject(loaded->doc, false);
  if (!hooks || !*hooks) return out;
  for (auto& ev : events) {
    const Value* list = (*hooks)->get(ev);
    if (!list || !list->is_array()) continue;
    bool ours = false;
    for (auto& g : list->items) {
      const Value* hs = groupHandlers(g);
      if (!hs) continue;
      for (auto& hd : hs->items) ours = ours || ourVersion(hd).ours;
    }
    if (ours) out.push_back(ev);
  }
  return out;
}

SettingsSet claudeSet(const Env& env) {
  const auto& events = claudeEvents();
  return {env.ClaudeSettings(),
          events,
          claudeCommand(env),
          "10",
          2,
          {{1, {events.begin(), events.begin() + 12}}, {2, events}}};
}
SettingsSet geminiSet(const Env& env) {
  return {env.GeminiSettings(), geminiEvents(), geminiCommand(env), "10000", 1,
          {{1, geminiEvents()}}};
}
SettingsSet qwenSet(const Env& env) {
  return {env.QwenSettings(), qwenEvents(), qwenCommand(env), "10", 1, {{1, qwenEvents()}}};
}

// The set is built anew on each call, so another qv path in env takes effect at once.
std::pair<Result, base::Status> InstallClaude(const Env& env) {
  return claudeSet(env).install(env);
}
std::pair<Result, base::Status> InstallGemini(const Env& env) {
  return geminiSet(env).install(env);
}
std::pair<Result, base::Status> InstallQwen(const Env& env) {
  return qwenSet(env).install(env);
}
std::pair<Result, base::Status> UninstallClaude(const Env& env) {
  return claudeSet(env).uninstall(env);
}
std::pair<Result, base::Status> UninstallGemini(const Env& env) {
  return geminiSet(env).uninstall(env);
}
std::pair<Result, base::Status> UninstallQwen(const Env& env) {
  return qwenSet(env).uninstall(env);
}
std::pair<SetInfo, base::Status> ClaudeInfo(const Env& env) {
  return claudeSet(env).info(env);
}
std::pair<SetInfo, base::Status> GeminiInfo(const Env& env) {
  return geminiSet(env).info(env);
}
std::pair<SetInfo, base::Status> QwenInfo(const Env& env) {
  return qwenSet(env).info(env);
}
base::Result<std::vector<std::string>> ClaudeStatus(const Env& env) {
  return claudeSet(env).status(env);
}

}  // namespace qv::hooks
