// The documents view's model, with no element in it: pane modes and the
// pane layout tree, a loaded document with its save state and the rules
// that move it, the parsed form the renders share, the folder tree of the
// list, and the small texts of the rows, the titles and the kept copies.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "desktop/records/docs.h"
#include "desktop/vault/md/blocks.h"
#include "desktop/vault/md/front_matter.h"
#include "desktop/vault/md/note_text.h"

namespace desktop::docs {

using records::Doc;
using records::DocLinks;
using records::DocMeta;

// A document key: a share document's id, or this prefix and a local path.
inline constexpr std::string_view kFileKey = "file:";
inline bool is_local_key(std::string_view key) {
  return key.starts_with(kFileKey);
}

enum class PaneMode : uint8_t { Reading = 0, Live = 1, Source = 2 };
// "Reading", "Live", "Source".
std::string_view pane_mode_label(PaneMode mode);

enum class SplitDirection : uint8_t { Right = 0, Down = 1 };

// The panes area: a leaf holds one pane; a split two children (first,
// second) side by side (right) or stacked (down), the first taking `ratio`.
struct PaneNode {
  bool leaf = true;
  uint64_t pane = 0;
  SplitDirection direction = SplitDirection::Right;
  float ratio = 0.5f;
  uint64_t split = 0;
  std::vector<PaneNode> kids;  // two for a split

  static PaneNode leaf_of(uint64_t pane) { return PaneNode{.pane = pane}; }
  // The leaf of `pane` becomes a split (ratio 0.5) of it and `new_pane`.
  bool split_leaf(uint64_t pane, SplitDirection d, uint64_t new_pane, uint64_t split_id);
  // The split over the leaf of `pane` gives way to its other child; the
  // root leaf stays.
  bool remove_leaf(uint64_t pane);
  std::vector<uint64_t> pane_ids() const;
  // The ratio kept within [0.15, 0.85].
  bool set_split_ratio(uint64_t split_id, float ratio);
  std::optional<SplitDirection> split_direction_of(uint64_t split_id) const;
};

inline constexpr float kMinSplitRatio = 0.15f;
inline constexpr float kMaxSplitRatio = 0.85f;
float clamp_split_ratio(float ratio);

// Where a document's working text stands against the share's copy.
struct SaveState {
  enum class Kind : uint8_t { Clean, Edited, Saving, Saved, Conflict, Failed };
  Kind kind = Kind::Clean;
  std::optional<DocMeta> theirs;  // Conflict: the share's copy
  std::string message;            // Failed
  friend bool operator==(const SaveState&, const SaveState&) = default;
};
// The pane head's label: none, "saving…", "saved", "changed on the
// computer", "not saved".
std::optional<std::string_view> save_state_label(const SaveState& s);

// A text read into what the renders, the outline and the tags need; made
// once per distinct text and shared.
struct ParsedDoc {
  std::vector<vault::FrontEntry> front_matter;
  std::vector<std::pair<vault::MdBlock, vault::LineRange>> blocks;  // lines from the body's start
  std::vector<std::string> tags;
  std::vector<vault::OutlineEntry> outline;
  size_t front_matter_lines = 0;
};
std::shared_ptr<const ParsedDoc> parse_doc(std::string_view text);
uint64_t text_hash(std::string_view text);

// One save on its way: what it sends and the generation it began at.
struct SaveRequest {
  std::string id;
  std::string content;
  uint64_t version = 0;
  uint64_t generation = 0;
};

struct SaveOutcome {
  enum class Kind : uint8_t { Saved, Conflict, Failed };
  Kind kind = Kind::Failed;
  DocMeta meta;  // Saved: the new one; Conflict: the share's
  std::string message;
};

// A document the view has read: its working text (`doc.content`), which
// every pane on it draws from, and where that text stands.
struct LoadedDoc {
  Doc doc;
  std::optional<DocLinks> links;
  SaveState save_state;
  uint64_t version = 0;
  uint64_t generation = 0;
  // A save is unanswered: no second one starts (it would name the same
  // version and come back as a conflict with the first); its answer sends
  // the newer text.
  bool in_flight = false;
  uint64_t parsed_hash = 0;
  std::shared_ptr<const ParsedDoc> parsed;

