// The git routes' records: the status of a pane's checkout (GET
// /api/git/status), its diff (GET /api/git/diff) and their refusal. The records here are
// the desktop's: what it reads, in its order (its array form keeps it); the
// `...More` ones hold the keys it does not read. The share keeps records of
// its own (qv/gitview) and binds their members to the same fields in its
// written order (`..._share_fields`, qv/gitview/wire.h); the field
// functions take the members in the order their parameters name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/record.h"
#include "base/wire/fields.h"

namespace base::wire {

// Every field but the path is left out when empty.
constexpr auto git_status_file_fields(auto path, auto from, auto staged, auto unstaged,
                                      auto untracked, auto conflict) {
  using base::records::omit_empty;
  using base::records::required;
  return std::tuple{required("path", path),
                    omit_empty("from", from),
                    omit_empty("staged", staged),
                    omit_empty("unstaged", unstaged),
                    omit_empty("untracked", untracked),
                    omit_empty("conflict", conflict)};
}

constexpr auto git_status_fields(auto root, auto cwd, auto branch, auto detached, auto upstream,
                                 auto ahead, auto behind, auto head, auto files, auto truncated) {
  using base::records::defaulted;
  return std::tuple{defaulted("root", root),         defaulted("cwd", cwd),
                    defaulted("branch", branch),     defaulted("detached", detached),
                    defaulted("upstream", upstream), defaulted("ahead", ahead),
                    defaulted("behind", behind),     defaulted("head", head),
                    defaulted("files", files),       defaulted("truncated", truncated)};
}
// The share writes the keys in ascending order.
constexpr auto git_status_share_fields(auto ahead, auto behind, auto branch, auto cwd,
                                       auto detached, auto files, auto head, auto root,
                                       auto truncated, auto upstream) {
  const auto a = git_status_fields(root, cwd, branch, detached, upstream, ahead, behind, head,
                                   files, truncated);
  return std::tuple{std::get<5>(a), std::get<6>(a), std::get<2>(a), std::get<1>(a), std::get<3>(a),
                    std::get<8>(a), std::get<7>(a), std::get<0>(a), std::get<9>(a), std::get<4>(a)};
}

// A line's numbers are left out on the side it is not on.
constexpr auto git_diff_line_fields(auto kind, auto old, auto new_, auto text) {
  using base::records::defaulted;
  using base::records::required;
  return std::tuple{required("kind", kind), optional_omit_empty("old", old),
                    optional_omit_empty("new", new_), defaulted("text", text)};
}

constexpr auto git_hunk_fields(auto header, auto lines) {
  using base::records::defaulted;
  return std::tuple{defaulted("header", header), defaulted("lines", lines)};
}
constexpr auto git_hunk_more_fields(auto oldStart, auto oldLines, auto newStart, auto newLines) {
  using base::records::defaulted;
  return std::tuple{defaulted("oldStart", oldStart), defaulted("oldLines", oldLines),
                    defaulted("newStart", newStart), defaulted("newLines", newLines)};
}
constexpr auto git_hunk_share_fields(auto header, auto oldStart, auto oldLines, auto newStart,
                                     auto newLines, auto lines) {
  const auto a = git_hunk_fields(header, lines);
  return std::tuple_cat(std::tuple{std::get<0>(a)},
                        git_hunk_more_fields(oldStart, oldLines, newStart, newLines),
                        std::tuple{std::get<1>(a)});
}

// The hunks are written even when there are none.
constexpr auto git_diff_file_fields(auto path, auto from, auto status, auto additions,
                                    auto deletions, auto binary, auto hidden, auto truncated,
                                    auto hunks) {
  using base::records::defaulted;
  using base::records::omit_empty;
  using base::records::required;
  return std::tuple{required("path", path),
                    omit_empty("from", from),
                    defaulted("status", status),
                    defaulted("additions", additions),
                    defaulted("deletions", deletions),
                    omit_empty("binary", binary),
                    omit_empty("hidden", hidden),
                    omit_empty("truncated", truncated),
                    defaulted("hunks", hunks)};
}
constexpr auto git_diff_file_share_fields(auto path, auto from, auto status, auto binary,
                                          auto additions, auto deletions, auto hunks,
                                          auto truncated, auto hidden) {
  const auto a = git_diff_file_fields(path, from, status, additions, deletions, binary, hidden,
                                      truncated, hunks);
  return std::tuple{std::get<0>(a), std::get<1>(a), std::get<2>(a), std::get<5>(a), std::get<3>(a),
                    std::get<4>(a), std::get<8>(a), std::get<7>(a), std::get<6>(a)};
}

constexpr auto git_diff_fields(auto root, auto staged, auto files, auto truncated) {
  using base::records::defaulted;
  return std::tuple{defaulted("root", root), defaulted("staged", staged), defaulted("files", files),
                    defaulted("truncated", truncated)};
}
constexpr auto git_diff_more_fields(auto cwd) {
  return std::tuple{base::records::defaulted("cwd", cwd)};
}
// The share writes the keys in ascending order.
constexpr auto git_diff_share_fields(auto cwd, auto files, auto root, auto staged, auto truncated) {
  const auto a = git_diff_fields(root, staged, files, truncated);
  const auto b = git_diff_more_fields(cwd);
  return std::tuple{std::get<0>(b), std::get<2>(a), std::get<0>(a), std::get<1>(a), std::get<3>(a)};
}

// A refused git request: its text and, only when the pane's folder lies in
// no checkout, that folder (the share names it in no other refusal of these
// routes, so a reader tells that answer apart by it, not by the text).
constexpr auto git_refusal_fields(auto error, auto cwd) {
  using base::records::defaulted;
  return std::tuple{defaulted("error", error), defaulted("cwd", cwd)};
}

struct GitRefusal {
  std::string error;
  std::optional<std::string> cwd;
};

struct StatusFile {
  std::string path;  // relative to the checkout's top
  std::string from;
  std::string staged;    // git's one-letter code in the index
  std::string unstaged;  // and in the working tree
  bool untracked = false;
  bool conflict = false;
};

struct GitStatus {
  std::string root;
  std::string cwd;
  std::string branch;
  bool detached = false;
  std::string upstream;
  uint32_t ahead = 0;
  uint32_t behind = 0;
  std::string head;  // 7 hex digits; empty before the first commit
  std::vector<StatusFile> files;
  bool truncated = false;
};

struct DiffLine {
  std::string kind;  // "add", "del" or "context"
  std::optional<uint32_t> old;
  std::optional<uint32_t> new_;
  std::string text;  // without its leading mark
};

struct GitHunk {
  std::string header;
  std::vector<DiffLine> lines;
};
struct GitHunkMore {
  int64_t oldStart = 0;
  int64_t oldLines = 0;
  int64_t newStart = 0;
  int64_t newLines = 0;
};

struct DiffFile {
  std::string path;
  std::string from;
  std::string status;  // "modified", "added", "deleted", "renamed", ...
  uint32_t additions = 0;
  uint32_t deletions = 0;
  bool binary = false;
  std::string hidden;  // why the lines are withheld: "secret", "binary", "large"
  bool truncated = false;
  std::vector<GitHunk> hunks;
};

struct GitDiff {
  std::string root;
  bool staged = false;
  std::vector<DiffFile> files;
  bool truncated = false;
};
struct GitDiffMore {
  std::string cwd;
};

}  // namespace base::wire

