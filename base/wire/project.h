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

// A member's fields, each once.
template <class R>
struct ProjectMemberField {
  // Key and member pointer are paired here once, so the lists below can differ only in order and
  // choice. Each function of the template is instantiated only when a list calls it, so `R` needs
  // just the members its list names: `ProjectMember` has no `parentKey` or `about` and still
  // compiles.
  static constexpr auto name() { return base::records::defaulted("name", &R::name); }
  static constexpr auto role() { return base::records::defaulted("role", &R::role); }
  static constexpr auto agent() { return base::records::omit_empty("agent", &R::agent); }
  static constexpr auto key() { return base::records::omit_empty("key", &R::key); }
  static constexpr auto parent() { return base::records::omit_empty("parent", &R::parent); }
  static constexpr auto session() { return base::records::omit_empty("session", &R::session); }
  static constexpr auto window() { return base::records::omit_empty("window", &R::window); }
  static constexpr auto dir() { return base::records::omit_empty("dir", &R::dir); }
  static constexpr auto conv() { return base::records::omit_empty("conv", &R::conv); }
  static constexpr auto machine() { return base::records::omit_empty("machine", &R::machine); }
  // Written even when false, while `done` is left out when false: a member with both false gives
  // `"live": false` and no `done` key.
  static constexpr auto live() { return base::records::defaulted("live", &R::live); }
  static constexpr auto done() { return base::records::omit_empty("done", &R::done); }
  static constexpr auto summary() { return base::records::omit_empty("summary", &R::summary); }
  static constexpr auto parentKey() {
    return base::records::omit_empty("parentKey", &R::parentKey);
  }
  static constexpr auto about() { return base::records::omit_empty("about", &R::about); }
};
// The place in this tuple is the place in the desktop's order, `name` first and `summary`
// thirteenth. A key put in the middle moves each one after it, so both ends must change together.
template <class R>
constexpr auto project_member_fields() {
  using F = ProjectMemberField<R>;
  return std::tuple{F::name(),    F::role(),   F::agent(),  F::key(),  F::parent(),
                    F::session(), F::window(), F::dir(),    F::conv(), F::machine(),
                    F::live(),    F::done(),   F::summary()};
}
// The two keys that `project_member_fields` leaves out. Thirteen there and two here make the
// fifteen of `project_member_share_fields`; nothing checks that sum, so a new key has to be added
// to the share list by hand as well.
template <class R>
constexpr auto project_member_more_fields() {
  using F = ProjectMemberField<R>;
  return std::tuple{F::parentKey(), F::about()};
}
// qv's order: the parent's key and the member's about after the parent.
template <class R>
constexpr auto project_member_share_fields() {
  using F = ProjectMemberField<R>;
  // `session` is sixth in the desktop's list and eighth here, because the two extra keys come
  // before it. The keys and their rules for empty values are the same, since both lists call the
  // same functions.
  return std::tuple{F::name(),      F::role(),    F::agent(),   F::key(),    F::parent(),
                    F::parentKey(), F::about(),   F::session(), F::window(), F::dir(),
                    F::conv(),      F::machine(), F::live(),    F::done(),   F::summary()};
}

template <class R>
constexpr auto project_manifest_fields() {
  using base::records::defaulted;
  using base::records::omit_empty;
  // An untouched `Manifest` still writes six keys: `format`, `version` (0), `run`, `label`,
  // `saved` and `conversations` (false). The other four appear only when they hold text.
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
  // `found` and `included` are written when false too, so a reader gets a plain no instead of an
  // absent key. `bytes` is left out at 0, so a size of zero and a size never set look the same.
  return std::tuple{defaulted("name", &R::name),         defaulted("agent", &R::agent),
                    defaulted("conv", &R::conv),         defaulted("found", &R::found),
                    defaulted("included", &R::included), omit_empty("path", &R::path),
                    omit_empty("rel", &R::rel),          omit_empty("bytes", &R::bytes)};
}

template <class R>
constexpr auto project_missing_fields() {
  using base::records::defaulted;
  using base::records::defaulted_or_null;
  // A folder with an empty `members` list is written with null, not `[]`, so a reader has to take
  // both null and a list.
  return std::tuple{defaulted("dir", &R::dir), defaulted_or_null("members", &R::members)};
}

template <class R>
constexpr auto project_opened_member_fields() {
  using base::records::defaulted;
  using base::records::omit_empty;
  // `conversation` holds the word for the outcome and is always written; `conv` is a separate key,
  // left out when empty. The two names are close, and swapping them would still compile, as both
  // are strings.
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
  // None of these three keys is among a member's fifteen, so this tuple can be joined to either
  // member list without a key appearing twice. `why` is also a key of
  // `project_opened_member_fields`, which therefore can't be joined with this one.
  return std::tuple{defaulted("open", &R::open), omit_empty("dirNow", &R::dirNow),
                    omit_empty("why", &R::why)};
}

// Whether the verb did it, which the desktop learns from its exit instead.
template <class R>
constexpr auto project_ok_field() {
  // Returned as a bare field, not a tuple, so that the saved and opened lists can set it between
  // their other keys.
  return base::records::defaulted("ok", &R::ok);
}
template <class R>
constexpr auto project_ok_fields() {
  // The same field in a tuple of one, the form `std::tuple_cat` takes where `ok` goes last.
  return std::tuple{project_ok_field<R>()};
}

