// The code host of a checkout: from a folder, the git checkout's origin
// address, the GitHub repository "<owner>/<name>" and the Forge (GitHub or a
// GitLab, and the path). Answers are cached per folder for 30 s; forges seen
// in the last 24 hours are noted for the avatar service.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace qv::mux {

inline constexpr std::string_view kGitHubHost = "github.com";

struct Forge {
  std::string Kind;  // "github" or "gitlab"
  std::string Host;  // lower case; GitLab keeps a port
  std::string Path;  // owner/name, or group/subgroups/project

  // The path up to its last "/", or empty.
  std::string Namespace() const;
  // "<kind>:<host>/<namespace>" in lower case.
  std::string Key() const;
  bool operator==(const Forge&) const = default;
};

std::optional<Forge> ParseForge(std::string_view remote);

struct Origin {
  std::string repo;  // "<owner>/<name>" of a GitHub origin, else empty
  std::optional<Forge> forge;
  std::chrono::steady_clock::time_point at;
};

// The cached answer for a folder (absolute paths only).
Origin originOf(const std::string& folder);

// The forge of a folder, noted in the seen table.
std::optional<Forge> ForgeOf(const std::string& folder);

void noteForge(const Forge& f);
// Whether the key (any case) was noted in the last 24 hours.
bool ForgeSeen(std::string_view key);

// The git config file of the checkout holding the folder, or empty.
std::string gitConfig(const std::string& folder);
std::string linkedConfig(const std::string& checkout, const std::string& dotgit);
// The url of the "origin" remote in a git config file, or empty.
std::string originURL(const std::string& config);

}  // namespace qv::mux
