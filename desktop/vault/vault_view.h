// The native vault view: one vault folder in a tab of the workspace. A left
// panel (files, search, tags), tabs of notes read or edited, a right panel
// about the active note (outline, backlinks, outgoing links), the quick-open
// switcher and a one-line notice. Everything runs on the UI thread; the
// store (store/) does the file work, and the folder is walked again only
// when its watch tells of a change (every 2 s where it cannot be watched).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "base/dir_watch.h"
#include "desktop/ui/app.h"
#include "desktop/ui/element.h"
#include "desktop/ui/text_input.h"
#include "desktop/vault/graph_layout.h"
#include "desktop/vault/md/front_matter.h"
#include "desktop/vault/md/note_text.h"
#include "desktop/vault/note_switcher.h"
#include "desktop/vault/store/index.h"
#include "desktop/vault/store/links.h"
#include "desktop/vault/store/search.h"

namespace desktop::vault {

// The path of the graph tab: never read from disk, never saved.
inline constexpr std::string_view kGraphPath = ":graph";
// An edit is saved this long after the last keystroke.
inline constexpr std::chrono::milliseconds kSavePause{800};
// How often the folder watch's notices are taken; a change outside shows
// within this.
inline constexpr std::chrono::milliseconds kWatchLook{250};
// How often a vault is walked whose folders cannot all be watched.
inline constexpr std::chrono::milliseconds kWatchPeriod{2000};

// A tab's text read into blocks, kept until the text changes: a large note
// is read once, not on every frame.
struct ParsedNote {
  std::string text;
  std::vector<FrontEntry> entries;
  std::vector<MdBlock> blocks;
};
const ParsedNote& parsed_note(struct NoteTab& tab);

// What read mode saw of a tab's blocks in the last frame: the column's box
// and its children's, for the blocks read from `of` at `width` and `rem`.
// The first `laid_out` blocks have been laid out whole at least once.
struct ReadingRooms {
  std::shared_ptr<const struct ParsedNote> of;
  float width = 0, rem = 0;
  float offset = 0;  // the scroll offset at the last frame
  size_t laid_out = 0;
  ui::BoundsHandle seen = std::make_shared<ui::BoundsRecord>();
};

struct NoteTab {
  std::string path;
  std::string text;
  bool editing = false;
  std::optional<ui::Entity<ui::TextInput>> editor;
  ui::Subscription editor_sub;
  bool dirty = false;
  bool conflict = false;
  uint64_t edit_generation = 0;
  std::optional<FileTime> disk_mtime;
  std::vector<std::string> back, forward;
  ui::ScrollHandle scroll = ui::make_scroll_handle();
  std::unordered_set<std::string> toggled;  // callouts folded or unfolded by hand
  std::shared_ptr<const ParsedNote> parsed;
  size_t shown_blocks = 0;  // read mode draws this many blocks (0: the first share)
  ReadingRooms rooms;
};

// Read mode draws a long note's blocks in shares of this many, the next
// share on request, so a 1 MB note does not lay out whole on every frame.
inline constexpr size_t kBlocksShown = 300;

// The right panel draws its rows in parts of this many; a part far from the
// panel's view draws as its room alone, so a note with thousands of headings
// or links lays out only the rows near the view on each frame.
inline constexpr size_t kPanelPart = 64;
// The search panel draws this many results at most; its count line counts
// them all.
inline constexpr size_t kSearchRows = 300;

// A Markdown link's text with each "%20" a space, as the index reads its
// targets (no other escape is decoded).
std::string url_spaces(std::string text);

struct PanelParts {
  struct Part {
    ui::BoundsHandle seen = std::make_shared<ui::BoundsRecord>();
    bool laid_out = false;  // drawn whole once: its recorded room is its own
    size_t rows = 0;
  };
  ui::BoundsHandle panel = std::make_shared<ui::BoundsRecord>();
  ui::ScrollHandle scroll = ui::make_scroll_handle();
  float offset = 0;  // the scroll offset at the last frame
  // By section, part and what its rows show; only the last frame's are kept.
  std::map<std::string, Part> parts;
};

enum class LeftPanel : uint8_t { Files, Search, Tags };

struct TitleEdit {
  std::string path;
  ui::Entity<ui::TextInput> input;
  ui::Subscription sub;
};

// The Files panel's tree, made again only when the index changed.
struct TreeCache {
  uint64_t revision = 0;
  std::vector<NoteEntry> entries;
  FileTreeNode root;
};

struct BacklinksCache {
  std::string path;
  uint64_t revision = 0;
  std::vector<NoteBacklink> list;
};

class VaultView {
 public:
  using Cx = ui::Context<VaultView>;

  // Opens `folder` in `window`: a folder that does not open gives a view
  // without a vault and with a notice saying why.
  static ui::Entity<VaultView> make(ui::Window& window, ui::App& app, std::string folder);

  ui::AnyElement render(ui::Window& window, Cx& cx);

