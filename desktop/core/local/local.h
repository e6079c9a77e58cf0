// The app's qv: which qv program to run (every copy the machine offers is
// asked its version and the newest chosen; when that is the app's own copy
// it is installed into the per-user folder and run from there), the hidden
// command every run of qv uses, and the probe that tells whether this
// machine's share answers.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/core/net/child.h"
#include "desktop/records/agent_record.h"
#include "desktop/records/version.h"

namespace desktop::core {

// A copy that answered --version.
struct QvCopy {
  std::string path;  // as it was listed, not made canonical
  std::string version;
  // An older copy that the search order would have reached first: path, version.
  std::optional<std::pair<std::string, std::string>> passed_over;
  bool from_app = false;
};

// Where copies are looked for.
struct QvPlaces {
  std::optional<std::string> path_value;   // the PATH to search
  std::optional<std::string> install_dir;  // the per-user folder
  std::string exe;                         // the running program, beside which the app's copies lie

  // This process's: the given PATH, the per-user folder, /proc/self/exe.
  static QvPlaces here(std::optional<std::string> path_value);
};

// This process's PATH; none when unset or not valid UTF-8.
std::optional<std::string> path_value();
// $XDG_DATA_HOME/quorvel/bin (XDG_DATA_HOME unset, empty or relative:
// ~/.local/share); none without a home folder. Creates nothing.
std::optional<std::string> qv_install_dir();
// The app's own copies, in order: qv beside the program, Resources/qv
// beside its folder, then qv-*linux-x64* in the "binaries" folder of the
// program's folder and of its ancestors (five folders at most).
std::vector<std::string> app_qv_candidates(const std::string& exe);

// The trimmed answer of `<path> --version` within 5 s, when it exits 0,
// holds a "." and begins with a digit.
boost::asio::awaitable<std::optional<std::string>> ask_qv_version(std::string path);

// The newest of the copies found (ties keep the earlier) against the app's
// copy (ties keep the found one), with the copy passed over when older.
std::optional<QvCopy> choose_qv(const std::vector<QvCopy>& found, const std::optional<QvCopy>& app);

// The whole search and install: the copy to run, or none when no copy
// answered. Install failures are logged and the app's copy is run.
boost::asio::awaitable<std::optional<QvCopy>> resolve_qv(QvPlaces places);

// `program` with no arguments, hidden (a session of its own, standard input
// from the null device, output captured), PATH set when one is given.
Command hidden_command(std::string program, std::optional<std::string> path_value);

struct LocalShare {
  records::AgentRecord record;
  records::VersionReply version;
};

// agent.json's share when it answers GET /api/version within 3 s.
boost::asio::awaitable<std::optional<LocalShare>> probe_share();

// The code-signing team of a program as "codesign" reports it; none where
// there is no codesign (every system but macOS).
boost::asio::awaitable<std::optional<std::string>> read_signing_team(std::string path);
// The warning when the qv inside the app is not the one it shipped with.
std::optional<std::string> qv_signature_message(std::string_view app_team, bool verified,
                                                const std::optional<std::string>& qv_team);
// Whether a locale value names UTF-8.
bool is_utf8_locale(std::string_view value);

}  // namespace desktop::core
