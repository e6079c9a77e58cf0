#include "qv/account/control.h"

#include <fmt/format.h>

#include "base/url.h"
#include "base/utf8_text.h"
#include "qv/account/account.h"
#include "qv/account/signin.h"
#include "qv/account/transport.h"
#include "qv/osinfo/osinfo.h"

namespace qv::account {

namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

bool ok2xx(int status) {
  return status >= 200 && status <= 299;
}

ojson identity() {
  MachineIdentity id = Identity();
  ojson j;
  j["machine"] = id.name;
  if (!id.id.empty()) j["id"] = id.id;
  return j;
}

// At most the first 4096 bytes of an answer, as JSON (discarded when not).
json head(const std::string& body) {
  return json::parse(body.substr(0, 4096), nullptr, false);
}

std::string textOf(const json& j, const char* key) {
  if (!j.is_object()) return {};
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The machines collection, with the revoked answer told apart.
base::Result<base::http::Response> send(const base::Context& ctx, const std::string& method,
                                        const json* body) {
  auto answer = Call(ctx, method, "/api/machines", body);
  if (!answer) return answer;
  if (ok2xx(answer->status)) return answer;
  if (answer->status == 403 && textOf(head(answer->body), "error") == "revoked")
    return base::fail(kRevoked);
  return base::fail(fmt::format("{} /api/machines: HTTP {}", method, answer->status));
}

template <class T>
bool field(const json& j, const char* key, T& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return true;
  if constexpr (std::is_same_v<T, std::string>) {
    if (!it->is_string()) return false;
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!it->is_boolean()) return false;
  } else {
    if (!it->is_number_integer()) return false;
  }
  out = it->get<T>();
  return true;
}

ojson toJSON(const SubagentTally& t) {
  ojson j{{"running", t.running}, {"done", t.done}, {"lost", t.lost}};
  if (!t.types.empty()) {
    j["types"] = ojson::array();
    for (auto& s : t.types) {
      ojson e{{"type", s.type}, {"running", s.running}, {"done", s.done}, {"lost", s.lost}};
      if (s.since != 0) e["since"] = s.since;
      j["types"].push_back(e);
    }
  }
  return j;
}

ojson toJSON(const WindowAgent& a) {
  ojson j{{"id", a.id}, {"pane", a.pane}, {"agent", a.agent}, {"state", a.state}};
  if (!a.phase.empty()) j["phase"] = a.phase;
  if (a.since != 0) j["since"] = a.since;
  if (a.subagents) j["subagents"] = toJSON(*a.subagents);
  if (a.team) {
    ojson t{{"role", a.team->role}};
    if (!a.team->leadPane.empty()) t["leadPane"] = a.team->leadPane;
    if (a.team->ended) t["ended"] = true;
    j["team"] = t;
  }
  return j;
}

ojson toJSON(const Window& w) {
  ojson j{{"index", w.index}, {"name", w.name}};
  if (w.active) j["active"] = true;
  if (!w.icon.empty()) j["icon"] = w.icon;
  if (!w.command.empty()) j["command"] = w.command;
  if (!w.agents.empty()) {
    j["agents"] = ojson::array();
    for (auto& a : w.agents) j["agents"].push_back(toJSON(a));
  }
  return j;
}

ojson toJSON(const Session& s) {
  ojson j{{"name", s.name}, {"windows", s.windows}, {"attached", s.attached}};
  if (s.agents) j["agents"] = *s.agents;
  if (!s.icon.empty()) j["icon"] = s.icon;
  if (!s.command.empty()) j["command"] = s.command;
  if (!s.windowList.empty()) {
    j["windowList"] = ojson::array();
    for (auto& w : s.windowList) j["windowList"].push_back(toJSON(w));
  }
  return j;
}

std::string dump(const json& j) {
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

base::Result<Machine> decodeMachine(const json& j) {
  if (!j.is_object()) return base::fail("a machine is not a JSON object");
  Machine m;
  bool ok = field(j, "slug", m.slug) && field(j, "name", m.name) &&
            field(j, "hostname", m.hostname) && field(j, "renamed", m.renamed) &&
            field(j, "url", m.url) && field(j, "seen", m.seen) && field(j, "online", m.online);
  if (!ok) return base::fail("a machine's fields are not of their types");
  // The control plane also speaks of a machine's state as `status` {state}.
  if (auto it = j.find("status"); it != j.end() && it->is_object()) {
    auto state = it->find("state");
    if (state != it->end() && state->is_string() && *state == "online") m.online = true;
  }
  if (auto it = j.find("sessions"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) return base::fail("a machine's sessions are not a list");
    for (auto& s : *it) {
      MachineSession ms;
      if (!s.is_object() || !field(s, "name", ms.name) || !field(s, "windows", ms.windows) ||
          !field(s, "attached", ms.attached))
        return base::fail("a machine's session is not of its type");
      m.sessions.push_back(ms);
    }
  }
  return m;
}

ojson heartbeatBody(const HeartbeatInput& in) {
  ojson j = identity();
  j["url"] = in.url;
  j["sessions"] = ojson::array();
  for (auto& s : in.sessions) j["sessions"].push_back(toJSON(s));
  j["os"] = ojson::parse(osinfo::ToJSON(osinfo::Get()));
  if (!in.tunnel.empty()) j["tunnel"] = in.tunnel;
  if (!in.mux.empty()) j["mux"] = in.mux;
  if (!in.version.empty()) j["qv"] = in.version;
  if (!in.muxName.empty()) j["muxName"] = in.muxName;
  if (!in.muxVersion.empty()) j["muxVersion"] = in.muxVersion;
  if (in.resumed)
    j["resumedAfterSleep"] = ojson{{"from", in.resumed->from}, {"to", in.resumed->to}};
  if (in.health) j["health"] = *in.health;
  if (in.metrics) j["metrics"] = *in.metrics;
  if (in.usage) j["usage"] = *in.usage;
  return j;
}

base::Result<base::http::Response> Call(const base::Context& ctx, const std::string& method,
                                        const std::string& path, const json* body) {
  if (!body) return CallJSON(ctx, method, path, nullptr);
  std::string text = dump(*body);
  return CallJSON(ctx, method, path, &text);
}

base::Result<base::http::Response> CallJSON(const base::Context& ctx, const std::string& method,
                                            const std::string& path, const std::string* body) {
  std::string token = accessToken(ctx);
  if (token.empty()) return base::fail(kNotSignedIn);
  base::http::Request r;
  r.method = method;
  r.url = Control() + path;
  r.headers = {{"authorization", "Bearer " + token}};
  if (body) {
    r.headers.emplace_back("content-type", "application/json");
    r.body = *body;
  }
  r.timeout = kControlLimit;
  return Send(std::move(r), ctx);
}

std::string Announce(const std::string& url) {
  json body = identity();
  body["url"] = url;
  auto answer = send(base::Background(), "PUT", &body);
  if (!answer) return {};
  std::string slug = textOf(json::parse(answer->body, nullptr, false), "slug");
  return slug.empty() ? std::string() : Control() + "/m/" + slug;
}

std::pair<Report, base::Status> Heartbeat(const base::Context& ctx, const HeartbeatInput& in) {
  ojson body = heartbeatBody(in);
  Report report{body["machine"].get<std::string>(), ""};
  json plain = json(body);
  auto answer = send(ctx, "PUT", &plain);
  if (!answer) return {report, base::fail(answer.error())};
  report.Slug = textOf(head(answer->body), "slug");
  return {report, {}};
}

base::Status Leave(const base::Context& ctx) {
  json body = identity();
  auto answer = send(ctx, "DELETE", &body);
  if (!answer) return base::fail(answer.error());
  return {};
}

base::Result<std::vector<Machine>> Machines() {
  auto answer = send(base::Background(), "GET", nullptr);
  if (!answer) return base::fail(answer.error());
  auto list = json::parse(answer->body, nullptr, false);
  std::vector<Machine> out;
  if (list.is_null()) return out;
  if (!list.is_array()) return base::fail("the control plane's answer is not a list of machines");
  for (auto& j : list) {
    auto m = decodeMachine(j);
    if (!m)
      return base::fail(m.error().wrap("the control plane's list of machines does not decode"));
    out.push_back(*m);
  }
  return out;
}

base::Result<Machine> Rename(const std::string& slug, const std::string& name) {
  std::string trimmed(base::trim_space(name));
  json body = {{"name", trimmed.empty() ? json(nullptr) : json(trimmed)}};
  auto answer =
      Call(base::Background(), "PATCH", "/api/machines/" + base::path_escape(slug), &body);
  if (!answer) return base::fail(answer.error());
  switch (answer->status) {
    case 401:
      return base::fail("the control plane did not accept this sign-in \u2014 qv login again");
    case 404:
      return base::fail("no such machine on this account");
    case 429:
      return base::fail("too many renames just now \u2014 try again in a minute");
  }
  if (ok2xx(answer->status)) {
    auto m = decodeMachine(json::parse(answer->body, nullptr, false));
    if (m && !m->slug.empty()) return *m;
    Machine made;
    made.slug = slug;
    made.name = trimmed;
    made.renamed = !trimmed.empty();
    return made;
  }
  std::string error = textOf(head(answer->body), "error");
  return base::fail(error.empty() ? "HTTP " + std::to_string(answer->status) : error);
}

}  // namespace qv::account