  // State, read by the workspace and the tests.
  const std::optional<Vault>& vault() const { return vault_; }
  const std::string& folder() const { return folder_; }
  uint64_t revision() const { return revision_; }
  const std::vector<NoteTab>& tabs() const { return tabs_; }
  size_t active() const { return active_; }
  const NoteTab* active_tab() const { return active_ < tabs_.size() ? &tabs_[active_] : nullptr; }
  const std::optional<std::string>& notice() const { return notice_; }
  LeftPanel panel() const { return panel_; }
  const std::vector<NoteSearchHit>& search_hits() const { return search_hits_; }
  const NoteSwitcher& switcher() const { return switcher_; }
  const ui::FocusHandle& focus_handle() const { return focus_; }
  const ui::Entity<ui::TextInput>& search_input() const { return search_input_; }
  const std::optional<TitleEdit>& title_edit() const { return title_edit_; }

  // The watch loop's step: rescan, then reload clean tabs whose file
  // changed and mark dirty ones in conflict.
  void rescan_after_change(Cx& cx);
  // How many times the folder was walked since it opened (tests).
  size_t walks() const { return walks_; }

  // Tabs and navigation.
  void open_note(const std::string& path, bool new_tab, Cx& cx);
  void activate(size_t index, Cx& cx);
  void close_tab_at(size_t index, Cx& cx);
  void toggle_mode(Cx& cx);
  void go_back(Cx& cx);
  void go_forward(Cx& cx);
  void reload_tab_from_disk(size_t index, Cx& cx);
  // The active tab, in read mode, brought to the first heading of that
  // name (trimmed, any case); nothing when it has none. The caller redraws.
  void scroll_to_heading(const std::string& heading, Cx& cx);
  // The same for the reading column's block `block` (an outline row's).
  void scroll_to_block(size_t block, Cx& cx);

  // Note commands.
  void save_vault_note(const std::string& path, Cx& cx);
  void save_note_after_pause(const std::string& path, uint64_t generation, Cx& cx);
  void flush_dirty_tabs();
  void keep_my_version(Cx& cx);
  void begin_title_edit(const std::string& path, Cx& cx);
  void commit_title_rename(std::string text, Cx& cx);
  void confirm_delete_note(Cx& cx);
  void delete_note_confirmed(const std::string& path, Cx& cx);
  std::optional<std::string> new_note(const std::string& name, Cx& cx);
  void open_daily_note(Cx& cx);
  void follow_note_link(const std::string& from, const NoteLink& link, bool new_tab, Cx& cx);

  // Panels, search and the switcher.
  void set_panel(LeftPanel p, Cx& cx);
  void toggle_folder(const std::string& folder, Cx& cx);
  void run_search(Cx& cx);
  void open_switcher(Cx& cx);
  void dismiss_overlays(Cx& cx);
  void move_switcher_pick(int step, Cx& cx);
  void commit_switcher(bool new_tab, Cx& cx);
  void set_notice(std::optional<std::string> n, Cx& cx);
  void toggle_callout(const std::string& key, Cx& cx);
  void show_more_blocks(Cx& cx);
  // The graph tab's layout for the current revision, started off the UI
  // thread when it is missing or old; none until the first one is done.
  const GraphLayout* graph_layout(Cx& cx);

 private:
  ui::Window* window(ui::App& app) const { return app.window(window_handle_); }
  void ensure_note_editor(size_t index, Cx& cx);
  void set_editor_text(NoteTab& tab, const std::string& text, Cx& cx);
  void on_editor_changed(const std::string& path, Cx& cx);
  void focus_self(Cx& cx);
  int tab_index(const std::string& path) const;

  std::string folder_;
  uint64_t window_handle_ = 0;
  std::optional<Vault> vault_;
  uint64_t revision_ = 0;
  std::vector<NoteTab> tabs_;
  size_t active_ = 0;
  LeftPanel panel_ = LeftPanel::Files;
  std::unordered_set<std::string> open_folders_;
  ui::Entity<ui::TextInput> search_input_;
  std::vector<NoteSearchHit> search_hits_;
  NoteSwitcher switcher_;
  std::optional<TitleEdit> title_edit_;
  std::optional<BacklinksCache> backlinks_;
  std::optional<TreeCache> tree_;
  PanelParts panel_parts_;
  std::optional<GraphLayout> graph_layout_;
  uint64_t graph_started_ = 0;  // the revision the running layout is for
  std::shared_ptr<ui::Size> graph_size_ = std::make_shared<ui::Size>();
  ui::Task graph_answer_;
  // Last: it stops (and is joined) before the rest of the view goes.
  std::jthread graph_worker_;
  std::optional<std::string> notice_;
  ui::FocusHandle focus_;
  std::vector<ui::Subscription> subscriptions_;
  ui::Task watch_;
  // The vault's folders watched (every folder the last walk entered);
  // whether one could not be watched (the vault is then walked every
  // kWatchPeriod), and whether one was watched only after the walk that
  // found it (the next look walks again).
  std::unique_ptr<base::DirWatch> dir_watch_;
  bool unwatched_ = false;
  bool walk_again_ = false;
  std::chrono::steady_clock::time_point last_walk_{};
  size_t walks_ = 0;
  std::map<std::string, ui::Task> pending_saves_;
  // The watch loop's look: a walk when a notice came or one is due.
  void look_for_changes(Cx& cx);
  void watch_folders();
  ui::Task delete_answer_;

  friend struct VaultRender;
};

// The last part of a path without a final lower-case ".md".
std::string note_name_from_path(std::string_view path);

}  // namespace desktop::vault
