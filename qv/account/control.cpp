#include "qv/account/control.h"

#include <fmt/format.h>

#include "base/record.h"
#include "base/url.h"
#include "base/utf8_text.h"
#include "base/wire/list_bound.h"
#include "base/wire/machines.h"
#include "qv/account/account.h"
#include "qv/account/signin.h"
#include "qv/account/transport.h"
#include "qv/osinfo/osinfo.h"

namespace qv::account {
namespace {

struct Answer {
  std::string error, slug;
};

// The announce's body.
struct Announced {
  std::string machine, id, url;
};

// The heartbeat's body as it is sent.
struct Body {
  std::string machine, id, url;
  std::vector<Session> sessions;
  nlohmann::ordered_json os;
  std::string tunnel, mux, qv, muxName, muxVersion;
  std::optional<Resumed> resumed;
  std::optional<nlohmann::json> health, metrics, usage;
};

}  // namespace
}  // namespace qv::account

template <>
struct base::records::Decl<qv::account::Answer> {
  using R = qv::account::Answer;
  static constexpr auto fields =
      base::wire::machines_answer_fields<base::wire::MachinesAnswerNamesOf<R>>();
};

template <>
struct base::records::Decl<qv::account::MachineIdentity> {
  using R = qv::account::MachineIdentity;
  // Each key's member, by name.
  struct Names {
    static constexpr auto machine = &R::name;
    static constexpr auto id = &R::id;
  };
  static constexpr auto fields = base::wire::machine_identity_fields<Names>();
};

template <>
struct base::records::Decl<qv::account::Resumed> {
  using R = qv::account::Resumed;
  static constexpr auto fields = base::wire::resumed_fields<base::wire::ResumedNamesOf<R>>();
};

template <>
struct base::records::Decl<qv::account::Announced> {
  using R = qv::account::Announced;
  static constexpr auto fields =
      std::tuple_cat(base::wire::machine_identity_fields<base::wire::MachineIdentityNamesOf<R>>(),
                     base::wire::machine_url_fields<base::wire::MachineUrlNamesOf<R>>());
};

template <>
struct base::records::Decl<qv::account::Body> {
  using R = qv::account::Body;
  // Each key's member, by name.
  struct Names {
    static constexpr auto sessions = &R::sessions;
    static constexpr auto os = &R::os;
    static constexpr auto tunnel = &R::tunnel;
    static constexpr auto mux = &R::mux;
    static constexpr auto qv = &R::qv;
    static constexpr auto muxName = &R::muxName;
    static constexpr auto muxVersion = &R::muxVersion;
    static constexpr auto resumedAfterSleep = &R::resumed;
    static constexpr auto health = &R::health;
    static constexpr auto metrics = &R::metrics;
    static constexpr auto usage = &R::usage;
  };
  static constexpr auto fields =
      std::tuple_cat(base::wire::machine_identity_fields<base::wire::MachineIdentityNamesOf<R>>(),
                     base::wire::machine_url_fields<base::wire::MachineUrlNamesOf<R>>(),
                     base::wire::heartbeat_fields<Names>());
};

// Its sessions are read apart, for their own failure texts.
template <>
struct base::records::Decl<qv::account::Machine> {
  using R = qv::account::Machine;
  static constexpr auto fields =
      std::tuple_cat(base::wire::machine_fields<base::wire::MachineNamesOf<R>>(),
                     base::wire::machine_host_fields<base::wire::MachineHostNamesOf<R>>(),
                     base::wire::machine_link_fields<base::wire::MachineLinkNamesOf<R>>());
};

template <>
struct base::records::Decl<qv::account::MachineSession> {
  using R = qv::account::MachineSession;
  static constexpr auto fields =
      base::wire::machine_session_fields<base::wire::MachineSessionNamesOf<R>>();
};

template <>
struct base::records::Decl<qv::account::SubagentType> {
  using R = qv::account::SubagentType;
  static constexpr auto fields =
      base::wire::subagent_type_fields<base::wire::SubagentTypeNamesOf<R>>();
};

template <>
struct base::records::Decl<qv::account::SubagentTally> {
  using R = qv::account::SubagentTally;
  static constexpr auto fields =
      base::wire::subagent_tally_fields<base::wire::SubagentTallyNamesOf<R>>();
};

template <>
struct base::records::Decl<qv::account::TeamRole> {
  using R = qv::account::TeamRole;
  static constexpr auto fields = base::wire::team_role_fields<base::wire::TeamRoleNamesOf<R>>();
};

