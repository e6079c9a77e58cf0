// The documents view: one machine's kept documents in a workspace tab. A
// side column (toolbar, filter, folder tree or found list, folder bar),
// document panes split right or down, and from 1100 px an info column
// (outline, tags, linked mentions, links from here). Every change goes to
// the share through its /api/docs routes; the view keeps nothing on disk
// but the open folders in the settings. UI thread only; requests run on
// the network runtime and come back while the view lives.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "desktop/docs/doc_panes.h"
#include "desktop/docs/docs_model.h"
#include "desktop/docs/docs_requests.h"
#include "desktop/ui/app.h"
#include "desktop/ui/element.h"
#include "desktop/ui/text_input.h"

namespace desktop::ui {
class Window;
}

namespace desktop::docs {

struct FoundList {
  std::string query;
  std::vector<std::string> ids;
};

struct NameEditor {
  enum class Kind : uint8_t { NewFolder, RenameFolder, RenameDoc };
  Kind kind = Kind::NewFolder;
  std::string key;  // the parent folder, the folder, or the document id
  ui::Entity<ui::TextInput> input;
  ui::Subscription sub;
};

struct BlockEdit {
  std::string doc_id;
  ui::Entity<ui::TextInput> input;
  uint64_t pane = 0;
  size_t start_line = 0;
  size_t end_line = 0;
  // The lines as they were when the edit began: the block is written back
  // only where they still stand.
  std::string original;
  ui::Subscription sub;
};

// The drag payloads of the list's rows.
struct DraggedDoc {
  std::string title;
  std::string id;
};
struct DraggedFolder {
  std::string name;
  std::string path;
};

// How a view waits and how long its quit waits for saves; tests shorten.
struct DocsOptions {
  std::chrono::milliseconds save_pause{1000};
  std::chrono::milliseconds quit_wait{3000};
};

class DocsView {
 public:
  using Cx = ui::Context<DocsView>;

  static ui::Entity<DocsView> make(ui::Window& window, ui::App& app, std::string machine_label,
                                   ClientProvider client_provider, DocsOptions options = {});

  ui::AnyElement render(ui::Window& window, Cx& cx);

  // The list and the share's level (the version answer).
  void reload_list(Cx& cx);
  void apply_doc_list(base::Result<records::DocList> answer, Cx& cx);

  // Opening (a document of the share, a local file, a handed-over one).
  void open_doc(uint64_t pane, const std::string& key, std::optional<std::string> heading, Cx& cx);
  void refresh_doc(const std::string& id, Cx& cx);
  void open_local_doc(const std::string& path, std::string text, Cx& cx);
  void open_doc_target(const std::string& id, KeptCopy copy, const std::string& sha256, Cx& cx);
  void open_orch_doc(KeptCopy copy, std::optional<std::string> reason, Cx& cx);
  void fetch_doc_links(const std::string& key, Cx& cx);
  void load_doc_into_editor(uint64_t pane, Cx& cx);
  void scroll_to_heading(uint64_t pane, const std::string& heading);

  // Editing and saving.
  void set_doc_text(const std::string& key, std::string text, std::optional<uint64_t> origin,
                    Cx& cx);
  void save_doc(const std::string& key, std::optional<uint64_t> version, Cx& cx);
  void overwrite_doc(const std::string& key, Cx& cx);
  void keep_both(const std::string& key, Cx& cx);
  void take_theirs(const std::string& key, Cx& cx);
  void begin_block_edit(uint64_t pane, const std::string& key, size_t start, size_t end, Cx& cx);
  void commit_block(Cx& cx);
  void set_pane_mode(uint64_t pane, PaneMode mode, Cx& cx);
  void toggle_doc_mode(Cx& cx);
  std::shared_ptr<const ParsedDoc> parsed_doc(const std::string& key);

  // Panes (the rest is the panes' own: `panes`).
  uint64_t split_doc_pane(uint64_t pane, SplitDirection direction, Cx& cx);
  void close_doc_pane(uint64_t pane, Cx& cx);

