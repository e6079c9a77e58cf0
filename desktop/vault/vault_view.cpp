/*
 * Keeps a folder of notes open as tabs and moves their text between the disk, the tab and an
 * optional editor. A tab's text is the working copy: opening or reloading fills it from the store,
 * editor events copy typing into it and mark it dirty, and a timer, a tab's closing or the view's
 * release writes it back. A periodic look at the folder watch leads to a new walk, after which
 * clean tabs reload and dirty ones go into conflict, which holds back further saves. The revision
 * counter ties the index to what is derived from it, such as the graph layout, so a change to the
 * index has to raise it. Tabs sit in a vector, so references and indexes into it do not survive an
 * insertion or removal.
 */
#include "desktop/vault/vault_view.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <set>

#include "base/log.h"
#include "base/runes.h"
#include "desktop/ui/clipboard.h"
#include "desktop/ui/window.h"
#include "desktop/vault/md/note_text.h"
#include "desktop/vault/md/text_rules.h"
#include "desktop/vault/recent_vaults.h"
#include "desktop/vault/store/files.h"

namespace desktop::vault {

namespace {

constexpr std::string_view kLog = "quorvel_terminal::vault_view";

// The file's modification time to the nanosecond, or nothing when stat fails for whatever reason,
// not just a missing file. Callers treat "no time" as a value of its own when they compare.
std::optional<FileTime> file_time_of(const std::string& abs) {
  struct stat st {};
  if (::stat(abs.c_str(), &st) != 0) return std::nullopt;
  return FileTime{static_cast<int64_t>(st.st_mtim.tv_sec),
                  static_cast<int64_t>(st.st_mtim.tv_nsec)};
}

// Gives the folder part without its slash: "a/b/c.md" gives "a/b". A bare "c.md" gives an empty
// string, which stands for the vault's root.
std::string folder_of_active(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return {};
  return path.substr(0, slash);
}

}  // namespace

// Compares the whole text rather than a flag, so code that changes tab.text need not clear the
// cache. The returned reference holds until a later call parses the tab anew; a holder of the old
// shared_ptr keeps the old blocks alive.
const ParsedNote& parsed_note(NoteTab& tab) {
  if (!tab.parsed || tab.parsed->text != tab.text) {
    auto p = std::make_shared<ParsedNote>();
    p->text = tab.text;
    FrontMatter fm = parse_front_matter(p->text);
    p->entries = std::move(fm.entries);
    p->blocks = parse_markdown(fm.body);
    tab.parsed = std::move(p);
  }
  return *tab.parsed;
}

// Example: "work/Plan.md" gives "Plan", while "work/Plan.MD" keeps its ending because the
// comparison is case-sensitive.
std::string note_name_from_path(std::string_view path) {
  size_t slash = path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (last.ends_with(".md")) last.remove_suffix(3);
  return std::string(last);
}

// Builds the view in one callback: the saving hooks first, then the first walk of the folder, then
// the watch, which needs the listings of that walk. A failure leaves vault_ empty, and the methods
// that need a vault test for that and return early.
ui::Entity<VaultView> VaultView::make(ui::Window& window, ui::App& app, std::string folder) {
  auto search = ui::TextInput::make(window, app, "Search \u00b7 tag:x path:y");
  auto view = app.make<VaultView>([&](Cx& cx) {
    VaultView v;
    v.folder_ = folder;
    v.window_handle_ = window.handle();
    v.search_input_ = search;
    v.subscriptions_.push_back(
        cx.subscribe<ui::InputEvent>(search, [](VaultView& self, const ui::InputEvent& e, Cx& c) {
          if (e.kind == ui::InputEvent::Kind::Changed) self.run_search(c);
        }));
    cx.on_release([](VaultView& self, ui::App&) { self.flush_dirty_tabs(); });
    // The view itself stores this subscription, so the callback holds the view weakly; a strong
    // handle here would keep the view alive through its own member.
    v.subscriptions_.push_back(app.on_quit([weak = cx.weak_entity()](ui::App& a) {
      weak.update(a, [](VaultView& self, Cx&) { self.flush_dirty_tabs(); });
    }));
    // The error_code overload does not throw for file system errors: a path that cannot be
    // examined ends up in the same notice as one that is not a folder.
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) {
      v.notice_ = "Could not open it: " + folder + " is not a folder";
    } else {
      // The walk runs on a local vault that is moved in only on success, so vault_ does not hold a
      // half-read index.
      Vault fresh(folder);
      auto scanned = rescan(fresh);
      if (!scanned) {
        v.notice_ = "Could not open it: " + scanned.error().full_text();
      } else {
        v.vault_ = std::move(fresh);
        // Starting at 1 matters to graph_layout: graph_started_ begins at 0, and equal numbers
        // would mean that a layout had already been started.
        v.revision_ = 1;
      }
    }
    v.dir_watch_ = std::make_unique<base::DirWatch>(/*removals=*/true);
    v.watch_folders();
    v.watch_ = cx.interval(kWatchLook, [](VaultView& self, Cx& c) { self.look_for_changes(c); });
    return v;
  });
  bool opened = view.read(app).vault_.has_value();
  if (opened) remember_recent_vault(folder, app);
  window.focus(view.read(app).focus_);
  return view;
}

