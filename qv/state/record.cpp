#include "qv/state/record.h"

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/fs.h"
#include "base/json_file.h"
#include "qv/home/home.h"
#include "qv/proc/proc.h"

namespace qv::state {

namespace {

using json = nlohmann::ordered_json;

std::string folder() {
  return base::join(home::Dir(), "agents");
}

std::optional<Record> decode(const std::string& text) {
  auto j = json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  try {
    Record r;
    r.pid = j.value("pid", 0);
    r.port = j.value("port", 0);
    r.session = j.value("session", "");
    r.startedAt = j.value("startedAt", int64_t{0});
    r.ttydPid = j.value("ttydPid", 0);
    r.ttydPort = j.value("ttydPort", 0);
    r.tunnelPort = j.value("tunnelPort", 0);
    return r;
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::string RecordPath(int port) {
  return base::join(folder(), std::to_string(port) + ".json");
}

base::Status WriteRecord(int pid, int port, const std::string& session, int64_t startedAt,
                         int ttydPid, int ttydPort, int tunnelPort) {
  if (auto r = home::EnsurePrivate(); !r) return r;
  if (auto r = base::make_dirs(folder(), 0700); !r) return r;
  json j;
  j["pid"] = pid;
  j["port"] = port;
  j["session"] = session;
  j["startedAt"] = startedAt;
  if (ttydPid != 0) j["ttydPid"] = ttydPid;
  if (ttydPort != 0) j["ttydPort"] = ttydPort;
  if (tunnelPort != 0) j["tunnelPort"] = tunnelPort;
  return base::write_json_atomic(RecordPath(port), j, 0600);
}

std::optional<Record> ReadRecord(int port) {
  auto text = base::read_file(RecordPath(port));
  if (!text) return std::nullopt;
  return decode(*text);
}

std::vector<Record> LiveRecords() {
  std::vector<Record> out;
  std::vector<std::string> names;
  std::string dir = folder();
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name.size() > 5 && name.ends_with(".json")) names.push_back(name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  for (auto& name : names) {
    std::string path = base::join(dir, name);
    auto text = base::read_file(path);
    std::optional<Record> r;
    if (text) r = decode(*text);
    if (!r || r->pid < 1) {
      std::remove(path.c_str());
      continue;
    }
    if (proc::Probe(r->pid) == proc::State::Gone) {
      std::remove(path.c_str());
      continue;
    }
    out.push_back(*r);
  }
  return out;
}

}  // namespace qv::state
