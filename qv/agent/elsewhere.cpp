#include "qv/agent/elsewhere.h"

#include <fmt/format.h>

#include <algorithm>
#include <future>

#include "base/record.h"
#include "base/regex_instances.h"
#include "base/url.h"
#include "base/wire/agents.h"
#include "base/wire/list_bound.h"
#include "base/wire/machines.h"
#include "qv/account/control.h"
#include "qv/agent/router.h"
#include "qv/api/wire_routes.h"
#include "qv/remote/remote.h"

namespace qv::agent {
namespace {

// One of a machine's panes as its share answers it, and as this share
// passes it on (its subagents and orchestration apart).
struct ElsewherePane {
  std::string id, session;
  int64_t window = 0;
  std::string windowName;
  int64_t pane = 0;
  std::string agent, title, state;
  int64_t since = 0;
};

struct ElsewhereOrch {
  std::string run, role, parent, name, worktree;
  bool done = false;
  bool operator==(const ElsewhereOrch&) const = default;
};

// What a pane carries after its fields, when it has them.
struct ElsewherePaneMore {
  std::optional<nlohmann::json> subagents;
  std::optional<ElsewhereOrch> orch;
};

struct MachineStatus {
  std::string state;
};

// Another machine and its agents' panes, as this share answers them.
struct ElsewhereMachine {
  std::string slug, name;
  bool online = false;
  nlohmann::json panes = nlohmann::json::array();
  int64_t since = 0;
  std::optional<std::string> error;
};

}  // namespace
}  // namespace qv::agent

template <>
struct base::records::Decl<qv::agent::ElsewherePane> {
  using R = qv::agent::ElsewherePane;
  static constexpr auto fields =
      std::tuple{defaulted("id", &R::id),         defaulted("session", &R::session),
                 defaulted("window", &R::window), omit_empty("windowName", &R::windowName),
                 defaulted("pane", &R::pane),     defaulted("agent", &R::agent),
                 omit_empty("title", &R::title),  defaulted("state", &R::state),
                 omit_empty("since", &R::since)};
};

template <>
struct base::records::Decl<qv::agent::ElsewhereOrch> {
  using R = qv::agent::ElsewhereOrch;
  static constexpr auto fields =
      std::tuple{omit_empty("run", &R::run),           omit_empty("role", &R::role),
                 omit_empty("parent", &R::parent),     omit_empty("name", &R::name),
                 omit_empty("worktree", &R::worktree), omit_empty("done", &R::done)};
};

template <>
struct base::records::Decl<qv::agent::ElsewherePaneMore> {
  using R = qv::agent::ElsewherePaneMore;
  static constexpr auto fields =
      std::tuple{omit_empty("subagents", &R::subagents), omit_empty("orch", &R::orch)};
};

// Another machine's pane as this share shows it takes the agents route's keys.
static_assert(base::wire::keys_within<qv::agent::ElsewherePane, base::wire::AgentPane,
                                      base::wire::AgentPaneMore>());
static_assert(base::wire::keys_within<qv::agent::ElsewhereOrch, base::wire::PaneOrch,
                                      base::wire::PaneOrchMore>());
static_assert(base::wire::keys_within<qv::agent::ElsewherePaneMore, base::wire::AgentPane>());

template <>
struct base::records::Decl<qv::agent::ListedMachine> {
  using R = qv::agent::ListedMachine;
  static constexpr auto fields = base::wire::machine_fields<base::wire::MachineNamesOf<R>>();
};

template <>
struct base::records::Decl<qv::agent::MachineStatus> {
  using R = qv::agent::MachineStatus;
  static constexpr auto fields =
      base::wire::machine_status_fields<base::wire::MachineStatusNamesOf<R>>();
};

template <>
struct base::records::Decl<qv::agent::ElsewhereMachine> {
  using R = qv::agent::ElsewhereMachine;
  static constexpr auto fields = std::tuple_cat(
      base::wire::elsewhere_machine_fields<base::wire::ElsewhereMachineNamesOf<R>>(),
      base::wire::elsewhere_machine_more_fields<base::wire::ElsewhereMachineMoreNamesOf<R>>());
};

