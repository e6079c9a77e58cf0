// The git checkout of a pane's folder: its status (GET /api/git/status), its
// diff (GET /api/git/diff) and the body of a refused git request (`E`).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/wire/git.h"
#include "desktop/records/record.h"

namespace desktop::records {

// A refused git request, its folder "" when the share named none (the
// share's refusal, base::wire::GitRefusal, holds whether it did).
struct E {
  std::string error;
  std::string cwd;
};

template <>
struct Decl<E> {
  static constexpr std::string_view name = "E";
  static constexpr auto fields =
      std::apply([](const auto&... f) { return record_fields(f...); },
                 base::wire::git_refusal_fields<base::wire::GitRefusalNamesOf<E>>());
};

// Declared with the share's (base/wire/git.h).
using GitRefusal = base::wire::GitRefusal;
using StatusFile = base::wire::StatusFile;
using GitStatus = base::wire::GitStatus;
using DiffLine = base::wire::DiffLine;
using GitHunk = base::wire::GitHunk;
using DiffFile = base::wire::DiffFile;
using GitDiff = base::wire::GitDiff;

base::Result<GitDiff> parse_git_diff_reply(std::string_view body);
base::Result<GitStatus> parse_git_status_reply(std::string_view body);

}  // namespace desktop::records