void VaultView::set_notice(std::optional<std::string> n, Cx& cx) {
  notice_ = std::move(n);
  cx.notify();
}

// Gives the first tab with this path, or -1. Callers must test for a negative result before
// casting it to size_t.
int VaultView::tab_index(const std::string& path) const {
  for (size_t i = 0; i < tabs_.size(); ++i) {
    if (tabs_[i].path == path) return static_cast<int>(i);
  }
  return -1;
}

void VaultView::focus_self(Cx& cx) {
  if (ui::Window* w = window(cx.app())) w->focus(focus_);
}

void VaultView::watch_folders() {
  last_walk_ = std::chrono::steady_clock::now();
  if (!vault_ || !dir_watch_) return;
  std::set<std::string> dirs;
  for (const auto& [rel, listing] : vault_->listings)
    dirs.insert(rel.empty() ? vault_->root : vault_->root + "/" + rel);
  bool added = false;
  for (const auto& d : dirs) added |= !dir_watch_->Watching(d);
  dir_watch_->Watch(dirs);
  unwatched_ = !std::all_of(dirs.begin(), dirs.end(),
                            [&](const std::string& d) { return dir_watch_->Watching(d); });
  // What came into a folder between the walk that found it and its watch
  // is seen by one more walk.
  walk_again_ = added;
}

void VaultView::look_for_changes(Cx& cx) {
  if (!vault_) return;
  // The poll comes before the other conditions are weighed, so waiting notices are taken on this
  // look even when a walk would follow anyway.
  bool notice = dir_watch_ && dir_watch_->Poll();
  bool due = unwatched_ && std::chrono::steady_clock::now() - last_walk_ >= kWatchPeriod;
  if (notice || walk_again_ || due) rescan_after_change(cx);
}

// Brings the index up to date, then settles each tab against its file. What decides is the file
// time stored in the tab at its last read or save.
void VaultView::rescan_after_change(Cx& cx) {
  if (!vault_) return;
  auto r = rescan(*vault_);
  ++walks_;
  watch_folders();
  if (!r) {
    set_notice("Could not read the vault: " + r.error().full_text(), cx);
    return;
  }
  // A walk that found no difference ends here: the revision stays, so derived data is kept and
  // nothing is redrawn.
  if (!*r) return;
  ++revision_;
  for (size_t i = 0; i < tabs_.size(); ++i) {
    NoteTab& tab = tabs_[i];
    if (tab.path == kGraphPath) continue;
    // The note is gone from the index. A clean tab stays open with its text; a dirty one goes into
    // conflict, so the save timer does not quietly write the file back.
    if (!vault_->notes.contains(tab.path)) {
      tab.conflict = tab.dirty;
      continue;
    }
    auto now = file_time_of(note_abs_path(*vault_, tab.path));
    // No time now and none before counts as unchanged. If just one of the two is missing, the code
    // goes on and treats the file as changed.
    if (!now && !tab.disk_mtime) continue;
    // The view's own saves stop here, because saving stores the new file time in the tab. The test
    // is for equality, so a file put back with an older time also counts as changed.
    if (now && tab.disk_mtime && *now == *tab.disk_mtime) continue;
    if (tab.dirty) {
      tab.conflict = true;
    } else {
      reload_tab_from_disk(i, cx);
    }
  }
  cx.notify();
}

// Set tab.text to the same text before calling this. The editor reports the write as a change
// later, and on_editor_changed tells it from typing only by comparing the two.
void VaultView::set_editor_text(NoteTab& tab, const std::string& text, Cx& cx) {
  if (!tab.editor) return;
  tab.editor->update(cx.app(), [&](ui::TextInput& in, ui::Context<ui::TextInput>& icx) {
    in.set_text(text, icx);
  });
}

