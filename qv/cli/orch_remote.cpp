#include "qv/cli/orch_remote.h"

#include <cctype>
#include <cstdio>
#include <map>

#include "qv/account/auth.h"
#include "qv/cli/client.h"
#include "qv/cli/machines.h"
#include "qv/cli/orch_ops.h"
#include "qv/cli/out.h"
#include "qv/orch/hosting.h"

namespace qv::cli {

namespace {

std::map<std::string, std::shared_ptr<remote::Client>>& clients() {
  static std::map<std::string, std::shared_ptr<remote::Client>> t;
  return t;
}

std::string text(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}
int64_t whole(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_number() ? it->get<int64_t>() : 0;
}

constexpr const char* kNoList =
    "could not read the account's machines from the control plane; try again";

base::Result<std::shared_ptr<remote::Client>> open(const std::string& machine,
                                                   std::chrono::seconds limit,
                                                   const account::Machine& m) {
  auto c = remote::Open(base::Context::WithTimeout(limit), hereSlug(), m);
  if (!c) return std::unexpected(c.error());
  clients()[machine] = *c;
  clients()[m.slug] = *c;
  return *c;
}

}  // namespace

bool isWorkerID(std::string_view s) {
  return s.starts_with("%") || remote::SplitID(s).has_value();
}

const std::optional<std::vector<account::Machine>>& accountMachines() {
  static std::optional<std::vector<account::Machine>> list;
  static bool read = false;
  if (!read) {
    read = true;
    for (int i = 0; i < 2 && !list; ++i)
      if (auto m = account::Machines()) list = *m;
  }
  return list;
}

base::Result<account::Machine> resolveMachine(const std::string& text) {
  const auto& list = accountMachines();
  if (!list) return base::fail(kNoList);
  return remote::Resolve(text, *list);
}

std::string machineLabel(const std::string& slug) {
  if (const auto& list = accountMachines())
    for (const auto& m : *list)
      if (m.slug == slug && !m.name.empty()) return m.name;
  return slug;
}

std::shared_ptr<remote::Client> remoteClient(const std::string& machine, bool json,
                                             const nlohmann::json& answer) {
  if (auto it = clients().find(machine); it != clients().end()) return it->second;
  if (!account::Read()) die(json, answer, remote::kNotSignedIn);
  auto m = resolveMachine(machine);
  if (!m) die(json, answer, machine + ": " + m.error().text());
  if (std::string here = hereSlug(); !here.empty() && here == m->slug)
    die(json, answer, machine + " is this machine: leave out --machine");
  auto c = open(machine, std::chrono::seconds(45), *m);
  if (!c) die(json, answer, "could not open " + m->name + ": " + c.error().text());
  return *c;
}

base::Result<std::shared_ptr<remote::Client>> tryRemoteClient(const std::string& machine) {
  if (auto it = clients().find(machine); it != clients().end()) return it->second;
  if (!account::Read()) return base::fail(remote::kNotSignedIn);
  auto m = resolveMachine(machine);
  if (!m) return std::unexpected(m.error());
  return open(machine, std::chrono::seconds(20), *m);
}

remote::Reply remoteDo(remote::Client& client, const std::string& method, const std::string& path,
                       const nlohmann::json* body, nlohmann::json* into) {
  return client.Do(base::Context::WithTimeout(std::chrono::seconds(90)), method, path, body, into);
}

std::string pathEscape(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

base::Result<RemoteRow> remoteWorker(const std::string& id) {
  auto parts = remote::SplitID(id);
  if (!parts) return base::fail(id + " is not a remote worker id");
  auto c = tryRemoteClient(parts->first);
  if (!c) return std::unexpected(c.error());
  nlohmann::json w;
  auto r = remoteDo(**c, "GET", "/api/orch/workers/" + pathEscape(parts->second), nullptr, &w);
  if (r.status == 0) return std::unexpected(r.error ? base::Error("no answer") : r.error.error());
  if (r.status != 200) return base::fail("HTTP " + std::to_string(r.status));
  RemoteRow out;
  if (!w.is_object() || w.value("exited", false)) return out;
  orchPane p;
  p.ID = id;
  p.Run = text(w, "run");
  p.Role = "worker";
  p.Parent = text(w, "parent");
  p.Name = text(w, "name");
  p.Task = text(w, "task");
  p.Summary = text(w, "summary");
  p.Window = static_cast<int>(whole(w, "window"));
  p.Sent = whole(w, "sent");
  if (auto t = w.find("team"); t != w.end() && !t->is_null()) p.Team = t->dump();
  p.About = text(w, "about");
  p.Brief = text(w, "brief");
  p.BriefState = text(w, "briefState");
  p.BriefAt = whole(w, "briefAt");
  if (w.value("done", false)) p.Done = "1";
  std::string stage = text(w, "stage");
  out.state = stage == "deliver" || stage == "start" ? "working" : text(w, "state");
  out.since = whole(w, "since");
  out.row = std::move(p);
  return out;
}

std::string cannotTakeWorkers(const nlohmann::json& v) {
  if (!v.is_object()) return "";
  if (whole(v, "remoteWorkers") == 1) return "";
  if (std::string why = text(v, "noWorkers"); !why.empty())
    return why + "; orchestration needs pane options";
  std::string mux = text(v, "mux");
  if (mux == "psmux")
    return "its qv runs psmux (Windows) older than 3.4.0, which cannot keep the pane options "
           "workers need: qv upgrade there";
  if (mux == "zellij" || mux == "none")
    return "its qv runs " + mux + "; orchestration works on tmux and psmux 3.4.0";
  return "";
}

int acceptRemote(const std::vector<std::string>& args, bool json) {
  auto ops = operandsAfter(args, "orch");
  std::string word = ops.empty() ? "status" : ops[0];
  if (word == "on" || word == "off") {
    if (auto s = orch::SetAcceptRemote(word == "on"); !s)
      die(json, nlohmann::json::object(), s.error().text());
  } else if (word != "status") {
    die(json, nlohmann::json::object(), "qv orch accept-remote on|off|status");
  }
  bool accepting = orch::AcceptRemote();
  if (json) {
    printJSON(nlohmann::json{{"ok", true}, {"acceptRemote", accepting}});
    return 0;
  }
  if (!accepting) {
    std::printf(
        "  this machine does not take workers from other machines (qv orch accept-remote on)\n");
    return 0;
  }
  auto share = state::Running();
  nlohmann::json version;
  std::string why;
  if (share && api(*share, "GET", "/api/version", &version)) why = cannotTakeWorkers(version);
  if (!why.empty()) {
    std::printf("  on, but no worker can start on this machine: %s\n", why.c_str());
    return 0;
  }
  std::printf(
      "  this machine takes workers from the account's other machines (qv orch accept-remote off "
      "stops it)\n");
  if (!share) std::printf("  qv is not running here: start it with qv, or they cannot reach it\n");
  return 0;
}

}  // namespace qv::cli
