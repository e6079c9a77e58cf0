// The records of a project file and of `qv project save|show|open --json`:
// its manifest, its members, the conversations it refers to, the folders
// opening cannot find, what opening did and a save refused for its run. qv writes them (and reads
// the file's own back); the desktop reads the answers. The records here are the desktop's, in its
// order (its array form keeps it); the `...More` ones hold the keys it does not read. qv's records
// have the same members and more, and take the fields over their own type (`..._share_fields` where
// qv writes the keys in another order).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/record.h"

namespace base::wire {

template <class R>
constexpr auto project_member_fields() {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{defaulted("name", &R::name),       defaulted("role", &R::role),
                    omit_empty("agent", &R::agent),    omit_empty("key", &R::key),
                    omit_empty("parent", &R::parent),  omit_empty("session", &R::session),
                    omit_empty("window", &R::window),  omit_empty("dir", &R::dir),
                    omit_empty("conv", &R::conv),      omit_empty("machine", &R::machine),
                    defaulted("live", &R::live),       omit_empty("done", &R::done),
                    omit_empty("summary", &R::summary)};
}
template <class R>
constexpr auto project_member_more_fields() {
  using base::records::omit_empty;
  return std::tuple{omit_empty("parentKey", &R::parentKey), omit_empty("about", &R::about)};
}
// qv's order: the parent's key and the member's about after the parent.
template <class R>
constexpr auto project_member_share_fields() {
  constexpr auto a = project_member_fields<R>();
  constexpr auto b = project_member_more_fields<R>();
  return std::tuple{std::get<0>(a),  std::get<1>(a),  std::get<2>(a), std::get<3>(a),
                    std::get<4>(a),  std::get<0>(b),  std::get<1>(b), std::get<5>(a),
                    std::get<6>(a),  std::get<7>(a),  std::get<8>(a), std::get<9>(a),
                    std::get<10>(a), std::get<11>(a), std::get<12>(a)};
}

template <class R>
constexpr auto project_manifest_fields() {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{defaulted("format", &R::format),
                    defaulted("version", &R::version),
                    defaulted("run", &R::run),
                    defaulted("label", &R::label),
                    omit_empty("objective", &R::objective),
                    defaulted("saved", &R::saved),
                    omit_empty("host", &R::host),
                    omit_empty("qv", &R::qv),
                    defaulted("conversations", &R::conversations),
                    omit_empty("warning", &R::warning)};
}

template <class R>
constexpr auto project_ref_fields() {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{defaulted("name", &R::name),         defaulted("agent", &R::agent),
                    defaulted("conv", &R::conv),         defaulted("found", &R::found),
                    defaulted("included", &R::included), omit_empty("path", &R::path),
                    omit_empty("rel", &R::rel),          omit_empty("bytes", &R::bytes)};
}

template <class R>
constexpr auto project_missing_fields() {
  using base::records::defaulted;
  using base::records::defaulted_or_null;
  return std::tuple{defaulted("dir", &R::dir), defaulted_or_null("members", &R::members)};
}

template <class R>
constexpr auto project_opened_member_fields() {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{defaulted("name", &R::name),
                    defaulted("role", &R::role),
                    omit_empty("agent", &R::agent),
                    omit_empty("parent", &R::parent),
                    defaulted("conversation", &R::conversation),
                    omit_empty("conv", &R::conv),
                    omit_empty("pane", &R::pane),
                    omit_empty("session", &R::session),
                    omit_empty("window", &R::window),
                    omit_empty("dir", &R::dir),
                    omit_empty("context", &R::context),
                    omit_empty("why", &R::why)};
}

// What `show` adds to a member's keys.
template <class R>
constexpr auto project_shown_fields() {
  using base::records::defaulted;
  using base::records::omit_empty;
  return std::tuple{defaulted("open", &R::open), omit_empty("dirNow", &R::dirNow),
                    omit_empty("why", &R::why)};
}

// Whether the verb did it, which the desktop learns from its exit instead.
template <class R>
constexpr auto project_ok_fields() {
  return std::tuple{base::records::defaulted("ok", &R::ok)};
}

// The answers; qv writes their keys in ascending order.
template <class R>
constexpr auto project_saved_fields() {
  using base::records::defaulted;
  using base::records::defaulted_or_null;
  return std::tuple{
      defaulted("file", &R::file),         defaulted("run", &R::run),
      defaulted("label", &R::label),       defaulted("bytes", &R::bytes),
      defaulted("archived", &R::archived), defaulted("conversations", &R::conversations),
      defaulted("warning", &R::warning),   defaulted_or_null("members", &R::members),
      defaulted_or_null("refs", &R::refs)};
}
template <class R>
constexpr auto project_saved_share_fields() {
  constexpr auto a = project_saved_fields<R>();
  constexpr auto ok = std::get<0>(project_ok_fields<R>());
  return std::tuple{std::get<4>(a),
                    std::get<3>(a),
                    std::get<5>(a),
                    std::get<0>(a),
                    std::get<2>(a),
                    std::get<7>(a),
                    ok,
                    std::get<8>(a),
                    std::get<1>(a),
                    std::get<6>(a)};
}

// The folders opening cannot find; null when there are none.
template <class R>
constexpr auto project_missing_list_fields() {
  return std::tuple{base::records::defaulted_or_null("missing", &R::missing)};
}

template <class R>
constexpr auto project_shown_answer_fields() {
  using base::records::defaulted;
  using base::records::defaulted_or_null;
  return std::tuple_cat(
      std::tuple{defaulted("manifest", &R::manifest), defaulted_or_null("members", &R::members)},
      project_missing_list_fields<R>());
}
template <class R>
constexpr auto project_shown_answer_share_fields() {
  return std::tuple_cat(project_shown_answer_fields<R>(), project_ok_fields<R>());
}

template <class R>
constexpr auto project_opened_fields() {
  using base::records::defaulted;
  using base::records::defaulted_or_null;
  return std::tuple{defaulted("run", &R::run), defaulted("label", &R::label),
                    defaulted("record", &R::record), defaulted_or_null("members", &R::members),
                    defaulted_or_null("installed", &R::installed)};
}
template <class R>
constexpr auto project_opened_share_fields() {
  constexpr auto a = project_opened_fields<R>();
  constexpr auto ok = std::get<0>(project_ok_fields<R>());
  return std::tuple{std::get<4>(a), std::get<1>(a), std::get<3>(a), ok,
                    std::get<2>(a), std::get<0>(a)};
}

// `open` refused for want of folders: which they are (a list, never null).
template <class R>
constexpr auto project_refusal_fields() {
  using base::records::defaulted;
  return std::tuple_cat(std::tuple{defaulted("error", &R::error)}, project_missing_list_fields<R>(),
                        project_ok_fields<R>());
}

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
struct ProjectMemberMore {
  std::string parentKey;
  std::string about;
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

struct MissingDir {
  std::string dir;
  std::vector<std::string> members;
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

struct ProjectOpened {
  std::string run;
  std::string label;
  std::string record;  // "file", "here" or "archive"
  std::vector<OpenedMember> members;
  std::vector<std::string> installed;
};

struct ProjectOk {
  bool ok = false;
};

// `qv project save` refused for its run: the run's id beside the error.
struct ProjectOfRun {
  std::string run;
};

}  // namespace base::wire

template <>
struct base::records::Decl<base::wire::ProjectMember> {
  static constexpr std::string_view name = "Member";
  static constexpr auto fields = base::wire::project_member_fields<base::wire::ProjectMember>();
};

template <>
struct base::records::Decl<base::wire::ProjectMemberMore> {
  static constexpr std::string_view name = "MemberMore";
  static constexpr auto fields =
      base::wire::project_member_more_fields<base::wire::ProjectMemberMore>();
};

template <>
struct base::records::Decl<base::wire::RefBlock> {
  static constexpr std::string_view name = "RefBlock";
  static constexpr auto fields = base::wire::project_ref_fields<base::wire::RefBlock>();
};

template <>
struct base::records::Decl<base::wire::ProjectSaved> {
  static constexpr std::string_view name = "Saved";
  static constexpr auto fields = base::wire::project_saved_fields<base::wire::ProjectSaved>();
};

template <>
struct base::records::Decl<base::wire::Manifest> {
  static constexpr std::string_view name = "Manifest";
  static constexpr auto fields = base::wire::project_manifest_fields<base::wire::Manifest>();
};

template <>
struct base::records::Decl<base::wire::MissingDir> {
  static constexpr std::string_view name = "Missing";
  static constexpr auto fields = base::wire::project_missing_fields<base::wire::MissingDir>();
};

template <>
struct base::records::Decl<base::wire::OpenedMember> {
  static constexpr std::string_view name = "OpenedMember";
  static constexpr auto fields =
      base::wire::project_opened_member_fields<base::wire::OpenedMember>();
};

template <>
struct base::records::Decl<base::wire::ProjectOpened> {
  static constexpr std::string_view name = "Opened";
  static constexpr auto fields = base::wire::project_opened_fields<base::wire::ProjectOpened>();
};

template <>
struct base::records::Decl<base::wire::ProjectOk> {
  static constexpr std::string_view name = "Ok";
  static constexpr auto fields = base::wire::project_ok_fields<base::wire::ProjectOk>();
};

template <>
struct base::records::Decl<base::wire::ProjectOfRun> {
  using R = base::wire::ProjectOfRun;
  static constexpr std::string_view name = "ProjectOfRun";
  static constexpr auto fields = std::tuple{defaulted("run", &R::run)};
};