namespace qv::agent {

using json = nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// The peer's numbers may come with a fraction: they count cut.
constexpr base::records::Rules kPeer{.floats_as_integers = true};

template <class R>
R readPeer(const json& j) {
  return base::records::read<R>(j, kPeer).value_or(R{});
}

bool matches(const std::string& s, size_t max, bool upper, bool dot) {
  if (s.empty() || s.size() > max) return false;
  return std::all_of(s.begin(), s.end(), [&](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           (upper && ((c >= 'A' && c <= 'Z') || c == '_')) || (dot && c == '.');
  });
}

// A pane as this share shows it: its fields, then what it carries.
json showPane(const ElsewherePane& pane, const ElsewherePaneMore& more) {
  nlohmann::ordered_json out = base::records::write(pane);
  base::records::write_into(out, more);
  return json(out);
}

// One of the machine's panes as this share shows it.
json elsewherePane(const json& p) {
  auto pane = readPeer<ElsewherePane>(p);
  auto prompt = p.find("prompt");
  if (prompt != p.end() && !prompt->is_null() && !(prompt->is_object() && prompt->empty()) &&
      !(prompt->is_string() && prompt->get<std::string>().empty()))
    pane.state = "waiting";
  ElsewherePaneMore more;
  // A share writes its pane's subagents as their counts and items; a bare
  // list of items is taken as well.
  const json* listed = nullptr;
  if (auto sub = p.find("subagents"); sub != p.end() && sub->is_array()) {
    listed = &*sub;
  } else if (sub != p.end() && sub->is_object()) {
    if (auto items = sub->find("items"); items != sub->end() && items->is_array()) listed = &*items;
  }
  if (listed && !listed->empty()) {
    json items = json::array();
    for (const auto& it : *listed) {
      if (!it.is_object()) continue;
      json item = json::object();
      auto copy = [&](std::string_view key) {
        if (auto v = it.find(key); v != it.end()) item[std::string(key)] = *v;
      };
      std::apply([&](const auto&... f) { (copy(f.key), ...); },
                 base::records::Decl<base::wire::SubagentItem>::fields);
      items.push_back(item);
    }
    more.subagents = std::move(items);
  }
  if (auto o = p.find("orch"); o != p.end())
    if (auto orch = readPeer<ElsewhereOrch>(*o); !(orch == ElsewhereOrch{})) more.orch = orch;
  return showPane(pane, more);
}

// A pane of a machine now offline, as this share last showed it: its state
// "offline", its subagents left out.
json offlinePane(const json& shown) {
  auto pane = readPeer<ElsewherePane>(shown);
  pane.state = "offline";
  auto more = readPeer<ElsewherePaneMore>(shown);
  more.subagents.reset();
  return showPane(pane, more);
}

}  // namespace

std::vector<ListedMachine> decodeListed(const json& list) {
  std::vector<ListedMachine> out;
  if (!list.is_array()) return out;
  for (const auto& m : list) {
    if (out.size() == base::wire::kRunningListMax) break;
    if (!m.is_object()) continue;
    auto l = readPeer<ListedMachine>(m);
    if (auto st = m.find("status");
        st != m.end() && st->is_object() && readPeer<MachineStatus>(*st).state == "online")
      l.online = true;
    out.push_back(std::move(l));
  }
  return out;
}

base::Result<std::vector<ListedMachine>> listMachines(const base::Context& ctx) {
  auto answer = account::Call(ctx, "GET", "/api/machines");
  if (!answer) return base::fail(answer.error());
  if (answer->status == 401) return base::fail(base::ErrorKind::SignedOut, kShareNotSignedIn);
  if (answer->status != 200)
    return base::fail(fmt::format("control plane: HTTP {}", answer->status));
  if (answer->body.size() > (2u << 20)) return base::fail("the machine list is too long");
  json j = json::parse(answer->body, nullptr, false);
  if (j.is_null()) return std::vector<ListedMachine>{};
  if (!j.is_array()) return base::fail("the machine list does not decode");
  return decodeListed(j);
}