// The answers; qv writes their keys in ascending order.
template <class R>
struct ProjectSavedField {
  static constexpr auto file() { return base::records::defaulted("file", &R::file); }
  static constexpr auto run() { return base::records::defaulted("run", &R::run); }
  static constexpr auto label() { return base::records::defaulted("label", &R::label); }
  static constexpr auto bytes() { return base::records::defaulted("bytes", &R::bytes); }
  static constexpr auto archived() { return base::records::defaulted("archived", &R::archived); }
  static constexpr auto conversations() {
    return base::records::defaulted("conversations", &R::conversations);
  }
  // Written even when empty, unlike the manifest's `warning`, which is then left out.
  static constexpr auto warning() { return base::records::defaulted("warning", &R::warning); }
  static constexpr auto members() {
    return base::records::defaulted_or_null("members", &R::members);
  }
  static constexpr auto refs() { return base::records::defaulted_or_null("refs", &R::refs); }
};
template <class R>
constexpr auto project_saved_fields() {
  using F = ProjectSavedField<R>;
  return std::tuple{F::file(),          F::run(),     F::label(),   F::bytes(), F::archived(),
                    F::conversations(), F::warning(), F::members(), F::refs()};
}
template <class R>
constexpr auto project_saved_share_fields() {
  using F = ProjectSavedField<R>;
  // The order is set by hand and nothing here sorts it: a new key goes in by its spelling, as `ok`
  // does between `members` and `refs`. `R` must have an `ok` member, which `ProjectSaved` has not.
  return std::tuple{F::archived(), F::bytes(),   F::conversations(),    F::file(),
                    F::label(),    F::members(), project_ok_field<R>(), F::refs(),
                    F::run(),      F::warning()};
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
  // `manifest`, `members`, `missing` is already ascending, and `ok` sorts after all three, so the
  // share's list can simply append it.
  return std::tuple_cat(
      std::tuple{defaulted("manifest", &R::manifest), defaulted_or_null("members", &R::members)},
      project_missing_list_fields<R>());
}
template <class R>
constexpr auto project_shown_answer_share_fields() {
  return std::tuple_cat(project_shown_answer_fields<R>(), project_ok_fields<R>());
}

template <class R>
struct ProjectOpenedField {
  static constexpr auto run() { return base::records::defaulted("run", &R::run); }
  static constexpr auto label() { return base::records::defaulted("label", &R::label); }
  static constexpr auto record() { return base::records::defaulted("record", &R::record); }
  static constexpr auto members() {
    return base::records::defaulted_or_null("members", &R::members);
  }
  static constexpr auto installed() {
    return base::records::defaulted_or_null("installed", &R::installed);
  }
};
template <class R>
constexpr auto project_opened_fields() {
  using F = ProjectOpenedField<R>;
  return std::tuple{F::run(), F::label(), F::record(), F::members(), F::installed()};
}
template <class R>
constexpr auto project_opened_share_fields() {
  using F = ProjectOpenedField<R>;
  // `ok` falls between `members` and `record`, so this list can't be made by appending to
  // `project_opened_fields`.
  return std::tuple{F::installed(),        F::label(),  F::members(),
                    project_ok_field<R>(), F::record(), F::run()};
}

// `open` refused for want of folders: which they are (a list, never null).
template <class R>
constexpr auto project_refusal_fields() {
  using base::records::defaulted;
  return std::tuple_cat(std::tuple{defaulted("error", &R::error)}, project_missing_list_fields<R>(),
                        project_ok_fields<R>());
}

// A member with nothing set writes three keys, `name`, `role` and `live`; the other ten are left
// out.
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
// Both keys are left out when empty, so a record with neither set adds nothing to the member's
// object.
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
  // 64 bits wide: a 32-bit count would wrap for a transcript of 4 GiB or more.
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
  // An empty list here, or in `refs`, is written as null.
  std::vector<ProjectMember> members;
  std::vector<RefBlock> refs;
};

struct Manifest {
  std::string format;
  uint32_t version = 0;
  std::string run;
  std::string label;
  std::string objective;
  // A text, not a flag, unlike `conversations` below.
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
  // Starts false, so success has to be set explicitly; the prompt and gate answers start with `ok`
  // true.
  bool ok = false;
};

// `qv project save` refused for its run: the run's id beside the error.
struct ProjectOfRun {
  std::string run;
};

}  // namespace base::wire

// This ties the struct to its field list. It stands after the struct because taking a member's
// address needs the complete type, and it must be declared before anything instantiates `Decl` for
// the type. A member renamed without its field fails to compile here.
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

// Uses the desktop's list: the share's would not compile for this struct, which has no `ok`.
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

// Stands before the declaration of `ProjectOpened`, whose `members` holds these records.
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
  // `defaulted` needs no qualifier because the body of this specialization looks names up in
  // `base::records`. The error's text is not a field of this record, so it has to be written from
  // elsewhere.
  static constexpr auto fields = std::tuple{defaulted("run", &R::run)};
};
