#include "qv/upgrade/status.h"

#include <chrono>
#include <mutex>

#include "base/fs.h"
#include "base/json_file.h"
#include "qv/home/home.h"

namespace qv::upgrade {

namespace {

std::mutex& fileLock() {
  static std::mutex mu;
  return mu;
}

template <typename T>
void take(const nlohmann::json& j, const char* key, T& out) {
  auto it = j.find(key);
  if (it == j.end()) return;
  try {
    out = it->get<T>();
  } catch (const nlohmann::json::exception&) {
  }
}

}  // namespace

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

nlohmann::ordered_json ToJSON(const Status& s) {
  nlohmann::ordered_json j;
  auto text = [&](const char* key, const std::string& v) {
    if (!v.empty()) j[key] = v;
  };
  text("id", s.id);
  j["state"] = s.state;
  text("from", s.from);
  text("to", s.to);
  text("version", s.version);
  if (s.alreadyLatest) j["alreadyLatest"] = true;
  text("reason", s.reason);
  if (s.rolledBack) j["rolledBack"] = true;
  text("why", s.why);
  text("channel", s.channel);
  if (!s.hooksUpdated.empty()) j["hooksUpdated"] = s.hooksUpdated;
  if (s.pid != 0) j["pid"] = s.pid;
  if (s.startedAt) j["startedAt"] = s.startedAt;
  if (s.updatedAt) j["updatedAt"] = s.updatedAt;
  if (s.finishedAt) j["finishedAt"] = s.finishedAt;
  if (!s.starts.empty()) j["starts"] = s.starts;
  if (!s.log.empty()) j["log"] = s.log;
  return j;
}

Status FromJSON(const nlohmann::json& j) {
  Status s;
  if (!j.is_object()) return s;
  take(j, "id", s.id);
  take(j, "state", s.state);
  take(j, "from", s.from);
  take(j, "to", s.to);
  take(j, "version", s.version);
  take(j, "alreadyLatest", s.alreadyLatest);
  take(j, "reason", s.reason);
  take(j, "rolledBack", s.rolledBack);
  take(j, "why", s.why);
  take(j, "channel", s.channel);
  take(j, "hooksUpdated", s.hooksUpdated);
  take(j, "pid", s.pid);
  take(j, "startedAt", s.startedAt);
  take(j, "updatedAt", s.updatedAt);
  take(j, "finishedAt", s.finishedAt);
  take(j, "starts", s.starts);
  take(j, "log", s.log);
  return s;
}

std::string Path() {
  return base::join(home::Dir(), "upgrade.json");
}

std::string LogPath() {
  return base::join(home::Dir(), "upgrade.log");
}

Status Read() {
  std::lock_guard lock(fileLock());
  auto text = base::read_file(Path());
  if (!text) return {};
  auto j = nlohmann::json::parse(*text, nullptr, false);
  if (j.is_discarded()) return {};
  return FromJSON(j);
}

base::Status Write(Status s) {
  std::lock_guard lock(fileLock());
  s.updatedAt = NowMs();
  // <home> stays owner-only: agent.json beside it holds the share's token.
  if (auto r = base::make_dirs(home::Dir(), 0700); !r) return r;
  return base::write_json_atomic(Path(), ToJSON(s), 0600);
}

}  // namespace qv::upgrade
