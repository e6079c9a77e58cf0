// The pieces around the self-update: the app folder (refused to a
// development build, stamped at build time), the clean-up of an earlier
// update's leftovers at start, the hidden run of an update tool, the
// progress words of an update, and the start of the updated program. The
// names are fixed: an update unpacks into ".quorvel-update" in the app
// folder and moves every file it replaces aside under its name and ".old".
// An update and the clean-up take the same lock on the app folder.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "desktop/core/net/status.h"

namespace desktop::core {

inline constexpr const char* kUpdateFolder = ".quorvel-update";
inline constexpr const char* kOldSuffix = ".old";
inline constexpr const char* kDevelopmentBuild =
    "this is a development build; it does not update itself";

// Whether this build was stamped as a development build (every build but a
// shipped one).
bool is_development_build();

// The folder of the running program, made canonical; a development build
// is refused.
base::Result<std::string> app_folder();
// The rules for a canonical program path: refused when `development` or
// when the path holds "/target/", else its folder ("no directory" when it
// has none).
base::Result<std::string> app_folder_of(std::string_view exe, bool development);

// At start: in the app folder (nothing for a development build), the update
// folder goes, and every file whose name ends with ".old", in subfolders
// too. Never fails; skipped while another update holds the folder.
void clean_update_leftovers();
void clean_update_leftovers_in(const std::string& folder);

// The exclusive lock of an update on its app folder (a flock on the folder
// itself); none while another holds it.
class UpdateLock {
 public:
  UpdateLock() = default;
  explicit UpdateLock(int fd) : fd_(fd) {}
  UpdateLock(UpdateLock&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UpdateLock& operator=(UpdateLock&&) = delete;
  ~UpdateLock();

 private:
  int fd_ = -1;
};
std::optional<UpdateLock> try_lock_app_folder(const std::string& folder);

struct ToolOutput {
  std::string out;
  std::string err;
};
// Runs the program hidden with its arguments for at most 300 s: its output,
// or "deadline has elapsed", the error of starting it, or "<program>
// failed: <standard error trimmed>" when it does not exit 0.
boost::asio::awaitable<base::Result<ToolOutput>> run_tool(std::string program,
                                                          std::vector<std::string> args);

// Sends one progress word when there is a channel to send it on.
void report_progress(const std::optional<StatusSender>& progress, std::string text);

// Starts the program with no arguments, standard streams on the null device,
// in a session of its own, and keeps nothing of it.
base::Status start_detached(const std::string& path);

}  // namespace desktop::core
