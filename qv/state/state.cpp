#include "qv/state/state.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "base/fs.h"
#include "base/http_probe.h"
#include "base/json_file.h"
#include "base/lock_file.h"
#include "qv/home/home.h"
#include "qv/proc/proc.h"

namespace qv::state {

namespace {

using json = nlohmann::ordered_json;

template <class T>
T field(const json& j, const char* key, T fallback = T{}) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return fallback;
  try {
    return it->get<T>();
  } catch (const json::exception&) {
    return fallback;
  }
}

}  // namespace

std::string Path() {
  return base::join(home::Dir(), "agent.json");
}

std::string Encode(const Agent& a) {
  json j;
  j["pid"] = a.pid;
  if (a.tunnelPid != 0) j["tunnelPid"] = a.tunnelPid;
  j["port"] = a.port;
  if (a.tunnelPort != 0) j["tunnelPort"] = a.tunnelPort;
  j["token"] = a.token;
  if (!a.url.empty()) j["url"] = a.url;
  if (!a.link.empty()) j["link"] = a.link;
  j["session"] = a.session;
  j["startedAt"] = a.startedAt;
  if (!a.runtime.empty()) j["runtime"] = a.runtime;
  if (!a.version.empty()) j["version"] = a.version;
  if (!a.tunnelNote.empty()) j["tunnelNote"] = a.tunnelNote;
  return base::json_text(j);
}

std::optional<Agent> Decode(const std::string& text) {
  auto j = json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  Agent a;
  a.pid = field<int>(j, "pid");
  a.tunnelPid = field<int>(j, "tunnelPid");
  a.port = field<int>(j, "port");
  a.tunnelPort = field<int>(j, "tunnelPort");
  a.token = field<std::string>(j, "token");
  a.url = field<std::string>(j, "url");
  a.link = field<std::string>(j, "link");
  a.session = field<std::string>(j, "session");
  a.startedAt = field<int64_t>(j, "startedAt");
  a.runtime = field<std::string>(j, "runtime");
  a.version = field<std::string>(j, "version");
  a.tunnelNote = field<std::string>(j, "tunnelNote");
  return a;
}

std::optional<Agent> Read() {
  auto text = base::read_file(Path());
  if (!text) return std::nullopt;
  return Decode(*text);
}

base::Status Write(const Agent& agent) {
  if (auto r = home::EnsurePrivate(); !r) return r;
  auto lock = base::LockFile::acquire(Path() + ".lock", 0600);
  // A lock that cannot be had does not stop the write: the rename keeps it whole.
  return base::write_file_atomic(Path(), Encode(agent), 0600);
}

bool Update(int pid, const std::function<void(Agent&)>& change) {
  if (pid <= 0 || !home::EnsurePrivate()) return false;
  auto lock = base::LockFile::acquire(Path() + ".lock", 0600);
  auto now = Read();
  if (!now || now->pid != pid) return false;
  change(*now);
  return static_cast<bool>(base::write_file_atomic(Path(), Encode(*now), 0600));
}

void Clear() {
  std::remove(Path().c_str());
}

bool Answers(int port, const std::string& token, std::chrono::milliseconds limit) {
  return base::http_get_status("127.0.0.1", port, "/api/version", {{"x-quorvel-token", token}},
                               limit) == 200;
}

std::optional<Agent> Running() {
  auto a = Read();
  if (!a) return std::nullopt;
  if (a->pid > 0 && proc::Probe(a->pid) == proc::State::Running &&
      Answers(a->port, a->token, std::chrono::seconds(3)))
    return a;
  // Remove the stale record, unless a new share was recorded meanwhile.
  auto lock = base::LockFile::acquire(Path() + ".lock", 0600);
  if (auto now = Read(); now && Encode(*now) == Encode(*a)) Clear();
  return std::nullopt;
}

}  // namespace qv::state
