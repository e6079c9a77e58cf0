// Where a saved tab's or pane's session lives: this machine, or another
// machine of the account; its text in the window's files and in debug
// texts, and the label a tab's title gives it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.h"
#include "desktop/records/saved_fields.h"

namespace desktop::records {

struct LocalTarget {
  friend bool operator==(const LocalTarget&, const LocalTarget&) = default;
};
struct RemoteTarget {
  std::string slug;
  std::string name;
  friend bool operator==(const RemoteTarget&, const RemoteTarget&) = default;
};
using SavedTarget = std::variant<LocalTarget, RemoteTarget>;

inline bool is_local(const SavedTarget& t) {
  return std::holds_alternative<LocalTarget>(t);
}

// "Local", or Remote { slug: "…", name: "…" } with the texts escaped.
std::string fmt_tab_target(const SavedTarget& t);
// A text in double quotes as debug texts write it: \" \\ \t \r \n \0, other
// characters that cannot be printed as \u{hex}.
std::string debug_quoted(std::string_view s);
// This machine's display name for Local; the machine's name for Remote.
std::string target_label(const SavedTarget& t, std::string_view this_machine);

// What a tab's title and its saved form take besides the tab's key: this
// machine's display name, the window a graph tab shows, the name a diff
// view holds (its pane text when empty).
struct TabFacts {
  std::string_view this_machine;
  std::optional<int64_t> graph_window;
  std::string_view diff_label;
};
// What stands between a title's parts: "Documents · box", "box › main".
inline constexpr std::string_view kTitleDot = " \u00b7 ";
inline constexpr std::string_view kTitleArrow = " \u203a ";

// "local", or {"remote": {"slug": …, "name": …}} over several lines.
void write_saved_target(JsonOut& o, const SavedTarget& t);
// Also {"local": null} and {"local": {}}; a missing field fails.
base::Result<SavedTarget> read_saved_target(const Content* v);

// A saved tab whose one member is its machine: ", "target": …" after its
// kind, and read back from the tab's members other than its kind.
void write_target_member(JsonOut& o, const SavedTarget& t);
base::Result<SavedTarget> read_target_member(const Content& rest, std::string_view record);
// A saved tab with no members of its own: an object's other members are
// ignored, an array holds the kind alone.
base::Status read_no_members(const Content& rest, std::string_view record);

// The saving half of a tab kind of which there is one tab, saved without
// members of its own: `Kind` names its record (`saved_name`).
template <class Kind, class K, class S>
struct SavedAlone {
  using Key = K;
  using Saved = S;
  static bool same(const Key&, const Key&) { return true; }
  static std::optional<Saved> save(const Key&, const TabFacts&) { return Saved{}; }
  static Key key_of(const Saved&) { return {}; }
  static void write(JsonOut&, const Saved&) {}
  static base::Result<Saved> read(const Content& rest) {
    if (auto ok = read_no_members(rest, Kind::saved_name); !ok) return std::unexpected(ok.error());
    return Saved{};
  }
};

// The saving half of a tab kind kept as its machine alone (one tab per
// machine): `Kind` names its record (`saved_name`), `K` and `S` are its key
// and saved form, each holding `target`.
template <class Kind, class K, class S>
struct SavedAsTarget {
  using Key = K;
  using Saved = S;
  static bool same(const Key& a, const Key& b) { return a.target == b.target; }
  static std::optional<Saved> save(const Key& k, const TabFacts&) { return Saved{k.target}; }
  static Key key_of(const Saved& s) { return {s.target}; }
  static void write(JsonOut& o, const Saved& s) { write_target_member(o, s.target); }
  static base::Result<Saved> read(const Content& rest) {
    auto t = read_target_member(rest, Kind::saved_name);
    if (!t) return std::unexpected(t.error());
    return Saved{std::move(*t)};
  }
};

}  // namespace desktop::records
