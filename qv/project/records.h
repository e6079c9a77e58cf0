// The JSON forms of a project's records, declared once: the file's
// manifest, members and tree, and what the command line answers
// (base/wire/project.h holds the keys the desktop reads too).
#pragma once

#include "base/record.h"
#include "base/wire/project.h"
#include "qv/project/project.h"

template <>
struct base::records::Decl<qv::project::Manifest> {
  static constexpr auto fields = base::wire::project_manifest_fields<qv::project::Manifest>();
};

template <>
struct base::records::Decl<qv::project::Member> {
  static constexpr auto fields = base::wire::project_member_share_fields<qv::project::Member>();
};

template <>
struct base::records::Decl<qv::project::Tree> {
  using R = qv::project::Tree;
  static constexpr auto fields =
      std::tuple{defaulted("run", &R::run), defaulted("label", &R::label),
                 omit_empty("session", &R::session), defaulted("members", &R::members)};
};

template <>
struct base::records::Decl<qv::project::Ref> {
  static constexpr auto fields = base::wire::project_ref_fields<qv::project::Ref>();
};

template <>
struct base::records::Decl<qv::project::MissingDir> {
  static constexpr auto fields = base::wire::project_missing_fields<qv::project::MissingDir>();
};

template <>
struct base::records::Decl<qv::project::OpenedMember> {
  static constexpr auto fields =
      base::wire::project_opened_member_fields<qv::project::OpenedMember>();
};
