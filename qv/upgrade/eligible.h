// Whether this copy of qv may upgrade itself, and the prerelease hold: a
// prerelease is never replaced by a release that is not newer.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>

namespace qv::upgrade {

struct Check {
  bool can = true;
  std::string why;     // dev, app-bundle, homebrew, fallback, signed-out, pinned, prerelease
  std::string detail;  // what to do on the machine
};

// Facts about this copy of qv, held in memory only.
struct Machine {
  std::string Version;
  bool Installed = false;  // QUORVEL_SELF is set
  std::string Exe;         // the running executable, links resolved
  std::string KeptDir;     // <home>/bin
  bool SignedIn = false;
  bool Tunnel = false;
  std::string Pin;  // QV_VERSION
};

// The share's view of upgrades: the Check's keys, then the rest.
struct Info {
  Check check;
  std::string latest;
  bool available = false;
  std::string pinned;
  bool running = false;
  std::string channel;
};
nlohmann::ordered_json ToJSON(const Info& i);

// The bundle's folder name when the path lies inside a desktop app bundle.
std::pair<std::string, bool> InAppBundle(std::string_view path);

Check Eligible(const Machine& m);

// (check, held) for a running version against the channel's newest.
std::pair<Check, bool> Held(std::string_view running, std::string_view newest,
                            std::string_view channel);

}  // namespace qv::upgrade