  static LoadedDoc of(Doc doc);
  // A change of the working text: false when it is the same text. The
  // state turns edited, except in a conflict, which stays.
  bool record_change(std::string text);
  // The pause after the change of `generation` ended: whether to save now.
  bool due_after_pause(uint64_t generation) const;
  // Starts a save naming `version` (else the one the text is based on);
  // none while one is unanswered.
  std::optional<SaveRequest> begin_save(std::optional<uint64_t> version = std::nullopt);
  // The answer of the save begun at `generation`: true when a newer text
  // must go at once.
  bool apply_save(uint64_t generation, const SaveOutcome& outcome);
  // The share's copy read again ("Take theirs"): text, meta, version, clean.
  void refresh_from(Doc doc);
  // The parsed form of the working text, made again only when it changed.
  std::shared_ptr<const ParsedDoc> parsed_form();
};

// The list's folder tree of one render: folders from the share's list and
// the documents' own, children by lower-cased name, documents by
// lower-cased title then newest `createdAt`.
using FolderNode = vault::FileTreeNode;
FolderNode build_doc_tree(const std::vector<DocMeta>& docs,
                          const std::optional<std::vector<std::string>>& folders);
// "{label}/{path}": a folder's key in openDocFolders.
std::string open_folder_key(std::string_view machine_label, std::string_view path);

// "just now", "{}m ago", "{}h ago", "{}d ago" of a time against `now`.
std::string time_ago(int64_t ms, int64_t now);
// A row's tooltip: the path (else the title), session, agent and age.
std::string doc_row_tooltip(const DocMeta& d, int64_t now);
// The side column's hint while a machine's documents are not in its vault:
// how to move them there.
std::string docs_vault_hint(std::string_view machine_label);
// Whether the filter's lower-cased text is in the title or path.
bool docs_filter_matches(const DocMeta& d, std::string_view lowered_filter);

// A local file's folder text shortened from the left until it fits `room`
// pixels as measured: "…/a/b", or "…" alone.
std::string shorten_folder(std::string_view folder, float room,
                           const std::function<float(std::string_view)>& width);
// A local path split at its last "/": {folder, name}.
std::pair<std::string, std::string> split_local_path(std::string_view path);
// The file name without its last extension (".x" and ".." stay whole).
std::string file_stem(std::string_view name);

inline constexpr uint64_t kMaxDocBytes = 1048576;
// A Markdown file of this machine read whole when it may open as a
// document (the terminal's check: name, a plain file, at most 1 MB), else
// why not. The read itself stops past 1 MiB, so a file that grew after the
// check is refused, never read without bound; a link is not followed.
std::variant<std::string, std::string> read_markdown_file(const std::filesystem::path& path);
// Where "save as…" opens: the Downloads folder (XDG_DOWNLOAD_DIR, else
// ~/Downloads when it is there), else the home, else nothing.
std::string save_copy_folder();
// The name it suggests: the file name, else "{title}.md".
std::string save_copy_name(const DocMeta& meta);
// "~/a/b" for a path under the home, "~" for the home, else the path.
std::string tilde_path(const std::filesystem::path& path,
                       const std::optional<std::filesystem::path>& home);
// The same against this user's home ($HOME).
std::string tilde_path(const std::filesystem::path& path);

// Where qv kept a copy of a document handed over in a run.
struct KeptCopy {
  enum class Kind : uint8_t { None, Local, InRun };
  Kind kind = Kind::None;
  std::string path;       // Local
  std::string run, file;  // InRun
};
// The notice when the copy is shown (none without a reason).
std::optional<std::string> kept_copy_shown_text(const std::optional<std::string>& reason);
// The notice when the copy could not be read: `prefix` is "{path}: " for a
// local copy (empty for none), `cause` why.
std::string kept_copy_unread_text(const std::optional<std::string>& reason, std::string_view prefix,
                                  std::string_view cause);
// The copy in the run not served: its file name and the error.
std::string kept_copy_run_failed_text(const std::optional<std::string>& reason,
                                      std::string_view file, std::string_view error);

// Whether a "#tag" query names the tag: equal ignoring ASCII case, nothing
// partial ("proj" names neither "project" nor "proj/alpha").
bool tag_matches(std::string_view query_tag, std::string_view tag);
// A fetched document against a search query: "#tag" by its tags, else the
// lower-cased text in its lower-cased content.
bool note_matches_query(const Doc& doc, std::string_view query);

// A missing link's new document: the folder it goes in (the link's own
// folder part, else the linking document's folder) and its title.
struct WriteItTarget {
  std::string folder;
  std::string title;
  friend bool operator==(const WriteItTarget&, const WriteItTarget&) = default;
};
WriteItTarget write_it_target(std::string_view link_target, std::string_view from_folder);

// A folder renamed to the typed name beside where it is: the new path, or
// none when the name is no folder name or nothing changes.
std::optional<std::string> folder_rename_target(std::string_view from, std::string_view typed);
// A folder dropped into `into` ("" the top level): its new path, or none
// when it stays where it is or would go inside itself.
std::optional<std::string> folder_move_target(std::string_view from, std::string_view into);

// "HTTP 401"-only failures are asked again with a renewed client.
bool is_bare_status(const base::Error& e, int status);

}  // namespace desktop::docs
