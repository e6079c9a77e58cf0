// The git routes' records: the status of a pane's checkout (GET
// /api/git/status), its diff (GET /api/git/diff) and their refusal. The
// records here are the desktop's: what it reads, in its order (its array form
// keeps it); the `...More` ones hold the keys it does not read. The share
// keeps records of its own (qv/gitview) and binds their members to the same
// fields in its written order (`..._share_fields`, qv/gitview/wire.h); each
// field function takes a binding whose members are named for the keys
// (`...NamesOf<R>` for a record spelled as the keys are), so that a member is
// bound to its key by name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/record.h"
#include "base/wire/fields.h"
#include "base/wire/route_row.h"

namespace base::wire {

// Every field but the path is left out when empty.
template <class B>
constexpr auto git_status_file_fields() {
  using base::records::omit_empty;
  using base::records::required;
  return std::tuple{required("path", B::path),
                    omit_empty("from", B::from),
                    omit_empty("staged", B::staged),
                    omit_empty("unstaged", B::unstaged),
                    omit_empty("untracked", B::untracked),
                    omit_empty("conflict", B::conflict)};
}
template <class R>
struct GitStatusFileNamesOf {
  static constexpr auto path = &R::path;
  static constexpr auto from = &R::from;
  static constexpr auto staged = &R::staged;
  static constexpr auto unstaged = &R::unstaged;
  static constexpr auto untracked = &R::untracked;
  static constexpr auto conflict = &R::conflict;
};

// A checkout's status, each field once over a binding: the desktop reads
// them in this order, the share writes the keys in ascending order.
template <class B>
struct GitStatusField {
  static constexpr auto root() { return base::records::defaulted("root", B::root); }
  static constexpr auto cwd() { return base::records::defaulted("cwd", B::cwd); }
  static constexpr auto branch() { return base::records::defaulted("branch", B::branch); }
  static constexpr auto detached() { return base::records::defaulted("detached", B::detached); }
  static constexpr auto upstream() { return base::records::defaulted("upstream", B::upstream); }
  static constexpr auto ahead() { return base::records::defaulted("ahead", B::ahead); }
  static constexpr auto behind() { return base::records::defaulted("behind", B::behind); }
  static constexpr auto head() { return base::records::defaulted("head", B::head); }
  static constexpr auto files() { return base::records::defaulted("files", B::files); }
  static constexpr auto truncated() { return base::records::defaulted("truncated", B::truncated); }
};
template <class B>
constexpr auto git_status_fields() {
  using F = GitStatusField<B>;
  return std::tuple{F::root(),  F::cwd(),    F::branch(), F::detached(), F::upstream(),
                    F::ahead(), F::behind(), F::head(),   F::files(),    F::truncated()};
}
template <class B>
constexpr auto git_status_share_fields() {
  using F = GitStatusField<B>;
  return std::tuple{F::ahead(), F::behind(), F::branch(), F::cwd(),       F::detached(),
                    F::files(), F::head(),   F::root(),   F::truncated(), F::upstream()};
}
template <class R>
struct GitStatusNamesOf {
  static constexpr auto root = &R::root;
  static constexpr auto cwd = &R::cwd;
  static constexpr auto branch = &R::branch;
  static constexpr auto detached = &R::detached;
  static constexpr auto upstream = &R::upstream;
  static constexpr auto ahead = &R::ahead;
  static constexpr auto behind = &R::behind;
  static constexpr auto head = &R::head;
  static constexpr auto files = &R::files;
  static constexpr auto truncated = &R::truncated;
};

// A line's numbers are left out on the side it is not on.
template <class B>
constexpr auto git_diff_line_fields() {
  using base::records::defaulted;
  using base::records::required;
  return std::tuple{required("kind", B::kind), optional_omit_empty("old", B::old),
                    optional_omit_empty("new", B::new_), defaulted("text", B::text)};
}
template <class R>
struct GitDiffLineNamesOf {
  static constexpr auto kind = &R::kind;
  static constexpr auto old = &R::old;
  static constexpr auto new_ = &R::new_;
  static constexpr auto text = &R::text;
};

// A hunk's fields, each once, over any record with these members: the
// header and the lines the desktop reads, the counts the share writes
// between them.
template <class R>
struct GitHunkField {
  static constexpr auto header() { return base::records::defaulted("header", &R::header); }
  static constexpr auto oldStart() { return base::records::defaulted("oldStart", &R::oldStart); }
  static constexpr auto oldLines() { return base::records::defaulted("oldLines", &R::oldLines); }
  static constexpr auto newStart() { return base::records::defaulted("newStart", &R::newStart); }
  static constexpr auto newLines() { return base::records::defaulted("newLines", &R::newLines); }
  static constexpr auto lines() { return base::records::defaulted("lines", &R::lines); }
};
template <class R>
constexpr auto git_hunk_fields() {
  using F = GitHunkField<R>;
  return std::tuple{F::header(), F::lines()};
}
template <class R>
constexpr auto git_hunk_more_fields() {
  using F = GitHunkField<R>;
  return std::tuple{F::oldStart(), F::oldLines(), F::newStart(), F::newLines()};
}
template <class R>
constexpr auto git_hunk_share_fields() {
  using F = GitHunkField<R>;
  return std::tuple{F::header(),   F::oldStart(), F::oldLines(),
                    F::newStart(), F::newLines(), F::lines()};
}

// A file's diff, each field once over a binding; the hunks are written
// even when there are none.
template <class B>
struct GitDiffFileField {
  static constexpr auto path() { return base::records::required("path", B::path); }
  static constexpr auto from() { return base::records::omit_empty("from", B::from); }
  static constexpr auto status() { return base::records::defaulted("status", B::status); }
  static constexpr auto additions() { return base::records::defaulted("additions", B::additions); }
  static constexpr auto deletions() { return base::records::defaulted("deletions", B::deletions); }
  static constexpr auto binary() { return base::records::omit_empty("binary", B::binary); }
  static constexpr auto hidden() { return base::records::omit_empty("hidden", B::hidden); }
  static constexpr auto truncated() { return base::records::omit_empty("truncated", B::truncated); }
  static constexpr auto hunks() { return base::records::defaulted("hunks", B::hunks); }
};
template <class B>
constexpr auto git_diff_file_fields() {
  using F = GitDiffFileField<B>;
  return std::tuple{F::path(),   F::from(),   F::status(),    F::additions(), F::deletions(),
                    F::binary(), F::hidden(), F::truncated(), F::hunks()};
}
template <class B>
constexpr auto git_diff_file_share_fields() {
  using F = GitDiffFileField<B>;
  return std::tuple{F::path(),      F::from(),  F::status(),    F::binary(), F::additions(),
                    F::deletions(), F::hunks(), F::truncated(), F::hidden()};
}
template <class R>
struct GitDiffFileNamesOf {
  static constexpr auto path = &R::path;
  static constexpr auto from = &R::from;
  static constexpr auto status = &R::status;
  static constexpr auto additions = &R::additions;
  static constexpr auto deletions = &R::deletions;
  static constexpr auto binary = &R::binary;
  static constexpr auto hidden = &R::hidden;
  static constexpr auto truncated = &R::truncated;
  static constexpr auto hunks = &R::hunks;
};

// A diff, each field once over a binding: what the desktop reads, and the
// folder asked about; the share writes the keys in ascending order.
template <class B>
struct GitDiffField {
  static constexpr auto root() { return base::records::defaulted("root", B::root); }
  static constexpr auto staged() { return base::records::defaulted("staged", B::staged); }
  static constexpr auto files() { return base::records::defaulted("files", B::files); }
  static constexpr auto truncated() { return base::records::defaulted("truncated", B::truncated); }
  static constexpr auto cwd() { return base::records::defaulted("cwd", B::cwd); }
};
template <class B>
constexpr auto git_diff_fields() {
  using F = GitDiffField<B>;
  return std::tuple{F::root(), F::staged(), F::files(), F::truncated()};
}
template <class B>
constexpr auto git_diff_more_fields() {
  return std::tuple{GitDiffField<B>::cwd()};
}
template <class B>
constexpr auto git_diff_share_fields() {
  using F = GitDiffField<B>;
  return std::tuple{F::cwd(), F::files(), F::root(), F::staged(), F::truncated()};
}
template <class R>
struct GitDiffNamesOf {
  static constexpr auto root = &R::root;
  static constexpr auto staged = &R::staged;
  static constexpr auto files = &R::files;
  static constexpr auto truncated = &R::truncated;
};
template <class R>
struct GitDiffMoreNamesOf {
  static constexpr auto cwd = &R::cwd;
};

// A refused git request: its text and, only when the pane's folder lies in
// no checkout, that folder (the share names it in no other refusal of these
// routes, so a reader tells that answer apart by it, not by the text).
template <class B>
constexpr auto git_refusal_fields() {
  using base::records::defaulted;
  return std::tuple{defaulted("error", B::error), defaulted("cwd", B::cwd)};
}
template <class R>
struct GitRefusalNamesOf {
  static constexpr auto error = &R::error;
  static constexpr auto cwd = &R::cwd;
};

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
  static constexpr auto fields = base::wire::git_refusal_fields<base::wire::GitRefusalNamesOf<R>>();
};

