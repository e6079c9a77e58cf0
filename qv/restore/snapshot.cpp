#include "qv/restore/snapshot.h"

#include <cstdio>

#include "base/crypto.h"
#include "qv/restore/capture.h"
#include "qv/restore/resume.h"

namespace qv::restore {

bool Same(const Server& a, const Server& b) {
  if (a.start != 0 && b.start != 0) return a.pid == b.pid && a.start == b.start;
  return a.pid == b.pid && a.pid != 0;
}

void Snapshot::Attach(const std::map<std::string, Agent>& agents) {
  for (auto& s : sessions)
    for (auto& w : s.windows)
      for (auto& p : w.panes) {
        auto it = agents.find(p.id);
        if (it != agents.end() && !it->second.kind.empty()) {
          p.agent = Agent{it->second.kind, it->second.id};
        } else if (p.command == "claude" || p.command == "gemini" || p.command == "codex") {
          p.agent = Agent{p.command, ""};
        }
      }
}

Snapshot WithKeys(const Snapshot& in, const Keys& keys, const RecordTest& hasRecord) {
  if (keys.empty()) return in;
  RecordTest test = hasRecord ? hasRecord : RecordTest(HasRecord);
  Snapshot s = in;
  for (auto& session : s.sessions)
    for (auto& w : session.windows)
      for (auto& p : w.panes) {
        if (p.key.empty()) continue;
        bool runs = p.agent || (!p.command.empty() && !IsShell(p.command));
        if (!runs) continue;
        if (p.agent && !p.agent->id.empty()) continue;
        auto it = keys.find(p.key);
        if (it == keys.end() || it->second.id.empty()) continue;
        std::string kind = p.agent ? p.agent->kind : it->second.kind;
        if (kind.empty()) {
          for (const char* k : {"claude", "codex"})
            if (test(Agent{k, it->second.id})) {
              kind = k;
              break;
            }
        }
        if (!kind.empty()) p.agent = Agent{kind, it->second.id};
      }
  return s;
}

namespace {

ojson agentJSON(const Agent& a) {
  ojson j = ojson::object();
  j["kind"] = a.kind;
  if (!a.id.empty()) j["id"] = a.id;
  return j;
}

ojson paneJSON(const Pane& p) {
  ojson j = ojson::object();
  j["index"] = p.index;
  j["id"] = p.id;
  j["active"] = p.active;
  j["cwd"] = p.cwd;
  j["command"] = p.command;
  if (!p.args.empty()) j["args"] = p.args;
  if (!p.title.empty()) j["title"] = p.title;
  if (p.agent) j["agent"] = agentJSON(*p.agent);
  if (!p.scrollback.empty()) j["scrollback"] = p.scrollback;
  if (!p.key.empty()) j["key"] = p.key;
  return j;
}

ojson windowJSON(const Window& w) {
  ojson j = ojson::object();
  j["index"] = w.index;
  j["name"] = w.name;
  j["layout"] = w.layout;
  j["active"] = w.active;
  ojson panes = ojson::array();
  for (const auto& p : w.panes) panes.push_back(paneJSON(p));
  j["panes"] = std::move(panes);
  if (!w.restored.empty()) j["restored"] = w.restored;
  return j;
}

ojson sessionJSON(const Session& s) {
  ojson j = ojson::object();
  j["name"] = s.name;
  j["created"] = s.created;
  if (!s.groupOf.empty()) j["groupOf"] = s.groupOf;
  ojson windows = ojson::array();
  for (const auto& w : s.windows) windows.push_back(windowJSON(w));
  j["windows"] = std::move(windows);
  return j;
}

// Reads the fields of one JSON object, noting the first one of a wrong type.
class Reader {
 public:
  Reader(const nlohmann::json& j, std::string where, std::string& fault)
      : j_(j), where_(std::move(where)), fault_(fault) {
    if (!j_.is_object() && fault_.empty()) fault_ = where_ + " is not an object";
  }

  void text(const char* key, std::string& out) {
    if (const auto* v = field(key)) {
      if (v->is_string())
        out = v->get<std::string>();
      else
        bad(key);
    }
  }
  template <class N>
  void number(const char* key, N& out) {
    if (const auto* v = field(key)) {
      if (v->is_number_integer())
        out = v->get<N>();
      else
        bad(key);
    }
  }
  void flag(const char* key, bool& out) {
    if (const auto* v = field(key)) {
      if (v->is_boolean())
        out = v->get<bool>();
      else
        bad(key);
    }
  }
  // The array under the key (null reads as empty), or nothing.
  const nlohmann::json* list(const char* key) {
    const auto* v = field(key);
    if (!v) return nullptr;
    if (v->is_array()) return v;
    bad(key);
    return nullptr;
  }
  const nlohmann::json* object(const char* key) {
    const auto* v = field(key);
    if (!v) return nullptr;
    if (v->is_object()) return v;
    bad(key);
    return nullptr;
  }
  const std::string& where() const { return where_; }