// Replaces the tab's text with the file's and drops unsaved edits, so the callers here check for a
// clean tab first. A failed read leaves the tab as it was.
void VaultView::reload_tab_from_disk(size_t index, Cx& cx) {
  if (!vault_ || index >= tabs_.size() || tabs_[index].path == kGraphPath) return;
  auto got = read_note(*vault_, tabs_[index].path);
  if (!got) return;
  NoteTab& tab = tabs_[index];
  tab.text = std::move(got->text);
  tab.disk_mtime = got->time;
  // Clearing this also disarms a save timer still running for the tab: save_note_after_pause
  // returns when the tab is not dirty.
  tab.dirty = false;
  tab.conflict = false;
  set_editor_text(tab, tab.text, cx);
  cx.notify();
}

// Makes the editor on first need and keeps it when the tab goes back to reading. Without a window
// it makes none, so callers test tab.editor afterwards.
void VaultView::ensure_note_editor(size_t index, Cx& cx) {
  NoteTab& tab = tabs_[index];
  if (tab.editor || tab.path == kGraphPath) return;
  ui::Window* w = window(cx.app());
  if (!w) return;
  auto editor = ui::TextInput::make_multiline(
      *w, cx.app(), "", {.min_rows = 24, .max_rows = 24, .enter_breaks_line = true});
  // Stored before the text is set, because set_editor_text does nothing for a tab without an
  // editor.
  tab.editor = editor;
  set_editor_text(tab, tab.text, cx);
  std::string path = tab.path;
  tab.editor_sub =
      cx.subscribe<ui::InputEvent>(editor, [path](VaultView& self, const ui::InputEvent& e, Cx& c) {
        if (e.kind == ui::InputEvent::Kind::Changed) self.on_editor_changed(path, c);
      });
}

void VaultView::on_editor_changed(const std::string& path, Cx& cx) {
  int i = tab_index(path);
  if (i < 0) return;
  NoteTab& tab = tabs_[static_cast<size_t>(i)];
  if (!tab.editor) return;
  // The view's own writes of the editor come back as changes after the
  // update that made them: a text equal to the tab's is no edit.
  const std::string& now = tab.editor->read(cx.app()).text();
  if (now == tab.text) return;
  tab.text = now;
  tab.dirty = true;
  // The number marks which edit a timer belongs to. With edits at 0 ms and 500 ms, the second
  // timer carries 2 and saves at about 1300 ms; a first timer that still fired at 800 ms would
  // carry 1, differ from edit_generation and do nothing.
  uint64_t gen = ++tab.edit_generation;
  pending_saves_[path] = cx.timer(kSavePause, [path, gen](VaultView& self, Cx& c) {
    self.save_note_after_pause(path, gen, c);
  });
  cx.notify();
}

// Shows a note in the active tab, or in a new one when asked, when no tab is open or when the
// active tab is the graph. The graph has a single tab that is found and reused, whatever new_tab
// says.
void VaultView::open_note(const std::string& path, bool new_tab, Cx& cx) {
  if (!vault_) return;
  if (path == kGraphPath) {
    int i = tab_index(path);
    if (i < 0) {
      tabs_.push_back(NoteTab{.path = std::string(kGraphPath)});
      i = static_cast<int>(tabs_.size() - 1);
    }
    activate(static_cast<size_t>(i), cx);
    return;
  }
  // Read before any tab is touched, so a note that cannot be read leaves the tabs and the active
  // one as they were and only sets a notice.
  auto got = read_note(*vault_, path);
  if (!got) {
    set_notice(got.error().full_text(), cx);
    return;
  }
  // Unfolds the folders above the note in open_folders_, so that its row can be seen in the tree.
  for (const std::string& a : folder_ancestors(folder_of(path))) open_folders_.insert(a);
  NoteTab* tab = nullptr;
  if (!new_tab && active_ < tabs_.size() && tabs_[active_].path != kGraphPath) {
    tab = &tabs_[active_];
    // The note is already shown here: its text, history and scroll position stay, and the text
    // just read is dropped.
    if (tab->path == path) {
      cx.notify();
      return;
    }
    // The tab is about to take another note's text, so pending edits are written now, while path
    // and text still belong together.
    if (tab->dirty) save_vault_note(tab->path, cx);
    tab = &tabs_[active_];
    // As in a browser, going somewhere new adds the present note to the way back and ends the way
    // forward. go_back and go_forward put their own lists in afterwards.
    tab->back.push_back(tab->path);
    tab->forward.clear();
    // The old editor holds the old note's text and its subscription names the old path, so both
    // go; ensure_note_editor makes a new pair when editing starts.
    tab->editor.reset();
    tab->editor_sub = {};
    tab->path = path;
    tab->editing = false;
    tab->dirty = false;
    tab->conflict = false;
    tab->toggled.clear();
    tab->scroll = ui::make_scroll_handle();
  } else {
    tabs_.push_back(NoteTab{.path = path});
    active_ = tabs_.size() - 1;
    tab = &tabs_.back();
  }
  tab->text = std::move(got->text);
  tab->disk_mtime = got->time;
  backlinks_.reset();
  focus_self(cx);
  cx.notify();
}