base::Result<std::string> openMachine(const base::Context& ctx, const std::string& slug,
                                      const std::string& session) {
  json body = session.empty() ? json::object() : json{{"session", session}};
  auto answer = account::Call(ctx, "POST", "/api/machines/" + slug + "/open", &body);
  if (!answer) return base::fail(answer.error());
  switch (answer->status) {
    case 200: {
      auto opened =
          base::records::read<base::wire::MachineOpened>(json::parse(answer->body, nullptr, false));
      if (!opened || !opened->location) return base::fail("the open's answer does not decode");
      return *opened->location;
    }
    case 401:
      return base::fail(base::ErrorKind::SignedOut, kShareNotSignedIn);
    case 404:
      return base::fail(base::ErrorKind::Offline, kShareOffline);
    case 502:
      return base::fail("that machine did not answer the control plane");
    default:
      return base::fail(fmt::format("control plane: HTTP {}", answer->status));
  }
}

RemoteCall remoteCaller(std::function<std::string()> self) {
  struct Cache {
    std::mutex mu;
    std::map<std::string, std::shared_ptr<remote::Client>> clients;
  };
  auto cache = std::make_shared<Cache>();
  return [cache, self](const base::Context& ctx, const std::string& slug, const std::string& method,
                       const std::string& path, const json* body) -> RemoteAnswer {
    std::shared_ptr<remote::Client> client;
    {
      std::lock_guard lock(cache->mu);
      if (auto it = cache->clients.find(slug); it != cache->clients.end()) client = it->second;
    }
    if (!client) {
      auto machines = account::Machines();
      auto m =
          remote::Resolve(slug, machines ? machines->machines : std::vector<account::Machine>{});
      if (!m) return {0, {}, base::fail(m.error())};
      auto opened = remote::Open(ctx, self ? self() : std::string(), *m);
      if (!opened) return {0, {}, base::fail(opened.error())};
      client = *opened;
      std::lock_guard lock(cache->mu);
      cache->clients[slug] = client;
    }
    RemoteAnswer out;
    remote::Reply r = client->Do(ctx, method, path, body, &out.body);
    out.status = r.status;
    out.error = r.error;
    return out;
  };
}

namespace {

// Another machine's agents answer as it is passed on: its panes kept whole,
// null apart from missing.
struct PeerPanes {
  base::records::AsGiven<json> panes;
};

}  // namespace

}  // namespace qv::agent

template <>
struct base::records::Decl<qv::agent::PeerPanes> {
  static constexpr auto fields = base::wire::agents_fields<qv::agent::PeerPanes>();
};