template <>
struct base::records::Decl<qv::account::WindowAgent> {
  using R = qv::account::WindowAgent;
  static constexpr auto fields = base::wire::heartbeat_agent_fields<R>();
};

template <>
struct base::records::Decl<qv::account::Window> {
  using R = qv::account::Window;
  static constexpr auto fields = base::wire::heartbeat_window_fields<R>();
};

template <>
struct base::records::Decl<qv::account::Session> {
  using R = qv::account::Session;
  static constexpr auto fields =
      base::wire::heartbeat_session_fields<base::wire::HeartbeatSessionNamesOf<R>>();
};

namespace qv::account {

namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

bool ok2xx(int status) {
  return status >= 200 && status <= 299;
}

ojson identity() {
  return base::records::write(Identity());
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

namespace {

// The control plane also speaks of a machine's state as `status` {state}.
bool statusOnline(const json& j) {
  auto it = j.find("status");
  if (it == j.end() || !it->is_object()) return false;
  auto state = it->find("state");
  return state != it->end() && state->is_string() && *state == "online";
}

}  // namespace

base::Result<Machine> decodeMachine(const json& j) {
  if (!j.is_object()) return base::fail("a machine is not a JSON object");
  auto read = base::records::read<Machine>(j, base::records::kStrict);
  if (!read) return base::fail("a machine's fields are not of their types");
  Machine m = std::move(*read);
  if (statusOnline(j)) m.online = true;
  if (auto it = j.find("sessions"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) return base::fail("a machine's sessions are not a list");
    for (auto& s : *it) {
      if (m.sessions.size() == base::wire::kRunningListMax) {
        m.sessionsBeyond = it->size() - m.sessions.size();
        break;
      }
      auto ms = base::records::read<MachineSession>(s, base::records::kStrict);
      if (!ms) return base::fail("a machine's session is not of its type");
      m.sessions.push_back(std::move(*ms));
    }
  }
  return m;
}

namespace {

Body bodyOf(const HeartbeatInput& in) {
  MachineIdentity id = Identity();
  return Body{.machine = id.name,
              .id = id.id,
              .url = in.url,
              .sessions = in.sessions,
              .os = ojson::parse(osinfo::ToJSON(osinfo::Get())),
              .tunnel = in.tunnel,
              .mux = in.mux,
              .qv = in.version,
              .muxName = in.muxName,
              .muxVersion = in.muxVersion,
              .resumed = in.resumed,
              .health = in.health,
              .metrics = in.metrics,
              .usage = in.usage};
}

}  // namespace

ojson heartbeatBody(const HeartbeatInput& in) {
  return base::records::write(bodyOf(in));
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
  MachineIdentity id = Identity();
  json body = base::records::write<json>(Announced{id.name, id.id, url});
  auto answer = send(base::Background(), "PUT", &body);
  if (!answer) return {};
  std::string slug = answerOf(json::parse(answer->body, nullptr, false)).slug;
  return slug.empty() ? std::string() : Control() + "/m/" + slug;
}

std::pair<Report, base::Status> Heartbeat(const base::Context& ctx, const HeartbeatInput& in) {
  Body body = bodyOf(in);
  Report report{body.machine, ""};
  json plain = json(base::records::write(body));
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

base::Result<MachineList> Machines() {
  auto answer = send(base::Background(), "GET", nullptr);
  if (!answer) return base::fail(answer.error());
  auto list = json::parse(answer->body, nullptr, false);
  MachineList out;
  if (list.is_null()) return out;
  if (!list.is_array()) return base::fail("the control plane's answer is not a list of machines");
  for (auto& j : list) {
    if (out.machines.size() == base::wire::kRunningListMax) {
      // Counted only: what a machine left out holds is not kept.
      ++out.beyond;
      auto online = j.is_object() ? j.find("online") : j.end();
      auto sessions = j.is_object() ? j.find("sessions") : j.end();
      if (((online != j.end() && *online == true) || (j.is_object() && statusOnline(j))) &&
          sessions != j.end() && sessions->is_array())
        out.beyondSessions += sessions->size();
      continue;
    }
    auto m = decodeMachine(j);
    if (!m)
      return base::fail(m.error().wrap("the control plane's list of machines does not decode"));
    out.machines.push_back(std::move(*m));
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
