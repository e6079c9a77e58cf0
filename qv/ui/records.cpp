#include "qv/ui/records.h"

#include <nlohmann/json.hpp>

#include "qv/ui/ci.h"

namespace qv::ui {

namespace {

using nlohmann::json;

const json& at(const json& j, const char* k) {
  static const json none;
  if (!j.is_object()) return none;
  auto it = j.find(k);
  return it == j.end() ? none : *it;
}

std::string str(const json& j, const char* k) {
  const json& v = at(j, k);
  return v.is_string() ? v.get<std::string>() : std::string();
}

int64_t num(const json& j, const char* k) {
  const json& v = at(j, k);
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_float()) return static_cast<int64_t>(v.get<double>());
  return 0;
}

double real(const json& j, const char* k) {
  const json& v = at(j, k);
  return v.is_number() ? v.get<double>() : 0;
}

bool flag(const json& j, const char* k) {
  const json& v = at(j, k);
  return v.is_boolean() && v.get<bool>();
}

// A list, or the named list of an object that carries one.
const json& list(const json& j, const char* k) {
  if (j.is_array()) return j;
  return at(j, k);
}

template <class T, class F>
std::vector<T> each(const json& arr, F decode) {
  std::vector<T> out;
  if (!arr.is_array()) return out;
  out.reserve(arr.size());
  for (const auto& e : arr) out.push_back(decode(e));
  return out;
}

OrchInfo decodeOrch(const json& j) {
  return {str(j, "run"),   str(j, "role"),     str(j, "parent"),  str(j, "name"),
          flag(j, "done"), flag(j, "adopted"), str(j, "summary"), str(j, "brief")};
}

}  // namespace

Version decodeVersion(const json& j) {
  return {str(j, "hostname"), str(j, "mux"), str(j, "slug"), str(j, "version"),
          str(at(j, "os"), "pretty")};
}

std::vector<Session> decodeSessions(const json& j) {
  return each<Session>(list(j, "sessions"), [](const json& e) {
    return Session{str(e, "name"),    num(e, "windows"),       num(e, "attached"),
                   num(e, "created"), str(e, "currentWindow"), str(e, "command"),
                   num(e, "agents")};
  });
}

std::vector<Window> decodeWindows(const json& j) {
  return each<Window>(list(j, "windows"), [](const json& e) {
    return Window{num(e, "index"), str(e, "id"),      str(e, "name"), flag(e, "active"),
                  num(e, "panes"), str(e, "command"), str(e, "repo")};
  });
}

std::vector<Pane> decodePanes(const json& j) {
  return each<Pane>(list(j, "panes"), [](const json& e) {
    return Pane{num(e, "window"), str(e, "windowId"), str(e, "windowName"), num(e, "index"),
                str(e, "id"),     flag(e, "active"),  str(e, "command")};
  });
}

AgentPane decodeAgentPane(const json& e) {
  AgentPane p;
  p.id = str(e, "id");
  p.session = str(e, "session");
  p.window = num(e, "window");
  p.windowName = str(e, "windowName");
  p.pane = num(e, "pane");
  p.agent = str(e, "agent");
  p.command = str(e, "command");
  p.state = str(e, "state");
  p.source = str(e, "source");
  p.since = num(e, "since");
  if (at(e, "turn").is_object()) p.turnStartedAt = num(at(e, "turn"), "startedAt");
  p.subagentsRunning = num(at(e, "subagents"), "running");
  p.title = str(e, "title");
  if (at(e, "orch").is_object()) p.orch = decodeOrch(at(e, "orch"));
  return p;
}

Agents decodeAgents(const json& j) {
  Agents a;
  a.sessions = each<AgentSession>(at(j, "sessions"), [](const json& e) {
    return AgentSession{str(e, "name"),    str(e, "state"),     num(e, "working"),
                        num(e, "waiting"), num(e, "delegated"), num(e, "error"),
                        num(e, "idle"),    num(e, "teamEnded")};
  });
  a.panes = each<AgentPane>(at(j, "panes"), decodeAgentPane);
  return a;
}

Usage decodeUsage(const json& j) {
  Usage u;
  u.agents = each<UsageAgent>(at(j, "agents"), [](const json& e) {
    UsageAgent a{str(e, "agent"), str(e, "state"), str(e, "plan"), {}, {}};
    a.windows = each<UsageWindow>(at(e, "windows"), [](const json& w) {
      return UsageWindow{str(w, "id"),      str(w, "kind"),         str(w, "label"),
                         num(w, "minutes"), real(w, "usedPercent"), num(w, "resetsAt")};
    });
    if (at(e, "account").is_object()) a.accountLabel = str(at(e, "account"), "label");
    return a;
  });
  const json& g = at(j, "guard");
  u.guardOn = flag(g, "on");
  u.guardAgents = each<GuardAgent>(at(g, "agents"), [](const json& e) {
    return GuardAgent{str(e, "agent"), str(e, "state"), str(e, "reason")};
  });
  return u;
}