namespace qv::agent {

std::function<base::Result<json>(const base::Context&, const std::string&)> remoteAgents(
    RemoteCall call) {
  return [call](const base::Context& ctx, const std::string& slug) -> base::Result<json> {
    RemoteAnswer a = call(ctx, slug, std::string(base::wire::routes::agents.method),
                          std::string(base::wire::routes::agents.path), nullptr);
    if (!a.error) return base::fail(a.error.error());
    if (a.status == 404) return base::fail("its qv does not watch agents");
    if (a.status != 200) return base::fail(fmt::format("HTTP {}", a.status));
    auto got = base::records::read<PeerPanes>(a.body);
    if (!got || !got->panes || !(got->panes->is_array() || got->panes->is_null()))
      return base::fail("the agents' answer does not decode");
    return got->panes->is_null() ? json::array() : std::move(*got->panes);
  };
}

std::string machineName(const std::string& slug) {
  static std::mutex mu;
  static std::optional<Clock::time_point> at;
  static std::vector<account::Machine> list;
  std::vector<account::Machine> copy;
  {
    std::lock_guard lock(mu);
    if (!at || Clock::now() - *at > 60s) {
      auto m = account::Machines();
      list = m ? m->machines : std::vector<account::Machine>{};
      at = Clock::now();
    }
    copy = list;
  }
  for (const auto& m : copy)
    if (m.slug == slug) return m.name;
  return {};
}

// --- Elsewhere ----------------------------------------------------------------

base::Result<std::vector<ListedMachine>> Elsewhere::machines(const base::Context& ctx) {
  {
    std::lock_guard lock(mu_);
    if (list_ && Clock::now() - listAt_ < 30s) return *list_;
  }
  auto got = List(ctx);
  if (!got) return got;
  std::lock_guard lock(mu_);
  list_ = *got;
  listAt_ = Clock::now();
  return got;
}

base::Result<json> Elsewhere::read(const base::Context& ctx) {
  std::unique_lock lock(mu_);
  if (last_ && Clock::now() - at_ < 5s) return *last_;
  if (reading_) {
    auto idle = [&] { return !reading_; };
    if (ctx.deadline == Clock::time_point::max())
      cv_.wait(lock, idle);
    else if (!cv_.wait_until(lock, ctx.deadline, idle))
      return base::fail("timed out");
    if (last_) return *last_;
    return base::fail("no answer");
  }
  reading_ = true;
  lock.unlock();
  auto got = readNow(ctx);
  lock.lock();
  if (got) {
    last_ = *got;
    at_ = Clock::now();
  }
  reading_ = false;
  cv_.notify_all();
  return got;
}

base::Result<json> Elsewhere::readNow(const base::Context& ctx) {
  auto list = machines(ctx);
  if (!list) return base::fail(list.error());
  std::string self = Self ? Self() : std::string();
  std::mutex answerMu;
  std::vector<ElsewhereMachine> answer;
  std::vector<std::future<void>> tasks;
  for (const auto& m : *list) {
    if (m.slug.empty() || m.slug == self) continue;
    ElsewhereMachine entry{.slug = m.slug, .name = m.name, .online = m.online};
    if (!m.online) {
      std::lock_guard lock(mu_);
      if (auto it = seen_.find(m.slug); it != seen_.end())
        for (const auto& p : it->second) entry.panes.push_back(offlinePane(p));
      entry.since = m.seen;
      std::lock_guard alock(answerMu);
      answer.push_back(std::move(entry));
      continue;
    }
    tasks.push_back(std::async(std::launch::async, [&, slug = m.slug, entry]() mutable {
      auto panes = Agents(ctx.within(4s), slug);
      if (!panes) {
        entry.error = panes.error().text();
      } else {
        for (const auto& p : *panes)
          if (p.is_object()) entry.panes.push_back(elsewherePane(p));
        std::lock_guard lock(mu_);
        seen_[slug] = entry.panes;
      }
      std::lock_guard alock(answerMu);
      answer.push_back(std::move(entry));
    }));
  }
  for (auto& t : tasks) t.wait();
  std::sort(answer.begin(), answer.end(),
            [](const ElsewhereMachine& a, const ElsewhereMachine& b) { return a.slug < b.slug; });
  return base::records::write_list<json>(answer);
}

bool Elsewhere::ServeHTTP(api::ResponseWriter& w, api::Request& r) {
  namespace routes = base::wire::routes;
  const api::ServeHow how{
      // The agents' refusal, like their answer, is never kept.
      .miss =
          [](api::ResponseWriter& w, const api::RouteLookup& miss) {
            if (miss.allow == routes::machines_agents.method)
              api::writeError(w, 405, miss.message(), {"cache-control", "no-store"});
            else
              api::writeError(w, 405, miss.message());
          },
      .before_ask =
          [](api::ResponseWriter& w, const api::Request& r) {
            if (sameOrigin(r)) return true;
            api::writeError(w, 403, "cross-origin request refused");
            return false;
          },
      .body =
          [](const api::Request& r) {
            return r.body.size() <= 4096 ? api::ParseBody(r.body) : json();
          },
  };
  return api::Serve(
      w, r, how,
      api::on(routes::machines_agents,
              [this](api::ResponseWriter& w, api::Request& r) { serveAgents(w, r); }),
      api::on_loose(routes::machines_open,
                    [this](api::ResponseWriter& w, api::Request&,
                           const base::wire::MachineOpenAsk& open) { serveOpen(w, open); }));
}

void Elsewhere::serveAgents(api::ResponseWriter& w, api::Request&) {
  auto got = read(base::Context::WithTimeout(20s));
  if (!got) {
    if (got.error().is(base::ErrorKind::SignedOut))
      api::writeError(w, 404, "not signed in", {"cache-control", "no-store"});
    else
      api::writeError(w, 502, "the control plane did not answer", {"cache-control", "no-store"});
    return;
  }
  api::writeJSON(w, 200,
                 base::records::write<nlohmann::json>(base::wire::ElsewhereAnswer{
                     .here = Self ? Self() : std::string(), .machines = std::move(*got)}),
                 {"cache-control", "no-store"});
}

void Elsewhere::serveOpen(api::ResponseWriter& w, const base::wire::MachineOpenAsk& open) {
  const std::string& slug = open.slug;
  if (!matches(slug, 64, false, false)) {
    api::writeError(w, 400, "a machine is required");
    return;
  }
  if (Self && slug == Self()) {
    api::writeError(w, 400, "that is this machine");
    return;
  }
  // Session names here are the multiplexer's: letters, digits, "_" and "-".
  const bool named = open.session && !open.session->is_null();
  if (named && !open.session->is_string()) {
    api::writeError(w, 400, "no such session");
    return;
  }
  const std::string name = named ? open.session->get<std::string>() : std::string();
  if (!name.empty() && !matches(name, 64, true, false)) {
    api::writeError(w, 400, "no such session");
    return;
  }
  auto location = Open(base::Context::WithTimeout(15s), slug, name);
  if (!location) {
    if (location.error().is(base::ErrorKind::SignedOut))
      api::writeError(w, 404, "not signed in");
    else if (location.error().is(base::ErrorKind::Offline))
      api::writeError(w, 409, "offline");
    else
      api::writeError(w, 502, location.error().text());
    return;
  }
  auto parts = base::parse_url(*location);
  if (!parts || parts->scheme != "https") {
    api::writeError(w, 502, "the control plane gave an address that is not https");
    return;
  }
  std::string out = *location;
  if (const auto& win = open.window; win && win->is_number_integer() && win->get<int64_t>() >= 0) {
    size_t hash = out.find('#');
    std::string fragment = hash == std::string::npos ? "" : out.substr(hash);
    out = out.substr(0, hash);
    size_t q = out.find('?');
    std::string path = out.substr(0, q), query = q == std::string::npos ? "" : out.substr(q + 1);
    std::vector<std::pair<std::string, std::string>> fields;
    size_t at = 0;
    while (at <= query.size() && !query.empty()) {
      size_t amp = query.find('&', at);
      std::string part = query.substr(at, amp == std::string::npos ? std::string::npos : amp - at);
      size_t eq = part.find('=');
      std::string k = part.substr(0, eq);
      if (k != "w" && !part.empty()) {
        auto key = api::QueryUnescape(k).value_or(k);
        std::string v = eq == std::string::npos ? "" : part.substr(eq + 1);
        fields.push_back({key, api::QueryUnescape(v).value_or(v)});
      }
      if (amp == std::string::npos) break;
      at = amp + 1;
    }
    fields.push_back({"w", std::to_string(win->get<int64_t>())});
    std::sort(fields.begin(), fields.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    out = path + "?" + base::form_encode(fields) + fragment;
  }
  api::writeJSON(w, 200, base::records::write<json>(base::wire::MachineOpened{out}),
                 {"cache-control", "no-store"});
}

// --- MachinesProxy ------------------------------------------------------------

void forwardControl(api::ResponseWriter& w, const MachinesProxy& proxy, const std::string& method,
                    const std::string& path, size_t limit) {
  auto answer = proxy.Call(base::Context::WithTimeout(15s), method, path);
  if (!answer) {
    if (answer.error().is(base::ErrorKind::SignedOut))
      api::writeError(w, 404, "not signed in", {"cache-control", "no-store"});
    else
      api::writeError(w, 502, "the control plane did not answer", {"cache-control", "no-store"});
    return;
  }
  const std::string& body = answer->second;
  if (body.size() > limit || json::parse(body, nullptr, false).is_discarded()) {
    api::writeError(w, 502, "the control plane did not answer", {"cache-control", "no-store"});
    return;
  }
  w.header().set("content-type", "application/json;charset=utf-8");
  w.header().set("cache-control", "no-store");
  w.WriteHeader(answer->first);
  w.Write(body);
}

MachinesProxy::MachinesProxy()
    : Call([](const base::Context& ctx, const std::string& method,
              const std::string& path) -> base::Result<std::pair<int, std::string>> {
        auto a = account::Call(ctx, method, path);
        if (!a) return base::fail(a.error());
        return std::pair{a->status, std::move(a->body)};
      }) {}

bool MachinesProxy::ServeHTTP(api::ResponseWriter& w, api::Request& r) {
  const api::ServeHow how{.miss = api::PlainMiss};
  return api::Serve(
      w, r, how,
      api::on(base::wire::routes::machines, [this](api::ResponseWriter& w, api::Request&) {
        // The control plane's own route of the account's machines.
        forwardControl(w, *this, "GET", "/api/machines", 2u << 20);
      }));
}

}  // namespace qv::agent
