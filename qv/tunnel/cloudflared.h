// The Cloudflare tunnel program: found on PATH, or fetched once (pinned) and
// kept in <home>/bin; the kept copy is checked against the release's SHA-256
// before every run. Without a known digest nothing is fetched or run.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace qv::tunnel {

inline constexpr const char* kCloudflaredVersion = "2026.9.1";

// The setting that gives the digest of this platform's pinned release.
inline constexpr const char* kCloudflaredDigestSetting = "QUORVEL_CLOUDFLARED_SHA256";

// A path of a cloudflared to run, or empty; progress and failures go to `line`.
std::string EnsureCloudflared(const std::function<void(const std::string&)>& line);

// Why no cloudflared can be run on this machine, decided without fetching
// anything: none on PATH and no digest to fetch or check one with. "" when
// EnsureCloudflared may find or fetch one.
std::string CloudflaredUnavailable();

// This platform's asset of the pinned release and its version, the file
// whose SHA-256 the digest setting holds ("cloudflared-linux-amd64 <version>").
std::string CloudflaredAsset();

// <home>/bin/cloudflared-<version>.
std::string cloudflaredPath();

// The file named `name` (a regular file) from a gzip-compressed tar archive.
base::Result<std::string> untarOne(std::string_view archive, const std::string& name);

// Removes every "cloudflared-*" entry of the folder but `keep` and the
// temporary copies that live processes are still writing.
void pruneCloudflared(const std::string& folder, const std::string& keep);

}  // namespace qv::tunnel