Metrics decodeMetrics(const json& j) {
  Metrics m;
  const json& mach = at(j, "machine");
  m.os = str(mach, "os");
  m.cpus = num(mach, "cpus");
  m.memTotal = num(mach, "memTotal");
  m.swapTotal = num(mach, "swapTotal");
  m.samples = each<Sample>(at(j, "samples"), [](const json& e) {
    return Sample{num(e, "at"),       real(e, "cpu"),  real(e, "load1"),  num(e, "memUsed"),
                  num(e, "swapUsed"), num(e, "qvRss"), num(e, "qvProcs"), real(e, "qvCpu")};
  });
  return m;
}

std::vector<Machine> decodeMachines(const json& j) {
  return each<Machine>(list(j, "machines"), [](const json& e) {
    Machine m;
    m.slug = str(e, "slug");
    m.name = str(e, "name");
    m.hostname = str(e, "hostname");
    m.online = flag(e, "online");
    m.seen = num(e, "seen");
    m.osPretty = str(at(e, "os"), "pretty");
    m.qv = str(e, "qv");
    m.muxName = str(e, "muxName");
    m.sessions = each<RemoteSession>(at(e, "sessions"), [](const json& s) {
      RemoteSession r{str(s, "name"), num(s, "windows"), num(s, "attached"), {}, {}};
      if (at(s, "agents").is_object()) {
        const json& a = at(s, "agents");
        r.agents =
            RemoteAgents{str(a, "state"), num(a, "working"), num(a, "waiting"), num(a, "idle")};
      }
      r.windowList = each<RemoteWindow>(at(s, "windowList"), [](const json& w) {
        RemoteWindow rw{str(w, "name"), num(w, "index"), flag(w, "active"), str(w, "command"), {}};
        rw.agents = each<RemoteWindowAgent>(at(w, "agents"), [](const json& a) {
          return RemoteWindowAgent{str(a, "id"), str(a, "agent"), str(a, "state")};
        });
        return rw;
      });
      return r;
    });
    const json& l = at(at(e, "metrics"), "latest");
    m.latest = {real(l, "cpu"),     real(l, "load1"),   num(l, "memUsed"),
                num(l, "memTotal"), num(l, "swapUsed"), num(l, "swapTotal")};
    return m;
  });
}

std::vector<ElseMachine> decodeElsewhere(const json& j) {
  return each<ElseMachine>(list(j, "machines"), [](const json& e) {
    return ElseMachine{str(e, "slug"), str(e, "name"), flag(e, "online"),
                       each<AgentPane>(at(e, "panes"), decodeAgentPane)};
  });
}

CiCheckout decodeCheckout(const json& j) {
  CiCheckout c{str(j, "state"), str(j, "repo"), str(j, "branch"), str(j, "url"), {}};
  c.runs = each<CiRun>(at(j, "runs"), [](const json& r) {
    return CiRun{num(r, "id"),         str(r, "workflow"),  str(r, "title"),
                 str(r, "branch"),     str(r, "event"),     str(r, "status"),
                 str(r, "conclusion"), str(r, "createdAt"), str(r, "startedAt"),
                 str(r, "updatedAt"),  str(r, "url")};
  });
  return c;
}

std::vector<VaultEntry> decodeVault(const json& j) {
  return each<VaultEntry>(at(j, "entries"), [](const json& e) {
    return VaultEntry{str(e, "path"), flag(e, "folder"), num(e, "mtime"), num(e, "size")};
  });
}

const AgentPane* Snap::agentOf(const std::string& id) const {
  for (const auto& p : agents.panes)
    if (p.id == id) return &p;
  return nullptr;
}

const AgentSession* Snap::agentSession(const std::string& name) const {
  for (const auto& s : agents.sessions)
    if (s.name == name) return &s;
  return nullptr;
}

const Machine* Snap::machine(const std::string& slug) const {
  for (const auto& m : machines)
    if (m.slug == slug) return &m;
  return nullptr;
}

std::string Snap::ciURL(const std::string& session, int64_t index) const {
  auto it = ci.find(ciKey(session, index));
  if (it == ci.end()) return {};
  if (const CiRun* r = latest(it->second); r && !r->url.empty()) return r->url;
  return it->second.url;
}

}  // namespace qv::ui
