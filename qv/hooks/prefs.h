// The hook preferences in <home>/hooks.json: consent, automatic updates, the
// last automatic update and Codex's trust keys.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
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

struct Prefs {
  bool Consent = false;
  std::string ConsentAt;
  std::optional<bool> Auto;
  std::optional<AutoRun> LastAuto;
  std::vector<std::string> CodexTrust;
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

}  // namespace qv::hooks
