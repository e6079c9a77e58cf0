/*
 * Holds the logic of the changes view that needs no drawing. Notes and diff lines meet through
 * NoteKey: key_of and line_key build the same four parts, and find_note, keep_note_text and
 * diff_rows compare them. A fetch enters through apply_changes_fetch, which replaces the state and
 * then repairs the selection; selected_file reads both to find the file whose rows diff_rows lays
 * out. Notes live outside the fetched state, so a refresh does not touch them.
 */
#include "desktop/changes/changes_model.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/utf8_text.h"

namespace desktop::changes {

NoteKey key_of(const LineNote& note) {
  return NoteKey{note.path, note.staged, note.old, note.new_};
}

NoteKey line_key(const std::string& path, bool staged, const records::DiffLine& line) {
  return NoteKey{path, staged, line.old, line.new_};
}

// The new number wins when both are set, so a line with old 3 and new 7 gives "path:7". The
// "(old)" mark appears only when the line has no new number.
std::string note_location(const LineNote& note) {
  if (note.new_) return fmt::format("{}:{}", note.path, *note.new_);
  if (note.old) return fmt::format("{}:{} (old)", note.path, *note.old);
  return note.path;
}

std::vector<LineNote> non_blank_notes(const std::vector<LineNote>& notes) {
  std::vector<LineNote> out;
  for (const auto& n : notes)
    if (!base::is_blank(n.text)) out.push_back(n);
  return out;
}

std::string notes_text(const std::vector<LineNote>& notes) {
  std::vector<LineNote> kept = non_blank_notes(notes);
  // Same preference as note_location, so notes are sorted by the number that is printed.
  auto line_of = [](const LineNote& n) -> std::optional<uint32_t> {
    return n.new_ ? n.new_ : n.old;
  };
  std::stable_sort(kept.begin(), kept.end(), [&](const LineNote& a, const LineNote& b) {
    if (a.path != b.path) return a.path < b.path;
    auto la = line_of(a), lb = line_of(b);
    // No line number sorts first; std::optional orders none before any.
    return la < lb;
  });
  std::string out;
  for (const auto& n : kept) {
    if (!out.empty()) out += '\n';
    out += note_location(n) + " \u2014 " + std::string(base::trim_space(n.text));
  }
  return out;
}

// The old note goes before the text is looked at, which is how blank text deletes a note. For the
// same reason `text` must not view the text of a note inside `notes`: erasing could leave it
// dangling.
void keep_note_text(std::vector<LineNote>& notes, const NoteKey& key, std::string_view text) {
  std::erase_if(notes, [&](const LineNote& n) { return key_of(n) == key; });
  std::string_view t = base::trim_space(text);
  if (t.empty()) return;
  notes.push_back(LineNote{key.path, std::string(t), key.old, key.new_, key.staged});
}

size_t notes_on(const std::vector<LineNote>& notes, const std::string& path, bool staged) {
  return static_cast<size_t>(std::count_if(notes.begin(), notes.end(), [&](const LineNote& n) {
    return n.path == path && n.staged == staged;
  }));
}

std::optional<std::string> pick_pane(const std::vector<records::PaneInfo>& panes, uint64_t window) {
  // The sign is tested before the cast, because -1 would turn into the largest uint64_t value and
  // could equal a window number.
  for (const auto& p : panes)
    if (p.active && p.window >= 0 && static_cast<uint64_t>(p.window) == window) return p.id;
  for (const auto& p : panes)
    if (p.active) return p.id;
  return std::nullopt;
}

namespace {

bool has_path(const records::GitDiff& diff, const std::string& path) {
  return std::any_of(diff.files.begin(), diff.files.end(),
                     [&](const records::DiffFile& f) { return f.path == path; });
}

}  // namespace

// Failed and Unsupported leave model.pane as it was, so the next fetch can still use it. The state
// is set first, because the selection is then checked against the new lists.
void apply_changes_fetch(ChangesModel& model, ChangesFetch fetch) {
  if (!fetch) {
    model.state = Failed{fetch.error().text()};
  } else if (std::holds_alternative<Unsupported>(fetch->what)) {
    model.state = Unsupported{};
  } else {
    model.pane = fetch->pane;
    if (auto* n = std::get_if<NotACheckout>(&fetch->what))
      model.state = std::move(*n);
    else
      model.state = std::move(std::get<Loaded>(fetch->what));
  }
  const auto* loaded = std::get_if<Loaded>(&model.state);
  if (!loaded) {
    model.selection.path.reset();
    return;
  }
  const Selection& s = model.selection;
  // A selection is looked up in its own section only: a file that moved from unstaged to staged no
  // longer matches, and the choice below runs.
  if (s.path && has_path(s.staged ? loaded->staged : loaded->unstaged, *s.path)) return;
  if (!loaded->staged.files.empty())
    model.selection = Selection{true, loaded->staged.files.front().path};
  else if (!loaded->unstaged.files.empty())
    model.selection = Selection{false, loaded->unstaged.files.front().path};
  else
    model.selection = Selection{false, std::nullopt};
}

// The pointer leads into model.state, so it is good only until the next fetch is applied.
const records::DiffFile* selected_file(const ChangesModel& model) {
  const auto* loaded = std::get_if<Loaded>(&model.state);
  if (!loaded || !model.selection.path) return nullptr;
  const auto& files = model.selection.staged ? loaded->staged.files : loaded->unstaged.files;
  for (const auto& f : files)
    if (f.path == *model.selection.path) return &f;
  return nullptr;
}

// An empty branch name counts as detached. The head is cut to seven characters, and a shorter one
// is shown whole. Ahead 2 and behind 1 give both arrows after the dot; a zero count is left out.
std::string branch_line(const records::GitStatus& status) {
  std::string out =
      status.detached || status.branch.empty()
          ? "detached at " + status.head.substr(0, std::min<size_t>(7, status.head.size()))
          : status.branch;
  if (status.ahead != 0 || status.behind != 0) {
    out += " \u00b7";
    if (status.ahead != 0) out += fmt::format(" \u2191{}", status.ahead);
    if (status.behind != 0) out += fmt::format(" \u2193{}", status.behind);
  }
  return out;
}

StatusLetter status_letter(const records::DiffFile& file, const records::GitStatus& status) {
  // A conflict outranks the file's own status, so an added file in conflict gets "!" and not "A".
  // Any status not named below ends as "M".
  for (const auto& s : status.files)
    if (s.path == file.path && s.conflict) return {"!", LetterTone::Deleted};
  if (file.status == "added") return {"A", LetterTone::Added};
  if (file.status == "untracked") return {"U", LetterTone::Added};
  if (file.status == "deleted") return {"D", LetterTone::Deleted};
  if (file.status == "renamed") return {"R", LetterTone::Changed};
  return {"M", LetterTone::Changed};
}

// For "src/a/b.cpp" the last slash is at index 5: the name starts at 6 and the folder is the first
// five characters, without the slash.
std::pair<std::string, std::string> split_path(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {path, ""};
  return {path.substr(slash + 1), path.substr(0, slash)};
}

// The order matters: a reason in `hidden` wins even when hunks are present, and the binary test
// precedes the empty one, so a binary file without hunks is not reported as having no lines.
std::optional<std::string> hidden_body_text(const records::DiffFile& file) {
  if (file.hidden == "large") return "Too large";
  if (file.hidden == "secret") return "Not shown: may hold secrets";
  if (file.hidden == "binary" || file.binary) return "Binary file";
  if (file.hunks.empty()) return "No lines to show";
  return std::nullopt;
}

// Points into `notes`; any change to the vector, such as keep_note_text, can make it invalid.
const LineNote* find_note(const std::vector<LineNote>& notes, const NoteKey& key) {
  for (const auto& n : notes)
    if (key_of(n) == key) return &n;
  return nullptr;
}

// Rows hold indices into file.hunks and not text, so they must be rebuilt when the file changes. A
// Hunk row's line index is a plain 0.
std::vector<DiffRow> diff_rows(const records::DiffFile& file, bool staged,
                               const std::vector<LineNote>& notes,
                               const std::optional<NoteKey>& editor) {
  std::vector<DiffRow> rows;
  if (hidden_body_text(file)) return rows;
  // Only this file's notes in this section can sit under its lines.
  std::vector<NoteKey> here;
  for (const auto& n : notes)
    if (n.path == file.path && n.staged == staged) here.push_back(key_of(n));
  bool editor_here = editor && editor->path == file.path && editor->staged == staged;
  for (size_t h = 0; h < file.hunks.size(); ++h) {
    rows.push_back({DiffRow::Kind::Hunk, h, 0});
    const auto& lines = file.hunks[h].lines;
    for (size_t l = 0; l < lines.size(); ++l) {
      rows.push_back({DiffRow::Kind::Line, h, l});
      // Without an editor or notes for this file, no key is built, which spares a copy of the path
      // for each line.
      if (!editor_here && here.empty()) continue;
      NoteKey k = line_key(file.path, staged, lines[l]);
      // The editor is tested first, so a noted line being edited shows the editor in place of its
      // note: one extra row at most.
      if (editor_here && *editor == k)
        rows.push_back({DiffRow::Kind::Editor, h, l});
      else if (std::find(here.begin(), here.end(), k) != here.end())
        rows.push_back({DiffRow::Kind::Note, h, l});
    }
  }
  return rows;
}

}  // namespace desktop::changes
