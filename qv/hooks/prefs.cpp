#include "qv/hooks/prefs.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/fs.h"

namespace qv::hooks {

namespace {

using json = nlohmann::ordered_json;

using namespace std::chrono_literals;

// The lock one thread holds, and how deep its holds go.
thread_local base::LockFile t_lock;
thread_local int t_depth = 0;

template <class T>
std::optional<T> as(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end()) return std::nullopt;
  try {
    return it->get<T>();
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

}  // namespace

PrefsLock::PrefsLock(const Env& env) {
  if (t_depth > 0) {
    ++t_depth;
    held_ = true;
    return;
  }
  std::string path = env.prefsPath() + ".lock";
  if (auto r = base::make_dirs(base::dirname(path), 0700); !r) {
    error_ = std::unexpected(r.error());
    return;
  }
  // The share's start and a verb wait for each other a little, never forever.
  auto lock = base::LockFile::acquire_for(path, 10s, 0600);
  if (!lock) {
    error_ = std::unexpected(lock.error());
    return;
  }
  t_lock = std::move(*lock);
  t_depth = 1;
  held_ = true;
  outer_ = true;
}

PrefsLock::~PrefsLock() {
  if (!held_) return;
  if (--t_depth == 0 && outer_) t_lock.release();
}

Prefs ReadPrefs(const Env& env) {
  Prefs p;
  auto text = base::read_file(env.prefsPath());
  if (!text) return p;
  json j = json::parse(*text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return p;
  p.Consent = as<bool>(j, "consent").value_or(false);
  p.ConsentAt = as<std::string>(j, "consentAt").value_or("");
  if (auto a = j.find("auto"); a != j.end() && a->is_boolean()) p.Auto = a->get<bool>();
  if (auto la = j.find("lastAuto"); la != j.end() && la->is_object()) {
    AutoRun run;
    run.At = as<int64_t>(*la, "at").value_or(0);
    if (auto ch = la->find("changes"); ch != la->end() && ch->is_array()) {
      for (auto& c : *ch) {
        if (!c.is_object()) continue;
        AutoChange a;
        a.ID = as<std::string>(c, "id").value_or("");
        a.Name = as<std::string>(c, "name").value_or("");
        a.From = as<int>(c, "from").value_or(0);
        a.To = as<int>(c, "to").value_or(0);
        a.File = as<std::string>(c, "file").value_or("");
        a.Backup = as<std::string>(c, "backup").value_or("");
        run.Changes.push_back(a);
      }
    }
    p.LastAuto = run;
  }
  p.CodexTrust = as<std::vector<std::string>>(j, "codexTrust").value_or(std::vector<std::string>{});
  return p;
}

base::Status writePrefs(const Prefs& p, const Env& env) {
  json j = json::object();
  if (p.Consent) j["consent"] = true;
  if (!p.ConsentAt.empty()) j["consentAt"] = p.ConsentAt;
  if (p.Auto) j["auto"] = *p.Auto;
  if (p.LastAuto) {
    json changes = json::array();
    for (auto& c : p.LastAuto->Changes) {
      json o = {{"id", c.ID}, {"name", c.Name}, {"from", c.From}, {"to", c.To}, {"file", c.File}};
      if (!c.Backup.empty()) o["backup"] = c.Backup;
      changes.push_back(o);
    }
    j["lastAuto"] = {{"at", p.LastAuto->At}, {"changes", changes}};
  }
  if (!p.CodexTrust.empty()) j["codexTrust"] = p.CodexTrust;
  std::string path = env.prefsPath();
  if (auto r = base::make_dirs(base::dirname(path), 0700); !r) return r;
  // Written whole through a temporary sibling; the process id keeps two
  // writers off each other's temporary file.
  std::string tmp = path + ".tmp" + std::to_string(::getpid());
  std::remove(tmp.c_str());
  if (auto r = base::write_file(tmp, j.dump(2) + "\n", 0600); !r) {
    std::remove(tmp.c_str());
    return r;
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    std::remove(tmp.c_str());
    return base::fail(base::sys_error(err, "rename " + tmp));
  }
  return {};
}

base::Status RecordConsent(const Env& env) {
  PrefsLock lock(env);
  if (!lock.held()) return lock.error();
  Prefs p = ReadPrefs(env);
  if (p.Consent) return {};
  p.Consent = true;
  p.ConsentAt = base::rfc3339_utc(env.now());
  return writePrefs(p, env);
}

base::Status SetAuto(bool on, const Env& env) {
  PrefsLock lock(env);
  if (!lock.held()) return lock.error();
  Prefs p = ReadPrefs(env);
  p.Auto = on;
  return writePrefs(p, env);
}

bool Consented(const Env& env) {
  if (ReadPrefs(env).Consent) return true;
  for (auto& [id, si] : Sets(env))
    if (si.state != "none") return true;
  return false;
}

bool AutoOn(const Env& env) {
  Prefs p = ReadPrefs(env);
  if (p.Auto && !*p.Auto) return false;
  return Consented(env);
}

std::pair<std::vector<AutoChange>, base::Status> AutoUpdate(const Env& env) {
  PrefsLock lock(env);
  if (!lock.held()) return {{}, lock.error()};
  Prefs p = ReadPrefs(env);
  if (p.Auto && !*p.Auto) return {{}, {}};
  bool consent = p.Consent;
  std::vector<std::pair<Agent, SetInfo>> outdated;
  for (auto& a : Agents()) {
    if (!a.Hookable()) continue;
    SetInfo si = a.Info(env);
    if (si.state != "none") consent = true;
    if (si.state == "outdated") outdated.emplace_back(a, si);
  }
  if (!consent || outdated.empty()) return {{}, {}};

  std::vector<AutoChange> changes;
  base::Status first = {};
  for (auto& [a, before] : outdated) {
    auto [r, st] = a.Install(env);
    if (!st) {
      if (first) first = st;
      continue;
    }
    if (!r.Changed) continue;
    changes.push_back({a.ID, a.Name, before.Version, a.Info(env).Version, r.File, r.Backup});
  }
  Prefs again = ReadPrefs(env);
  if (!again.Consent) {
    again.Consent = true;
    again.ConsentAt = base::rfc3339_utc(env.now());
  }
  if (!changes.empty()) again.LastAuto = AutoRun{env.now(), changes};
  (void)writePrefs(again, env);
  return {changes, first};
}

}  // namespace qv::hooks
