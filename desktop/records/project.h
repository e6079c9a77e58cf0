// The JSON answers of `qv project save|archive|show|open --json`, read on the
// value path (the answer parsed whole first). No field is required; a list
// given as null reads as the empty list, as qv writes some.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/wire/project.h"
#include "desktop/records/record.h"

namespace desktop::records {

// Declared with qv's (base/wire/project.h).
using ProjectMember = base::wire::ProjectMember;
using RefBlock = base::wire::RefBlock;
using ProjectSaved = base::wire::ProjectSaved;
using Manifest = base::wire::Manifest;
using MissingDir = base::wire::MissingDir;
using OpenedMember = base::wire::OpenedMember;
using ProjectOpened = base::wire::ProjectOpened;

// One member row of `qv project show`: the member's keys at the row's level.
struct ShownMember {
  std::string open;    // "resumed", "new" or "skipped"
  std::string dirNow;  // its folder here, after the --map replacements
  std::string why;
  ProjectMember member;
};

template <>
struct Decl<ShownMember> {
  static constexpr std::string_view name = "ShownMember";
  static constexpr auto fields = std::apply([](const auto&... f) { return record_fields(f...); },
                                            base::wire::project_shown_fields<ShownMember>());
  static constexpr auto inner = &ShownMember::member;
};

struct ProjectShown {
  Manifest manifest;
  std::vector<ShownMember> members;
  std::vector<MissingDir> missing;
};

template <>
struct Decl<ProjectShown> {
  static constexpr std::string_view name = "Shown";
  static constexpr auto fields =
      std::apply([](const auto&... f) { return record_fields(f...); },
                 base::wire::project_shown_answer_fields<ProjectShown>());
};

inline size_t match_project_member_key(std::string_view key) {
  return match_key<ProjectMember>(key);
}

}  // namespace desktop::records
