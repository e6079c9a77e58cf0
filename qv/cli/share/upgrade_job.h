// The upgrade job (`qv __upgrade --id <id>`): started detached by the share
// when an upgrade is asked for from another device, it upgrades this
// machine's qv while the user is away and writes every step to
// upgrade.json. The build is downloaded, its signed SHA-256 list checked,
// staged beside the installed file and self-checked there; only then is it
// renamed into place and the share moved onto it. When the new share does not
// answer, the kept copy goes back and the share with it.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "qv/upgrade/eligible.h"
#include "qv/upgrade/status.h"

namespace qv::cli {

// The job's actions, each replaceable.
struct JobSteps {
  std::function<upgrade::Machine()> machine;
  std::function<base::Result<std::string>(const std::string& channel)> latest;
  // Keeps the running release: the kept copy's path, or "".
  std::function<std::string()> keep;
  // Downloads and checks the release and stages it beside the installed
  // file: the staged path. `verifying` marks the start of the checks.
  std::function<base::Result<std::string>(const std::string& version,
                                          const std::function<void(const std::string&)>& line,
                                          const std::function<void()>& verifying)>
      install;
  std::function<std::string(const std::string& path)> installedVersion;
  std::function<base::Status(const std::string& path)> preflight;
  // Renames the staged file over the installed one.
  std::function<base::Status(const std::string& staged)> place;
  std::function<void(const std::string& staged)> discard;
  std::function<base::Status(const std::string& kept)> restore;
  std::function<base::Status()> move;
  std::function<bool()> tunnelReachable;
  std::function<bool(const std::string& version, bool tunnel, std::chrono::milliseconds within)>
      healthy;
  std::function<std::vector<std::string>(int64_t since)> hooksUpdated;
};

struct UpgradeJob {
  std::string version;  // the running one
  upgrade::Status status;
  JobSteps steps;
  std::function<void(const upgrade::Status&)> write;
  std::function<void(const std::string&)> say;

  void set(const std::string& state);
  void finish(const std::string& state, const std::string& reason, const std::string& version);
  void log(const std::string& line);
  void run();
};

// The steps of this machine; `installed` is the file the job replaces.
JobSteps machineSteps(const std::string& version, const std::string& installed);

// GET <base>/api/version with the token: (version, answered).
std::pair<std::string, bool> versionAt(const std::string& base, const std::string& token,
                                       std::chrono::milliseconds limit);
// GET <base>/healthz, no token (the tunnel's operator sees what passes).
bool openAt(const std::string& base, std::chrono::milliseconds limit);

bool shareHealthy(const std::string& version, bool tunnel, std::chrono::milliseconds within);

// Hands the running share to the installed file (`__handover`, or
// `__restart` for a share that takes no handover), detached, at most 4 min.
base::Status moveShare(const std::string& installed);

std::vector<std::string> hooksUpdatedSince(int64_t since);

}  // namespace qv::cli
