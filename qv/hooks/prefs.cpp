/*
 * Keeps the hook preferences as a JSON file and runs the automatic update that depends on them.
 * Changes follow one path: take PrefsLock, check held(), call ReadPrefs, alter the struct, call
 * writePrefs. The lock is counted per thread, so a function that holds it can call another that
 * takes it as well. ReadPrefs turns a failure into empty preferences, while writePrefs reports its
 * own as a status.
 */
#include "qv/hooks/prefs.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/fs.h"
#include "base/record.h"

// The strings are the keys in the JSON file; after renaming one, values stored under the old key
// are no longer found.
template <>
struct base::records::Decl<qv::hooks::AutoChange> {
  using R = qv::hooks::AutoChange;
  static constexpr auto fields = std::tuple{
      defaulted("id", &R::ID), defaulted("name", &R::Name), defaulted("from", &R::From),
      defaulted("to", &R::To), defaulted("file", &R::File), omit_empty("backup", &R::Backup)};
};

template <>
struct base::records::Decl<qv::hooks::AutoRun> {
  using R = qv::hooks::AutoRun;
  static constexpr auto fields =
      std::tuple{defaulted("at", &R::At), defaulted("changes", &R::Changes)};
};

template <>
struct base::records::Decl<qv::hooks::MadeIn> {
  using R = qv::hooks::MadeIn;
  static constexpr auto fields = std::tuple{
      defaulted("file", &R::File), defaulted("made", &R::Made), omit_empty("created", &R::Created),
      omit_empty("absent", &R::Absent), omit_empty("backups", &R::Backups)};
};

template <>
struct base::records::Decl<qv::hooks::Prefs> {
  using R = qv::hooks::Prefs;
  static constexpr auto fields = std::tuple{omit_empty("consent", &R::Consent),
                                            omit_empty("consentAt", &R::ConsentAt),
                                            omit_empty("auto", &R::Auto),
                                            omit_empty("lastAuto", &R::LastAuto),
                                            omit_empty("codexTrust", &R::CodexTrust),
                                            omit_empty("made", &R::Made)};
};

namespace qv::hooks {

namespace {

using json = nlohmann::ordered_json;

using namespace std::chrono_literals;

// The lock one thread holds, and how deep its holds go.
thread_local base::LockFile t_lock;
thread_local int t_depth = 0;

}  // namespace

PrefsLock::PrefsLock(const Env& env) {
  // A nested hold only counts: AutoUpdate takes the lock at depth 1, an install that takes it
  // again goes to 2, and its end goes back to 1.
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
  // An object that failed to get the lock never raised the depth and must not lower it.
  if (!held_) return;
  if (--t_depth == 0 && outer_) t_lock.release();
}

// The pointer leads into Made and is good only until that list changes.
const MadeIn* Prefs::madeIn(const std::string& file) const {
  for (const auto& m : Made)
    if (m.File == file) return &m;
  return nullptr;
}

Prefs ReadPrefs(const Env& env) {
  Prefs p;
  auto text = base::read_file(env.prefsPath());
  if (!text) return p;
  // A value of another type reads as unset; a number with a fraction counts cut.
  return base::records::read<Prefs>(json::parse(*text, nullptr, false),
                                    {.floats_as_integers = true})
      .value_or(p);
}

base::Status writePrefs(const Prefs& p, const Env& env) {
  json j = base::records::write(p);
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
  // The rename swaps the whole file in at once, so a reader sees the old text or the new one,
  // never a part.
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    // Saved first, since remove may set errno itself.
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
  // The first consent keeps its time; a later call writes nothing.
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
  // Auto has three states: an explicit false turns updates off, while unset, like true, leaves the
  // answer to consent.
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
      // A status is true on success, so this keeps the first failure; the other agents still get
      // their turn.
      if (first) first = st;
      continue;
    }
    if (!r.Changed) continue;
    // The new version is read from disk again after the install, not assumed.
    changes.push_back({a.ID, a.Name, before.Version, a.Info(env).Version, r.File, r.Backup});
  }
  // Read afresh, because the installs above may have written their own records to the file;
  // writing p back would lose them.
  Prefs again = ReadPrefs(env);
  if (!again.Consent) {
    again.Consent = true;
    again.ConsentAt = base::rfc3339_utc(env.now());
  }
  // A run without changes leaves the record of the last one standing.
  if (!changes.empty()) again.LastAuto = AutoRun{env.now(), changes};
  (void)writePrefs(again, env);
  return {changes, first};
}

}  // namespace qv::hooks
