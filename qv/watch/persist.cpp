// The pane state file's record: encoding, checks, and what a saved pane
// gives back to a live one.
#include "qv/watch/persist.h"

#include <algorithm>

#include "base/crypto.h"
#include "base/fs.h"
#include "qv/watch/pane_state.h"

namespace qv::watch {

namespace {

using json = nlohmann::json;

std::optional<Source> sourceNamed(std::string_view name) {
  for (Source s : {Source::hook, Source::replay, Source::screen, Source::report, Source::interrupt,
                   Source::timeout})
    if (text(s) == name) return s;
  return std::nullopt;
}

// Typed reads of one object: a missing or null key keeps the default, a key
// of another type fails the whole record.
struct Reader {
  const json& j;
  bool ok = true;

  const json* at(const char* key) {
    auto it = j.find(key);
    return it == j.end() || it->is_null() ? nullptr : &*it;
  }
  void text(const char* key, std::string& out) {
    if (auto* v = at(key)) v->is_string() ? void(out = v->get<std::string>()) : void(ok = false);
  }
  void flag(const char* key, bool& out) {
    if (auto* v = at(key)) v->is_boolean() ? void(out = v->get<bool>()) : void(ok = false);
  }
  void number(const char* key, int64_t& out) {
    if (auto* v = at(key))
      v->is_number_integer() ? void(out = v->get<int64_t>()) : void(ok = false);
  }
  void count(const char* key, int& out) {
    int64_t n = out;
    number(key, n);
    if (n < 0 || n > 1'000'000) ok = false;
    out = static_cast<int>(n);
  }
  // The list's objects, each read by `each`; anything else fails.
  template <typename F>
  void list(const char* key, F each) {
    auto* v = at(key);
    if (!v) return;
    if (!v->is_array()) {
      ok = false;
      return;
    }
    for (const auto& e : *v) {
      if (!ok) return;
      each(e);
    }
  }
};

std::optional<SubagentItem> readItem(const json& j) {
  if (!j.is_object()) return std::nullopt;
  Reader r{j};
  SubagentItem it;
  r.text("id", it.id);
  r.text("type", it.type);
  r.text("description", it.description);
  r.text("state", it.state);
  r.number("startedAt", it.startedAt);
  if (r.at("endedAt")) {
    int64_t end = 0;
    r.number("endedAt", end);
    it.endedAt = end;
  }
  if (!r.ok) return std::nullopt;
  return it;
}

std::optional<SavedPane> readPane(const json& j) {
  if (!j.is_object()) return std::nullopt;
  Reader r{j};
  SavedPane p;
  r.text("id", p.id);
  r.text("tty", p.tty);
  r.text("command", p.command);
  r.text("agent", p.agent);
  r.flag("fromHook", p.fromHook);
  r.text("resumeId", p.resumeId);
  r.text("state", p.state);
  r.number("since", p.since);
  r.text("source", p.source);
  r.number("turnStart", p.turnStart);
  if (r.at("lastTurnMs")) {
    int64_t v = 0;
    r.number("lastTurnMs", v);
    p.lastTurnMs = v;
  }
  r.flag("delegated", p.delegated);
  r.flag("delegatedSent", p.delegatedSent);
  r.count("turnLost", p.turnLost);
  r.count("done", p.done);
  r.count("lost", p.lost);
  r.list("items", [&](const json& e) {
    auto it = readItem(e);
    it ? p.items.push_back(std::move(*it)) : void(r.ok = false);
  });
  if (auto* run = r.at("running")) {
    if (!run->is_object()) r.ok = false;
    for (auto it = run->begin(); r.ok && run->is_object() && it != run->end(); ++it) {
      if (!it->is_object()) {
        r.ok = false;
        break;
      }
      Reader rr{*it};
      SavedRun sr;
      rr.number("seen", sr.seen);
      rr.flag("inTool", sr.inTool);
      rr.flag("heard", sr.heard);
      r.ok = rr.ok;
      p.running[it.key()] = sr;
    }
  }
  r.list("lostIds", [&](const json& e) {
    e.is_string() ? p.lostIds.push_back(e.get<std::string>()) : void(r.ok = false);
  });
  r.list("spawns", [&](const json& e) {
    if (!e.is_object()) {
      r.ok = false;
      return;
    }
    Reader sr{e};
    SavedSpawn s;
    sr.text("toolUseId", s.toolUseId);
    sr.text("type", s.type);
    sr.text("desc", s.desc);
    sr.text("ref", s.ref);
    sr.number("at", s.at);
    r.ok = sr.ok;
    p.spawns.push_back(std::move(s));
  });
  r.list("teammates", [&](const json& e) {
    if (!e.is_object()) {
      r.ok = false;
      return;
    }
    Reader tr{e};
    Teammate t;
    tr.text("name", t.name);
    tr.text("state", t.state);
    r.ok = tr.ok;
    p.teammates.push_back(std::move(t));
  });
  if (!r.ok) return std::nullopt;
  return p;
}

}  // namespace

bool SavedPane::lists(const std::string& subagent) const {
  return running.count(subagent) ||
         std::find(lostIds.begin(), lostIds.end(), subagent) != lostIds.end() ||
         std::any_of(items.begin(), items.end(),
                     [&](const SubagentItem& it) { return it.id == subagent; });
}

std::string StatePath(const std::string& home, const std::string& socket) {
  if (socket.empty()) return {};
  return base::join(base::join(home, "watch"),
                    "panes-" + base::sha256_hex(socket).substr(0, 12) + ".json");
}

ojson to_ojson(const SavedPane& p) {
  ojson j = ojson::object();
  j["id"] = p.id;
  if (!p.tty.empty()) j["tty"] = p.tty;
  if (!p.command.empty()) j["command"] = p.command;
  j["agent"] = p.agent;
  if (p.fromHook) j["fromHook"] = true;
  if (!p.resumeId.empty()) j["resumeId"] = p.resumeId;
  j["state"] = p.state;
  j["since"] = p.since;
  if (!p.source.empty()) j["source"] = p.source;
  if (p.turnStart != 0) j["turnStart"] = p.turnStart;
  if (p.lastTurnMs) j["lastTurnMs"] = *p.lastTurnMs;
  if (p.delegated) j["delegated"] = true;
  if (p.delegatedSent) j["delegatedSent"] = true;
  if (p.turnLost != 0) j["turnLost"] = p.turnLost;
  j["done"] = p.done;
  j["lost"] = p.lost;
  if (!p.items.empty()) {
    ojson items = ojson::array();
    for (const auto& it : p.items) items.push_back(ojson(it));
    j["items"] = std::move(items);
  }
  if (!p.running.empty()) {
    ojson run = ojson::object();
    for (const auto& [id, r] : p.running) {
      ojson e = ojson::object();
      e["seen"] = r.seen;
      if (r.inTool) e["inTool"] = true;
      if (r.heard) e["heard"] = true;
      run[id] = std::move(e);
    }
    j["running"] = std::move(run);
  }
  if (!p.lostIds.empty()) j["lostIds"] = p.lostIds;
  if (!p.spawns.empty()) {
    ojson spawns = ojson::array();
    for (const auto& s : p.spawns) {
      ojson e = ojson::object();
      if (!s.toolUseId.empty()) e["toolUseId"] = s.toolUseId;
      if (!s.type.empty()) e["type"] = s.type;
      if (!s.desc.empty()) e["desc"] = s.desc;
      if (!s.ref.empty()) e["ref"] = s.ref;
      e["at"] = s.at;
      spawns.push_back(std::move(e));
    }
    j["spawns"] = std::move(spawns);
  }
  if (!p.teammates.empty()) {
    ojson tms = ojson::array();
    for (const auto& t : p.teammates) tms.push_back(ojson(t));
    j["teammates"] = std::move(tms);
  }
  return j;
}

namespace {
ojson paneList(const std::vector<SavedPane>& panes) {
  ojson list = ojson::array();
  for (const auto& p : panes) list.push_back(to_ojson(p));
  return list;
}
}  // namespace

std::string encodePanes(const std::vector<SavedPane>& panes) {
  return paneList(panes).dump(-1, ' ', false, ojson::error_handler_t::replace);
}

std::string encodeStateFile(const std::string& socket, int64_t savedAt,
                            const std::vector<SavedPane>& panes) {
  ojson j = ojson::object();
  j["v"] = 1;
  j["socket"] = socket;
  j["savedAt"] = savedAt;
  j["panes"] = paneList(panes);
  return j.dump(-1, ' ', false, ojson::error_handler_t::replace);
}

std::optional<SavedFile> decodeStateFile(std::string_view bytes) {
  if (bytes.size() > kStateFileLimit) return std::nullopt;
  auto j = json::parse(bytes, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  Reader r{j};
  SavedFile f;
  int64_t v = 0;
  r.number("v", v);
  f.v = v == 1 ? 1 : 0;
  r.text("socket", f.socket);
  r.number("savedAt", f.savedAt);
  r.list("panes", [&](const json& e) {
    if (auto p = readPane(e)) f.panes.push_back(std::move(*p));
  });
  if (!r.ok) return std::nullopt;
  return f;
}

std::optional<std::map<std::string, SavedPane>> restorable(const SavedFile& f,
                                                           const std::string& socket,
                                                           int64_t nowMs) {
  if (f.v != 1 || f.socket != socket) return std::nullopt;
  if (f.savedAt <= 0 || f.savedAt > nowMs + 60'000 || f.savedAt < nowMs - 1'800'000)
    return std::nullopt;
  std::map<std::string, SavedPane> out;
  for (const auto& p : f.panes) {
    if (p.id.empty()) continue;
    if (out.size() >= kSavedPanes && !out.count(p.id)) continue;
    out[p.id] = p;
  }
  return out;
}

SavedPane savePane(const PaneRecord& ps) {
  const PaneMachine& m = ps.m;
  SavedPane p;
  p.id = ps.id;
  p.tty = ps.tty;
  p.command = ps.command;
  p.agent = m.agent;
  p.fromHook = m.agentFromHook;
  p.resumeId = ps.resumeID;
  p.state = text(m.state);
  p.since = m.since;
  p.source = text(m.source);
  if (m.turnStart) p.turnStart = unixMs(*m.turnStart);
  p.lastTurnMs = m.lastTurnMs;
  p.delegated = m.delegated;
  p.delegatedSent = m.delegatedSent;
  p.turnLost = m.turnLost;
  p.done = m.subagents.done;
  p.lost = m.subagents.lostCount;
  p.items = m.subagents.served().items;
  for (const auto& [id, r] : m.subagents.running) p.running[id] = {r.seen, r.inTool, r.heard};
  p.lostIds.assign(m.subagents.lost.begin(), m.subagents.lost.end());  // a set: sorted
  for (const auto& s : m.subagents.spawns)
    p.spawns.push_back({s.toolUseID, s.type, s.description, s.ref, s.at});
  p.teammates = m.teammates;
  return p;
}

bool keepRestore(const SavedPane& s, std::optional<TimePoint> procStart, const std::string& command,
                 const std::string& tty, int64_t savedAt) {
  if (isShell(command)) return false;
  if (!s.tty.empty() && !tty.empty() && s.tty != tty) return false;
  if (procStart && unixMs(*procStart) > savedAt + 2000) return false;
  return true;
}

void applyRestore(PaneRecord& p, const SavedPane& s, int64_t gap) {
  PaneMachine& m = p.m;
  SubagentBook& subs = m.subagents;
  if (p.resumeID.empty()) p.resumeID = s.resumeId;
  if (s.fromHook && !m.agentFromHook && !s.agent.empty()) {
    m.agent = s.agent;
    m.agentFromHook = true;
  }
  for (const auto& it : s.items)
    if (!it.id.empty() && !subs.items.count(it.id)) subs.items[it.id] = it;
  for (const auto& [id, r] : s.running) {
    if (subs.running.count(id)) continue;
    auto it = subs.items.find(id);
    if (it == subs.items.end() || it->second.state != "running") continue;
    subs.running[id] = SubRun{r.seen + gap, r.inTool, r.heard};
  }
  for (const auto& id : s.lostIds)
    if (!subs.running.count(id) && subs.lost.size() < 256) subs.lost.insert(id);
  for (const auto& sp : s.spawns) {
    if (subs.spawns.size() >= 16) break;
    subs.spawns.push_back({sp.toolUseId, sp.type, sp.desc, sp.ref, sp.at});
  }
  subs.pruneItems();
  subs.done += s.done;
  subs.lostCount += s.lost;
  m.turnLost += s.turnLost;
  if (m.teammates.empty()) m.teammates = s.teammates;
  if (m.state != State::unknown) return;
  const auto state = stateNamed(s.state);
  auto take = [&](State st) {
    m.state = st;
    m.since = s.since;
    if (auto src = sourceNamed(s.source)) m.source = *src;
  };
  if (state == State::done || state == State::idle || state == State::error) {
    take(*state);
  } else if ((state == State::waiting || state == State::working) && s.turnStart > 0 &&
             !m.turnStart) {
    m.turnStart = TimePoint(std::chrono::milliseconds(s.turnStart));
    m.delegated = s.delegated && !subs.running.empty();
    m.delegatedSent = s.delegatedSent;
    take(State::working);
  }
  if (!m.lastTurnMs) m.lastTurnMs = s.lastTurnMs;
}

}  // namespace qv::watch
