// A checkout's records bound to the fields the desktop and the web front
// read (base/wire/git.h), in the order the share writes them.
#pragma once

#include "base/record.h"
#include "base/wire/git.h"
#include "qv/gitview/gitview.h"

// Found by the record writer when toJSON is called, so this header must be included where that
// happens.
template <>
struct base::records::Decl<qv::gitview::StatusFile> {
  using R = qv::gitview::StatusFile;
  // Each key's member, by name.
  struct Names {
    // The lower-case names stand for the JSON keys and the pointers for the members behind them,
    // so a member can be renamed here without changing the output.
    static constexpr auto path = &R::Path;
    static constexpr auto from = &R::From;
    static constexpr auto staged = &R::Staged;
    static constexpr auto unstaged = &R::Unstaged;
    static constexpr auto untracked = &R::Untracked;
    static constexpr auto conflict = &R::Conflict;
  };
  static constexpr auto fields = base::wire::git_status_file_fields<Names>();
};

template <>
struct base::records::Decl<qv::gitview::Line> {
  using R = qv::gitview::Line;
  // Line and Hunk are declared before DiffFile, which contains them: a specialisation must come
  // before the first use that would instantiate it.
  static constexpr auto fields =
      base::wire::git_diff_line_fields<base::wire::GitDiffLineNamesOf<R>>();
};

template <>
struct base::records::Decl<qv::gitview::Hunk> {
  using R = qv::gitview::Hunk;
  // Hunk's members already have the names of their JSON keys, so the record itself is passed and
  // needs no table of names.
  static constexpr auto fields = base::wire::git_hunk_share_fields<R>();
};

namespace qv::gitview {
struct DiffFileNames {
  using R = DiffFile;
  static constexpr auto path = &R::Path;
  static constexpr auto from = &R::From;
  static constexpr auto status = &R::Status;
  static constexpr auto binary = &R::Binary;
  static constexpr auto additions = &R::Additions;
  static constexpr auto deletions = &R::Deletions;
  static constexpr auto hunks = &R::Hunks;
  static constexpr auto truncated = &R::Truncated;
  static constexpr auto hidden = &R::Hidden;
};
}  // namespace qv::gitview

template <>
struct base::records::Decl<qv::gitview::DiffFile> {
  // The field list sets which keys are written and in what order; DiffFileNames only ties each one
  // to its member.
  static constexpr auto fields =
      base::wire::git_diff_file_share_fields<qv::gitview::DiffFileNames>();
};