void VaultView::activate(size_t index, Cx& cx) {
  if (index >= tabs_.size()) return;
  active_ = index;
  cx.notify();
}

// Saves a dirty note, drops its timer and keeps active_ on the same note where it can. Closing the
// active tab itself shows the one that moves into its place.
void VaultView::close_tab_at(size_t index, Cx& cx) {
  if (index >= tabs_.size()) return;
  if (tabs_[index].dirty) save_vault_note(tabs_[index].path, cx);
  pending_saves_.erase(tabs_[index].path);
  tabs_.erase(tabs_.begin() + static_cast<std::ptrdiff_t>(index));
  // With three tabs, the last active and the first closed, active_ is 2 and two tabs remain, so it
  // becomes 1, the same note as before. With the second of four active and the first closed, the
  // other branch takes 1 to 0.
  if (active_ >= tabs_.size()) {
    active_ = tabs_.empty() ? 0 : tabs_.size() - 1;
  } else if (index < active_) {
    --active_;
  }
  cx.notify();
}

void VaultView::toggle_mode(Cx& cx) {
  if (active_ >= tabs_.size() || tabs_[active_].path == kGraphPath) return;
  NoteTab& tab = tabs_[active_];
  tab.editing = !tab.editing;
  if (tab.editing) {
    // The editor is made only now, on the first switch to editing, so a tab that is just read does
    // not carry one.
    ensure_note_editor(active_, cx);
    if (ui::Window* w = window(cx.app()); w && tabs_[active_].editor) {
      tabs_[active_].editor->read(cx.app()).focus_handle().focus(*w);
    }
  } else {
    focus_self(cx);
  }
  cx.notify();
}

void VaultView::scroll_to_heading(const std::string& heading, Cx& cx) {
  if (active_ >= tabs_.size() || tabs_[active_].path == kGraphPath) return;
  const ParsedNote& note = parsed_note(tabs_[active_]);
  // Compared in the form of the heading's key: " Next Steps " becomes "next steps". When several
  // headings share a key, the loop stops at the first.
  std::string key = lower(trim(heading));
  for (size_t b = 0; b < note.blocks.size(); ++b) {
    const auto* h = std::get_if<MdHeading>(&note.blocks[b].v);
    if (h && h->key == key) {
      scroll_to_block(b, cx);
      return;
    }
  }
}

// Leaves edit mode, makes sure the block is among those drawn, then asks for the scroll. Block 650
// raises shown_blocks to (650 / 300 + 1) * 300 = 900, while block 299 changes nothing, as a count
// of 0 still means the first 300. In a note with properties, block 650 is child 651 of the column.
void VaultView::scroll_to_block(size_t block, Cx& cx) {
  if (active_ >= tabs_.size() || tabs_[active_].path == kGraphPath) return;
  NoteTab& tab = tabs_[active_];
  if (tab.editing) {
    tab.editing = false;
    focus_self(cx);
  }
  // A block past the shares drawn so far: draw up to its share.
  if (block >= std::max(tab.shown_blocks, kBlocksShown))
    tab.shown_blocks = (block / kBlocksShown + 1) * kBlocksShown;
  // The properties table is the column's first child.
  tab.scroll->scroll_to_child = block + (parsed_note(tab).entries.empty() ? 0 : 1);
  tab.scroll->child_to_top = true;
}

