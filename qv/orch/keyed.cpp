#include "qv/orch/keyed.h"

#include <dirent.h>
#include <re2/re2.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/fs.h"
#include "qv/home/home.h"

namespace qv::orch {

namespace {

struct Worker {
  std::string key, conv, agent;
  bool remote = false;
};

struct Run {
  std::string id;
  int64_t created = 0;
  std::string coordinatorKey, coordinatorConv;
  std::vector<Worker> workers;
};

std::string text(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<Run> load(const std::string& dir, const std::string& id) {
  auto bytes = base::read_file(base::join(base::join(dir, id), "run.json"));
  if (!bytes) return std::nullopt;
  auto j = nlohmann::json::parse(*bytes, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  Run r;
  r.id = text(j, "id");
  if (r.id != id) return std::nullopt;
  if (auto c = j.find("created"); c != j.end() && c->is_number_integer())
    r.created = c->get<int64_t>();
  r.coordinatorKey = text(j, "coordinatorKey");
  r.coordinatorConv = text(j, "coordinatorConv");
  if (auto w = j.find("workers"); w != j.end()) {
    if (!w->is_array() && !w->is_null()) return std::nullopt;
    if (w->is_array())
      for (const auto& x : *w) {
        if (!x.is_object()) return std::nullopt;
        r.workers.push_back(
            {text(x, "key"), text(x, "conv"), text(x, "agent"), !text(x, "machine").empty()});
      }
  }
  return r;
}

}  // namespace

KeyTables KeyedIn(const std::string& orchDir) {
  static const RE2 runID("^r-[0-9a-f]{8}$");
  std::vector<Run> runs;
  if (DIR* d = ::opendir(orchDir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (!RE2::FullMatch(name, runID)) continue;
      if (auto r = load(orchDir, name)) runs.push_back(std::move(*r));
    }
    ::closedir(d);
  }
  std::stable_sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) {
    return a.created != b.created ? a.created > b.created : a.id > b.id;
  });
  KeyTables t;
  auto note = [&](const std::string& key, const std::string& run, const std::string& kind,
                  const std::string& conv) {
    t.runs[key].push_back(run);
    if (!conv.empty() && !t.convs.contains(key)) t.convs[key] = KeyConv{kind, conv};
  };
  for (const auto& r : runs) {
    if (!r.coordinatorKey.empty()) note(r.coordinatorKey, r.id, "", r.coordinatorConv);
    for (const auto& w : r.workers)
      if (!w.remote && !w.key.empty()) note(w.key, r.id, w.agent, w.conv);
  }
  return t;
}

KeyTables Keyed() {
  return KeyedIn(base::join(home::Dir(), "orch"));
}

}  // namespace qv::orch
