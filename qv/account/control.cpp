#include "qv/account/control.h"

#include <fmt/format.h>

#include "base/record.h"
#include "base/url.h"
#include "base/utf8_text.h"
#include "qv/account/account.h"
#include "qv/account/signin.h"
#include "qv/account/transport.h"
#include "qv/osinfo/osinfo.h"

namespace qv::account {
namespace {

struct Answer {
  std::string error, slug;
};

}  // namespace
}  // namespace qv::account

template <>
struct base::records::Decl<qv::account::Answer> {
  using R = qv::account::Answer;
  static constexpr auto fields =
      std::tuple{defaulted("error", &R::error), defaulted("slug", &R::slug)};
};

// Its sessions are read apart, for their own failure texts.
template <>
struct base::records::Decl<qv::account::Machine> {
  using R = qv::account::Machine;
  static constexpr auto fields =
      std::tuple{defaulted("slug", &R::slug),         defaulted("name", &R::name),
                 defaulted("hostname", &R::hostname), defaulted("renamed", &R::renamed),
                 defaulted("url", &R::url),           defaulted("seen", &R::seen),
                 defaulted("online", &R::online)};
};

template <>
struct base::records::Decl<qv::account::MachineSession> {
  using R = qv::account::MachineSession;
  static constexpr auto fields =
      std::tuple{defaulted("name", &R::name), defaulted("windows", &R::windows),
                 defaulted("attached", &R::attached)};
};

template <>
struct base::records::Decl<qv::account::SubagentType> {
  using R = qv::account::SubagentType;
  static constexpr auto fields = std::tuple{
      defaulted("type", &R::type), defaulted("running", &R::running), defaulted("done", &R::done),
      defaulted("lost", &R::lost), omit_empty("since", &R::since)};
};

template <>
struct base::records::Decl<qv::account::SubagentTally> {
  using R = qv::account::SubagentTally;
  static constexpr auto fields =
      std::tuple{defaulted("running", &R::running), defaulted("done", &R::done),
                 defaulted("lost", &R::lost), omit_empty("types", &R::types)};
};

template <>
struct base::records::Decl<qv::account::TeamRole> {
  using R = qv::account::TeamRole;
  static constexpr auto fields =
      std::tuple{defaulted("role", &R::role), omit_empty("leadPane", &R::leadPane),
                 omit_empty("ended", &R::ended)};
};

template <>
struct base::records::Decl<qv::account::WindowAgent> {
  using R = qv::account::WindowAgent;
  static constexpr auto fields = std::tuple{defaulted("id", &R::id),
                                            defaulted("pane", &R::pane),
                                            defaulted("agent", &R::agent),
                                            defaulted("state", &R::state),
                                            omit_empty("phase", &R::phase),
                                            omit_empty("since", &R::since),
                                            omit_empty("subagents", &R::subagents),
                                            omit_empty("team", &R::team)};
};

template <>
struct base::records::Decl<qv::account::Window> {
  using R = qv::account::Window;
  static constexpr auto fields =
      std::tuple{defaulted("index", &R::index),      defaulted("name", &R::name),
                 omit_empty("active", &R::active),   omit_empty("icon", &R::icon),
                 omit_empty("command", &R::command), omit_empty("agents", &R::agents)};
};

template <>
struct base::records::Decl<qv::account::Session> {
  using R = qv::account::Session;
  static constexpr auto fields = std::tuple{defaulted("name", &R::name),
                                            defaulted("windows", &R::windows),
                                            defaulted("attached", &R::attached),
                                            omit_empty("agents", &R::agents),
                                            omit_empty("icon", &R::icon),
                                            omit_empty("command", &R::command),
                                            omit_empty("windowList", &R::windowList)};
};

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

// What the control plane's answers say besides their status.
Answer answerOf(const json& j) {
  return base::records::read<Answer>(j).value_or(Answer{});
}

// The machines collection, with the revoked answer told apart.
base::Result<base::http::Response> send(const base::Context& ctx, const std::string& method,
                                        const json* body) {
  auto answer = Call(ctx, method, "/api/machines", body);
  if (!answer) return answer;
  if (ok2xx(answer->status)) return answer;
  if (answer->status == 403 && answerOf(head(answer->body)).error == "revoked")
    return base::fail(base::ErrorKind::Revoked, kRevoked);
  return base::fail(fmt::format("{} /api/machines: HTTP {}", method, answer->status));
}

ojson toJSON(const Session& s) {
  return base::records::write(s);
}

std::string dump(const json& j) {
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

void to_json(ojson& j, const SubagentType& t) {
  j = base::records::write(t);
}
void to_json(ojson& j, const SubagentTally& t) {
  j = base::records::write(t);
}
void to_json(ojson& j, const TeamRole& t) {
  j = base::records::write(t);
}
void to_json(ojson& j, const WindowAgent& a) {
  j = base::records::write(a);
}
void to_json(ojson& j, const Window& w) {
  j = base::records::write(w);
}

base::Result<Machine> decodeMachine(const json& j) {
  if (!j.is_object()) return base::fail("a machine is not a JSON object");
  auto read = base::records::read<Machine>(j, base::records::kStrict);
  if (!read) return base::fail("a machine's fields are not of their types");
  Machine m = std::move(*read);
  // The control plane also speaks of a machine's state as `status` {state}.
  if (auto it = j.find("status"); it != j.end() && it->is_object()) {
    auto state = it->find("state");
    if (state != it->end() && state->is_string() && *state == "online") m.online = true;
  }
  if (auto it = j.find("sessions"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) return base::fail("a machine's sessions are not a list");
    for (auto& s : *it) {
      auto ms = base::records::read<MachineSession>(s, base::records::kStrict);
      if (!ms) return base::fail("a machine's session is not of its type");
      m.sessions.push_back(std::move(*ms));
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
  if (token.empty()) return base::fail(base::ErrorKind::SignedOut, kNotSignedIn);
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
  std::string slug = answerOf(json::parse(answer->body, nullptr, false)).slug;
  return slug.empty() ? std::string() : Control() + "/m/" + slug;
}

std::pair<Report, base::Status> Heartbeat(const base::Context& ctx, const HeartbeatInput& in) {
  ojson body = heartbeatBody(in);
  Report report{body["machine"].get<std::string>(), ""};
  json plain = json(body);
  auto answer = send(ctx, "PUT", &plain);
  if (!answer) return {report, base::fail(answer.error())};
  report.Slug = answerOf(head(answer->body)).slug;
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
  std::string error = answerOf(head(answer->body)).error;
  return base::fail(error.empty() ? "HTTP " + std::to_string(answer->status) : error);
}

}  // namespace qv::account