// Example: with back [A, B], the tab at C and forward empty, this opens B and leaves back [A] and
// forward [C]. The nearest note is at the end of both lists.
void VaultView::go_back(Cx& cx) {
  if (active_ >= tabs_.size() || tabs_[active_].back.empty()) return;
  NoteTab& tab = tabs_[active_];
  std::string to = tab.back.back();
  tab.back.pop_back();
  // Copies, because open_note adds to back and clears forward in the same tab; the lists worked
  // out here are written over its result.
  std::vector<std::string> back = tab.back, forward = tab.forward;
  forward.push_back(tab.path);
  open_note(to, false, cx);
  tabs_[active_].back = std::move(back);
  tabs_[active_].forward = std::move(forward);
}

// The mirror of go_back: with back [A], the tab at B and forward [C], it opens C and leaves back
// [A, B] and forward empty.
void VaultView::go_forward(Cx& cx) {
  if (active_ >= tabs_.size() || tabs_[active_].forward.empty()) return;
  NoteTab& tab = tabs_[active_];
  std::string to = tab.forward.back();
  tab.forward.pop_back();
  std::vector<std::string> back = tab.back, forward = tab.forward;
  back.push_back(tab.path);
  open_note(to, false, cx);
  tabs_[active_].back = std::move(back);
  tabs_[active_].forward = std::move(forward);
}

// Writes the tab's text whether or not it is dirty, handing over the file time last seen so that
// the store can report a conflict.
void VaultView::save_vault_note(const std::string& path, Cx& cx) {
  int i = tab_index(path);
  if (i < 0 || !vault_ || path == kGraphPath) return;
  NoteTab& tab = tabs_[static_cast<size_t>(i)];
  // A tab in conflict is not saved by this path, neither by the timer nor on closing, until
  // keep_my_version or a reload clears the mark.
  if (tab.conflict) return;
  auto saved = save_note(*vault_, tab.path, tab.text, tab.disk_mtime);
  if (saved) {
    // The time of the file just written; without it the next walk that finds changes would take
    // this save for an outside one and reload the tab.
    tab.disk_mtime = *saved;
    tab.dirty = false;
    ++revision_;
  } else if (saved.error().is_conflict()) {
    tab.conflict = true;
  } else {
    // The tab stays dirty, so a later edit, its closing or the final flush tries again.
    notice_ = "Could not save " + tab.path + ": " + saved.error().full_text();
  }
  cx.notify();
}

// Looks the tab up by path again, as tabs may have closed or moved during the pause.
void VaultView::save_note_after_pause(const std::string& path, uint64_t generation, Cx& cx) {
  int i = tab_index(path);
  if (i < 0) return;
  const NoteTab& tab = tabs_[static_cast<size_t>(i)];
  if (tab.edit_generation != generation || !tab.dirty) return;
  save_vault_note(path, cx);
}

// Runs on release and on quit, with no context to show a notice, so failures go to the log. Tabs
// in conflict are passed over, which leaves the file on disk as it is. A saved tab turns clean, so
// a second run does not write it again.
void VaultView::flush_dirty_tabs() {
  if (!vault_) return;
  for (NoteTab& tab : tabs_) {
    if (!tab.dirty || tab.conflict || tab.path == kGraphPath) continue;
    auto saved = save_note(*vault_, tab.path, tab.text, tab.disk_mtime);
    if (saved) {
      tab.disk_mtime = *saved;
      tab.dirty = false;
    } else {
      base::log::warn(kLog, "vault: {} was not saved as its tab closed: {}", tab.path,
                      saved.error().full_text());
    }
  }
}

void VaultView::keep_my_version(Cx& cx) {
  if (active_ >= tabs_.size() || !vault_) return;
  NoteTab& tab = tabs_[active_];
  // Passes no file time where save_vault_note passes the one last seen, so the store has no
  // earlier state to hold the file against, and the tab's text wins.
  auto saved = save_note(*vault_, tab.path, tab.text, std::nullopt);
  if (saved) {
    tab.disk_mtime = *saved;
    tab.dirty = false;
    tab.conflict = false;
  } else {
    notice_ = saved.error().full_text();
  }
  cx.notify();
}

