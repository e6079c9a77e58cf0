// The state of a git checkout, read by running the outside git program and
// parsing what it prints: the work tree's status and the unstaged or staged
// diff cut into files, hunks and lines. Nothing is kept between calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace qv::gitview {

// The error of a folder that lies in no checkout.
inline constexpr std::string_view kNotACheckout = "not in a git checkout";

struct StatusFile {
  std::string Path, From, Staged, Unstaged;
  bool Untracked = false, Conflict = false;
};

struct RepoStatus {
  std::string Root, Branch;
  bool Detached = false;
  std::string Upstream;
  int64_t Ahead = 0, Behind = 0;
  std::string Head;
  std::vector<StatusFile> Files;
  bool Truncated = false;
};

struct Line {
  std::string kind;  // "add", "del" or "context"
  int64_t old = 0, new_ = 0;
  std::string text;
};

struct Hunk {
  std::string header;
  int64_t oldStart = 0, oldLines = 0, newStart = 0, newLines = 0;
  std::vector<Line> lines;
};

struct DiffFile {
  std::string Path, From, Status;
  bool Binary = false;
  int64_t Additions = 0, Deletions = 0;
  std::vector<Hunk> Hunks;
  bool Truncated = false;
  std::string Hidden;  // "binary", "large" or "secret"
};

struct RepoDiff {
  std::string Root;
  bool Staged = false;
  std::vector<DiffFile> Files;
  bool Truncated = false;
};

// The JSON forms, keys in their fixed order.
nlohmann::ordered_json toJSON(const StatusFile& f);
nlohmann::ordered_json toJSON(const DiffFile& f);

// Limits of what is read and kept.
inline constexpr size_t kRootOutput = 8192;
inline constexpr size_t kOutput = 4 << 20;
inline constexpr size_t kUntrackedOutput = 1 << 20;
inline constexpr size_t kStatusPaths = 500;
inline constexpr size_t kDiffFiles = 500;
inline constexpr size_t kUntrackedFiles = 200;
inline constexpr size_t kFileLines = 3000;

// Gives (text, hidden reason) for a top-relative path of an untracked file.
using UntrackedReader = std::function<std::pair<std::string, std::string>(const std::string&)>;

// What git printed.
struct Output {
  std::string out;
  bool cut = false;
};

// How git is run.
struct Git {
  std::string Bin;                       // empty: "git" from the search path
  std::chrono::milliseconds Timeout{0};  // zero: 10 s

  std::string bin() const { return Bin.empty() ? "git" : Bin; }

  base::Result<Output> run(const base::Context& ctx, const std::string& folder, size_t limit,
                           const std::vector<std::string>& args) const;
  // The checkout's top holding the folder; empty on any failure.
  std::string Root(const base::Context& ctx, const std::string& folder) const;
  base::Result<RepoStatus> Status(const base::Context& ctx, const std::string& folder) const;
  base::Result<RepoDiff> Diff(const base::Context& ctx, const std::string& folder, bool staged,
                              const std::string& path, const UntrackedReader& untracked) const;
};

RepoStatus ParseStatus(std::string_view out);
RepoDiff ParseDiff(std::string_view text);
DiffFile AddedFile(const std::string& path, std::string_view text, const std::string& hidden);

// Inner steps, open for their tests.
Hunk parseHunkHeader(std::string_view line);
std::string diffPath(std::string_view value, std::string_view prefix);
std::pair<std::string, std::string> gitHeaderPaths(std::string_view rest);
std::string unquote(std::string_view text);

}  // namespace qv::gitview