 private:
  const nlohmann::json* field(const char* key) {
    if (!j_.is_object()) return nullptr;
    auto it = j_.find(key);
    if (it == j_.end() || it->is_null()) return nullptr;
    return &*it;
  }
  void bad(const char* key) {
    if (fault_.empty()) fault_ = where_ + "." + key + " has the wrong type";
  }

  const nlohmann::json& j_;
  std::string where_;
  std::string& fault_;
};

Pane readPane(const nlohmann::json& j, const std::string& where, std::string& fault) {
  Pane p;
  Reader r(j, where, fault);
  r.number("index", p.index);
  r.text("id", p.id);
  r.flag("active", p.active);
  r.text("cwd", p.cwd);
  r.text("command", p.command);
  r.text("args", p.args);
  r.text("title", p.title);
  if (const auto* a = r.object("agent")) {
    Agent agent;
    Reader ar(*a, where + ".agent", fault);
    ar.text("kind", agent.kind);
    ar.text("id", agent.id);
    p.agent = agent;
  }
  r.text("scrollback", p.scrollback);
  r.text("key", p.key);
  return p;
}

Window readWindow(const nlohmann::json& j, const std::string& where, std::string& fault) {
  Window w;
  Reader r(j, where, fault);
  r.number("index", w.index);
  r.text("name", w.name);
  r.text("layout", w.layout);
  r.flag("active", w.active);
  if (const auto* panes = r.list("panes"))
    for (size_t i = 0; i < panes->size(); ++i)
      w.panes.push_back(readPane((*panes)[i], where + ".panes[" + std::to_string(i) + "]", fault));
  r.text("restored", w.restored);
  return w;
}

Session readSession(const nlohmann::json& j, const std::string& where, std::string& fault) {
  Session s;
  Reader r(j, where, fault);
  r.text("name", s.name);
  r.number("created", s.created);
  r.text("groupOf", s.groupOf);
  if (const auto* windows = r.list("windows"))
    for (size_t i = 0; i < windows->size(); ++i)
      s.windows.push_back(
          readWindow((*windows)[i], where + ".windows[" + std::to_string(i) + "]", fault));
  return s;
}

}  // namespace

ojson toJSON(const Snapshot& s) {
  ojson j = ojson::object();
  j["v"] = s.v;
  j["id"] = s.id;
  j["taken"] = s.taken;
  j["first"] = s.first;
  j["server"] = ojson{{"pid", s.server.pid}, {"start", s.server.start}};
  if (!s.socket.empty()) j["socket"] = s.socket;
  ojson sessions = ojson::array();
  for (const auto& x : s.sessions) sessions.push_back(sessionJSON(x));
  j["sessions"] = std::move(sessions);
  return j;
}

base::Result<Snapshot> fromJSON(const nlohmann::json& j) {
  Snapshot s;
  std::string fault;
  Reader r(j, "snapshot", fault);
  r.number("v", s.v);
  r.text("id", s.id);
  r.number("taken", s.taken);
  r.number("first", s.first);
  if (const auto* server = r.object("server")) {
    Reader sr(*server, "snapshot.server", fault);
    sr.number("pid", s.server.pid);
    sr.number("start", s.server.start);
  }
  r.text("socket", s.socket);
  if (const auto* sessions = r.list("sessions"))
    for (size_t i = 0; i < sessions->size(); ++i)
      s.sessions.push_back(
          readSession((*sessions)[i], "snapshot.sessions[" + std::to_string(i) + "]", fault));
  if (!fault.empty()) return base::fail(fault);
  return s;
}

// Text that is not UTF-8 (a folder's raw bytes) is written with U+FFFD in
// its place rather than failing the whole snapshot.
std::string encode(const Snapshot& s) {
  return toJSON(s).dump(1, ' ', false, ojson::error_handler_t::replace);
}

base::Result<Snapshot> decode(std::string_view text) {
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded()) return base::fail("the snapshot is not JSON");
  return fromJSON(j);
}

std::string fingerprint(const Snapshot& in) {
  Snapshot s = in;
  s.id.clear();
  s.taken = 0;
  s.first = 0;
  s.server = {};
  s.socket.clear();
  for (auto& session : s.sessions) {
    session.created = 0;
    for (auto& w : session.windows)
      for (auto& p : w.panes) {
        p.id.clear();
        p.title.clear();
        p.scrollback.clear();
      }
  }
  return base::sha256_hex(toJSON(s).dump(-1, ' ', false, ojson::error_handler_t::replace))
      .substr(0, 16);
}

int paneCount(const Session& s) {
  int n = 0;
  for (const auto& w : s.windows) n += static_cast<int>(w.panes.size());
  return n;
}

int windowCount(const Snapshot& s) {
  int n = 0;
  for (const auto& x : s.sessions) n += static_cast<int>(x.windows.size());
  return n;
}

int paneCount(const Snapshot& s) {
  int n = 0;
  for (const auto& x : s.sessions) n += paneCount(x);
  return n;
}

std::string quoteText(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[5];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace qv::restore