void VaultView::begin_title_edit(const std::string& path, Cx& cx) {
  ui::Window* w = window(cx.app());
  if (!w || !vault_) return;
  auto input = ui::TextInput::make(*w, cx.app());
  input.update(cx.app(), [&](ui::TextInput& in, ui::Context<ui::TextInput>& icx) {
    in.set_text(note_name_from_path(path), icx);
    in.select_all(icx);
  });
  auto sub =
      cx.subscribe<ui::InputEvent>(input, [input](VaultView& self, const ui::InputEvent& e, Cx& c) {
        // Enter and loss of focus both commit. Whichever comes first empties title_edit_, so the
        // test below makes the second one harmless.
        if (e.kind != ui::InputEvent::Kind::Enter && e.kind != ui::InputEvent::Kind::Blur) return;
        if (!self.title_edit_) return;
        self.commit_title_rename(input.read(c.app()).text(), c);
      });
  title_edit_ = TitleEdit{path, input, std::move(sub)};
  input.read(cx.app()).focus_handle().focus(*w);
  cx.notify();
}

// Ends the title edit whatever the outcome, then renames the file, follows the new path through
// the tabs and reloads notes whose links were rewritten. An empty or unchanged name simply ends
// the edit.
void VaultView::commit_title_rename(std::string text, Cx& cx) {
  if (!title_edit_) return;
  std::string from = title_edit_->path;
  // The input goes once this update ends; its events may still be running.
  auto old = std::move(title_edit_);
  // Moving from an optional leaves it engaged, so without this reset title_edit_ would still test
  // true and a following Blur event would commit again.
  title_edit_.reset();
  cx.defer([keep = std::make_shared<std::optional<TitleEdit>>(std::move(old))](VaultView&, Cx&) {});
  std::string name(trim(text));
  if (name.empty() || name == note_name_from_path(from) || !vault_) {
    focus_self(cx);
    cx.notify();
    return;
  }
  if (!is_valid_note_name(name)) {
    set_notice(
        "\u201c" + name +
            "\u201d cannot be a note's name: no / \\ : [ ] # ^ | and not starting with a dot.",
        cx);
    return;
  }
  // Writes the current text under the old path first, so that the file being renamed has the
  // latest edits.
  save_vault_note(from, cx);
  std::string folder = folder_of(from);
  // Only the last part changes: "work/Plan.md" with the name "Draft" becomes "work/Draft.md", and
  // a note at the root becomes "Draft.md".
  std::string to = folder.empty() ? name + ".md" : folder + "/" + name + ".md";
  auto renamed = rename_note(*vault_, from, to);
  if (!renamed) {
    set_notice(renamed.error().full_text(), cx);
    return;
  }
  ++revision_;
  for (NoteTab& tab : tabs_) {
    if (tab.path == from) tab.path = to;
    // The histories hold paths too; an old one left in them would send go_back or go_forward to a
    // file that is no longer there.
    for (auto& p : tab.back) {
      if (p == from) p = to;
    }
    for (auto& p : tab.forward) {
      if (p == from) p = to;
    }
  }
  for (size_t i = 0; i < tabs_.size(); ++i) {
    // The rename returned the notes it changed. Dirty tabs among them are left alone, since a
    // reload would throw away their edits.
    if (!tabs_[i].dirty &&
        std::find(renamed->begin(), renamed->end(), tabs_[i].path) != renamed->end()) {
      reload_tab_from_disk(i, cx);
    }
  }
  if (!renamed->empty()) {
    size_t n = renamed->size();
    notice_ = "Links updated in " + std::to_string(n) + " note" + (n == 1 ? "" : "s") + ".";
  }
  focus_self(cx);
  cx.notify();
}

void VaultView::confirm_delete_note(Cx& cx) {
  if (active_ >= tabs_.size() || tabs_[active_].path == kGraphPath) return;
  ui::Window* w = window(cx.app());
  if (!w) return;
  // Copied now, because another tab may be active by the time the prompt is answered.
  std::string path = tabs_[active_].path;
  auto answer =
      w->prompt(ui::PromptLevel::Warning, "Delete \u201c" + note_name_from_path(path) + "\u201d?",
                "It goes to the vault's .trash folder.", {"Delete", "Cancel"});
  delete_answer_ =
      cx.await(std::move(answer), [path](VaultView& self, std::optional<size_t> a, Cx& c) {
        // Index 0 is "Delete" in the list above. "Cancel" gives 1, and a prompt that ends without
        // an answer gives nothing; neither deletes.
        if (a && *a == 0) self.delete_note_confirmed(path, c);
      });
}

