// A pane's files and git state for the share's clients: /api/files/read
// resolves a path inside the pane's folder or its checkout and answers the
// file as text (four encodings, with its language), an image or a binary's
// facts; /api/git/status and /api/git/diff read the checkout. Files that
// look like credentials, and the share's own home, are refused unless the
// user allowed secrets (the home never).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "qv/api/http.h"
#include "qv/gitview/gitview.h"

namespace qv::files {

// The fixed errors of a file read, each of its kind, by which `Status` maps
// them: bad path Invalid, not regular NotRegular, outside Outside, secret Secret, no
// file and no pane NotFound, larger TooLarge.
inline constexpr std::string_view kBadPath = "bad path";
inline constexpr std::string_view kNotRegular = "not a regular file";
inline constexpr std::string_view kOutside = "outside the pane's folder";
inline constexpr std::string_view kSecret = "may hold a secret";
inline constexpr std::string_view kNoFile = "no such file";
inline constexpr std::string_view kNoPane = "no such pane";
inline constexpr std::string_view kTooLarge = "larger than 1 MB";

inline constexpr size_t kMaxRead = 1 << 20;
inline constexpr size_t kMaxUntracked = 256 << 10;

struct ServiceOptions {
  // The pane's current folder; absent: the multiplexer has no panes.
  std::function<std::optional<std::string>(const base::Context&, const std::string& pane)> PaneCwd;
  gitview::Git Git;
  std::string Home;                    // what "~" stands for; empty: no "~"
  std::function<bool()> AllowSecrets;  // absent: false
  std::function<bool(const api::Request&)> IsOwner;
  std::string Briefs;  // the folder of brief copies; empty: none
  // The share's own folder (its token, sign-in, settings): never served
  // but for brief copies in it.
  std::string QvHome;
};

struct Result {
  std::string Path, Root, Rel, Name;
  int64_t Size = 0, Modified = 0;
  std::string Kind, Encoding, Language, Content;
  int64_t Lines = 0;
  bool Truncated = false;
  std::string Mime, Data;
};
nlohmann::ordered_json toJSON(const Result& r);

// What `Resolve` works from.
struct Lookup {
  std::string Cwd, Top, Path;
  bool Secrets = false;
  std::string Home, Briefs, QvHome;
};

struct Resolved {
  std::string Path, Folder;
  // The identity of the file that was checked: Read refuses another one
  // put at the path since.
  dev_t Dev = 0;
  ino_t Ino = 0;
};

base::Result<Resolved> Resolve(const Lookup& l);
base::Result<Result> Read(const std::string& path, const std::string& folder,
                          const Resolved* checked = nullptr);

// ---- What is never handed out (secrets.cpp) ----
//
// One table names the files a share does not hand to its clients (a pane's
// file, a document made from one, a diff's untracked text): the well-known
// credential files of common tools, shell and REPL histories, the system's
// password hashes, and any qv home's token files. A row's pattern is matched
// against a path's last elements, lower-cased, "\" read as "/":
//   "name"     the last element ("*" in an element stands for any text)
//   "a/b"      the last two elements
//   "dir/**"   anything inside a folder "dir" (or "a/b/**": inside "a/b")
// Credentials are lifted by the owner's {"allowSecrets": true}; the others
// never are. A qv home's rows hold only inside a qv home (a folder with the
// files a share keeps beside its token), or for a file with more than one
// link; and a file with more than one link that is one of the share's own
// secret files or of the credentials in the user's home, by device and
// inode, is refused under whatever name it is asked for.
enum class Reach {
  credential,  // lifted by allowSecrets
  never,       // the system's password hashes, host keys
  qvHome,      // a qv home's token files
};
struct SecretRow {
  std::string_view pattern;
  Reach reach;
};
extern const std::span<const SecretRow> kSecretRows;

// The first row whose pattern names the path, or nullptr.
const SecretRow* SecretRowOf(std::string_view path);
// Whether the path's name alone refuses it: a credential row unless secrets
// are allowed, a never row always (a qv home's rows need the disk).
bool RefusedName(std::string_view path, bool secretsAllowed);
// RefusedName with secrets not allowed.
bool Secret(std::string_view path);
// Whether a file found on disk (its resolved path and status) is refused
// beyond its name: a qv home's token file, or a second name of a secret file.
bool RefusedFile(const std::string& path, const struct stat& st, bool secretsAllowed,
                 const std::string& qvHome, const std::string& userHome);
// The one refusal of every route that hands out a file found on disk (a
// pane's file, a vault's file, note or settings): its name as asked for
// under its folder (`rel`) or as resolved, or what it is (RefusedFile).
bool Withheld(const std::string& resolved, std::string_view rel, const struct stat& st,
              bool secretsAllowed, const std::string& qvHome, const std::string& userHome);
// `Withheld` under a share's settings, for the services that keep none of
// their own (uploads, transcripts): secrets as `<qvHome>/files.json` allows
// them at each call, the share's home, the user's home ($HOME). Whether the
// file at `path` (its status `st`, links followed) is refused, its names
// judged as asked for and as resolved.
using Refusal = std::function<bool(const std::string& path, const struct stat& st)>;
Refusal ShareRefusal(const std::string& qvHome);
std::string ImageType(std::string_view bytes, std::string_view name);

struct Decoded {
  std::string Text, Encoding;
  bool IsText = false;
};
Decoded Decode(std::string_view bytes, bool cut);
std::string Language(std::string_view name);
// (HTTP status, reason) of a read's error.
std::pair<int, std::string> Status(const base::Error& e);
bool ReadSettings(const std::string& path);

// Inner steps, open for their tests.
std::string cleanRel(std::string_view path);
std::string validPrefix(std::string_view b);
std::string utf16Text(std::string_view b, bool bigEndian);
bool briefCopy(const std::string& path, const std::string& briefs);
// The text of an untracked file for a diff, or why it has none ("secret",
// "binary", "large"). `lookup` gives the secrets setting and the homes.
std::pair<std::string, std::string> untracked(const std::string& top, const std::string& rel,
                                              const Lookup& lookup);

class Service : public api::Routes {
 public:
  explicit Service(ServiceOptions o) : o_(std::move(o)) {}
  bool Serves() const { return static_cast<bool>(o_.PaneCwd); }
  bool ServeHTTP(api::ResponseWriter& w, api::Request& r) override;
  // A pane's file for the documents service.
  base::Result<Result> ReadFor(const base::Context& ctx, const std::string& pane,
                               const std::string& path) const;

 private:
  enum class Asked { Read, GitStatus, GitDiff };
  // A route's answer, once the route is known.
  void answer(api::ResponseWriter& w, api::Request& r, Asked asked);

  bool allowSecrets() const { return o_.AllowSecrets && o_.AllowSecrets(); }
  Lookup lookup(const std::string& cwd, const std::string& top, const std::string& path) const;
  ServiceOptions o_;
};

}  // namespace qv::files
