// The hook preferences in <home>/hooks.json: consent, automatic updates, the
// last automatic update and Codex's trust keys.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/lock_file.h"
#include "qv/hooks/hooks.h"

namespace qv::hooks {

struct AutoChange {
  std::string ID;
  std::string Name;
  int From = 0;
  int To = 0;
  std::string File;
  std::string Backup;
};

struct AutoRun {
  int64_t At = 0;
  std::vector<AutoChange> Changes;
};

// What an install made in a settings file: "hooks", or an event's list
// under it. The uninstall takes away those alone once they are empty; what
// the user had, empty or not, stays.
struct MadeIn {
  std::string File;
  std::vector<std::string> Made;
  bool Created = false;  // the file itself: it goes when nothing else is left in it
  // What the first install found: no file (`Absent`), or the text its
  // backup, the first of `Backups`, holds; `Backups` are the backups every
  // install of this qv made of the file since (given_back.h).
  bool Absent = false;
  std::vector<std::string> Backups;
};

struct Prefs {
  bool Consent = false;
  std::string ConsentAt;
  std::optional<bool> Auto;
  std::optional<AutoRun> LastAuto;
  std::vector<std::string> CodexTrust;
  std::vector<MadeIn> Made;

  // The record of the file; none when no install of this qv wrote it.
  const MadeIn* madeIn(const std::string& file) const;
};

// The exclusive lock on hooks.json.lock, held around every read, change and
// write of the preferences and of what their Codex trust keys name, so that
// the share and `qv hooks` never lose each other's change. One thread takes
// it once: a hold inside a hold (an install during the automatic update)
// is free.
class PrefsLock {
 public:
  explicit PrefsLock(const Env& env);
  ~PrefsLock();
  PrefsLock(const PrefsLock&) = delete;
  PrefsLock& operator=(const PrefsLock&) = delete;

  bool held() const { return held_; }
  // Why it could not be taken ("timed out waiting for <path>", ...).
  base::Status error() const { return error_; }

 private:
  bool held_ = false;
  bool outer_ = false;
  base::Status error_ = {};
};

// Empty preferences when the file is missing, unreadable or not JSON; a
// member of the wrong type is ignored.
Prefs ReadPrefs(const Env& env);
base::Status writePrefs(const Prefs& p, const Env& env);
base::Status RecordConsent(const Env& env);
base::Status SetAuto(bool on, const Env& env);
// Consent recorded, or any hookable agent's set not "none".
bool Consented(const Env& env);
bool AutoOn(const Env& env);

// Installs again every hookable agent's set that is older than this qv
// requires, unless automatic updates are off; records what changed as
// "lastAuto". The changes made, and the first install error.
std::pair<std::vector<AutoChange>, base::Status> AutoUpdate(const Env& env);

}  // namespace qv::hooks
