// The git checkout of a pane's folder: its status (GET /api/git/status), its
// diff (GET /api/git/diff) and the body of a refused git request (`E`).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/records/record.h"

namespace desktop::records {

// A refused git request: "not in a git checkout" comes with the folder.
struct E {
  std::string error;
  std::string cwd;
};

template <>
struct Decl<E> {
  static constexpr std::string_view name = "E";
  static constexpr auto fields =
      record_fields(defaulted("error", &E::error), defaulted("cwd", &E::cwd));
};

struct StatusFile {
  std::string path;  // relative to the checkout's top
  std::string from;
  std::string staged;    // git's one-letter code in the index
  std::string unstaged;  // and in the working tree
  bool untracked = false;
  bool conflict = false;
};

template <>
struct Decl<StatusFile> {
  static constexpr std::string_view name = "StatusFile";
  static constexpr auto fields = record_fields(
      required("path", &StatusFile::path), defaulted("from", &StatusFile::from),
      defaulted("staged", &StatusFile::staged), defaulted("unstaged", &StatusFile::unstaged),
      defaulted("untracked", &StatusFile::untracked), defaulted("conflict", &StatusFile::conflict));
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

template <>
struct Decl<GitStatus> {
  static constexpr std::string_view name = "GitStatus";
  static constexpr auto fields = record_fields(
      defaulted("root", &GitStatus::root), defaulted("cwd", &GitStatus::cwd),
      defaulted("branch", &GitStatus::branch), defaulted("detached", &GitStatus::detached),
      defaulted("upstream", &GitStatus::upstream), defaulted("ahead", &GitStatus::ahead),
      defaulted("behind", &GitStatus::behind), defaulted("head", &GitStatus::head),
      defaulted("files", &GitStatus::files), defaulted("truncated", &GitStatus::truncated));
};

struct DiffLine {
  std::string kind;  // "add", "del" or "context"
  std::optional<uint32_t> old;
  std::optional<uint32_t> new_;
  std::string text;  // without its leading mark
};

template <>
struct Decl<DiffLine> {
  static constexpr std::string_view name = "DiffLine";
  static constexpr auto fields =
      record_fields(required("kind", &DiffLine::kind), optional_defaulted("old", &DiffLine::old),
                    optional_defaulted("new", &DiffLine::new_), defaulted("text", &DiffLine::text));
};

struct GitHunk {
  std::string header;
  std::vector<DiffLine> lines;
};

template <>
struct Decl<GitHunk> {
  static constexpr std::string_view name = "Hunk";
  static constexpr auto fields =
      record_fields(defaulted("header", &GitHunk::header), defaulted("lines", &GitHunk::lines));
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

template <>
struct Decl<DiffFile> {
  static constexpr std::string_view name = "DiffFile";
  static constexpr auto fields = record_fields(
      required("path", &DiffFile::path), defaulted("from", &DiffFile::from),
      defaulted("status", &DiffFile::status), defaulted("additions", &DiffFile::additions),
      defaulted("deletions", &DiffFile::deletions), defaulted("binary", &DiffFile::binary),
      defaulted("hidden", &DiffFile::hidden), defaulted("truncated", &DiffFile::truncated),
      defaulted("hunks", &DiffFile::hunks));
};

struct GitDiff {
  std::string root;
  bool staged = false;
  std::vector<DiffFile> files;
  bool truncated = false;
};

template <>
struct Decl<GitDiff> {
  static constexpr std::string_view name = "GitDiff";
  static constexpr auto fields = record_fields(
      defaulted("root", &GitDiff::root), defaulted("staged", &GitDiff::staged),
      defaulted("files", &GitDiff::files), defaulted("truncated", &GitDiff::truncated));
};

base::Result<GitDiff> parse_git_diff_reply(std::string_view body);
base::Result<GitStatus> parse_git_status_reply(std::string_view body);

}  // namespace desktop::records
