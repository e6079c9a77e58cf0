// The changes view's state apart from drawing: the notes left on diff lines
// and the text they become in a Compose draft, the result of one fetch and
// how it is stored, the file chosen after a refresh, and the rows of the
// selected file's diff (one row each, so the virtual list builds only those
// on screen). No element code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "desktop/records/git.h"
#include "desktop/records/panes.h"

namespace desktop::changes {

// One note on one diff line; its key is (path, staged, old, new).
struct LineNote {
  std::string path;
  std::string text;
  std::optional<uint32_t> old;
  std::optional<uint32_t> new_;
  bool staged = false;
  friend bool operator==(const LineNote&, const LineNote&) = default;
};

struct NoteKey {
  std::string path;
  bool staged = false;
  std::optional<uint32_t> old;
  std::optional<uint32_t> new_;
  friend bool operator==(const NoteKey&, const NoteKey&) = default;
};

NoteKey key_of(const LineNote& note);
NoteKey line_key(const std::string& path, bool staged, const records::DiffLine& line);

// "path:new", "path:old (old)" or the path alone.
std::string note_location(const LineNote& note);
std::vector<LineNote> non_blank_notes(const std::vector<LineNote>& notes);
// The non-blank notes as "location — text" lines, by path, then the notes
// without a line, then by line (new, else old); joined by "\n".
std::string notes_text(const std::vector<LineNote>& notes);
// Stores `text` (trimmed) under the key: every note of that key goes, and a
// non-empty text is appended, so an edited note moves to the end.
void keep_note_text(std::vector<LineNote>& notes, const NoteKey& key, std::string_view text);
// Notes of a file in one section (the count on its row).
size_t notes_on(const std::vector<LineNote>& notes, const std::string& path, bool staged);

// What the view shows.
struct Loading {};
struct Unsupported {};
struct NotACheckout {
  std::string folder;
};
struct Failed {
  std::string text;
};
struct Loaded {
  records::GitStatus status;
  records::GitDiff unstaged;
  records::GitDiff staged;
};
using ChangesState = std::variant<Loading, Unsupported, NotACheckout, Failed, Loaded>;

// One fetch's outcome: an error, or the pane with what it found (the pane
// is empty with Unsupported).
struct FetchFound {
  std::string pane;
  std::variant<Unsupported, NotACheckout, Loaded> what;
};
using ChangesFetch = base::Result<FetchFound>;

inline constexpr std::string_view kNoPane = "No pane in that window.";

// The window's active pane, else the session's first active pane.
std::optional<std::string> pick_pane(const std::vector<records::PaneInfo>& panes, uint64_t window);

struct Selection {
  bool staged = false;
  std::optional<std::string> path;
  friend bool operator==(const Selection&, const Selection&) = default;
};

// The view's record as fetches change it.
struct ChangesModel {
  std::string pane;
  std::vector<LineNote> notes;
  Selection selection;
  ChangesState state = Loading{};
};

// Stores a fetch: the pane of a found checkout, the state, and a selection
// that still names a file (else the first staged, else the first unstaged).
void apply_changes_fetch(ChangesModel& model, ChangesFetch fetch);

// The selected file in a loaded state, when its list still has it.
const records::DiffFile* selected_file(const ChangesModel& model);

// The header's branch line: "main · ↑2 ↓1", "detached at 1234567".
std::string branch_line(const records::GitStatus& status);

// A file row's letter and its colour's role.
enum class LetterTone { Added, Changed, Deleted };
struct StatusLetter {
  std::string letter;
  LetterTone tone = LetterTone::Changed;
  friend bool operator==(const StatusLetter&, const StatusLetter&) = default;
};
StatusLetter status_letter(const records::DiffFile& file, const records::GitStatus& status);

// The name after the last "/", and the folder before it.
std::pair<std::string, std::string> split_path(const std::string& path);

// Why a file shows no lines ("Too large", ...), none when its hunks show.
std::optional<std::string> hidden_body_text(const records::DiffFile& file);

// The rows under a file's header: each hunk's header, its lines, and under
// a line the open editor (its key) or its stored note.
struct DiffRow {
  enum class Kind { Hunk, Line, Editor, Note };
  Kind kind = Kind::Line;
  size_t hunk = 0;
  size_t line = 0;
  friend bool operator==(const DiffRow&, const DiffRow&) = default;
};
std::vector<DiffRow> diff_rows(const records::DiffFile& file, bool staged,
                               const std::vector<LineNote>& notes,
                               const std::optional<NoteKey>& editor);
// The stored note of a key.
const LineNote* find_note(const std::vector<LineNote>& notes, const NoteKey& key);

}  // namespace desktop::changes