template <>
struct base::records::Decl<base::wire::StatusFile> {
  using R = base::wire::StatusFile;
  static constexpr std::string_view name = "StatusFile";
  static constexpr auto fields =
      base::wire::git_status_file_fields<base::wire::GitStatusFileNamesOf<R>>();
};

template <>
struct base::records::Decl<base::wire::GitStatus> {
  using R = base::wire::GitStatus;
  static constexpr std::string_view name = "GitStatus";
  static constexpr auto fields = base::wire::git_status_fields<base::wire::GitStatusNamesOf<R>>();
};

template <>
struct base::records::Decl<base::wire::DiffLine> {
  using R = base::wire::DiffLine;
  static constexpr std::string_view name = "DiffLine";
  static constexpr auto fields =
      base::wire::git_diff_line_fields<base::wire::GitDiffLineNamesOf<R>>();
};

template <>
struct base::records::Decl<base::wire::GitHunk> {
  using R = base::wire::GitHunk;
  static constexpr std::string_view name = "Hunk";
  static constexpr auto fields = base::wire::git_hunk_fields<R>();
};

template <>
struct base::records::Decl<base::wire::GitHunkMore> {
  using R = base::wire::GitHunkMore;
  static constexpr std::string_view name = "HunkMore";
  static constexpr auto fields = base::wire::git_hunk_more_fields<R>();
};

template <>
struct base::records::Decl<base::wire::DiffFile> {
  using R = base::wire::DiffFile;
  static constexpr std::string_view name = "DiffFile";
  static constexpr auto fields =
      base::wire::git_diff_file_fields<base::wire::GitDiffFileNamesOf<R>>();
};

template <>
struct base::records::Decl<base::wire::GitDiff> {
  using R = base::wire::GitDiff;
  static constexpr std::string_view name = "GitDiff";
  static constexpr auto fields = base::wire::git_diff_fields<base::wire::GitDiffNamesOf<R>>();
};

template <>
struct base::records::Decl<base::wire::GitDiffMore> {
  using R = base::wire::GitDiffMore;
  static constexpr std::string_view name = "GitDiffMore";
  static constexpr auto fields =
      base::wire::git_diff_more_fields<base::wire::GitDiffMoreNamesOf<R>>();
};

// The routes.
namespace base::wire::routes {
inline constexpr Route<NoAsk, OneOf<GitStatus, GitRefusal>> git_status{"GET", "/api/git/status",
                                                                       "git"};
inline constexpr Route<NoAsk, OneOf<GitDiff, GitRefusal>> git_diff{"GET", "/api/git/diff", "git"};
}  // namespace base::wire::routes
