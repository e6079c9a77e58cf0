// The share's uploads from the phone and the desktop: POST /api/upload takes
// a file's bytes as the raw body, decides its kind from its first bytes,
// keeps pictures, PDFs, videos and UTF-8 text within size and free-disk
// limits in day folders under the uploads folder, and may type the saved
// path into a pane; /api/upload/paste types a stored upload's path. The
// browse routes under /api/uploads list, show, remove and keep uploads.
//
// The keep time lives in a settings file that the command line also reads
// and writes (LoadKeep, SaveKeep); its status report builds a Service of its
// own and asks Usage and KeepDays.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/wire/uploads.h"
#include "qv/api/http.h"

namespace qv::upload {

using Clock = std::chrono::system_clock;

// Types text into a multiplexer pane.
using Paster = std::function<base::Status(const base::Context&, const std::string& pane,
                                          const std::string& text)>;

struct DiskSpace {
  uint64_t free = 0, total = 0;
};

struct Options {
  std::string Dir;
  int64_t Max = 0;       // every upload but videos; 0: 20 MiB
  int64_t MaxVideo = 0;  // videos and every request body; 0: 500 MiB
  std::string Settings;  // the keep-days file; empty: none
  int Days = 0;          // keep days without a settings file
  int64_t Floor = 0;     // free bytes that must remain; 0: 2 GiB; negative: no check
  std::function<base::Result<DiskSpace>(const std::string&)> Space;  // absent: no check
  Paster Paste;                                                      // absent: cannot paste
  std::function<bool(const std::string& pane)> PromptOpen;           // absent: never
  std::function<Clock::time_point()> Now;                            // absent: the system clock
  // Whether a stored file (its path and status) may hold a secret, as the
  // share's file routes judge it (a second name of its token): never
  // served. Absent: none is refused.
  std::function<bool(const std::string& path, const struct stat& st)> Withheld;
};

// Where a file was saved (base/wire/uploads.h).
using Result = base::wire::UploadedOf<base::wire::UploadShare>;
nlohmann::ordered_json toJSON(const Result& r);

// The error messages callers tell apart.
inline constexpr std::string_view kTooLarge = "too large";
inline constexpr std::string_view kDiskFull = "disk nearly full";
inline constexpr std::string_view kKeepRange = "keepDays is 0 (keep everything) to 3650";
inline constexpr std::string_view kBadPath = "bad path";
inline constexpr std::string_view kNoUpload = "no such upload";
inline constexpr std::string_view kSecret = "may hold a secret";

// An upload whose body is still coming, or was cut off by a crash: its day
// folder's file under this prefix, never listed, shown or counted.
inline constexpr std::string_view kPartialPrefix = ".partial-";
bool IsPartial(std::string_view name);

// The space the uploads take (Usage).
using Usage = base::wire::UploadUsage;
nlohmann::ordered_json toJSON(const Usage& u);

using Entry = base::wire::UploadEntry;
using Listing = base::wire::UploadListing;
nlohmann::ordered_json toJSON(const Listing& l);

// A save's failure: the HTTP status, the message, and what was passed.
struct SaveError {
  int status = 400;
  base::Error error;
  std::optional<int64_t> tooLargeMax;  // the limit of a TooLarge
  std::optional<int64_t> diskFree;     // the free bytes of a DiskFull
};

class Service : public api::Routes {
 public:
  explicit Service(Options o);  // New

  bool ServeHTTP(api::ResponseWriter& w, api::Request& r) override;
  nlohmann::json Info() const;
  int KeepDays() const;
  bool Kept(const std::string& path) const;
  std::vector<std::string> PruneNow();
  // Stores one upload; the declared size is negative when none was given.
  std::pair<Result, std::optional<SaveError>> SaveSized(const std::string& name,
                                                        const std::string& contentType,
                                                        int64_t declared, api::BodyReader& body);
  base::Result<Listing> List(const std::string& dir) const;
  // Removes the partial files a crash left in the day folders, those not
  // written to for kPartialIdle (at the share's start, and with each prune);
  // the paths removed.
  std::vector<std::string> SweepPartial();
  // A body must keep a pace far above this (api::ServerOptions::body_min_rate).
  static constexpr std::chrono::seconds kPartialIdle{60};
  Usage GetUsage() const;  // `Usage`
  const Options& options() const { return o_; }

 private:
  friend class Floored;
  std::vector<std::string> pruneNow(Clock::time_point t);
  void prune(Clock::time_point t);
  int64_t limit(const std::string& type) const;
  std::optional<uint64_t> free() const;
  std::optional<DiskSpace> space() const;
  bool promptOpen(const std::string& pane) const;
  void upload(api::ResponseWriter& w, api::Request& r);
  void paste(api::ResponseWriter& w, api::Request& r);
  void list(api::ResponseWriter& w, api::Request& r);
  void serveFile(api::ResponseWriter& w, api::Request& r);
  void remove(api::ResponseWriter& w, api::Request& r);
  // The keep setting, changed first when asked.
  void keep(api::ResponseWriter& w, const base::wire::UploadKeepAsk* asked);
  struct Resolved {
    std::string path;
    bool dir = false;
  };
  base::Result<Resolved> resolve(const std::string& rel) const;

  Options o_;
  mutable std::mutex mu_;
  std::optional<Clock::time_point> lastPruned_;
  // The keep days as last read, with the identity of the file they came from.
  struct KeepFile {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{}, ctime{};
    int days = 0;
    bool same(const struct stat& st) const;
  };
  mutable std::mutex keepMu_;
  mutable std::optional<KeepFile> keepSeen_;
};

// The options of the share's own uploads under a home folder: the folder
// <home>/uploads, the keep file <home>/uploads.json and the free-disk
// measure; no paste. The command line builds its Service from them to read
// KeepDays and GetUsage, and writes the keep days with SaveKeep(KeepFile).
Options ForHome(const std::string& home);
std::string KeepFile(const std::string& home);

// Keep time in the settings file: LoadKeep never fails (0 when unreadable
// or out of range); SaveKeep refuses days outside 0 to 3650 with kKeepRange.
int LoadKeep(const std::string& path);
base::Status SaveKeep(const std::string& path, int days);
std::vector<std::string> Prune(const std::string& folder, Clock::time_point now, int days);

std::string SafeName(std::string_view text);
// The accepted MIME type of a head of bytes, or nothing.
std::optional<std::string> Allowed(std::string_view head, std::string_view ext,
                                   std::string_view declared);
bool IsVideo(std::string_view type);
std::string TypeOf(std::string_view name);
std::string Sniff(std::string_view head);
std::string inlineType(std::string_view type);
std::string disposition(std::string_view kind, std::string_view name);

}  // namespace qv::upload