void VaultView::delete_note_confirmed(const std::string& path, Cx& cx) {
  if (!vault_) return;
  if (auto r = trash_note(*vault_, path); !r) notice_ = r.error().full_text();
  ++revision_;
  // Searches afresh after each closing, since the removal shifts the indexes and the same note may
  // be open in more than one tab.
  for (int i = tab_index(path); i >= 0; i = tab_index(path)) {
    // Marked clean so that close_tab_at does not save the text and bring the deleted file back.
    tabs_[static_cast<size_t>(i)].dirty = false;
    close_tab_at(static_cast<size_t>(i), cx);
  }
  cx.notify();
}

// Makes the note beside the active one, or at the root when no note is active, and opens it in a
// new tab for editing. Returns the path the store gave it, or nothing when it could not be made.
std::optional<std::string> VaultView::new_note(const std::string& name, Cx& cx) {
  if (!vault_) return std::nullopt;
  std::string folder;
  if (active_ < tabs_.size() && tabs_[active_].path != kGraphPath)
    folder = folder_of_active(tabs_[active_].path);
  auto made = create_note(*vault_, folder, name, "");
  if (!made) {
    set_notice(made.error().full_text(), cx);
    return std::nullopt;
  }
  ++revision_;
  open_note(*made, true, cx);
  // A new tab starts in read mode, so one toggle makes the editor and gives it the focus. The test
  // keeps a tab already in edit mode from being switched back.
  if (active_ < tabs_.size() && !tabs_[active_].editing) toggle_mode(cx);
  return *made;
}

// The day is the local one, not UTC. An existing note opens for reading in the active tab; a new
// one opens in its own tab for editing.
void VaultView::open_daily_note(Cx& cx) {
  if (!vault_) return;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  // A four-digit year, two two-digit fields and two dashes make 10 characters, 11 with the final
  // null, so 16 are enough.
  char name[16];
  std::strftime(name, sizeof name, "%Y-%m-%d", &local);
  std::string path = std::string(name) + ".md";
  if (vault_->notes.contains(path)) {
    open_note(path, false, cx);
    return;
  }
  // Made at the root, where the lookup above finds it the next time.
  auto made = create_note(*vault_, "", name, "");
  if (!made) {
    set_notice(made.error().full_text(), cx);
    return;
  }
  ++revision_;
  open_note(*made, true, cx);
  if (active_ < tabs_.size() && !tabs_[active_].editing) toggle_mode(cx);
}

// The search goes on just after each space put in: "a%20b%20c" gives "a b c".
std::string url_spaces(std::string text) {
  for (size_t at = text.find("%20"); at != std::string::npos; at = text.find("%20", at + 1))
    text.replace(at, 3, " ");
  return text;
}

// Three outcomes: a link to a note opens it and goes to its heading, a link to another kind of
// file is handed to the system as a file URL, and a link that resolves to nothing creates the
// note.
void VaultView::follow_note_link(const std::string& from, const NoteLink& link, bool new_tab,
                                 Cx& cx) {
  if (!vault_) return;
  auto to = resolve_link(*vault_, link, from);
  if (!to) {
    std::string name = link.target;
    // Only the last part of the target is used and the note is made at the root: "plans/Roadmap"
    // creates "Roadmap" there, not in a "plans" folder.
    if (size_t slash = name.rfind('/'); slash != std::string::npos) name = name.substr(slash + 1);
    auto made = create_note(*vault_, "", name, "");
    if (!made) {
      set_notice(made.error().full_text(), cx);
      return;
    }
    ++revision_;
    open_note(*made, new_tab, cx);
    return;
  }
  // Lower-cased for the test alone, so "Plan.MD" opens as a note too, under its path as written.
  if (lower(*to).ends_with(".md")) {
    open_note(*to, new_tab, cx);
    // Only once the note is the one shown: a note that did not open leaves
    // the tab where it was.
    if (!link.heading.empty() && active_ < tabs_.size() && tabs_[active_].path == *to)
      scroll_to_heading(url_spaces(link.heading), cx);
    return;
  }
  ui::open_url("file://" + note_abs_path(*vault_, *to));
}