  // Creating, deleting, folders, moving.
  void new_doc(uint64_t pane, std::string title, std::string folder, Cx& cx);
  void upload_docs(Cx& cx);
  void add_local_doc(uint64_t pane, const std::string& key, Cx& cx);
  void confirm_delete_doc(const std::string& key, Cx& cx);
  void new_folder_click(Cx& cx);
  void rename_folder_click(const std::string& path, Cx& cx);
  void delete_folder_click(const std::string& path, Cx& cx);
  void title_double_click(const std::string& key, Cx& cx);
  void commit_name_editor(Cx& cx);
  void cancel_name_editor(Cx& cx);
  void doc_drop_on_row(const DraggedDoc& d, const std::string& folder, Cx& cx);
  void folder_drop_on_row(const DraggedFolder& f, const std::string& folder, Cx& cx);
  void folder_row_click(const std::string& path, Cx& cx);
  void doc_row_click(const std::string& id, bool split, Cx& cx);

  // Links and search.
  void follow_link(uint64_t pane, const std::string& from, const std::string& target,
                   const std::string& heading, bool split, Cx& cx);
  void search_docs(const std::string& text, Cx& cx);
  void close_found_list(Cx& cx);
  void filter_by_tag(const std::string& tag, Cx& cx);
  void copy_doc_text(const std::string& key, ui::App& app);
  // The working text as it is now into a file the save dialog names.
  void save_doc_copy(const std::string& key, Cx& cx);
  void dismiss_notice(Cx& cx);

  bool folders_supported() const { return docs_level >= 3 && folders.has_value(); }
  bool is_folder_open(ui::App& app, const std::string& path) const;

  // State, read by the renders and the tests.
  std::string machine_label;
  ClientProvider client_provider;
  DocsOptions options;
  std::vector<DocMeta> listed_docs;
  std::optional<std::vector<std::string>> folders;
  bool list_answered = false;
  uint32_t docs_level = 0;
  // The share has a vault, but these documents are not in it yet.
  bool vault_pending = false;
  std::optional<std::string> notice;
  std::string selected_folder;
  std::optional<FoundList> found;
  ui::Entity<ui::TextInput> filter_input;
  ui::FocusHandle focus_handle;
  std::map<std::string, LoadedDoc> loaded_docs;
  DocPanes panes;
  std::map<std::string, PaneMode> doc_modes;
  std::map<std::string, PaneMode> last_edit_modes;
  std::optional<NameEditor> name_editor;
  std::optional<BlockEdit> block_edit;
  bool pushing_text = false;
  // Embedded documents being read: one read per target at a time, a failed
  // one tried again only on a later open.
  std::set<std::string> embeds_in_flight;
  std::set<std::string> embeds_failed;
  ui::ScrollHandle list_scroll = ui::make_scroll_handle();

 private:
  ui::Window* window(ui::App& app) const;
  void put_text_into_editors(const std::string& key, const std::string& text,
                             std::optional<uint64_t> origin, Cx& cx);
  void cache_loaded_doc(Doc doc);
  void drop_editors_of(const std::string& key);
  void after_change(std::string done, Cx& cx);
  void fail(std::string what, const base::Error& e, Cx& cx);
  void start_save_request(SaveRequest r, Cx& cx);
  // Saves of the last words when the view goes or the program quits.
  void flush_pending_saves(ui::App& app, bool wait);
  void open_name_editor(NameEditor::Kind kind, std::string key, std::string text, Cx& cx);

  uint64_t window_handle_ = 0;
  std::vector<ui::Subscription> subscriptions_;
  std::vector<ui::Task> prompts_;
  // Each document's pending save pause: a newer keystroke replaces it, and
  // the view's end cancels it.
  std::map<std::string, ui::Task> save_pauses_;
  // The save of each document still unanswered: last words typed after it
  // go once the share holds it.
  std::map<std::string, SaveRequest> sending_;

  friend struct DocsRender;
};

}  // namespace desktop::docs