template <>
struct base::records::Decl<base::wire::GitRefusal> {
  using R = base::wire::GitRefusal;
  static constexpr std::string_view name = "GitRefusal";
  static constexpr auto fields = base::wire::git_refusal_fields(&R::error, &R::cwd);
};

template <>
struct base::records::Decl<base::wire::StatusFile> {
  using R = base::wire::StatusFile;
  static constexpr std::string_view name = "StatusFile";
  static constexpr auto fields = base::wire::git_status_file_fields(
      &R::path, &R::from, &R::staged, &R::unstaged, &R::untracked, &R::conflict);
};

template <>
struct base::records::Decl<base::wire::GitStatus> {
  using R = base::wire::GitStatus;
  static constexpr std::string_view name = "GitStatus";
  static constexpr auto fields =
      base::wire::git_status_fields(&R::root, &R::cwd, &R::branch, &R::detached, &R::upstream,
                                    &R::ahead, &R::behind, &R::head, &R::files, &R::truncated);
};

template <>
struct base::records::Decl<base::wire::DiffLine> {
  using R = base::wire::DiffLine;
  static constexpr std::string_view name = "DiffLine";
  static constexpr auto fields =
      base::wire::git_diff_line_fields(&R::kind, &R::old, &R::new_, &R::text);
};

template <>
struct base::records::Decl<base::wire::GitHunk> {
  using R = base::wire::GitHunk;
  static constexpr std::string_view name = "Hunk";
  static constexpr auto fields = base::wire::git_hunk_fields(&R::header, &R::lines);
};

template <>
struct base::records::Decl<base::wire::GitHunkMore> {
  using R = base::wire::GitHunkMore;
  static constexpr std::string_view name = "HunkMore";
  static constexpr auto fields =
      base::wire::git_hunk_more_fields(&R::oldStart, &R::oldLines, &R::newStart, &R::newLines);
};

template <>
struct base::records::Decl<base::wire::DiffFile> {
  using R = base::wire::DiffFile;
  static constexpr std::string_view name = "DiffFile";
  static constexpr auto fields =
      base::wire::git_diff_file_fields(&R::path, &R::from, &R::status, &R::additions, &R::deletions,
                                       &R::binary, &R::hidden, &R::truncated, &R::hunks);
};

template <>
struct base::records::Decl<base::wire::GitDiff> {
  using R = base::wire::GitDiff;
  static constexpr std::string_view name = "GitDiff";
  static constexpr auto fields =
      base::wire::git_diff_fields(&R::root, &R::staged, &R::files, &R::truncated);
};

template <>
struct base::records::Decl<base::wire::GitDiffMore> {
  using R = base::wire::GitDiffMore;
  static constexpr std::string_view name = "GitDiffMore";
  static constexpr auto fields = base::wire::git_diff_more_fields(&R::cwd);
};