// Can be called on every frame: at most one worker starts for a revision. While it runs, the
// caller gets the layout of an earlier revision, or null when there is none yet.
const GraphLayout* VaultView::graph_layout(Cx& cx) {
  if (!vault_) return nullptr;
  bool fresh = graph_layout_ && graph_layout_->revision == revision_;
  if (!fresh && graph_started_ != revision_) {
    // Set before the worker starts, so the calls made until the answer arrives do not start
    // another for the same revision.
    graph_started_ = revision_;
    auto [tx, rx] = ui::oneshot<GraphLayout>(cx.app().foreground());
    // The worker gets copies: the index stays the UI thread's.
    graph_worker_ = std::jthread([v = *vault_, rev = revision_,
                                  tx = std::move(tx)](std::stop_token stop) mutable {
      LinkGraph g = link_graph(v);
      GraphLayout layout = layout_vault_graph(std::move(g.nodes), std::move(g.edges), rev, stop);
      if (!stop.stop_requested()) tx.send(std::move(layout));
    });
    graph_answer_ =
        cx.await(std::move(rx), [](VaultView& self, std::optional<GraphLayout> g, Cx& c) {
          // An empty answer means the worker ended without sending, as a stopped one does; the
          // earlier layout then stays. Assigning a new jthread above asks the old one to stop and
          // waits for it, so the layout code must heed its stop token.
          if (!g) return;
          self.graph_layout_ = std::move(*g);
          c.notify();
        });
  }
  return graph_layout_ ? &*graph_layout_ : nullptr;
}

void VaultView::set_panel(LeftPanel p, Cx& cx) {
  panel_ = p;
  if (p == LeftPanel::Search) {
    if (ui::Window* w = window(cx.app())) search_input_.read(cx.app()).focus_handle().focus(*w);
  }
  cx.notify();
}

void VaultView::toggle_folder(const std::string& folder, Cx& cx) {
  // erase returns how many it removed: 1 means the folder was open and is now closed, 0 means it
  // was closed and gets opened.
  if (!open_folders_.erase(folder)) open_folders_.insert(folder);
  cx.notify();
}

void VaultView::run_search(Cx& cx) {
  if (!vault_) return;
  search_hits_ = search_notes(*vault_, search_input_.read(cx.app()).text());
  cx.notify();
}

void VaultView::open_switcher(Cx& cx) {
  if (!vault_) return;
  ui::Window* w = window(cx.app());
  if (!w) return;
  auto input = ui::TextInput::make(*w, cx.app(), "Find or create a note\u2026");
  switcher_.open(input, cx.subscribe<ui::InputEvent>(
                            input, [](VaultView& self, const ui::InputEvent& e, Cx& c) {
                              if (e.kind == ui::InputEvent::Kind::Changed) {
                                self.switcher_.query_changed();
                                c.notify();
                              } else if (e.kind == ui::InputEvent::Kind::Enter) {
                                self.commit_switcher(e.secondary, c);
                              }
                            }));
  input.read(cx.app()).focus_handle().focus(*w);
  cx.notify();
}

void VaultView::dismiss_overlays(Cx& cx) {
  // Noted before anything closes: the focus goes back to the view only when an overlay was open,
  // so a call with none does not pull it from another field.
  bool had = switcher_.is_open() || title_edit_;
  if (switcher_.is_open()) {
    // Dropped once the event that closed it is over: it may be the field's.
    cx.defer(
        [closed = std::make_shared<NoteSwitcher::Closed>(switcher_.close())](VaultView&, Cx&) {});
  }
  if (title_edit_) {
    auto old = std::make_shared<std::optional<TitleEdit>>(std::move(title_edit_));
    // Emptied at once, so a Blur event from the field finds no title edit and does not rename:
    // dismissing discards the typed name.
    title_edit_.reset();
    cx.defer([old](VaultView&, Cx&) {});
  }
  if (had) focus_self(cx);
  cx.notify();
}

void VaultView::move_switcher_pick(int step, Cx& cx) {
  if (vault_ && switcher_.move_pick(step, switcher_.items(*vault_, cx.app()).size())) cx.notify();
}

// Opens the picked note, or creates one named by the query when the pick lies past the list. With
// three items, picks 0 to 2 open and 3 creates; an empty query creates nothing.
void VaultView::commit_switcher(bool new_tab, Cx& cx) {
  if (!switcher_.is_open() || !vault_) return;
  // Items, query and pick are all taken before dismiss_overlays closes the switcher they come
  // from.
  std::vector<NoteEntry> items = switcher_.items(*vault_, cx.app());
  std::string query = switcher_.query(cx.app());
  size_t pick = switcher_.pick();
  dismiss_overlays(cx);
  if (pick < items.size()) {
    open_note(items[pick].path, new_tab, cx);
  } else if (!query.empty()) {
    new_note(query, cx);
  }
}

}  // namespace desktop::vault
