// The JSON answers of `qv project save|archive|show|open --json`, read on the
// value path (the answer parsed whole first). No field is required; a list
// given as null reads as the empty list, as qv writes some.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "desktop/records/record.h"

namespace desktop::records {

struct ProjectMember {
  std::string name;
  std::string role;  // "coordinator" or "worker"
  std::string agent;
  std::string key;
  std::string parent;
  std::string session;
  std::string window;
  std::string dir;
  std::string conv;
  std::string machine;
  bool live = false;
  bool done = false;
  std::string summary;
};

template <>
struct Decl<ProjectMember> {
  static constexpr std::string_view name = "Member";
  static constexpr auto fields = record_fields(
      defaulted("name", &ProjectMember::name), defaulted("role", &ProjectMember::role),
      defaulted("agent", &ProjectMember::agent), defaulted("key", &ProjectMember::key),
      defaulted("parent", &ProjectMember::parent), defaulted("session", &ProjectMember::session),
      defaulted("window", &ProjectMember::window), defaulted("dir", &ProjectMember::dir),
      defaulted("conv", &ProjectMember::conv), defaulted("machine", &ProjectMember::machine),
      defaulted("live", &ProjectMember::live), defaulted("done", &ProjectMember::done),
      defaulted("summary", &ProjectMember::summary));
};

struct RefBlock {
  std::string name;
  std::string agent;
  std::string conv;
  bool found = false;     // the transcript is on the saving machine
  bool included = false;  // it went into the file
  std::string path;
  std::string rel;
  uint64_t bytes = 0;
};

template <>
struct Decl<RefBlock> {
  static constexpr std::string_view name = "RefBlock";
  static constexpr auto fields =
      record_fields(defaulted("name", &RefBlock::name), defaulted("agent", &RefBlock::agent),
                    defaulted("conv", &RefBlock::conv), defaulted("found", &RefBlock::found),
                    defaulted("included", &RefBlock::included), defaulted("path", &RefBlock::path),
                    defaulted("rel", &RefBlock::rel), defaulted("bytes", &RefBlock::bytes));
};

struct ProjectSaved {
  std::string file;
  std::string run;
  std::string label;
  uint64_t bytes = 0;
  bool archived = false;
  bool conversations = false;
  std::string warning;
  std::vector<ProjectMember> members;
  std::vector<RefBlock> refs;
};

template <>
struct Decl<ProjectSaved> {
  static constexpr std::string_view name = "Saved";
  static constexpr auto fields = record_fields(
      defaulted("file", &ProjectSaved::file), defaulted("run", &ProjectSaved::run),
      defaulted("label", &ProjectSaved::label), defaulted("bytes", &ProjectSaved::bytes),
      defaulted("archived", &ProjectSaved::archived),
      defaulted("conversations", &ProjectSaved::conversations),
      defaulted("warning", &ProjectSaved::warning),
      defaulted_or_null("members", &ProjectSaved::members),
      defaulted_or_null("refs", &ProjectSaved::refs));
};

struct Manifest {
  std::string format;
  uint32_t version = 0;
  std::string run;
  std::string label;
  std::string objective;
  std::string saved;
  std::string host;
  std::string qv;
  bool conversations = false;
  std::string warning;
};

template <>
struct Decl<Manifest> {
  static constexpr std::string_view name = "Manifest";
  static constexpr auto fields = record_fields(
      defaulted("format", &Manifest::format), defaulted("version", &Manifest::version),
      defaulted("run", &Manifest::run), defaulted("label", &Manifest::label),
      defaulted("objective", &Manifest::objective), defaulted("saved", &Manifest::saved),
      defaulted("host", &Manifest::host), defaulted("qv", &Manifest::qv),
      defaulted("conversations", &Manifest::conversations),
      defaulted("warning", &Manifest::warning));
};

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
  static constexpr auto fields =
      record_fields(defaulted("open", &ShownMember::open),
                    defaulted("dirNow", &ShownMember::dirNow), defaulted("why", &ShownMember::why));
  static constexpr auto inner = &ShownMember::member;
};

struct MissingDir {
  std::string dir;
  std::vector<std::string> members;
};

template <>
struct Decl<MissingDir> {
  static constexpr std::string_view name = "Missing";
  static constexpr auto fields = record_fields(defaulted("dir", &MissingDir::dir),
                                               defaulted_or_null("members", &MissingDir::members));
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
      record_fields(defaulted("manifest", &ProjectShown::manifest),
                    defaulted_or_null("members", &ProjectShown::members),
                    defaulted_or_null("missing", &ProjectShown::missing));
};

struct OpenedMember {
  std::string name;
  std::string role;
  std::string agent;
  std::string parent;
  std::string conversation;  // "open", "resumed", "new" or "skipped"
  std::string conv;
  std::string pane;
  std::string session;
  std::string window;
  std::string dir;
  std::string context;
  std::string why;
};

template <>
struct Decl<OpenedMember> {
  static constexpr std::string_view name = "OpenedMember";
  static constexpr auto fields = record_fields(
      defaulted("name", &OpenedMember::name), defaulted("role", &OpenedMember::role),
      defaulted("agent", &OpenedMember::agent), defaulted("parent", &OpenedMember::parent),
      defaulted("conversation", &OpenedMember::conversation),
      defaulted("conv", &OpenedMember::conv), defaulted("pane", &OpenedMember::pane),
      defaulted("session", &OpenedMember::session), defaulted("window", &OpenedMember::window),
      defaulted("dir", &OpenedMember::dir), defaulted("context", &OpenedMember::context),
      defaulted("why", &OpenedMember::why));
};

struct ProjectOpened {
  std::string run;
  std::string label;
  std::string record;  // "file", "here" or "archive"
  std::vector<OpenedMember> members;
  std::vector<std::string> installed;
};

template <>
struct Decl<ProjectOpened> {
  static constexpr std::string_view name = "Opened";
  static constexpr auto fields = record_fields(
      defaulted("run", &ProjectOpened::run), defaulted("label", &ProjectOpened::label),
      defaulted("record", &ProjectOpened::record),
      defaulted_or_null("members", &ProjectOpened::members),
      defaulted_or_null("installed", &ProjectOpened::installed));
};

inline size_t match_project_member_key(std::string_view key) {
  return match_key<ProjectMember>(key);
}

}  // namespace desktop::records
