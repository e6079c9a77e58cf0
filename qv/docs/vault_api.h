// The vault over HTTP: the records the vault routes answer (entries,
// changes, settings), the scope a request works in, and the pure rules the
// routes share (content types, digests, address tests).
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/wire/vault.h"

namespace qv::api {
struct Request;
}

namespace qv::docs {

// Note text a document may hold, and any file read or written by the file route.
inline constexpr size_t kMaxNoteBytes = 1'048'576;
inline constexpr size_t kMaxFile = 20'971'520;
// The snapshot hashes files of at most this many bytes and inlines text up
// to a file's and an answer's budget.
inline constexpr size_t kSnapHash = 1'052'672;
inline constexpr size_t kSnapText = 262'144;
inline constexpr size_t kSnapTotal = 6'291'456;
// The scanner's period, in ms, and how many batches a listener may lag.
inline constexpr int64_t kScanEvery = 2000;
inline constexpr size_t kSubBacklog = 64;
// How long a read token lives, in ms.
inline constexpr int64_t kTokenLife = 3'600'000;

// The part of the vault a request works on: its folder on disk and its
// vault-relative path ("" for the whole vault, "s" or "s/w").
struct VaultScope {
  std::string root, rel;
};

// A path the rules let through: on disk, and relative to the vault.
// `fresh` names the first segment of `rel` that does not exist yet (empty
// when the whole path exists), `clash` an entry of that folder that is
// another spelling of it (the same name in NFC); `bidi` says that a segment
// still to be made holds a bidirectional control.
struct Resolved {
  std::string disk, rel;
  std::string fresh, clash;
  bool bidi = false;
};

// One file or folder as the vault routes give it (base/wire/vault.h).
using Entry = base::wire::VaultEntry;
nlohmann::ordered_json toJSON(const Entry& e);
// An entry from a path and what lstat/statx gave (no digest, no text).
Entry entryOf(std::string path, const struct stat& st, int64_t birthMs);
// The same, examining the path without following a final link; `mode` gets
// the file's type and mode when given.
std::optional<Entry> entryAt(const std::string& disk, std::string path, mode_t* mode = nullptr);

// One change of the vault stream.
using Change = base::wire::VaultChange;
nlohmann::ordered_json toJSON(const Change& c);
// What a listener of the scope gets of a batch (paths relative to it).
std::vector<Change> scopeChanges(const std::vector<Change>& batch, std::string_view rel);

// The vault's one setting.
using VaultSettings = base::wire::VaultSettings;

// Where plugins come from (GitHub's hosts and the community catalog).
struct PluginSites {
  std::string Web = "https://github.com";
  std::string Raw = "https://raw.githubusercontent.com";
  std::string API = "https://api.github.com";
  std::string Objects = "objects.githubusercontent.com";
  std::string UserContent = "githubusercontent.com";
  std::string CatalogRepo = "obsidianmd/obsidian-releases";
};

// The lower-case hex SHA-256 of bytes.
std::string sha(std::string_view bytes);
// The content type of a file by its extension.
std::string mimeOf(std::string_view name);
// Whether a path is a note (".md", any case).
bool isNote(std::string_view path);
// Whether a vault-relative path is the owner's only (.obsidian, any .trash).
bool underConfig(std::string_view rel);
// Whether a path segment holds a control byte (NUL included).
bool hasControl(std::string_view s);

// A name as the vault routes show it: as it is when it is UTF-8, else with
// every byte that begins no valid sequence, and every "%", written "%XX",
// so that the shown name still addresses the file (see `unshown`).
std::string shownName(std::string_view name);
// The same for each segment of a path.
std::string shownPath(std::string_view path);
// The name a shown segment stands for: its "%XX" decoded, when that gives
// a name that is not UTF-8 (only such names are shown escaped) and holds no
// "/" or control byte; otherwise nothing.
std::optional<std::string> unshown(std::string_view seg);

// Whether an address (IPv4 or IPv6 text) is a public one.
bool publicIP(std::string_view ip);
// Whether the fetch proxy may connect to an address: a public one that is
// none of this machine's own (a rented server's public address reaches
// every service bound to all its interfaces). `ownAddress` answers for this
// machine; absent, its interfaces are read at the moment of asking.
bool fetchAllowed(std::string_view ip,
                  const std::function<bool(std::string_view)>& ownAddress = nullptr);
// Whether the request comes from the share's own page.
bool sameOrigin(const api::Request& r);
// Whether a host is one of GitHub's download hosts.
bool githubHost(std::string_view host, const PluginSites& sites);

}  // namespace qv::docs
