/*
 * Keeps the upgrade record in a JSON file under the home folder, with one field declaration
 * driving both directions of the conversion. Read and Write take the same lock, and Write replaces
 * the file atomically.
 */
#include "qv/upgrade/status.h"

#include <chrono>
#include <mutex>

#include "base/fs.h"
#include "base/json_file.h"
#include "base/record.h"
#include "base/wire/hooks.h"
#include "qv/home/home.h"

template <>
struct base::records::Decl<qv::upgrade::Status> {
  static constexpr auto fields = base::wire::upgrade_state_share_fields<
      base::wire::UpgradeStateShareNames<qv::upgrade::Status>>();
};

namespace qv::upgrade {

namespace {

// Serialises threads of this process only; other processes rely on the atomic replace.
std::mutex& fileLock() {
  static std::mutex mu;
  return mu;
}

}  // namespace

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

nlohmann::ordered_json ToJSON(const Status& s) {
  return base::records::write(s);
}

Status FromJSON(const nlohmann::json& j) {
  return base::records::read<Status>(j, {.floats_as_integers = true}).value_or(Status{});
}

std::string Path() {
  return base::join(home::Dir(), "upgrade.json");
}

std::string LogPath() {
  return base::join(home::Dir(), "upgrade.log");
}

Status Read() {
  std::lock_guard lock(fileLock());
  auto text = base::read_file(Path());
  if (!text) return {};
  // With exceptions off, malformed JSON comes back as discarded.
  auto j = nlohmann::json::parse(*text, nullptr, false);
  if (j.is_discarded()) return {};
  return FromJSON(j);
}

base::Status Write(Status s) {
  std::lock_guard lock(fileLock());
  // The record was passed by value, so the caller's copy keeps its old time.
  s.updatedAt = NowMs();
  // <home> stays owner-only: agent.json beside it holds the share's token.
  if (auto r = base::make_dirs(home::Dir(), 0700); !r) return r;
  return base::write_json_atomic(Path(), ToJSON(s), 0600);
}

}  // namespace qv::upgrade
